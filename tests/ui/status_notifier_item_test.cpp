// Tovik's tray item as a desktop that draws tray items itself sees it: the
// application runs on a session bus of the test's own, where a small
// StatusNotifierWatcher and a host name stand for the desktop's panel. The
// item and its menu are read and clicked over D-Bus, as the panel does.
#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMutex>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/login_item.h"
#include "app/platform/platform.h"
#include "app/platform/status_notifier_item.h"
#include "extract/day_names.h"
#include "model/settings.h"
#include "model/tovik_model.h"
#include "private_bus.h"
#include "support/temp_home.h"

namespace {

// The dbusmenu layout as a host reads it: (ia{sv}av).
struct Layout {
    int id = 0;
    QVariantMap properties;
    QList<Layout> children;
};

// The item's tooltip: (sa(iiay)ss), pictures left out.
struct ToolTip {
    QString iconName;
    QString title;
    QString text;
};

}  // namespace

Q_DECLARE_METATYPE(Layout)
Q_DECLARE_METATYPE(ToolTip)

const QDBusArgument& operator>>(const QDBusArgument& argument, Layout& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        item.children.push_back(qdbus_cast<Layout>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const Layout& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    argument.endArray();
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
    }
    argument.endArray();
    argument >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName;
    argument.beginArray(QMetaType::fromType<int>());
    argument.endArray();
    argument << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

namespace {

using namespace tovik::app;

// The desktop's watcher: says a host is registered and notes each item
// that registers, with the bus name it came from. Served from a thread of
// its own, so that it answers while the application's thread waits for it.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const {
        QMutexLocker lock(&mutex_);
        return items_;
    }
    // Each registration: the service named, and the sender's unique name.
    std::vector<std::pair<QString, QString>> registrations() const {
        QMutexLocker lock(&mutex_);
        return registrations_;
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        QMutexLocker lock(&mutex_);
        registrations_.emplace_back(service, message.service());
        items_ << service;
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    mutable QMutex mutex_;
    QStringList items_;
    std::vector<std::pair<QString, QString>> registrations_;
};

class QuietPlatform : public platform::Platform {
public:
    explicit QuietPlatform(bool hotKey) : hotKey_(hotKey) {}
    bool registerHotKey(std::function<void()>) override { return hotKey_; }
    void keepOnAllDesktops(QWidget*) override {}
    std::optional<QColor> trayTextColour() override { return std::nullopt; }
    // No tray that embeds icons: without the desktop's, the menu is on the
    // receipt.
    std::optional<bool> embeddingTrayPresent() override { return false; }
    bool hasCompositor() override { return false; }
    void releaseFreedMemory() override {}
    void onTerminationRequest(std::function<void()>) override {}

private:
    bool hotKey_;
};

constexpr auto kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr auto kItemInterface = "org.kde.StatusNotifierItem";
constexpr auto kMenuInterface = "com.canonical.dbusmenu";

class TrayItem : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bus_ = tovik::testing::PrivateSessionBus::start();
        qDBusRegisterMetaType<Layout>();
        qDBusRegisterMetaType<ToolTip>();
    }
    static void TearDownTestSuite() { tovik::testing::PrivateSessionBus::stop(); }

    void SetUp() override {
        if (!bus_) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(config_.isValid());
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        desktop_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            tovik::testing::PrivateSessionBus::address(), QStringLiteral("desktop%1").arg(++count_)));
        ASSERT_TRUE(desktop_->isConnected());
        thread_.start();
        // A panel's host, by its name, as Plasma's tray owns one.
        ASSERT_TRUE(desktop_->registerService(QStringLiteral("org.kde.StatusNotifierHost-1-test")));
        offerWatcher();
    }

    void TearDown() override {
        delegate_.reset();
        tovik::model::TovikModel::loadPool().waitForDone();
        if (desktop_) {
            withdrawWatcher();
            desktop_->unregisterService(QStringLiteral("org.kde.StatusNotifierHost-1-test"));
            QDBusConnection::disconnectFromBus(desktop_->name());
        }
        thread_.quit();
        thread_.wait();
        // Their thread has ended: nothing of theirs runs any more.
        retired_.clear();
    }

    void offerWatcher() {
        watcher_ = std::make_unique<FakeWatcher>();
        watcher_->moveToThread(&thread_);
        // In its thread, where the export's helpers must live too.
        bool registered = false;
        QMetaObject::invokeMethod(
            watcher_.get(),
            [&] {
                registered = desktop_->registerObject(
                    QStringLiteral("/StatusNotifierWatcher"), watcher_.get(),
                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
            },
            Qt::BlockingQueuedConnection);
        ASSERT_TRUE(registered);
        ASSERT_TRUE(desktop_->registerService(QString::fromLatin1(kWatcherName)));
    }
    void withdrawWatcher() {
        if (!watcher_) return;
        desktop_->unregisterService(QString::fromLatin1(kWatcherName));
        desktop_->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        // Deleted once its thread has ended (it may still be answering).
        retired_.push_back(std::move(watcher_));
    }

    // The application with the hot key bound or not; its item registered.
    void start(bool hotKey = true) {
        tovik::model::Services services;
        services.day = [](const std::string& date, tovik::model::LoadControl&) { return tovik::Day::empty(date); };
        services.statement = [](const std::string& from, const std::string& to, tovik::model::LoadControl&) {
            tovik::Statement statement;
            statement.from = from;
            statement.to = to;
            return statement;
        };
        services.today = [] { return tovik::extract::todayName(); };
        services.putOnClipboard = [](const QString&) {};
        auto settings = std::make_unique<tovik::model::settings::Store>(config_.filePath("tovik.conf"));
        tovik::model::settings::write(*settings, tovik::model::settings::loginItemOffered, true);
        delegate_ = std::make_unique<AppDelegate>(
            std::make_unique<QuietPlatform>(hotKey), std::make_unique<tovik::model::TovikModel>(services),
            std::make_unique<LoginItem>(config_.filePath("autostart/tovik.desktop"), "/usr/bin/tovik"),
            std::move(settings));
        delegate_->start();
        ASSERT_EQ(delegate_->tray(), AppDelegate::Tray::statusNotifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher_->registrations().empty(); }, 5000));
        service_ = delegate_->statusNotifierItem()->serviceName();
    }

    // A call from the desktop to the application, answered while waiting.
    QDBusMessage call(const QString& path, const char* interface, const char* method, const QVariantList& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(service_, path, QString::fromLatin1(interface), QString::fromLatin1(method));
        message.setArguments(arguments);
        QDBusPendingCall pending = desktop_->asyncCall(message, 5000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 5000)) << method;
        return pending.reply();
    }
    QVariant property(const QString& path, const char* interface, const char* name) {
        const QDBusMessage reply = call(path, "org.freedesktop.DBus.Properties", "Get",
                                        {QString::fromLatin1(interface), QString::fromLatin1(name)});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << name << ": " << reply.errorMessage().toStdString();
        if (reply.arguments().isEmpty()) return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    QVariant item(const char* name) { return property(QStringLiteral("/StatusNotifierItem"), kItemInterface, name); }
    QString menuPath() { return qdbus_cast<QDBusObjectPath>(item("Menu")).path(); }
    Layout layout() {
        const QDBusMessage reply =
            call(menuPath(), kMenuInterface, "GetLayout", {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() < 2) return {};
        return qdbus_cast<Layout>(reply.arguments().at(1));
    }
    // The menu as lines: "label [key]" or "-" for a separator, "(off)" for
    // an item that cannot be chosen.
    std::vector<std::string> menuLines() {
        std::vector<std::string> lines;
        for (const Layout& child : layout().children) {
            if (child.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")) {
                lines.push_back("-");
                continue;
            }
            std::string line = child.properties.value(QStringLiteral("label")).toString().toStdString();
            const QVariant shortcut = child.properties.value(QStringLiteral("shortcut"));
            if (shortcut.isValid()) {
                const auto keys = qdbus_cast<QList<QStringList>>(shortcut);
                for (const QStringList& chord : keys) line += " [" + chord.join(QLatin1Char('-')).toStdString() + "]";
            }
            if (child.properties.contains(QStringLiteral("enabled")) &&
                !child.properties.value(QStringLiteral("enabled")).toBool())
                line += " (off)";
            lines.push_back(line);
        }
        return lines;
    }
    int idOf(const QString& label) {
        for (const Layout& child : layout().children)
            if (child.properties.value(QStringLiteral("label")).toString() == label) return child.id;
        return -1;
    }

    static inline bool bus_ = false;
    static inline int count_ = 0;
    tovik::testing::TempHome home_;
    QTemporaryDir config_;
    std::unique_ptr<QDBusConnection> desktop_;
    QThread thread_;
    std::unique_ptr<FakeWatcher> watcher_;
    std::vector<std::unique_ptr<FakeWatcher>> retired_;
    std::unique_ptr<AppDelegate> delegate_;
    QString service_;
};

// The host opens the exported menu itself, at the icon, and draws the icon
// from its name in its own colours.
TEST_F(TrayItem, IsAMenuTheDesktopDrawsByNameAndRegistersUnderItsOwnName) {
    start();
    const auto registrations = watcher_->registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].first, service_);
    EXPECT_EQ(desktop_->interface()->serviceOwner(service_).value(), registrations[0].second)
        << "the name registered is the item's own";

    EXPECT_EQ(item("Id").toString(), "tovik");
    EXPECT_EQ(item("Title").toString(), "Tovik");
    EXPECT_TRUE(item("ItemIsMenu").toBool());
    EXPECT_EQ(menuPath(), "/MenuBar");
    EXPECT_EQ(property(menuPath(), kMenuInterface, "Version").toUInt(), 3u) << "the menu is served at its path";

    EXPECT_EQ(item("IconName").toString(), "tovik-symbolic");
    const QString themePath = item("IconThemePath").toString();
    EXPECT_TRUE(QFileInfo::exists(themePath + "/tovik-symbolic.svg") ||
                QFileInfo::exists(themePath + "/hicolor/symbolic/apps/tovik-symbolic.svg"))
        << themePath.toStdString();
    // No pictures beside the name: a host that has both may draw those.
    const QDBusArgument pixmaps = item("IconPixmap").value<QDBusArgument>();
    pixmaps.beginArray();
    EXPECT_TRUE(pixmaps.atEnd()) << "pixels sent beside the icon's name";
    pixmaps.endArray();

    const ToolTip tip = qdbus_cast<ToolTip>(item("ToolTip"));
    EXPECT_EQ(tip.title, "Tovik");
    EXPECT_EQ(tip.text, "Control-Alt-Super-C");
}

