#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <random>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/dashboard_window.h"
#include "app/login_item.h"
#include "app/platform/platform.h"
#include "app/receipt_panel.h"
#include "app/wall_clock_alarm.h"
#include "extract/day_names.h"
#include "extract/environment.h"
#include "extract/history.h"
#include "extract/projects.h"
#include "model/settings.h"
#include "model/tovik_model.h"
#include "output/text_output.h"
#include "views/look.h"
#include "support/record_builders.h"
#include "support/temp_home.h"

using namespace tovik::app;
using tovik::Day;
using tovik::model::Services;
using tovik::model::TovikModel;

namespace {

// Records what the shell asks of the desktop; the test presses the hot key.
class FakePlatform : public platform::Platform {
public:
    struct Log {
        std::function<void()> hotKey;
        int pinned = 0;
        bool compositor = false;
        // Native Wayland: the compositor places windows, and never says where.
        bool placesWindows = false;
    };
    explicit FakePlatform(Log& log) : log_(log) {}
    bool registerHotKey(std::function<void()> pressed) override {
        log_.hotKey = std::move(pressed);
        return true;
    }
    void keepOnAllDesktops(QWidget*) override { ++log_.pinned; }
    std::optional<QColor> trayTextColour() override { return QColor(Qt::white); }
    // A tray that embeds icons, as on X11.
    std::optional<bool> embeddingTrayPresent() override { return true; }
    bool hasCompositor() override { return log_.compositor; }
    bool knowsWindowPlaces() override { return !log_.placesWindows; }
    void releaseFreedMemory() override {}
    void onTerminationRequest(std::function<void()>) override {}

private:
    Log& log_;
};

// Opens file URLs instead of the desktop, so the test sees what would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// Each day named after its date, with one project, so a copied receipt
// shows which day it was.
Day dayFor(const std::string& date) {
    Day day = Day::empty(date);
    day.projects.push_back(tovik::testing::makeProject("project-of-" + date,
                                                       {tovik::testing::makeItem("Work of " + date)}));
    day.sessionCount = 1;
    return day;
}

class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config_.isValid());
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        QDesktopServices::setUrlHandler("file", &urls, "open");
    }

    void TearDown() override {
        delegate.reset();
        QDesktopServices::unsetUrlHandler("file");
        TovikModel::loadPool().waitForDone();
    }

    // The settings file as the next start reads it, once the running
    // program's writes are on disk.
    std::unique_ptr<tovik::model::settings::Store> settings() const {
        if (delegate) delegate->settings().flush();
        return std::make_unique<tovik::model::settings::Store>(config_.filePath("tovik.conf"));
    }

    // The settings file read as Qt reads it, for what the store does not say.
    std::unique_ptr<QSettings> settingsFile() const {
        if (delegate) delegate->settings().flush();
        return std::make_unique<QSettings>(config_.filePath("tovik.conf"), QSettings::IniFormat);
    }
    // No settings file: the next start is a first one.
    void clearSettings() const {
        if (delegate) delegate->settings().flush();
        QFile::remove(config_.filePath("tovik.conf"));
    }

    QString autostartPath() const { return config_.filePath("autostart/tovik.desktop"); }

    // Starts the shell; unless told otherwise, waits for today's receipt.
    void start(bool waitForLoad = true) {
        Services services;
        services.day = [this](const std::string& date, tovik::model::LoadControl&) {
            ++dayLoads;
            std::shared_future<void> gate;
            {
                std::lock_guard lock(daysMutex);
                gate = dayGate;
            }
            if (gate.valid()) gate.wait();
            std::lock_guard lock(daysMutex);
            const auto given = days.find(date);
            return given != days.end() ? given->second : dayFor(date);
        };
        services.statement = [](const std::string& from, const std::string& to, tovik::model::LoadControl&) {
            tovik::Statement statement;
            statement.from = from;
            statement.to = to;
            return statement;
        };
        services.today = [] { return tovik::extract::todayName(); };
        services.putOnClipboard = [this](const QString& text) { clipboard.push_back(text); };
        delegate = std::make_unique<AppDelegate>(std::make_unique<FakePlatform>(log),
                                                 std::make_unique<TovikModel>(services),
                                                 std::make_unique<LoginItem>(autostartPath(), "/usr/bin/tovik"),
                                                 settings());
        delegate->start();
        if (waitForLoad) settle();
    }

    // Lets loads finish and their results arrive.
    void settle() {
        for (int i = 0; i < 50; ++i) {
            TovikModel::loadPool().waitForDone();
            QCoreApplication::processEvents();
            if (!delegate || !delegate->model().isLoading()) break;
        }
        QCoreApplication::processEvents();
    }

    QRect screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    QString storedTopLeft() const {
        return tovik::model::settings::read(*settings(), tovik::model::settings::panelTopLeft).toString();
    }
    // A top-left corner in the stored form: y counted upwards from the
    // primary screen's bottom.
    static QString storedForm(QPoint topLeft) {
        const QRect primary = QGuiApplication::primaryScreen()->geometry();
        return QStringLiteral("{%1, %2}").arg(topLeft.x()).arg(primary.y() + primary.height() - topLeft.y());
    }

    tovik::testing::TempHome home;
    QTemporaryDir config_;
    UrlCatcher urls;
    FakePlatform::Log log;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<QString> clipboard;
    std::atomic<int> dayLoads{0};
    // Days that loads give instead of dayFor's.
    std::mutex daysMutex;
    std::map<std::string, Day> days;
    // While set, loads wait for it.
    std::shared_future<void> dayGate;
};

