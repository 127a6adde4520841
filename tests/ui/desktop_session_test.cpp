// The desktop a session runs: which way the hot key is bound, what the
// tray's tooltip and menu say about it, and the shell without a tray.
#include <QAction>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/login_item.h"
#include "app/platform/platform.h"
#include "app/platform/session_hot_key.h"
#include "app/receipt_panel.h"
#include "extract/day_names.h"
#include "model/settings.h"
#include "model/tovik_model.h"
#include "support/temp_home.h"

using namespace tovik::app;
using platform::HotKeyPath;
using platform::SessionFacts;

// --- The path per session ------------------------------------------------------

TEST(HotKeyPath, FollowsTheSessionAndWhatAnswersOnTheBus) {
    struct Case {
        const char* what;
        SessionFacts facts;
        std::vector<HotKeyPath> paths;
    };
    auto facts = [](QByteArray type, QByteArray wayland, QByteArray display, bool x11, bool portal, bool accel) {
        SessionFacts f;
        f.sessionType = type;
        f.waylandDisplay = wayland;
        f.display = display;
        f.x11Connection = x11;
        f.portalShortcuts = portal;
        f.kglobalaccel = accel;
        return f;
    };
    const std::vector<Case> cases = {
        {"X11 session", facts("x11", "", ":0", true, false, false), {HotKeyPath::x11Grab}},
        // KDE on X11 has kglobalaccel too; the grab serves there.
        {"Plasma on X11", facts("x11", "", ":0", true, true, true), {HotKeyPath::x11Grab}},
        {"no session manager, an X display", facts("", "", ":1", true, false, false), {HotKeyPath::x11Grab}},
        {"X11 session with a nested Wayland socket", facts("x11", "wayland-1", ":0", true, true, true),
         {HotKeyPath::x11Grab}},
        {"Plasma 5.27 on Wayland through XWayland", facts("wayland", "wayland-0", ":1", true, true, true),
         {HotKeyPath::portal, HotKeyPath::kglobalaccel}},
        {"Wayland without a session manager", facts("", "wayland-0", ":1", true, true, false), {HotKeyPath::portal}},
        {"Wayland, native platform, kglobalaccel only", facts("wayland", "wayland-0", "", false, false, true),
         {HotKeyPath::kglobalaccel}},
        // GNOME before 48, wlroots compositors: no grab through XWayland,
        // which would fire only over XWayland windows.
        {"Wayland with nothing on the bus", facts("wayland", "wayland-0", ":0", true, false, false), {}},
        {"a text console", facts("tty", "", "", false, false, false), {}},
        {"offscreen", facts("", "", "", false, true, true), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::hotKeyPaths(c.facts), c.paths);
    }
}

TEST(HotKeyPath, ReadsTheSessionFromTheEnvironment) {
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("WAYLAND_DISPLAY", "wayland-7");
    qputenv("DISPLAY", ":3");
    const SessionFacts facts = platform::sessionFromEnvironment(true);
    EXPECT_EQ(facts.sessionType, "wayland");
    EXPECT_EQ(facts.waylandDisplay, "wayland-7");
    EXPECT_EQ(facts.display, ":3");
    EXPECT_TRUE(facts.x11Connection);
    EXPECT_FALSE(facts.portalShortcuts) << "the bus is asked later, not read from the environment";
    EXPECT_TRUE(platform::isWaylandSession(facts));
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    EXPECT_FALSE(platform::isWaylandSession(platform::sessionFromEnvironment(false)));
}

// Outside a Wayland session the desktop's services are not asked at all:
// it settles at once with no key.
TEST(DesktopHotKey, SettlesWithNoKeyOutsideWayland) {
    SessionFacts x11;
    x11.sessionType = "x11";
    x11.x11Connection = true;
    bool pressed = false;
    platform::DesktopHotKey key(x11, [&] { pressed = true; });
    int changes = 0;
    QObject::connect(&key, &platform::DesktopHotKey::changed, [&] { ++changes; });
    key.start();
    EXPECT_TRUE(key.settled());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(key.trigger().isEmpty());
    EXPECT_FALSE(key.path().has_value());
    EXPECT_FALSE(pressed);
}