// The menu as the host shows it: Tovik's labels and keys, spelt as Tovik
// spells them; with no hot key, no key beside "Show receipt" and the hint
// at the top.
TEST_F(TrayItem, ExportsTheMenuWithTheKeysAsTovikWritesThem) {
    const std::vector<std::string> rest = {
        "-", "Dashboard\u2026", "Copy today", "Copy today as Markdown", "-", "Jump to today", "Refresh now",
        "Edit hidden projects\u2026", "Open at Login", "Keep History", "-", "Quit Tovik [Control-Q]"};
    struct Case {
        bool hotKey;
        std::vector<std::string> first;
        const char* tooltip;
    };
    const std::vector<Case> cases = {
        {true, {"Show receipt [Control-Alt-Super-C]"}, "Control-Alt-Super-C"},
        {false,
         {"No hot key: bind \u201Ctovik --toggle\u201D in your keyboard settings (off)", "-", "Show receipt"},
         "(no hot key)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hotKey ? "a hot key" : "no hot key");
        start(c.hotKey);
        std::vector<std::string> expected = c.first;
        expected.insert(expected.end(), rest.begin(), rest.end());
        EXPECT_EQ(menuLines(), expected);
        EXPECT_EQ(qdbus_cast<ToolTip>(item("ToolTip")).text, c.tooltip);
        // The check items say they are, and whether they are on.
        for (const Layout& child : layout().children) {
            const QString label = child.properties.value(QStringLiteral("label")).toString();
            if (label != QLatin1String("Open at Login") && label != QLatin1String("Keep History")) continue;
            EXPECT_EQ(child.properties.value(QStringLiteral("toggle-type")).toString(), "checkmark") << label.toStdString();
            EXPECT_TRUE(child.properties.contains(QStringLiteral("toggle-state"))) << label.toStdString();
        }
        delegate_.reset();
        tovik::model::TovikModel::loadPool().waitForDone();
        withdrawWatcher();
        offerWatcher();
    }
}

// A click on an item of the host's menu does what the item does, once the
// host's menu has gone; a host that asks for the menu at a point gets
// Tovik's own beside that point; Activate is answered with "no such action",
// so that a host that sends it opens the exported menu instead.
TEST_F(TrayItem, ClicksContextMenuAndActivateAreAnsweredAsTheHostNeeds) {
    start();
    ASSERT_TRUE(delegate_->isPanelMeantVisible());
    const int show = idOf(QStringLiteral("Show receipt"));
    ASSERT_GT(show, 0);
    const QDBusMessage clicked =
        call(menuPath(), kMenuInterface, "Event",
             {show, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_EQ(clicked.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !delegate_->isPanelMeantVisible(); }, 2000))
        << "\"Show receipt\" clicked in the host's menu hides the shown receipt";

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QMenu* menu = delegate_->menu();
    // Below and right of a point near the top left; above and left of one
    // near the bottom right (a tray at the bottom).
    struct Case {
        QPoint at;
        bool aboveLeft;
    };
    for (const Case& c : {Case{screen.topLeft() + QPoint(40, 24), false},
                          Case{screen.bottomRight() - QPoint(40, 24), true}}) {
        SCOPED_TRACE(c.aboveLeft ? "bottom right" : "top left");
        const QDBusMessage reply = call(QStringLiteral("/StatusNotifierItem"), kItemInterface, "ContextMenu",
                                        {c.at.x(), c.at.y()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
        const QRect shown = menu->geometry();
        if (c.aboveLeft) EXPECT_EQ(shown.bottomRight() + QPoint(1, 1), c.at) << "the menu ends at the point";
        else EXPECT_EQ(shown.topLeft(), c.at) << "the menu starts at the point";
        menu->close();
        QCoreApplication::processEvents();
    }

    const QDBusMessage activated =
        call(QStringLiteral("/StatusNotifierItem"), kItemInterface, "Activate", {10, 10});
    EXPECT_EQ(activated.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(activated.errorName(), "org.freedesktop.DBus.Error.NotSupported");
    QTest::qWait(50);
    EXPECT_FALSE(menu->isVisible()) << "Activate opens no menu of Tovik's";
    EXPECT_FALSE(delegate_->isPanelMeantVisible()) << "Activate does not toggle the receipt";
}

// The desktop's panel restarting takes its watcher away and brings a new
// one: the item registers with it again, under the same name, and is on the
// bus to be read.
TEST_F(TrayItem, RegistersAgainWhenTheWatcherGoesAndComesBack) {
    start();
    withdrawWatcher();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate_->tray() != AppDelegate::Tray::statusNotifier; }, 3000));
    EXPECT_EQ(delegate_->tray(), AppDelegate::Tray::none);
    EXPECT_TRUE(delegate_->panelOffersMenu()) << "without the tray, the menu is on the receipt";
    offerWatcher();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher_->registrations().empty(); }, 3000))
        << "no registration with the new watcher";
    const auto registrations = watcher_->registrations();
    EXPECT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].first, service_);
    EXPECT_EQ(delegate_->tray(), AppDelegate::Tray::statusNotifier);
    EXPECT_FALSE(delegate_->panelOffersMenu());
    EXPECT_EQ(desktop_->interface()->serviceOwner(service_).value(), registrations[0].second);
    EXPECT_TRUE(item("ItemIsMenu").toBool());
    EXPECT_EQ(menuLines().front(), "Show receipt [Control-Alt-Super-C]");
}

}  // namespace

#include "status_notifier_item_test.moc"
