// The hot key of a Wayland session against stand-ins for the desktop's
// services on a private session bus: the GlobalShortcuts portal (binding
// the key, or answering success and binding nothing, as Plasma 5.27 does for
// a program outside a sandbox) and KGlobalAccel.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QKeySequence>
#include <QObject>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/platform/session_hot_key.h"
#include "private_bus.h"

using tovik::app::platform::DesktopHotKey;
using tovik::app::platform::HotKeyPath;
using tovik::app::platform::SessionFacts;

// One entry of the portal's shortcut list, on the wire a struct of a string and a
// string-to-variant map, (sa{sv}). The two operators below must write and read the fields in this
// same order.
struct Shortcut {
    QString id;
    QVariantMap properties;
};
// Lets QVariant carry the type. The struct and its operators stay outside the unnamed namespace
// below, in the scope where argument-dependent lookup finds them when QtDBus marshals a list of
// them.
Q_DECLARE_METATYPE(Shortcut)

QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
    // Without the begin and end pair the two fields would go out as separate values and not as one
    // struct, and the signature would no longer match.
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

// CreateSession hands this handle out and activate() sends it back, so both must use the same
// path.
constexpr auto kSession = "/org/freedesktop/portal/desktop/session/1_1/tovik_session";

// The portal's GlobalShortcuts: answers each request on its Request object.
// Served as a virtual object, which sees every call as it comes.
class FakePortal : public QDBusVirtualObject {
    Q_OBJECT

public:
    // Copying a QDBusConnection copies a handle: bus_ sends on the same connection the test
    // registers this object on.
    FakePortal(QDBusConnection bus, bool binds) : bus_(bus), binds_(binds) {}

    // Flat record of what BindShortcuts was asked, two entries a shortcut: the id, then its
    // preferred trigger.
    QVariantList asked;

    // Sends Activated for whatever id it is given, bound or not, so a test can also send an id the
    // program must ignore.
    void activate(const QString& id) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                         QStringLiteral("Activated"));
        // The C++ types set the D-Bus signature, here osta{sv}; a plain int as the timestamp would
        // go out as i and change it.
        signal << QVariant::fromValue(QDBusObjectPath(kSession)) << id << qulonglong(1) << QVariantMap();
        bus_.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    // Returning true tells QtDBus that the call was dealt with; false makes it answer the caller
    // with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> args = message.arguments();
        // Properties.Get passes the interface name first and the property name second. value()
        // yields an invalid QVariant when an argument is absent, so short calls simply don't
        // match. The answer is wrapped in QDBusVariant because Get returns a variant.
        if (message.member() == QLatin1String("Get") && args.value(1).toString() == QLatin1String("version")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            return true;
        }
        if (message.member() == QLatin1String("CreateSession")) {
            const QString path = requestPath(message, qdbus_cast<QVariantMap>(args.value(0)));
            // The reply carries only the request's path; the session handle follows in the
            // Response signal that respond() sends later.
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
            respond(path, {{QStringLiteral("session_handle"), QString::fromLatin1(kSession)}});
            return true;
        }
        if (message.member() == QLatin1String("BindShortcuts")) {
            QList<Shortcut> list;
            // A list of structs arrives still marshalled, as a QDBusArgument, and is unpacked here
            // through the operator for Shortcut.
            args.value(1).value<QDBusArgument>() >> list;
            for (const Shortcut& shortcut : list)
                asked << shortcut.id << shortcut.properties.value(QStringLiteral("preferred_trigger"));
            const QString path = requestPath(message, qdbus_cast<QVariantMap>(args.value(3)));
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
            // With binds_ false the list stays empty, yet respond() still reports success: the
            // caller can tell only from the list that nothing was bound.
            QList<Shortcut> bound;
            if (binds_)
                bound << Shortcut{QStringLiteral("toggle"),
                                  {{QStringLiteral("trigger_description"), QStringLiteral("Ctrl+Alt+Super+C")}}};
            respond(path, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
            return true;
        }
        return false;
    }