// A day taller than the receipt's scrolling limit: 3 projects of 10
// sessions' lines each.
Day tallDay(const std::string& date) {
    Day day = Day::empty(date);
    for (int p = 0; p < 3; ++p) {
        std::vector<tovik::WorkItem> items;
        for (int i = 0; i < 10; ++i)
            items.push_back(tovik::testing::makeItem("Work item " + std::to_string(i) + " of project " +
                                                     std::to_string(p) + ", long enough to wrap onto a second line"));
        day.projects.push_back(tovik::testing::makeProject("project-" + std::to_string(p), items));
    }
    day.sessionCount = 30;
    return day;
}

TEST_F(Shell, StartsWithThePanelAtTheTopRightAndTodayLoading) {
    start();
    ReceiptPanel* panel = delegate->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(delegate->isPanelMeantVisible());
    const Qt::WindowFlags flags = panel->windowFlags();
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_GE(log.pinned, 1);

    // The receipt's size, 24 points in from the right and 12 below the top.
    const QSize size = panel->fittingSize();
    EXPECT_EQ(panel->size(), size);
    // The receipt covers the whole panel.
    ASSERT_NE(panel->content(), nullptr);
    EXPECT_EQ(panel->content()->geometry(), panel->rect());
    EXPECT_EQ(panel->geometry().topRight(),
              QPoint(screen().right() - 24, screen().top() + 12));

    EXPECT_EQ(delegate->model().date(), tovik::extract::todayName());
    EXPECT_EQ(delegate->model().day().date, tovik::extract::todayName());
    EXPECT_TRUE(delegate->hotKeyRegistered());
    EXPECT_EQ(delegate->refreshTimer()->interval(), 600 * 1000);
    EXPECT_TRUE(delegate->refreshTimer()->isActive());
    // Due five seconds after the coming midnight, on the wall clock.
    ASSERT_TRUE(delegate->midnightAlarm()->due().has_value());
    EXPECT_TRUE(delegate->midnightAlarm()->onRealTimeClock());
    const QDateTime expected = QDate::currentDate().addDays(1).startOfDay().addSecs(5);
    EXPECT_EQ(*delegate->midnightAlarm()->due(), expected.toMSecsSinceEpoch());
}

TEST_F(Shell, WithACompositorTheShadowFallsAroundThePaperWhichKeepsItsPlace) {
    struct Case {
        bool compositor;
        int margin;
        bool masked;
    } const cases[] = {{false, 0, true}, {true, 38, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compositor);
        log.compositor = c.compositor;
        start();
        ReceiptPanel* panel = delegate->panel();
        EXPECT_EQ(panel->paperMargin(), c.margin);
        // Cut to the torn outline without a compositor; clear around the
        // paper, for the whole soft shadow, with one.
        EXPECT_EQ(!panel->mask().isEmpty(), c.masked);
        const QRect paper = panel->paperGeometry();
        EXPECT_EQ(panel->geometry(), paper.marginsAdded(QMargins(c.margin, c.margin, c.margin, c.margin)));
        EXPECT_EQ(paper.size(), panel->fittingSize());
        EXPECT_EQ(paper.width(), 404);
        // The paper, not the window, is 24 in from the right and 12 down.
        EXPECT_EQ(paper.topRight(), QPoint(screen().right() - 24, screen().top() + 12));
        // And its top-left corner is what is kept.
        log.hotKey();
        EXPECT_EQ(storedTopLeft(), storedForm(paper.topLeft()));
        log.hotKey();
        EXPECT_EQ(panel->paperGeometry(), paper);
        settle();
        delegate.reset();
        clearSettings();
    }
}

