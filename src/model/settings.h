#pragma once

#include <QSettings>
#include <QVariant>
#include <memory>

// The user settings of the application, all in one place: every key with its
// default. Nothing else is kept between launches.
namespace tovik::model::settings {

struct Key {
    const char* name;
    QVariant (*fallback)();
};

// Top-left corner of the receipt panel, as the desktop's point text ("{x, y}",
// y counted upwards from the primary screen's bottom); none at first. The
// corner stays put when the receipt changes height.
inline const Key panelTopLeft{"tovik.panel.topLeft", [] { return QVariant(QString()); }};
// Where earlier versions kept the panel's bottom-left corner, in the same
// form. Read once, when there is no top-left corner yet, then removed.
inline const Key panelOrigin{"tovik.panel.origin", [] { return QVariant(QString()); }};
// Whether starting at login has been offered once.
inline const Key loginItemOffered{"tovik.loginItemOffered", [] { return QVariant(false); }};
// The date whose print-out the receipt played last.
inline const Key lastPrintedDay{"tovik.lastPrintedDay", [] { return QVariant(QString()); }};

inline QVariant read(const QSettings& store, const Key& key) {
    return store.value(QString::fromLatin1(key.name), key.fallback());
}

inline void remove(QSettings& store, const Key& key) {
    store.remove(QString::fromLatin1(key.name));
    store.sync();
}

inline void write(QSettings& store, const Key& key, const QVariant& value) {
    store.setValue(QString::fromLatin1(key.name), value);
    store.sync();  // at once: the process may end any time
}

// The user's own settings store (~/.config/tovik/tovik.conf on Linux).
inline std::unique_ptr<QSettings> openUserStore() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("tovik"), QStringLiteral("tovik"));
}

}  // namespace tovik::model::settings