private:
    // Builds the path from the caller's unique name and token, so the caller can work it out
    // before the call and listen in time. Sender ":1.42" with token "t7" gives
    // ".../request/1_42/t7": the colon is dropped and dots become underscores, which object paths
    // allow.
    static QString requestPath(const QDBusMessage& message, const QVariantMap& options) {
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(sender, options.value(QStringLiteral("handle_token")).toString());
    }
    // Path and results are captured by value, since the caller's copies are gone when the timer
    // fires. With this as the context object, a pending answer is dropped if the portal is
    // destroyed first.
    void respond(const QString& path, const QVariantMap& results) {
        // After the reply, as the portal does.
        QTimer::singleShot(20, this, [this, path, results] {
            QDBusMessage signal =
                QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            // Response code 0 means success; it must be unsigned to give the signature ua{sv}.
            signal << uint(0) << results;
            bus_.send(signal);
        });
    }

    QDBusConnection bus_;
    bool binds_;
};

// KGlobalAccel: remembers the action and hands back `active` as the key.
class FakeAccel : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KGlobalAccel")

public:
    // An empty list stands for an action that has no key.
    explicit FakeAccel(QList<int> active) : active_(std::move(active)) {}
    QStringList registered;
    QList<uint> flags;

public slots:
    void doRegister(const QStringList& actionId) { registered = actionId; }
    // Flag 8 sets the default and gets the requested keys echoed back; any other flag gets
    // active_, whatever was asked for. A chosen key or an empty list therefore shows only in the
    // later call with flag 2.
    QList<int> setShortcut(const QStringList&, const QList<int>& keys, uint flag) {
        flags << flag;
        return flag == 8 ? keys : active_;
    }
    // For "tovik" this gives /component/tovik, the path where offerAccel() registers the
    // component.
    QDBusObjectPath getComponent(const QString& component) {
        return QDBusObjectPath(QStringLiteral("/component/") + component);
    }

private:
    QList<int> active_;
};

// Has nothing but a signal: emitting it locally puts it on the bus, because offerAccel() exports
// the object's signals.
class FakeComponent : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kglobalaccel.Component")
signals:
    void globalShortcutPressed(const QString& componentUnique, const QString& actionUnique, qlonglong timestamp);
};

// A session bus of the test's own, and a second connection to it on which
// the stand-ins serve.
class PrivateBus : public ::testing::Test {
protected:
    // If the bus doesn't start, address_ stays empty and SetUp() skips each test. The element type
    // and its list both need registering before either can be marshalled.
    static void SetUpTestSuite() {
        if (!tovik::testing::PrivateSessionBus::start()) return;
        address_ = tovik::testing::PrivateSessionBus::address();
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<QList<Shortcut>>();
    }
    static void TearDownTestSuite() { tovik::testing::PrivateSessionBus::stop(); }