TEST_F(Shell, TheMenuHasTenItemsAndThreeSeparatorsInOrder) {
    start();
    const QList<QAction*> actions = delegate->menu()->actions();
    const std::vector<QString> expected{
        "Show receipt", "", "Dashboard\u2026", "Copy today", "Copy today as Markdown", "",
        "Jump to today", "Refresh now", "Edit hidden projects\u2026", "Open at Login", "Keep History", "",
        "Quit Tovik"};
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->isSeparator(), expected[i].isEmpty());
        EXPECT_EQ(actions[i]->text().section('\t', 0, 0), expected[i]);
        EXPECT_TRUE(actions[i]->isEnabled());
    }
    // The keys: the hot key itself, and Control-Q, written as the README
    // writes keys (Qt would write "Meta+Ctrl+Alt+C" and "Ctrl+Q").
    EXPECT_EQ(actions[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_C));
    EXPECT_EQ(actions[0]->text(), "Show receipt\tControl-Alt-Super-C");
    EXPECT_EQ(actions[12]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(actions[12]->text(), "Quit Tovik\tControl-Q");
    EXPECT_TRUE(actions[9]->isCheckable());
    EXPECT_TRUE(actions[10]->isCheckable());

    QSystemTrayIcon* tray = delegate->trayIcon();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->contextMenu(), delegate->menu());
    // The hot key spelled as the README spells it.
    EXPECT_EQ(tray->toolTip(), "Tovik  Control-Alt-Super-C");
    EXPECT_FALSE(tray->icon().isNull());
}

TEST_F(Shell, EveryKeyTheMenuShowsWorksWhileItIsOpen) {
    start();
    QMenu* menu = delegate->menu();
    ReceiptPanel* panel = delegate->panel();
    int shown = 0;
    for (QAction* item : menu->actions()) {
        if (item->shortcut().isEmpty()) continue;
        SCOPED_TRACE(item->text().toStdString());
        ++shown;
        menu->popup(QPoint(10, 10));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        // Only that it is triggered is seen here: this test's process goes on.
        QObject::disconnect(item, &QAction::triggered, qApp, nullptr);
        QSignalSpy triggered(item, &QAction::triggered);
        const bool panelWasShown = panel->isVisible();
        const QKeyCombination key = item->shortcut()[0];
        QTest::keyClick(menu, key.key(), key.keyboardModifiers());
        EXPECT_TRUE(QTest::qWaitFor([&] { return triggered.count() == 1; }, 2000));
        EXPECT_FALSE(menu->isVisible());
        if (item == menu->actions()[0]) {
            EXPECT_NE(panel->isVisible(), panelWasShown);
        }
    }
    EXPECT_EQ(shown, 2);
}

TEST_F(Shell, KeepHistoryIsTheSettingTheCommandLineReadsAndWrites) {
    start();
    QAction* keep = delegate->menu()->actions()[10];
    ASSERT_EQ(keep->text(), "Keep History");
    EXPECT_TRUE(keep->isChecked()) << "on by default";
    const int loadsBefore = dayLoads;
    keep->trigger();
    EXPECT_FALSE(keep->isChecked());
    settle();
    EXPECT_GT(dayLoads, loadsBefore) << "the shown day is read again";
    // On disk at once, where the command line looks for it.
    const std::string path = config_.filePath("tovik.conf").toStdString();
    EXPECT_FALSE(tovik::extract::historyChoice(path).keep);
    EXPECT_FALSE(tovik::model::settings::read(*settings(), tovik::model::settings::keepHistory).toBool());
    // Switched on again by `tovik --history=on` while the program runs.
    ASSERT_TRUE(tovik::extract::writeSetting(path, tovik::extract::kKeepHistoryKey, "true"));
    emit delegate->menu()->aboutToShow();
    EXPECT_TRUE(keep->isChecked());
}

TEST_F(Shell, TheLoginCheckMarkIsReadAgainEachTimeTheMenuOpens) {
    start();
    QAction* login = delegate->menu()->actions()[9];
    // The first start switched the login item on by itself.
    EXPECT_TRUE(QFileInfo::exists(autostartPath()));
    EXPECT_TRUE(login->isChecked());
    // Switched off behind the program's back.
    QFile::remove(autostartPath());
    emit delegate->menu()->aboutToShow();
    EXPECT_FALSE(login->isChecked());

    login->trigger();
    EXPECT_TRUE(QFileInfo::exists(autostartPath()));
    EXPECT_TRUE(login->isChecked());
    login->trigger();
    EXPECT_FALSE(QFileInfo::exists(autostartPath()));
    EXPECT_FALSE(login->isChecked());
}