// --- What the tray says ---------------------------------------------------------

namespace {

// A desktop whose hot key the test controls.
class SessionPlatform : public platform::Platform {
public:
    struct State {
        bool registers = false;
        std::optional<QString> bound;
        std::function<void()> changed;
        std::function<void()> pressed;
    };
    explicit SessionPlatform(State& state) : state_(state) {}
    bool registerHotKey(std::function<void()> pressed) override {
        state_.pressed = std::move(pressed);
        return state_.registers;
    }
    std::optional<QString> boundHotKey() const override { return state_.bound; }
    void onHotKeyChanged(std::function<void()> changed) override { state_.changed = std::move(changed); }
    void keepOnAllDesktops(QWidget*) override {}
    std::optional<QColor> trayTextColour() override { return std::nullopt; }
    bool hasCompositor() override { return true; }
    void releaseFreedMemory() override {}
    void onTerminationRequest(std::function<void()>) override {}

private:
    State& state_;
};

class Session : public ::testing::Test {
protected:
    void SetUp() override { qputenv("XDG_CONFIG_HOME", config_.path().toUtf8()); }
    void TearDown() override {
        delegate.reset();
        tovik::model::TovikModel::loadPool().waitForDone();
    }

    void start() {
        tovik::model::Services services;
        services.day = [](const std::string& date, tovik::model::LoadControl&) { return tovik::Day::empty(date); };
        services.statement = [](const std::string&, const std::string&, tovik::model::LoadControl&) {
            return tovik::Statement{};
        };
        services.today = [] { return tovik::extract::todayName(); };
        services.putOnClipboard = [](const QString&) {};
        delegate = std::make_unique<AppDelegate>(
            std::make_unique<SessionPlatform>(state), std::make_unique<tovik::model::TovikModel>(services),
            std::make_unique<LoginItem>(config_.filePath("autostart/tovik.desktop"), "/usr/bin/tovik"),
            std::make_unique<tovik::model::settings::Store>(config_.filePath("tovik.conf")));
        delegate->start();
        tovik::model::TovikModel::loadPool().waitForDone();
        QCoreApplication::processEvents();
    }

    QStringList menuTexts() const {
        QStringList texts;
        for (QAction* action : delegate->menu()->actions()) texts << action->text();
        return texts;
    }

    tovik::testing::TempHome home_;
    QTemporaryDir config_;
    SessionPlatform::State state;
    std::unique_ptr<AppDelegate> delegate;
};

const QString kHint = QString::fromUtf8(AppDelegate::kNoHotKeyHint);

}  // namespace

TEST_F(Session, WithoutAKeyTheTooltipAndTheMenuSaySoAndHowToBindOne) {
    state.registers = false;
    start();
    EXPECT_EQ(delegate->boundHotKey(), QString());
    EXPECT_EQ(delegate->trayIcon()->toolTip(), "Tovik  (no hot key)");
    const QList<QAction*> actions = delegate->menu()->actions();
    ASSERT_GE(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), kHint);
    EXPECT_TRUE(kHint.contains("tovik --toggle"));
    EXPECT_FALSE(actions[0]->isEnabled()) << "a note, not an action";
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Show receipt");
    EXPECT_EQ(menuTexts().count(kHint), 1);
}

