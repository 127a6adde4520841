/*
 * Binds one system-wide key in a Wayland session over D-Bus and calls pressed_ when it fires.
 * start() leads to probe(), which asks which services answer; hotKeyPaths turns the answers into
 * queue_, and tryNext works through it one path at a time. Each path is a chain of asynchronous
 * replies that ends in succeed() or in fail(), and fail() moves on to the next path. trying_ names
 * the path in progress and bound_ the one that won; the signal slots check these so that stray or
 * late messages have no effect. Once settled_ is set, changed() tells listeners to read the
 * outcome.
 */
#include "app/platform/session_hot_key.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QKeySequence>
#include <QTimer>
#include <iostream>

namespace {

// One entry of the portal's a(sa{sv}) list of shortcuts.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

}  // namespace

// Lets the type travel inside a QVariant. The macro has to stand at global scope, which is why the
// anonymous namespace is closed and reopened around it.
Q_DECLARE_METATYPE(PortalShortcut)

namespace {

// The order of the fields is the wire format (sa{sv}), and the reading operator below must keep
// the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kPortalInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr auto kRequestInterface = "org.freedesktop.portal.Request";

constexpr auto kAccelService = "org.kde.kglobalaccel";
constexpr auto kAccelPath = "/kglobalaccel";
constexpr auto kAccelInterface = "org.kde.KGlobalAccel";
constexpr auto kComponentInterface = "org.kde.kglobalaccel.Component";
constexpr auto kComponent = "tovik";
// KGlobalAccel's setShortcut flags.
constexpr uint kSetPresent = 2;
constexpr uint kIsDefault = 8;

// Replies that take longer than this count as no answer: a portal or
// kglobalaccel started on demand answers within a second or two.
constexpr int kReplyTimeoutMs = 8000;

// KGlobalAccel identifies an action by four strings: component, action, then the readable name of
// each. kglobalaccelChanged relies on the first two places.
QStringList accelActionId() {
    return {QString::fromLatin1(kComponent), QString::fromLatin1(tovik::app::platform::kShortcutId),
            QStringLiteral("Tovik"), QString::fromLatin1(tovik::app::platform::kShortcutDescription)};
}

// Modifiers and key packed into one int, the form in which KGlobalAccel takes keys.
int preferredKey() {
    return (Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_C).toCombined();
}

QList<PortalShortcut> shortcutsFrom(const QVariant& value) {
    QList<PortalShortcut> list;
    // A missing value or one of another type gives an empty list, which portalResponse then
    // reports as no shortcut bound.
    if (value.canConvert<QDBusArgument>()) value.value<QDBusArgument>() >> list;
    return list;
}

// `found` is separate from the text because a shortcut can be bound without a description of its
// trigger; an empty result alone would not tell the two apart.
QString triggerFrom(const QList<PortalShortcut>& shortcuts, bool* found) {
    for (const PortalShortcut& shortcut : shortcuts) {
        if (shortcut.id == QLatin1String(tovik::app::platform::kShortcutId)) {
            *found = true;
            return shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        }
    }
    *found = false;
    return {};
}

// Calls asynchronously; `done` gets the reply, or an error reply.
void callThen(QObject* context, const QDBusMessage& message, std::function<void(const QDBusMessage&)> done) {
    // The watcher is a child of `context`, and `context` also guards the connection, so `done`
    // does not run once that object is gone. A timeout arrives as an error reply, so callers have
    // one failure case to handle.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message, kReplyTimeoutMs);
    auto* watcher = new QDBusPendingCallWatcher(pending, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done = std::move(done)] {
                         // Deferred, because the watcher is still emitting the signal that runs
                         // this.
                         watcher->deleteLater();
                         done(watcher->reply());
                     });
}

}  // namespace