TEST_F(Shell, TheLoginItemIsOfferedOnlyAtTheFirstStart) {
    start();
    ASSERT_TRUE(QFileInfo::exists(autostartPath()));
    EXPECT_TRUE(tovik::model::settings::read(*settings(), tovik::model::settings::loginItemOffered).toBool());
    // The switch is shown: checked in the menu, and said once.
    EXPECT_TRUE(delegate->menu()->actions()[9]->isChecked());
    EXPECT_TRUE(delegate->firstRunNote().contains("Open at Login")) << delegate->firstRunNote().toStdString();
    delegate->menu()->actions()[9]->trigger();
    ASSERT_FALSE(QFileInfo::exists(autostartPath()));
    delegate.reset();
    start();
    EXPECT_FALSE(QFileInfo::exists(autostartPath()));
    EXPECT_TRUE(delegate->firstRunNote().isEmpty());
}

TEST_F(Shell, AFailedFirstSwitchSaysNothing) {
    // The autostart folder cannot be made: a file is in its place.
    QDir(config_.filePath("autostart")).removeRecursively();
    QFile blocker(config_.filePath("autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    start();
    EXPECT_FALSE(delegate->menu()->actions()[9]->isChecked());
    EXPECT_TRUE(delegate->firstRunNote().isEmpty());
}

TEST_F(Shell, AFailedSwitchShowsAnAlertAndTheRealState) {
    start();
    QFile::remove(autostartPath());
    // The autostart folder cannot be made: a file is in its place.
    QDir(config_.filePath("autostart")).removeRecursively();
    QFile blocker(config_.filePath("autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QString title;
    QString informative;
    bool alertOverPanel = false;
    QTimer::singleShot(0, [&] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (alert == nullptr) return;
        title = alert->text();
        alertOverPanel = alert->windowHandle() != nullptr &&
                         alert->windowHandle()->transientParent() == delegate->panel()->windowHandle();
        informative = alert->informativeText();
        alert->accept();
    });
    QAction* login = delegate->menu()->actions()[9];
    login->trigger();
    EXPECT_EQ(title, "Couldn't change Open at Login");
    EXPECT_TRUE(alertOverPanel);
    QTextDocument text;
    text.setHtml(informative);
    const QString plain = text.toPlainText();
    EXPECT_TRUE(plain.startsWith("The system said: ")) << plain.toStdString();
    // The entry's path is never broken over two lines, not even where the
    // line ends in the middle of it.
    const QString path = autostartPath();
    const qsizetype at = plain.indexOf(path);
    ASSERT_GE(at, 0) << plain.toStdString();
    text.setDefaultFont(QApplication::font("QMessageBox"));
    // Narrower than the path: plain text breaks it after a slash.
    text.setTextWidth(QFontMetricsF(text.defaultFont()).horizontalAdvance(path) * 0.7);
    text.size();  // laid out now
    const QTextBlock first = text.findBlock(static_cast<int>(at));
    const QTextBlock last = text.findBlock(static_cast<int>(at + path.size() - 1));
    ASSERT_EQ(first, last);
    const QTextLayout* lines = first.layout();
    const int startLine = lines->lineForTextPosition(static_cast<int>(at) - first.position()).lineNumber();
    EXPECT_GE(startLine, 0);
    EXPECT_EQ(startLine,
              lines->lineForTextPosition(static_cast<int>(at + path.size() - 1) - first.position()).lineNumber())
        << plain.toStdString();
    EXPECT_FALSE(login->isChecked());
}

// The receipt that is shown changes to or from one taller than the scrolling
// limit while the panel is hidden (the new day after midnight, a reload):
// shown again, the panel has the receipt's size, footer and all.
TEST_F(Shell, ThePanelFitsTheReceiptItShowsAfterAChangeWhileHidden) {
    const std::string today = tovik::extract::todayName();
    struct Case {
        const char* what;
        Day before;
        Day after;
    };
    const std::vector<Case> cases = {
        {"empty to tall", Day::empty(today), tallDay(today)},
        {"tall to empty", tallDay(today), Day::empty(today)},
        {"one project to tall", dayFor(today), tallDay(today)},
        {"tall to one project", tallDay(today), dayFor(today)},
    };
    for (const bool hidden : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (hidden ? ", hidden" : ", shown"));
            {
                std::lock_guard lock(daysMutex);
                days[today] = c.before;
            }
            start();
            ReceiptPanel* panel = delegate->panel();
            const QSize beforeSize = panel->fittingSize();
            ASSERT_EQ(panel->size(), beforeSize);
            if (hidden) delegate->hidePanel();
            {
                std::lock_guard lock(daysMutex);
                days[today] = c.after;
            }
            delegate->model().load();
            settle();
            ASSERT_NE(panel->fittingSize(), beforeSize) << "the two days must differ in size";
            EXPECT_EQ(panel->size(), panel->fittingSize()) << "while " << (hidden ? "hidden" : "shown");
            if (hidden) delegate->showPanel();
            EXPECT_EQ(panel->size(), panel->fittingSize());
            QCoreApplication::processEvents();
            settle();
            EXPECT_EQ(panel->size(), panel->fittingSize());
            EXPECT_EQ(panel->content()->geometry(), panel->rect());
            delegate.reset();
        }
    }
}

// A compositor places a new window by the size of its first frame: the
// panel waits for today's receipt (not for ever) so that it is placed whole.
TEST_F(Shell, WhereTheCompositorPlacesThePanelItIsFirstShownAtTheDaysSize) {
    const std::string today = tovik::extract::todayName();
    log.placesWindows = true;
    {
        std::lock_guard lock(daysMutex);
        days[today] = tallDay(today);
    }
    for (const bool loadEnds : {true, false}) {
        SCOPED_TRACE(loadEnds ? "the load ends soon" : "the load takes long");
        std::promise<void> release;
        dayGate = release.get_future().share();
        start(false);
        ReceiptPanel* panel = delegate->panel();
        ASSERT_NE(panel, nullptr);
        QTest::qWait(100);
        EXPECT_FALSE(panel->isVisible()) << "shown before the day's size is known";
        if (loadEnds) {
            release.set_value();
            settle();
            QCoreApplication::processEvents();
            ASSERT_TRUE(panel->isVisible());
            EXPECT_EQ(panel->size(), panel->fittingSize());
            EXPECT_EQ(delegate->model().day().projects.size(), 3u) << "the tall day";
        } else {
            QTest::qWait(AppDelegate::kFirstShowLatestMs);
            EXPECT_TRUE(panel->isVisible()) << "a long read shows the receipt loading";
            EXPECT_TRUE(delegate->model().isLoading());
            release.set_value();
            settle();
            QCoreApplication::processEvents();
            EXPECT_EQ(panel->size(), panel->fittingSize());
        }
        dayGate = {};
        delegate.reset();
    }
}

// A size the window system gives the panel unasked (a compositor's answer
// that crossed a fit) is corrected, but not fought over for ever.
TEST_F(Shell, ASizeImposedOnThePanelIsFittedAgainAFewTimesAtMost) {
    start();
    ReceiptPanel* panel = delegate->panel();
    const QSize fitted = panel->fittingSize();
    ASSERT_EQ(panel->size(), fitted);
    const QSize imposed(fitted.width(), fitted.height() - 100);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        panel->resize(imposed);
        QCoreApplication::processEvents();
        if (round < 3) EXPECT_EQ(panel->size(), fitted);
        else EXPECT_EQ(panel->size(), imposed) << "a window manager that insists keeps its size";
    }
    // Shown again, it is mapped anew, and a size imposed then is corrected.
    delegate->hidePanel();
    delegate->showPanel();
    EXPECT_EQ(panel->size(), fitted);
    panel->resize(imposed);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->size(), fitted);
}