// A desktop that binds the key late, binds another key than asked for, or
// lets the user change it: tooltip and menu follow; the hint goes and comes.
TEST_F(Session, TheTooltipShowsTheKeyTheDesktopBound) {
    state.registers = true;
    state.bound = QString();  // asked, not bound yet
    start();
    EXPECT_EQ(delegate->trayIcon()->toolTip(), "Tovik  (no hot key)");
    EXPECT_EQ(menuTexts().count(kHint), 1);
    ASSERT_TRUE(state.changed);

    state.bound = QStringLiteral("Ctrl+Alt+Meta+C");
    state.changed();
    EXPECT_EQ(delegate->trayIcon()->toolTip(), "Tovik  Ctrl+Alt+Meta+C");
    EXPECT_EQ(menuTexts().count(kHint), 0);
    EXPECT_EQ(delegate->menu()->actions().size(), 13) << "the menu of ten items and three separators again";

    state.bound = QStringLiteral("Meta+Shift+R");
    state.changed();
    EXPECT_EQ(delegate->trayIcon()->toolTip(), "Tovik  Meta+Shift+R");

    state.bound = QString();  // the user cleared it in the settings
    state.changed();
    EXPECT_EQ(delegate->trayIcon()->toolTip(), "Tovik  (no hot key)");
    EXPECT_EQ(menuTexts().count(kHint), 1);

    // The key, once bound, toggles the panel.
    ASSERT_TRUE(state.pressed);
    ASSERT_TRUE(delegate->isPanelMeantVisible());
    state.pressed();
    EXPECT_FALSE(delegate->isPanelMeantVisible());
}

// A platform that says nothing about the binding: the standard key when the
// registration succeeded (the X11 grab).
TEST_F(Session, AGrabbedKeyIsTheStandardOne) {
    state.registers = true;
    state.bound.reset();
    start();
    // Spelled as the README spells it.
    EXPECT_EQ(delegate->trayIcon()->toolTip(), QStringLiteral("Tovik  Control-Alt-Super-C"));
    EXPECT_EQ(menuTexts().count(kHint), 0);
}

// --- No tray --------------------------------------------------------------------

TEST_F(Session, WithoutATrayThePanelStaysAndCarriesTheMenu) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this platform has a tray";
    testing::internal::CaptureStderr();
    start();
    const std::string err = testing::internal::GetCapturedStderr();
    // Said once (Qt's offscreen platform adds its own chatter around it).
    const std::string line = "tovik: no system tray found; the menu is on the receipt (right-click)\n";
    const size_t first = err.find(line);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
    ReceiptPanel* panel = delegate->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(delegate->isPanelMeantVisible());
    EXPECT_TRUE(delegate->panelOffersMenu());

    // A right-click anywhere on the receipt opens the status menu there.
    QWidget* target = panel->childAt(panel->rect().center());
    if (target == nullptr) target = panel;
    const QPoint local = target->mapFrom(panel, panel->rect().center());
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, target->mapToGlobal(local));
    QCoreApplication::sendEvent(target, &event);
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->menu()->isVisible(); }, 2000));
    EXPECT_EQ(menuTexts().filter("Quit Tovik").size(), 1);
    delegate->menu()->hide();
}

// --- Which window system the application asks Qt for -------------------------------

TEST(Display, WaylandWithoutXWaylandUsesQtsWaylandPlatform) {
    const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
    struct Case {
        const char* what;
        const char* display;
        const char* wayland;
        bool available;
        QByteArray platform;
    };
    const Case cases[] = {
        {"nothing at all", "", "", false, ""},
        {"an X display that does not answer", ":4093", "", false, ""},
        {"Wayland without XWayland", "", "wayland-0", true, "wayland"},
        {"Wayland, and an X display that does not answer", ":4093", "wayland-0", true, "wayland"},
    };
    qunsetenv("QT_QPA_PLATFORM");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qputenv("DISPLAY", c.display);
        qputenv("WAYLAND_DISPLAY", c.wayland);
        const platform::DisplayCheck check = platform::checkDisplay();
        EXPECT_EQ(check.available, c.available);
        EXPECT_EQ(check.qtPlatform, c.platform);
    }
    // A platform chosen by the user is left alone.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DISPLAY", "");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(platform::checkDisplay().qtPlatform.isEmpty());
    qputenv("QT_QPA_PLATFORM", saved);
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
}