    void SetUp() override {
        if (address_.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        // Qt keeps connections by name, so the counter gives each test a new one: services1,
        // services2 and so on.
        services_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address_, QStringLiteral("services%1").arg(++count_)));
        ASSERT_TRUE(services_->isConnected());
    }
    void TearDown() override {
        if (!services_) return;
        for (const char* name : {"org.freedesktop.portal.Desktop", "org.kde.kglobalaccel"})
            services_->unregisterService(QString::fromLatin1(name));
        services_->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        services_->unregisterObject(QStringLiteral("/kglobalaccel"));
        services_->unregisterObject(QStringLiteral("/component/tovik"));
        QDBusConnection::disconnectFromBus(services_->name());
    }

    // The object is registered before the name, so whoever sees the name appear finds the object
    // already there.
    void offerPortal(FakePortal* portal) {
        ASSERT_TRUE(services_->registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal));
        ASSERT_TRUE(services_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    void offerAccel(FakeAccel* accel, FakeComponent* component) {
        ASSERT_TRUE(services_->registerObject(QStringLiteral("/kglobalaccel"), accel, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(services_->registerObject(QStringLiteral("/component/tovik"), component,
                                              QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(services_->registerService(QStringLiteral("org.kde.kglobalaccel")));
    }

    // A Wayland session with XWayland running, so an X connection exists as well. What the bus
    // offers is not filled in here.
    static SessionFacts wayland() {
        SessionFacts facts;
        facts.sessionType = "wayland";
        facts.waylandDisplay = "wayland-0";
        facts.display = ":0";
        facts.x11Connection = true;
        return facts;
    }

    // Starts the key and waits until it has settled.
    void bind(DesktopHotKey& key) {
        key.start();
        // The wait runs the event loop, which the portal's delayed answers need; it gives up after
        // 10 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return key.settled(); }, 10000));
    }

    static inline QString address_;
    static inline int count_ = 0;
    std::unique_ptr<QDBusConnection> services_;
    int pressed_ = 0;
};

}  // namespace

TEST_F(PrivateBus, ThePortalBindsTheKeyWhenItCan) {
    FakePortal portal(*services_, true);
    FakeAccel accel({});
    FakeComponent component;
    offerPortal(&portal);
    offerAccel(&accel, &component);
    DesktopHotKey key(wayland(), [this] { ++pressed_; });
    bind(key);
    EXPECT_EQ(key.path(), HotKeyPath::portal);
    EXPECT_EQ(key.trigger(), "Ctrl+Alt+Super+C");
    EXPECT_EQ(portal.asked, (QVariantList{QStringLiteral("toggle"), QStringLiteral("CTRL+ALT+LOGO+c")}));
    EXPECT_TRUE(accel.registered.isEmpty()) << "KGlobalAccel is not asked once the portal bound the key";
    // Messages from one connection arrive in order, so the foreign id has been delivered by the
    // time the real one counts. The extra 100 ms would reveal a second press.
    portal.activate(QStringLiteral("something-else"));
    portal.activate(QStringLiteral("toggle"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return pressed_ > 0; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(pressed_, 1);
}

// Plasma 5.27: the portal says yes and binds nothing; KGlobalAccel then
// binds the key, keeping one the user chose earlier.
TEST_F(PrivateBus, APortalThatBindsNothingFallsBackToKGlobalAccel) {
    FakePortal portal(*services_, false);
    // Differs from the default key, so the trigger check below shows that the user's key won.
    const int chosen = (Qt::META | Qt::SHIFT | Qt::Key_R).toCombined();
    FakeAccel accel({chosen});
    FakeComponent component;
    offerPortal(&portal);
    offerAccel(&accel, &component);
    DesktopHotKey key(wayland(), [this] { ++pressed_; });
    // Capturing starts before bind(), since the message is written while the key settles.
    testing::internal::CaptureStderr();
    bind(key);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("the GlobalShortcuts portal did not bind the hot key"), std::string::npos) << said;
    EXPECT_EQ(key.path(), HotKeyPath::kglobalaccel);
    EXPECT_EQ(key.trigger(), QKeySequence(chosen).toString(QKeySequence::NativeText));
    EXPECT_EQ(accel.registered, (QStringList{"tovik", "toggle", "Tovik", "Show or hide the receipt"}));
    EXPECT_EQ(accel.flags, (QList<uint>{8, 2})) << "the default first, then the key in use";
    emit component.globalShortcutPressed(QStringLiteral("tovik"), QStringLiteral("toggle"), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pressed_ > 0; }, 5000));
}

// KGlobalAccel alone, and the key already taken by another program: the
// action is registered but no key is bound, and the key says so.
TEST_F(PrivateBus, AKeyTakenElsewhereIsNoKey) {
    FakeAccel accel({});
    FakeComponent component;
    offerAccel(&accel, &component);
    DesktopHotKey key(wayland(), [this] { ++pressed_; });
    bind(key);
    // The path is set although the trigger is empty: the service took the action but gave no key.
    // With no service at all, as in the next test, the path is empty too.
    EXPECT_EQ(key.path(), HotKeyPath::kglobalaccel);
    EXPECT_TRUE(key.trigger().isEmpty());
}

// With neither service offered the key must still settle, or the wait in bind() fails the test.
TEST_F(PrivateBus, NothingOnTheBusIsNoKey) {
    DesktopHotKey key(wayland(), [this] { ++pressed_; });
    bind(key);
    EXPECT_FALSE(key.path().has_value());
    EXPECT_TRUE(key.trigger().isEmpty());
}

#include "desktop_hot_key_test.moc"