TEST_F(Shell, HotKeyHidesAndShowsAndTheOriginIsKept) {
    start();
    ReceiptPanel* panel = delegate->panel();
    ASSERT_TRUE(log.hotKey);
    const QRect shown = panel->geometry();

    log.hotKey();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(delegate->isPanelMeantVisible());
    // The top-left corner is stored, y growing upwards.
    EXPECT_EQ(storedTopLeft(), storedForm(shown.topLeft()));

    const int loadsBefore = dayLoads;
    log.hotKey();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->geometry(), shown);
    // Shown again within half a minute of reading today, today is not read
    // again: pressing the key twelve times a minute reads it once or twice.
    QTest::qWait(AppDelegate::kShowReloadLatestMs + 200);
    EXPECT_EQ(dayLoads, loadsBefore);
    settle();
}

TEST_F(Shell, ButtonTooltipsShowWhileThePanelIsInactive) {
    start();
    ReceiptPanel* panel = delegate->panel();
    // The user is in another window.
    QWidget other;
    other.setGeometry(20, 20, 100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(panel->isActiveWindow());

    for (const char* name : {"hideButton", "previousDayButton", "refreshButton"}) {
        SCOPED_TRACE(name);
        auto* button = panel->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        QToolTip::hideText();
        QTest::mouseMove(button, button->rect().center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::isVisible() && QToolTip::text() == button->toolTip(); },
                                    5000))
            << QToolTip::text().toStdString();
        QTest::mouseMove(&other, other.rect().center());
    }
    QToolTip::hideText();
}

