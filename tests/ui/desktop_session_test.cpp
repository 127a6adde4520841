#include <QAbstractButton>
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
#include "app/key_description.h"
#include "app/login_item.h"
#include "app/platform/platform.h"
#include "app/platform/session_hot_key.h"
#include "app/platform/status_notifier_item.h"
#include "app/receipt_panel.h"
#include "extract/day_names.h"
#include "model/settings.h"
#include "model/tovik_model.h"
#include "support/temp_home.h"
#include "views/look.h"

using namespace tovik::app;
using platform::HotKeyPath;
using platform::SessionFacts;

// --- The path per session ------------------------------------------------------

TEST(HotKeyPath, FollowsTheSessionAndWhatAnswersOnTheBus) {
    // The order in `paths` is part of the expectation: the vectors are compared whole, so {portal,
    // kglobalaccel} means the portal is tried first.
    struct Case {
        const char* what;
        SessionFacts facts;
        std::vector<HotKeyPath> paths;
    };
    // Arguments are positional: session type, Wayland display, X display, then whether there is an
    // X connection, a shortcuts portal and kglobalaccel.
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
    // An explicit "x11" type wins over a Wayland socket, while an empty type is decided by which
    // display is set. With neither display set the answer is no path, even if both services are on
    // the bus.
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
    // The variables belong to the whole process, so they are removed before the second check and
    // do not leak into later tests.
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
    // Connected before start(), because the signal comes during that call; a later connection
    // would count 0. Exactly one change is expected even though no key results.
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
        // Whether a tray that embeds icons runs.
        bool embeddingTray = true;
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
    std::optional<bool> embeddingTrayPresent() override { return state_.embeddingTray; }
    bool hasCompositor() override { return true; }
    void releaseFreedMemory() override {}
    void onTerminationRequest(std::function<void()>) override {}

private:
    // A reference, so the State must outlive the platform, and changes made by the test are seen
    // at the next call.
    State& state_;
};

class Session : public ::testing::Test {
protected:
    // Set before start() builds anything, so settings looked up through XDG_CONFIG_HOME land in
    // the temporary folder.
    void SetUp() override { qputenv("XDG_CONFIG_HOME", config_.path().toUtf8()); }
    void TearDown() override {
        // The delegate goes first, then the pool is drained, so no load is still running on a pool
        // thread when the temporary folders are removed.
        delegate.reset();
        tovik::model::TovikModel::loadPool().waitForDone();
    }

    void start() {
        tovik::model::Services services;
        // The loaders return empty values at once, so what the tray shows depends on the hot key
        // state and not on data found on the machine.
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
        // Loads run on pool threads. Waiting for them and then processing events lets results
        // queued for this thread arrive before a test looks at the tray.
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
    // Declared after `state` and config_, so even without TearDown() it would be destroyed before
    // the things it refers to.
    std::unique_ptr<AppDelegate> delegate;
};

const QString kHint = QString::fromUtf8(AppDelegate::kNoHotKeyHint);

}  // namespace

// The tooltips the tray icon and the receipt's hide button show.
QString hideToolTip(AppDelegate& delegate) {
    auto* hide = delegate.panel()->findChild<QAbstractButton*>(QStringLiteral("hideButton"));
    return hide != nullptr ? hide->toolTip() : QStringLiteral("(no hide button)");
}

TEST_F(Session, WithoutAKeyTheTooltipAndTheMenuSaySoAndHowToBindOne) {
    state.registers = false;
    start();
    EXPECT_EQ(delegate->boundHotKey(), QString());
    EXPECT_EQ(delegate->trayToolTip(), "Tovik  (no hot key)");
    ASSERT_NE(delegate->trayIcon(), nullptr);
    EXPECT_EQ(delegate->trayIcon()->toolTip(), "Tovik  (no hot key)");
    EXPECT_EQ(hideToolTip(*delegate), "Hide");
    const QList<QAction*> actions = delegate->menu()->actions();
    ASSERT_GE(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), kHint);
    EXPECT_TRUE(kHint.contains("tovik --toggle"));
    EXPECT_FALSE(actions[0]->isEnabled()) << "a note, not an action";
    EXPECT_TRUE(actions[1]->isSeparator());
    // No key beside it, since none is bound.
    EXPECT_EQ(actions[2]->text(), "Show receipt");
    EXPECT_TRUE(actions[2]->shortcut().isEmpty());
    EXPECT_EQ(menuTexts().count(kHint), 1);
}

