#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <vector>

class QDBusObjectPath;

// The hot key on a desktop session. On X11 a key grab on the root window
// works everywhere. Under Wayland a grab made through XWayland sees the key
// only while an XWayland window has the focus, so the key is asked of the
// desktop over D-Bus: the XDG GlobalShortcuts portal, or on KDE Plasma
// KGlobalAccel's own interface, which serves programs the portal of
// Plasma 5.27 turns away. Where neither answers there is no hot key and the
// user binds `tovik --toggle` in the desktop's keyboard settings.
namespace tovik::app::platform {

enum class HotKeyPath { x11Grab, portal, kglobalaccel };

// What decides the path: the session's variables and what answers on the
// session bus.
struct SessionFacts {
    QByteArray sessionType;     // XDG_SESSION_TYPE
    QByteArray waylandDisplay;  // WAYLAND_DISPLAY
    QByteArray display;         // DISPLAY
    bool x11Connection = false;      // the program runs on an X server (XWayland counts)
    bool portalShortcuts = false;    // the desktop portal offers GlobalShortcuts
    bool kglobalaccel = false;       // org.kde.kglobalaccel runs and answers
};

SessionFacts sessionFromEnvironment(bool x11Connection);
bool isWaylandSession(const SessionFacts& facts);
// The paths to try, best first; empty when none can work.
std::vector<HotKeyPath> hotKeyPaths(const SessionFacts& facts);
const char* pathName(HotKeyPath path);

// The preferred trigger in the shortcut notation of the portal, and the
// same key as Qt writes it for KGlobalAccel.
inline constexpr const char* kPortalTrigger = "CTRL+ALT+LOGO+c";
inline constexpr const char* kShortcutId = "toggle";
inline constexpr const char* kShortcutDescription = "Show or hide the receipt";

// Binds the toggle through the desktop's D-Bus service: asks the bus which
// service is there, then tries the paths in order until one binds. Every
// reply is awaited asynchronously; nothing blocks the event loop.
class DesktopHotKey : public QObject {
    Q_OBJECT

public:
    DesktopHotKey(SessionFacts facts, std::function<void()> pressed, QObject* parent = nullptr);

    void start();
    // Settled: a path bound the key or every path failed.
    bool settled() const { return settled_; }
    // The bound trigger as the desktop describes it; empty when none is.
    const QString& trigger() const { return trigger_; }
    // The path that bound the key, while one has.
    std::optional<HotKeyPath> path() const { return bound_; }

signals:
    void changed();

private slots:
    void portalResponse(uint code, const QVariantMap& results);
    void portalActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                         const QVariantMap& options);
    void portalShortcutsChanged(const QDBusObjectPath& session, const QDBusArgument& shortcuts);
    void kglobalaccelPressed(const QString& component, const QString& action, qlonglong timestamp);
    void kglobalaccelChanged(const QStringList& actionId, const QList<int>& keys);

private:
    void probe();
    void tryNext();
    void fail(const QString& why);
    void succeed(HotKeyPath path, const QString& trigger);

    void portalRequest(const QString& method, const QVariantList& arguments, const QString& token);
    void portalBind();
    void bindKGlobalAccel();

    SessionFacts facts_;
    std::function<void()> pressed_;
    std::vector<HotKeyPath> queue_;
    std::optional<HotKeyPath> trying_;
    std::optional<HotKeyPath> bound_;
    QString trigger_;
    bool settled_ = false;
    // The portal's conversation.
    QString requestPath_;
    QString sessionHandle_;
    int tokens_ = 0;
    enum class PortalStep { none, createSession, bind } portalStep_ = PortalStep::none;
};

}  // namespace tovik::app::platform