TEST_F(Shell, AClickMakesThePanelKeySoItsCopyKeyWorksAndShowingItNeverDoes) {
    start();
    ReceiptPanel* panel = delegate->panel();
    QWindow* window = panel->windowHandle();
    ASSERT_NE(window, nullptr);
    QWidget other;
    other.setGeometry(20, 20, 100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Shown, the panel tells the window manager it takes no keyboard.
    EXPECT_TRUE(window->flags() & Qt::WindowDoesNotAcceptFocus);

    const QKeyCombination copyKey(Qt::ShiftModifier | tovik::views::commandModifier(), Qt::Key_C);
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(8, 40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isActiveWindow(); }, 5000));
    EXPECT_FALSE(window->flags() & Qt::WindowDoesNotAcceptFocus);
    clipboard.clear();
    QTest::keyClick(panel, copyKey.key(), copyKey.keyboardModifiers());
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_EQ(clipboard[0].toStdString(), tovik::output::dayText(delegate->model().day(), false));

    // Hidden and shown by the hot key, it says again that it takes none.
    log.hotKey();
    log.hotKey();
    EXPECT_TRUE(panel->windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus);
    settle();
}

TEST_F(Shell, ADraggedPanelIsStoredAtQuitAndUsedAtTheNextStart) {
    start();
    ReceiptPanel* panel = delegate->panel();
    const QPoint from = panel->geometry().topLeft();
    // Dragged by its background, 200 left and 100 down.
    QWidget* background = panel;
    QTest::mousePress(background, Qt::LeftButton, {}, QPoint(5, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), panel->mapToGlobal(QPointF(5, 5)) + QPointF(-200, 100),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &move);
    QTest::mouseRelease(background, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(panel->geometry().topLeft(), from + QPoint(-200, 100));
    const QRect dragged = panel->geometry();

    delegate->willTerminate();
    delegate.reset();
    // The stored corner is the top-left one: the next start puts the panel
    // there while the receipt is still empty, and it stays there when the
    // loaded day makes the receipt taller or shorter.
    start(false);
    EXPECT_EQ(delegate->panel()->geometry().topLeft(), dragged.topLeft());
    settle();
    EXPECT_EQ(delegate->panel()->geometry().topLeft(), dragged.topLeft());
    EXPECT_EQ(delegate->panel()->size(), dragged.size());
}

TEST_F(Shell, ACornerStoredTheEarlierWayIsReadOnceAndKept) {
    // Earlier versions stored the bottom-left corner of the loaded receipt.
    start();
    const QSize loaded = delegate->panel()->size();
    delegate.reset();
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    const QPoint bottomLeft = screen().bottomLeft() + QPoint(100, -150);
    const int bottomUp = primary.y() + primary.height() - 1 - bottomLeft.y();
    QSettings::Status status;
    {
        auto store = settingsFile();
        store->remove(QString::fromLatin1(tovik::model::settings::panelTopLeft.name));
        store->setValue(QString::fromLatin1(tovik::model::settings::panelOrigin.name),
                        QStringLiteral("{%1, %2}").arg(bottomLeft.x()).arg(bottomUp));
        store->sync();
        status = store->status();
    }
    ASSERT_EQ(status, QSettings::NoError);

    start();
    // The day is in: its bottom-left corner is where it was stored.
    const QRect placed = delegate->panel()->geometry();
    EXPECT_EQ(placed.size(), loaded);
    EXPECT_EQ(placed.bottomLeft(), bottomLeft);
    // From now on the top-left corner is kept, and the old key is gone.
    EXPECT_EQ(storedTopLeft(), storedForm(placed.topLeft()));
    EXPECT_FALSE(settingsFile()->contains(QString::fromLatin1(tovik::model::settings::panelOrigin.name)));
    delegate->willTerminate();
    delegate.reset();
    start(false);
    EXPECT_EQ(delegate->panel()->geometry().topLeft(), placed.topLeft());
    settle();
    EXPECT_EQ(delegate->panel()->geometry(), placed);
}

// A settings file that cannot be read says nothing about the user's
// choices: Open at Login is not switched on as on a first start, the panel
// goes to its default place, and the file is left as it is. A pipe in its
// place does not block the start.
TEST_F(Shell, UnreadableSettingsAreNotAFirstStartAndAreLeftAlone) {
    const QString path = config_.filePath("tovik.conf");
    const QByteArray file = QFile::encodeName(path);
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(path)); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.constData(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(path).removeRecursively();
        QFile::remove(path);
        QFile::remove(autostartPath());
        c.make();
        start();
        EXPECT_FALSE(delegate->settings().known());
        EXPECT_FALSE(QFileInfo::exists(autostartPath())) << "Open at Login was switched on";
        EXPECT_EQ(delegate->panel()->geometry().topRight(), QPoint(screen().right() - 24, screen().top() + 12));
        delegate->hidePanel();
        delegate->willTerminate();
        delegate.reset();
        const QFileInfo after(path);
        EXPECT_EQ(after.isDir(), std::string(c.what) == "a folder");
        EXPECT_EQ(after.isFile(), false);
        EXPECT_TRUE(after.exists());
    }
}