namespace tovik::app::platform {

// Only what the environment tells; portalShortcuts and kglobalaccel are filled in by probe().
SessionFacts sessionFromEnvironment(bool x11Connection) {
    SessionFacts facts;
    facts.sessionType = qgetenv("XDG_SESSION_TYPE");
    facts.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    facts.display = qgetenv("DISPLAY");
    facts.x11Connection = x11Connection;
    return facts;
}

bool isWaylandSession(const SessionFacts& facts) {
    // The session manager's word counts first; a Wayland socket in the
    // environment says the same where no session manager set it.
    if (facts.sessionType == "wayland") return true;
    if (facts.sessionType == "x11") return false;
    // Reached for an empty or other session type, for example "tty" when a compositor was started
    // by hand from a console.
    return !facts.waylandDisplay.isEmpty();
}

// The order is the order of preference: with both services present the portal is tried first and
// KGlobalAccel only if it fails. An empty list means that there is no way to bind a key.
std::vector<HotKeyPath> hotKeyPaths(const SessionFacts& facts) {
    std::vector<HotKeyPath> paths;
    if (!isWaylandSession(facts)) {
        if (facts.x11Connection) paths.push_back(HotKeyPath::x11Grab);
        return paths;
    }
    // A grab through XWayland would fire only over XWayland windows: not
    // offered under Wayland at all.
    if (facts.portalShortcuts) paths.push_back(HotKeyPath::portal);
    if (facts.kglobalaccel) paths.push_back(HotKeyPath::kglobalaccel);
    return paths;
}

const char* pathName(HotKeyPath path) {
    switch (path) {
        case HotKeyPath::x11Grab: return "X11 key grab";
        case HotKeyPath::portal: return "GlobalShortcuts portal";
        case HotKeyPath::kglobalaccel: return "KGlobalAccel";
    }
    return "?";
}

DesktopHotKey::DesktopHotKey(SessionFacts facts, std::function<void()> pressed, QObject* parent)
    : QObject(parent), facts_(std::move(facts)), pressed_(std::move(pressed)) {
    // QtDBus must know both the entry and the list of entries before either can be sent or read,
    // so this comes before any call.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

void DesktopHotKey::start() {
    if (!isWaylandSession(facts_) || !QDBusConnection::sessionBus().isConnected()) {
        // No path is being tried yet, so nothing is printed; on a first start the queue is empty
        // too, and the object settles as unbound. changed() is then emitted from within start(),
        // so listeners have to be connected before it is called.
        fail(QStringLiteral("no session bus"));
        return;
    }
    probe();
}

void DesktopHotKey::probe() {
    // Both questions at once; the paths are chosen when both are answered.
    auto answers = std::make_shared<int>(0);
    // Each callback holds its own copy of this lambda, hence the shared counter. The 2 has to
    // match the number of calls made below, or the queue would be built too early or not at all.
    auto answered = [this, answers] {
        if (++*answers < 2) return;
        queue_ = hotKeyPaths(facts_);
        tryNext();
    };
    // Unlike the ping further down, this call may start the portal on demand.
    QDBusMessage version = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    version << QString::fromLatin1(kPortalInterface) << QStringLiteral("version");
    callThen(this, version, [this, answered](const QDBusMessage& reply) {
        // The version itself is not looked at: an answer proves that the interface exists, while
        // an error or a timeout counts as absent.
        facts_.portalShortcuts = reply.type() == QDBusMessage::ReplyMessage;
        answered();
    });
    // Only a KGlobalAccel that runs already: Plasma's compositor serves it
    // from the session's start. One the bus would start on demand (KDE's
    // libraries bring the daemon to GNOME and other desktops) sees no key
    // under Wayland, and would bind one that never fires.
    QDBusMessage ping = QDBusMessage::createMethodCall(kAccelService, kAccelPath,
                                                       QStringLiteral("org.freedesktop.DBus.Peer"),
                                                       QStringLiteral("Ping"));
    // With this off, the bus answers with an error when nobody owns the name, so the second answer
    // still arrives.
    ping.setAutoStartService(false);
    callThen(this, ping, [this, answered](const QDBusMessage& reply) {
        facts_.kglobalaccel = reply.type() == QDBusMessage::ReplyMessage;
        answered();
    });
}

void DesktopHotKey::tryNext() {
    // Nothing left to try is also a final result: listeners hear of it just as they do of a
    // success, and find no path bound.
    if (queue_.empty()) {
        trying_.reset();
        bound_.reset();
        trigger_.clear();
        settled_ = true;
        emit changed();
        return;
    }
    trying_ = queue_.front();
    // Taken off before the attempt, so that a failure goes on to the next path. With the portal
    // and KGlobalAccel queued, two failures empty the queue and the third call settles as unbound.
    queue_.erase(queue_.begin());
    if (*trying_ == HotKeyPath::portal) {
        portalStep_ = PortalStep::createSession;
        // The counter gives each request a token of its own and thereby its own object path: the
        // first session request uses "tovik1" and the binding after it "tovik2".
        const QString token = QStringLiteral("tovik%1").arg(++tokens_);
        const QVariantMap options{{QStringLiteral("handle_token"), token},
                                  {QStringLiteral("session_handle_token"), QStringLiteral("tovik_session")}};
        portalRequest(QStringLiteral("CreateSession"), {options}, token);
    } else if (*trying_ == HotKeyPath::kglobalaccel) {
        bindKGlobalAccel();
    } else {
        // hotKeyPaths gives the X11 grab only outside Wayland, and start() has already turned such
        // sessions away.
        fail(QStringLiteral("not a desktop path"));
    }
}

void DesktopHotKey::fail(const QString& why) {
    // Said once per path that was tried and refused, so that a user who
    // finds no hot key can see why.
    if (trying_) std::cerr << "tovik: the " << pathName(*trying_) << " did not bind the hot key: " << why.toStdString() << "\n";
    // Stops listening to the abandoned request, so that its late answer cannot be taken for a
    // later one.
    if (portalStep_ != PortalStep::none && !requestPath_.isEmpty()) {
        QDBusConnection::sessionBus().disconnect(kPortalService, requestPath_, kRequestInterface,
                                                 QStringLiteral("Response"), this,
                                                 SLOT(portalResponse(uint, QVariantMap)));
    }
    // Cleared before tryNext(), which may set a new step for the next path.
    portalStep_ = PortalStep::none;
    tryNext();
}

void DesktopHotKey::succeed(HotKeyPath path, const QString& trigger) {
    // All state is in place before changed() is emitted, because listeners may read it from within
    // the signal. Clearing trying_ also makes portalResponse ignore anything that still arrives.
    bound_ = path;
    trying_.reset();
    trigger_ = trigger;
    settled_ = true;
    emit changed();
}

// --- The portal ------------------------------------------------------------

void DesktopHotKey::portalRequest(const QString& method, const QVariantList& arguments, const QString& token) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The portal answers on a Request object whose path it derives from our
    // name on the bus and the token; listen there before asking.
    QString sender = bus.baseService().mid(1);
    // A bus name of ":1.42" becomes "1_42", so the token "tovik1" gives the path
    // /org/freedesktop/portal/desktop/request/1_42/tovik1.
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // One request is listened to at a time; the previous one is dropped before its path is
    // overwritten.
    if (!requestPath_.isEmpty())
        bus.disconnect(kPortalService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                       SLOT(portalResponse(uint, QVariantMap)));
    requestPath_ = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    bus.connect(kPortalService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                SLOT(portalResponse(uint, QVariantMap)));
    QDBusMessage message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface, method);
    message.setArguments(arguments);
    // A normal reply only says that the request was taken. The outcome comes later in the Response
    // signal, which may have to wait for the user, so only an error is handled here.
    callThen(this, message, [this](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage) fail(reply.errorMessage());
    });
}

