#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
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
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/dashboard_window.h"
#include "app/login_item.h"
#include "app/platform/platform.h"
#include "app/receipt_panel.h"
#include "extract/day_names.h"
#include "extract/environment.h"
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
    };
    explicit FakePlatform(Log& log) : log_(log) {}
    bool registerHotKey(std::function<void()> pressed) override {
        log_.hotKey = std::move(pressed);
        return true;
    }
    void keepOnAllDesktops(QWidget*) override { ++log_.pinned; }
    std::optional<QColor> trayTextColour() override { return QColor(Qt::white); }
    bool hasCompositor() override { return log_.compositor; }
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

    std::unique_ptr<QSettings> settings() const {
        return std::make_unique<QSettings>(config_.filePath("tovik.conf"), QSettings::IniFormat);
    }

    QString autostartPath() const { return config_.filePath("autostart/tovik.desktop"); }

    // Starts the shell; unless told otherwise, waits for today's receipt.
    void start(bool waitForLoad = true) {
        Services services;
        services.day = [this](const std::string& date) {
            ++dayLoads;
            return dayFor(date);
        };
        services.statement = [](const std::string& from, const std::string& to) {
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
};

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
    ASSERT_TRUE(delegate->midnightTimer()->isActive());
    EXPECT_TRUE(delegate->midnightTimer()->isSingleShot());
    // Due five seconds after the coming midnight.
    const QDateTime due = QDateTime::currentDateTime().addMSecs(delegate->midnightTimer()->remainingTime());
    const QDateTime expected = QDate::currentDate().addDays(1).startOfDay().addSecs(5);
    EXPECT_LE(std::abs(due.msecsTo(expected)), 2000);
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
        settings()->clear();
    }
}

TEST_F(Shell, TheMenuHasNineItemsAndThreeSeparatorsInOrder) {
    start();
    const QList<QAction*> actions = delegate->menu()->actions();
    const std::vector<QString> expected{
        "Show receipt", "", "Dashboard\u2026", "Copy today", "Copy today as Markdown", "",
        "Jump to today", "Refresh now", "Edit hidden projects\u2026", "Open at Login", "", "Quit Tovik"};
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->isSeparator(), expected[i].isEmpty());
        EXPECT_EQ(actions[i]->text(), expected[i]);
        EXPECT_TRUE(actions[i]->isEnabled());
    }
    // The desktop's own keys: the hot key itself, and Control-Q.
    EXPECT_EQ(actions[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_C));
    EXPECT_EQ(actions[11]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(actions[9]->isCheckable());

    QSystemTrayIcon* tray = delegate->trayIcon();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->contextMenu(), delegate->menu());
    EXPECT_EQ(tray->toolTip(),
              "Tovik  " + QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_C).toString(QKeySequence::NativeText));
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
    delegate->menu()->actions()[9]->trigger();
    ASSERT_FALSE(QFileInfo::exists(autostartPath()));
    delegate.reset();
    start();
    EXPECT_FALSE(QFileInfo::exists(autostartPath()));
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
    EXPECT_TRUE(informative.startsWith("The system said: ")) << informative.toStdString();
    EXPECT_FALSE(login->isChecked());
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
    // Shown again means read again, once the panel is on screen.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dayLoads > loadsBefore; }, 5000));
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
        auto store = settings();
        store->remove(QString::fromLatin1(tovik::model::settings::panelTopLeft.name));
        tovik::model::settings::write(*store, tovik::model::settings::panelOrigin,
                                      QStringLiteral("{%1, %2}").arg(bottomLeft.x()).arg(bottomUp));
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
    EXPECT_FALSE(settings()->contains(QString::fromLatin1(tovik::model::settings::panelOrigin.name)));
    delegate->willTerminate();
    delegate.reset();
    start(false);
    EXPECT_EQ(delegate->panel()->geometry().topLeft(), placed.topLeft());
    settle();
    EXPECT_EQ(delegate->panel()->geometry(), placed);
}

TEST_F(Shell, ACorruptStoredOriginFallsBackToTheDefaultPlace) {
    for (const auto* key : {&tovik::model::settings::panelTopLeft, &tovik::model::settings::panelOrigin}) {
        SCOPED_TRACE(key->name);
        tovik::model::settings::write(*settings(), *key, "@Point(12 34)");
        start();
        EXPECT_EQ(delegate->panel()->geometry().topRight(), QPoint(screen().right() - 24, screen().top() + 12));
        delegate.reset();
        settings()->clear();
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
    QTimer* midnight = delegate->midnightTimer();
    midnight->start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.date() == tovik::extract::todayName(); }, 5000));
    settle();
    EXPECT_TRUE(midnight->isActive());
    EXPECT_GT(midnight->remainingTime(), 0);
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
    delegate->menu()->actions()[8]->trigger();
    qputenv("PATH", path_);
    EXPECT_TRUE(QFileInfo::exists(path));
    // The path is on the clipboard and the receipt's toast names the file.
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_EQ(clipboard[0], path);
    ASSERT_TRUE(delegate->model().copied().has_value());
    EXPECT_TRUE(delegate->model().copied()->contains("exclude.txt")) << delegate->model().copied()->toStdString();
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