// A settings file of random bytes (which Qt's reader takes for one without
// keys) is no first start either: Open at Login stays off, the panel goes
// to its default place, the file is kept aside whole, and the next start
// is no first start.
TEST_F(Shell, SettingsThatAreNoSettingsFileAreKeptAsideAndAreNotAFirstStart) {
    const QString path = config_.filePath("tovik.conf");
    QByteArray random(4096, '\0');
    std::mt19937 bytes(4);
    for (char& c : random) c = static_cast<char>(bytes());
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(random);
    }
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        start();
        EXPECT_FALSE(QFileInfo::exists(autostartPath())) << "Open at Login was switched on";
        EXPECT_EQ(delegate->panel()->geometry().topRight(), QPoint(screen().right() - 24, screen().top() + 12));
        delegate->hidePanel();
        delegate->willTerminate();
        delegate.reset();
    }
    QFile aside(path + ".damaged");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), random);
}

TEST_F(Shell, ACorruptStoredOriginFallsBackToTheDefaultPlace) {
    for (const auto* key : {&tovik::model::settings::panelTopLeft, &tovik::model::settings::panelOrigin}) {
        SCOPED_TRACE(key->name);
        tovik::model::settings::write(*settings(), *key, "@Point(12 34)");
        start();
        EXPECT_EQ(delegate->panel()->geometry().topRight(), QPoint(screen().right() - 24, screen().top() + 12));
        delegate.reset();
        clearSettings();
    }
}

TEST_F(Shell, CopyTodayCopiesTodayAndShowsIt) {
    start();
    TovikModel& model = delegate->model();
    model.step(-1);
    settle();
    ASSERT_NE(model.date(), tovik::extract::todayName());

    struct Case {
        int item;
        bool markdown;
    } const cases[] = {{3, false}, {4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        model.step(-1);
        settle();
        clipboard.clear();
        QSignalSpy copied(delegate.get(), &AppDelegate::copiedToday);
        delegate->menu()->actions()[c.item]->trigger();
        ASSERT_TRUE(copied.wait(5000));
        ASSERT_EQ(clipboard.size(), 1u);
        EXPECT_EQ(clipboard[0].toStdString(), tovik::output::dayText(dayFor(tovik::extract::todayName()), c.markdown));
        EXPECT_EQ(model.date(), tovik::extract::todayName());
        EXPECT_EQ(model.copiedText(), "Day copied");
    }
}

TEST_F(Shell, JumpAndRefresh) {
    start();
    TovikModel& model = delegate->model();
    model.step(-1);
    settle();
    const std::string yesterday = model.date();

    // Refresh reloads the shown day and leaves it shown.
    int before = dayLoads;
    delegate->menu()->actions()[7]->trigger();
    settle();
    EXPECT_EQ(dayLoads, before + 1);
    EXPECT_EQ(model.date(), yesterday);

    // The ten-minute refresh leaves a past day alone.
    before = dayLoads;
    delegate->refreshIfToday();
    settle();
    EXPECT_EQ(dayLoads, before);

    delegate->menu()->actions()[6]->trigger();
    settle();
    EXPECT_EQ(model.date(), tovik::extract::todayName());
    before = dayLoads;
    delegate->refreshIfToday();
    settle();
    EXPECT_EQ(dayLoads, before + 1);
}

TEST_F(Shell, MidnightMovesAPastDayToTodayAndRearms) {
    start();
    TovikModel& model = delegate->model();
    model.step(-1);
    settle();
    WallClockAlarm* midnight = delegate->midnightAlarm();
    QSignalSpy rang(midnight, &WallClockAlarm::rang);
    // Due 300 ms from now by the wall clock: the real-time timer rings.
    midnight->arm(QDateTime::currentMSecsSinceEpoch() + 300);
    ASSERT_TRUE(rang.wait(5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.date() == tovik::extract::todayName(); }, 5000));
    settle();
    ASSERT_TRUE(midnight->due().has_value());
    EXPECT_GT(*midnight->due(), QDateTime::currentMSecsSinceEpoch());
}

