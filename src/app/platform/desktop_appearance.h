#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <functional>

// The desktop's choice of a dark style, as the desktop portal passes it on to
// every program (the setting color-scheme of org.freedesktop.appearance,
// which GNOME's Settings → Appearance and Plasma's colour schemes set). Qt
// 6.4 does not read it, so on GNOME the palette stays light under the dark
// style. Read at start and followed while the user switches; the portal is
// asked only while it runs, never started for it.
namespace tovik::app::platform {

class DesktopAppearance : public QObject {
    Q_OBJECT

public:
    // The portal's values of color-scheme.
    enum class Scheme : uint { noPreference = 0, preferDark = 1, preferLight = 2 };

    explicit DesktopAppearance(QObject* parent = nullptr);

    bool prefersDark() const { return scheme_ == Scheme::preferDark; }
    // `changed` runs on the main thread whenever prefersDark() changes.
    void onChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    // The scheme in a reply of the portal's Read or SettingChanged, which
    // may come wrapped in one variant more than the value (the portal's
    // older Read does so).
    static Scheme schemeFrom(const QVariant& value);

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void take(Scheme scheme);

    Scheme scheme_ = Scheme::noPreference;
    std::function<void()> changed_;
};

}  // namespace tovik::app::platform