// A desktop that binds the key late, binds another key than asked for, or
// lets the user change it: tooltips and menu follow, in the one spelling of
// keys; the hint goes and comes.
TEST_F(Session, TheTooltipShowsTheKeyTheDesktopBound) {
    state.registers = true;
    state.bound = QString();  // asked, not bound yet
    start();
    EXPECT_EQ(delegate->trayToolTip(), "Tovik  (no hot key)");
    EXPECT_EQ(menuTexts().count(kHint), 1);
    ASSERT_TRUE(state.changed);

    struct Case {
        const char* desktopSays;
        const char* shown;
    };
    for (const Case& c : {Case{"Ctrl+Alt+Meta+C", "Control-Alt-Super-C"}, Case{"Meta+Ctrl+Alt+C", "Control-Alt-Super-C"},
                          Case{"Meta+Shift+R", "Shift-Super-R"},
                          // Words that name no key are the desktop's to keep.
                          Case{"Press Super twice", "Press Super twice"}}) {
        SCOPED_TRACE(c.desktopSays);
        state.bound = QString::fromLatin1(c.desktopSays);
        state.changed();
        const QString shown = QString::fromLatin1(c.shown);
        EXPECT_EQ(delegate->trayToolTip(), "Tovik  " + shown);
        EXPECT_EQ(delegate->trayIcon()->toolTip(), "Tovik  " + shown);
        EXPECT_EQ(hideToolTip(*delegate), "Hide  " + shown);
        EXPECT_EQ(menuTexts().count(kHint), 0);
        ASSERT_EQ(delegate->menu()->actions().size(), 13) << "the menu of ten items and three separators again";
        EXPECT_EQ(delegate->menu()->actions()[0]->text(), "Show receipt\t" + shown);
    }

    state.bound = QString();  // the user cleared it in the settings
    state.changed();
    EXPECT_EQ(delegate->trayToolTip(), "Tovik  (no hot key)");
    EXPECT_EQ(menuTexts().count(kHint), 1);
    EXPECT_EQ(menuTexts().count("Show receipt"), 1);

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
    EXPECT_EQ(hideToolTip(*delegate), QStringLiteral("Hide  Control-Alt-Super-C"));
    EXPECT_EQ(menuTexts().count(kHint), 0);
}

// Without a key of its own, the user binds `tovik --toggle` in the desktop's
// settings; once such a toggle has come, the hint says the desktop's
// shortcut does it, and goes on saying so at the next start.
TEST_F(Session, AToggleFromTheDesktopsShortcutEndsTheHint) {
    state.registers = false;
    start();
    EXPECT_EQ(menuTexts().count(kHint), 1);
    delegate->toggleFromDesktop();
    EXPECT_FALSE(delegate->isPanelMeantVisible()) << "the toggle itself";
    const QString desktop = QString::fromUtf8(AppDelegate::kDesktopShortcutHint);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "after the toggle" : "at the next start");
        EXPECT_EQ(menuTexts().count(kHint), 0);
        EXPECT_EQ(menuTexts().count(desktop), 1);
        EXPECT_EQ(menuTexts().value(0), desktop);
        EXPECT_EQ(delegate->trayToolTip(), "Tovik  (your desktop's shortcut)");
        EXPECT_EQ(delegate->trayIcon()->toolTip(), "Tovik  (your desktop's shortcut)");
        delegate->settings().flush();
        delegate.reset();
        if (run == 0) start();
    }
    // A key bound later is named instead.
    start();
    state.registers = true;
    state.bound = QStringLiteral("Meta+Ctrl+Alt+C");
    state.changed();
    EXPECT_EQ(menuTexts().count(desktop), 0);
    EXPECT_EQ(delegate->trayToolTip(), "Tovik  Control-Alt-Super-C");
}

// --- No tray, and a tray that comes and goes ------------------------------------

TEST_F(Session, WithoutATrayThePanelStaysAndCarriesTheMenu) {
    state.embeddingTray = false;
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
    EXPECT_EQ(delegate->tray(), AppDelegate::Tray::none);
    EXPECT_EQ(delegate->trayIcon(), nullptr);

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

// The first start's note that Tovik now opens at login, with nothing that
// shows notifications (no tray, no notification service on the bus): the
// receipt says it itself, and standard error.
TEST_F(Session, TheFirstStartsNoteGoesOnTheReceiptWithoutNotifications) {
    if (platform::StatusNotifierItem::canNotify()) GTEST_SKIP() << "this session has a notification service";
    state.embeddingTray = false;
    testing::internal::CaptureStderr();
    start();
    ASSERT_FALSE(delegate->firstRunNote().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->model().copied().has_value(); },
                                AppDelegate::kFirstRunNoteDelayMs + 2000));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(delegate->model().copied().has_value());
    EXPECT_TRUE(delegate->model().copied()->contains("login")) << delegate->model().copied()->toStdString();
    EXPECT_NE(err.find("tovik: " + delegate->firstRunNote().toStdString()), std::string::npos) << err;
    // Up longer than a copy's label, long enough to be read.
    QTest::qWait(tovik::model::TovikModel::kCopiedMilliseconds + 200);
    EXPECT_TRUE(delegate->model().copied().has_value());
}