void DesktopHotKey::portalResponse(uint code, const QVariantMap& results) {
    // The portal may answer after this path was given up or has already succeeded.
    if (trying_ != HotKeyPath::portal) return;
    // Zero is success; other codes mean that the user cancelled or the request ended in some other
    // way.
    if (code != 0) {
        fail(QStringLiteral("the portal answered %1").arg(code));
        return;
    }
    // Both requests answer to this slot, and portalStep_ tells whose answer it is.
    if (portalStep_ == PortalStep::createSession) {
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        // The handle is accepted as an object path or as a plain string.
        sessionHandle_ = handle.canConvert<QDBusObjectPath>() && handle.userType() == qMetaTypeId<QDBusObjectPath>()
                             ? handle.value<QDBusObjectPath>().path()
                             : handle.toString();
        if (sessionHandle_.isEmpty()) {
            fail(QStringLiteral("no session"));
            return;
        }
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Connected before binding, so that no signal falls into a gap; until bound_ is set, the
        // two slots drop what they receive.
        bus.connect(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("Activated"), this,
                    SLOT(portalActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        bus.connect(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("ShortcutsChanged"), this,
                    SLOT(portalShortcutsChanged(QDBusObjectPath, QDBusArgument)));
        portalBind();
        return;
    }
    if (portalStep_ == PortalStep::bind) {
        portalStep_ = PortalStep::none;
        bool found = false;
        const QList<PortalShortcut> shortcuts = shortcutsFrom(results.value(QStringLiteral("shortcuts")));
        const QString trigger = triggerFrom(shortcuts, &found);
        // A response code of 0 is not enough, since the portal may accept the request and still
        // leave our shortcut out. Only our own id in the returned list counts as bound.
        if (!found) {
            fail(QStringLiteral("it accepted the request but bound %1 shortcut(s), none of them ours")
                     .arg(shortcuts.size()));
            return;
        }
        succeed(HotKeyPath::portal, trigger);
    }
}

// Second half of the portal path: needs the sessionHandle_ that the first response delivered, and
// its own answer comes back to portalResponse under the bind step.
void DesktopHotKey::portalBind() {
    portalStep_ = PortalStep::bind;
    const QString token = QStringLiteral("tovik%1").arg(++tokens_);
    const QList<PortalShortcut> shortcuts{
        {QString::fromLatin1(kShortcutId),
         {{QStringLiteral("description"), QString::fromLatin1(kShortcutDescription)},
          {QStringLiteral("preferred_trigger"), QString::fromLatin1(kPortalTrigger)}}}};
    portalRequest(QStringLiteral("BindShortcuts"),
                  {QVariant::fromValue(QDBusObjectPath(sessionHandle_)), QVariant::fromValue(shortcuts), QString(),
                   QVariantMap{{QStringLiteral("handle_token"), token}}},
                  token);
}

void DesktopHotKey::portalActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                    const QVariantMap&) {
    if (bound_ != HotKeyPath::portal || session.path() != sessionHandle_ || id != QLatin1String(kShortcutId)) return;
    // A zero timer lets the D-Bus delivery finish before pressed_ runs, and drops the call if this
    // object is destroyed first.
    QTimer::singleShot(0, this, [this] { pressed_(); });
}

void DesktopHotKey::portalShortcutsChanged(const QDBusObjectPath& session, const QDBusArgument& shortcuts) {
    if (bound_ != HotKeyPath::portal || session.path() != sessionHandle_) return;
    QList<PortalShortcut> list;
    shortcuts >> list;
    bool found = false;
    const QString trigger = triggerFrom(list, &found);
    // A list without our shortcut leaves the last known trigger and the bound state as they are.
    if (!found) return;
    trigger_ = trigger;
    emit changed();
}

// --- KGlobalAccel ------------------------------------------------------------

void DesktopHotKey::bindKGlobalAccel() {
    auto call = [](const char* method, const QVariantList& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(kAccelService, kAccelPath, kAccelInterface, QString::fromLatin1(method));
        message.setArguments(arguments);
        return message;
    };
    const QStringList id = accelActionId();
    const QList<int> keys{preferredKey()};
    // Returns true after fail() has already moved on to the next path, so the caller must return
    // at once and touch nothing more.
    auto failed = [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage) return false;
        fail(reply.errorMessage());
        return true;
    };
    // Register the action, give it its default, then ask for the key: a key
    // the user chose earlier in the desktop's settings is kept (the
    // "present" shortcut is loaded from there when there is one).
    callThen(this, call("doRegister", {id}), [=, this](const QDBusMessage& reply) {
        if (failed(reply)) return;
        // Each call waits for the reply to the one before, since the action must be registered
        // before it can have keys. The lambdas capture by copy because bindKGlobalAccel() has long
        // returned when the replies arrive.
        callThen(this, call("setShortcut", {id, QVariant::fromValue(keys), kIsDefault}),
                 [=, this](const QDBusMessage& reply) {
                     if (failed(reply)) return;
                     callThen(this, call("setShortcut", {id, QVariant::fromValue(keys), kSetPresent}),
                              [=, this](const QDBusMessage& reply) {
                                  if (failed(reply)) return;
                                  // The reply holds the keys really in force, which can differ
                                  // from those asked for. A reply without arguments reads as an
                                  // empty list.
                                  const QList<int> active = qdbus_cast<QList<int>>(reply.arguments().value(0));
                                  callThen(this, call("getComponent", {QString::fromLatin1(kComponent)}),
                                           [=, this](const QDBusMessage& reply) {
                                               if (failed(reply)) return;
                                               // Key presses are signalled by the component's own
                                               // object, so its path has to be asked for first;
                                               // changes of the keys come from the main object.
                                               const QString path =
                                                   qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
                                               QDBusConnection bus = QDBusConnection::sessionBus();
                                               bus.connect(kAccelService, path, kComponentInterface,
                                                           QStringLiteral("globalShortcutPressed"), this,
                                                           SLOT(kglobalaccelPressed(QString, QString, qlonglong)));
                                               bus.connect(kAccelService, kAccelPath, kAccelInterface,
                                                           QStringLiteral("yourShortcutGotChanged"), this,
                                                           SLOT(kglobalaccelChanged(QStringList, QList<int>)));
                                               QString trigger;
                                               // An empty list or a 0 means that no key is
                                               // assigned. The path still counts as bound, with an
                                               // empty trigger, because the user can assign a key
                                               // later and kglobalaccelChanged will pick it up.
                                               if (!active.isEmpty() && active.first() != 0)
                                                   trigger = QKeySequence(active.first())
                                                                 .toString(QKeySequence::NativeText);
                                               succeed(HotKeyPath::kglobalaccel, trigger);
                                           });
                              });
                 });
    });
}

void DesktopHotKey::kglobalaccelPressed(const QString& component, const QString& action, qlonglong) {
    // The signal covers every action of the component, so the ids are compared as well.
    if (bound_ != HotKeyPath::kglobalaccel || component != QLatin1String(kComponent) ||
        action != QLatin1String(kShortcutId))
        return;
    QTimer::singleShot(0, this, [this] { pressed_(); });
}

void DesktopHotKey::kglobalaccelChanged(const QStringList& actionId, const QList<int>& keys) {
    // value() gives an empty string for a missing place, so a short list simply fails to match.
    if (bound_ != HotKeyPath::kglobalaccel || actionId.value(0) != QLatin1String(kComponent) ||
        actionId.value(1) != QLatin1String(kShortcutId))
        return;
    // Only the first key is shown. If the user removes the key, the trigger becomes empty while
    // bound_ stays, so that a key assigned later is still followed.
    trigger_ = !keys.isEmpty() && keys.first() != 0 ? QKeySequence(keys.first()).toString(QKeySequence::NativeText)
                                                    : QString();
    emit changed();
}

}  // namespace tovik::app::platform