// The machine slept across midnight (or the clock was set): the alarm's
// instant has passed but nothing rang yet. Showing the panel, "Refresh now"
// and the refresh tick each move to the new day instead of reading the old
// one again.
TEST_F(Shell, AMidnightPassedOnTheWallClockIsCaughtUpByShowRefreshAndTick) {
    struct Case {
        const char* what;
        std::function<void(AppDelegate&)> act;
    };
    const std::vector<Case> cases = {
        {"show", [](AppDelegate& d) { d.hidePanel(); d.showPanel(); }},
        {"Refresh now", [](AppDelegate& d) { d.menu()->actions()[7]->trigger(); }},
        {"refresh tick", [](AppDelegate& d) { d.refreshIfToday(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        TovikModel& model = delegate->model();
        model.step(-1);
        settle();
        // The alarm's midnight lies two days back and it has not rung yet
        // (it would on the next turn of the event loop).
        delegate->midnightAlarm()->arm(QDateTime::currentMSecsSinceEpoch() - 2 * 86400 * 1000LL);
        c.act(*delegate);
        // Caught up at once, before the event loop turns: the alarm is armed
        // for the coming midnight already.
        const std::optional<qint64> due = delegate->midnightAlarm()->due();
        ASSERT_TRUE(due.has_value());
        EXPECT_GT(*due, QDateTime::currentMSecsSinceEpoch()) << "the passed midnight was not seen";
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.date() == tovik::extract::todayName(); }, 5000));
        settle();
        EXPECT_EQ(model.day().date, tovik::extract::todayName());
        delegate.reset();
    }
}

TEST_F(Shell, EditHiddenProjectsWritesTheTemplateOnceAndOpensIt) {
    start();
    const QString path = QString::fromStdString(tovik::extract::excludeFilePath());
    ASSERT_FALSE(QFileInfo::exists(path));
    QAction* edit = delegate->menu()->actions()[8];

    edit->trigger();
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0], QUrl::fromLocalFile(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(tovik::extract::kExcludeTemplate));
    file.close();

    // An existing file is never overwritten, not even an empty one.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.close();
    edit->trigger();
    EXPECT_EQ(urls.opened.size(), 2u);
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

TEST_F(Shell, EditHiddenProjectsWithNothingToOpenItSaysWhereTheFileIs) {
    start();
    const QString path = QString::fromStdString(tovik::extract::excludeFilePath());
    // No handler and no opener on the path: the desktop cannot open it.
    QDesktopServices::unsetUrlHandler("file");
    const QByteArray path_ = qgetenv("PATH");
    QTemporaryDir empty;
    qputenv("PATH", empty.path().toUtf8());
    // Shown and hidden: the receipt's note says it either way, so a hidden
    // panel comes up for it.
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "panel hidden" : "panel shown");
        clipboard.clear();
        if (hidden) delegate->hidePanel();
        delegate->menu()->actions()[8]->trigger();
        EXPECT_TRUE(QFileInfo::exists(path));
        // The path is on the clipboard and the receipt's toast names the file.
        ASSERT_EQ(clipboard.size(), 1u);
        EXPECT_EQ(clipboard[0], path);
        ASSERT_TRUE(delegate->model().copied().has_value());
        EXPECT_TRUE(delegate->model().copied()->contains("exclude.txt")) << delegate->model().copied()->toStdString();
        EXPECT_TRUE(delegate->isPanelMeantVisible());
        EXPECT_TRUE(delegate->panel()->isVisible());
    }
    qputenv("PATH", path_);
    QDesktopServices::setUrlHandler("file", &urls, "open");
}

TEST_F(Shell, TheDashboardIsMadeOnceAndShownAgain) {
    start();
    EXPECT_EQ(delegate->dashboard(), nullptr);
    QAction* dashboard = delegate->menu()->actions()[2];
    dashboard->trigger();
    DashboardWindow* window = delegate->dashboard();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Tovik");
    EXPECT_EQ(window->size(), QSize(460, 580));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->geometry().center(), screen().center());
    // It belongs to the panel, so the window manager keeps it above it.
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(window->windowHandle()->transientParent(), delegate->panel()->windowHandle());

    window->move(window->pos() + QPoint(-30, 20));
    const QPoint moved = window->pos();
    window->close();
    EXPECT_FALSE(window->isVisible());
    dashboard->trigger();
    EXPECT_EQ(delegate->dashboard(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), moved);
}

}  // namespace

#include "app_delegate_test.moc"