// The tray stops (its panel quits, the extension is switched off) and comes
// back while Tovik runs: the menu moves onto the receipt and back.
TEST_F(Session, TheMenuFollowsTheTrayGoingAndComing) {
    state.embeddingTray = true;
    start();
    ASSERT_EQ(delegate->tray(), AppDelegate::Tray::embedded);
    ASSERT_NE(delegate->trayIcon(), nullptr);
    EXPECT_FALSE(delegate->panelOffersMenu());

    testing::internal::CaptureStderr();
    state.embeddingTray = false;
    // Looked at on a timer, since such a tray says nothing when it goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->tray() == AppDelegate::Tray::none; },
                                AppDelegate::kTrayLookMs * 3));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tovik: the system tray has gone; the menu is on the receipt (right-click)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(delegate->trayIcon(), nullptr);
    EXPECT_TRUE(delegate->panelOffersMenu());
    EXPECT_EQ(delegate->panel()->contextMenuPolicy(), Qt::CustomContextMenu);

    state.embeddingTray = true;
    delegate->followTray();
    EXPECT_EQ(delegate->tray(), AppDelegate::Tray::embedded);
    ASSERT_NE(delegate->trayIcon(), nullptr);
    EXPECT_EQ(delegate->trayIcon()->contextMenu(), delegate->menu());
    EXPECT_EQ(delegate->trayIcon()->toolTip(), delegate->trayToolTip());
    EXPECT_FALSE(delegate->panelOffersMenu());
    EXPECT_NE(delegate->panel()->contextMenuPolicy(), Qt::CustomContextMenu);
}

// The forms desktops write keys in, read as the one key they name.
TEST(KeyDescription, ReadsTheFormsDesktopsWriteKeysIn) {
    const QKeyCombination standard(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier, Qt::Key_C);
    struct Case {
        const char* described;
        std::optional<QKeyCombination> key;
    };
    const Case cases[] = {
        {"Meta+Ctrl+Alt+C", standard},
        {"Ctrl+Alt+Super+C", standard},
        {"<Control><Alt><Super>c", standard},
        {"Control-Alt-Super-C", standard},
        {"<Primary><Shift>F5", QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F5)},
        {"Ctrl++", QKeyCombination(Qt::ControlModifier, Qt::Key_Plus)},
        {"F12", QKeyCombination(Qt::Key_F12)},
        {"Hyper+C", std::nullopt},
        {"Press Super twice", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.described);
        const std::optional<QKeyCombination> read = readKeyDescription(QString::fromLatin1(c.described));
        EXPECT_EQ(read.has_value(), c.key.has_value());
        if (read && c.key) {
            EXPECT_EQ(read->toCombined(), c.key->toCombined());
        }
    }
    EXPECT_EQ(tovik::views::keyText(standard), "Control-Alt-Super-C");
    EXPECT_EQ(tovik::views::keyText(QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_R)), "Shift-Super-R");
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
    // An X display counts only if it answers: with ":4093" set, the result is the same as with no
    // X display at all. An empty platform means no choice was made for Qt.
    const Case cases[] = {
        {"nothing at all", "", "", false, ""},
        {"an X display that does not answer", ":4093", "", false, ""},
        {"Wayland without XWayland", "", "wayland-0", true, "wayland"},
        {"Wayland, and an X display that does not answer", ":4093", "wayland-0", true, "wayland"},
    };
    // Cleared first because a value already set is respected, as the last check shows, and would
    // hide the choice made for each row.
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
    // The same displays as the "Wayland without XWayland" row, which gave "wayland"; with
    // QT_QPA_PLATFORM set the answer must now be empty.
    qputenv("DISPLAY", "");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(platform::checkDisplay().qtPlatform.isEmpty());
    qputenv("QT_QPA_PLATFORM", saved);
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
}
