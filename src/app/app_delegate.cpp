#include "app/app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "app/dashboard_window.h"
#include "app/live_updates.h"
#include "app/login_item.h"
#include "app/platform/platform.h"
#include "app/receipt_content.h"
#include "app/receipt_panel.h"
#include "app/status_icon.h"
#include "app/wall_clock_alarm.h"
#include "extract/day_names.h"
#include "extract/environment.h"
#include "extract/history.h"
#include "extract/projects.h"
#include "extract/store.h"
#include "model/settings.h"
#include "model/tovik_model.h"
#include "output/text_output.h"
#include "views/dashboard_view.h"
#include "views/receipt_view.h"

namespace tovik::app {

namespace {

QString hotKeyText() {
    return QString::fromLatin1(AppDelegate::kHotKeyText);
}

// The delegate whose panel place is saved if the process ends through
// exit() (Qt's answer to a lost X server) rather than by quitting.
AppDelegate* running = nullptr;

}  // namespace

AppDelegate::AppDelegate(std::unique_ptr<platform::Platform> platform, std::unique_ptr<model::TovikModel> model,
                         std::unique_ptr<LoginItem> loginItem, std::unique_ptr<model::settings::Store> settings)
    : platform_(std::move(platform)),
      model_(std::move(model)),
      loginItem_(std::move(loginItem)),
      settings_(std::move(settings)) {}

AppDelegate::~AppDelegate() {
    if (running == this) running = nullptr;
    if (ReceiptPanel* panel = panel_) panel->removeEventFilter(this);
    delete dashboard_.data();
    delete panel_.data();
}

void AppDelegate::start() {
    // Ending through the system saves the panel's place like "Quit Tovik";
    // taken on before any window shows, so that a signal that comes as soon
    // as the panel is on screen is not the default, silent death.
    platform_->onTerminationRequest([] { QCoreApplication::quit(); });

    // 1. The program's own folder; the hidden-projects file goes there.
    QDir().mkpath(QString::fromStdString(extract::supportFolder()));

    // 2 to 4. The panel with the receipt in it.
    panel_ = new ReceiptPanel(*platform_);
    QPointer<AppDelegate> self(this);
    // With a compositor the window is clear around the paper and the whole
    // soft shadow falls on the desktop; without one it is cut to the paper.
    const int margin = platform_->hasCompositor() ? static_cast<int>(kShadowReach) : 0;
    host_ = makeReceiptContent(
        *model_, *settings_,
        [self] {
            if (self) self->hidePanel();
        },
        margin);
    panel_->setPaperMargin(margin);
    panel_->setContent(host_);
    panel_->setOutline(receiptOutline);
    // The receipt says when it wants another size, shown or hidden (a
    // hidden window gets no layout requests from its content).
    if (auto* view = qobject_cast<views::ReceiptView*>(host_.data()))
        connect(view, &views::ReceiptView::sizeHintChanged, this, &AppDelegate::fitToContent);
    panel_->installEventFilter(this);
    if (model::settings::read(*settings_, model::settings::panelTopLeft).toString().isEmpty())
        earlierOrigin_ = parseOrigin(model::settings::read(*settings_, model::settings::panelOrigin).toString());

    // 5 and 6. Sized, placed and shown before anything else appears.
    fitToContent();
    placePanel();
    panel_->present();

    // The panel floats above every other window, but not above Tovik's own
    // (the dashboard, an alert): while one of them has the keyboard the
    // panel steps down among ordinary windows, below it.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [self](QWindow* focused) {
        if (!self || !self->panel_) return;
        QWindow* panelWindow = self->panel_->windowHandle();
        if (panelWindow == nullptr) return;
        if (focused != nullptr && (focused->type() == Qt::Popup || focused->type() == Qt::ToolTip)) return;
        const bool ownWindow = focused != nullptr && focused != panelWindow;
        const Qt::WindowFlags flags = panelWindow->flags();
        if (ownWindow && (flags & Qt::WindowStaysOnTopHint)) {
            panelWindow->setFlags(flags & ~Qt::WindowStaysOnTopHint);
            focused->raise();
        } else if (!ownWindow && !(flags & Qt::WindowStaysOnTopHint)) {
            panelWindow->setFlags(flags | Qt::WindowStaysOnTopHint);
        }
    });

    // 7. The tray icon and its menu.
    buildStatusMenu();

    // Qt ends the process with exit() when the X server goes away; the
    // panel's last place is saved then too.
    static const bool exitHandler = std::atexit(&AppDelegate::saveOnExit) == 0;
    if (exitHandler) running = this;

    // 8. The hot key; without it the menu still shows the receipt. A
    // desktop may bind it later, or bind another key.
    platform_->onHotKeyChanged([self] {
        if (self) self->showBoundHotKey();
    });
    hotKeyRegistered_ = platform_->registerHotKey([self] {
        if (!self) return;
        // Pressed while the menu is open (the menu shows it), the menu goes.
        if (self->menu_ && self->menu_->isVisible()) self->menu_->close();
        self->toggle();
    });
    showBoundHotKey();

    // 9. The login item, once per user.
    offerLoginItem();

    // 10. Today's receipt. What reading it freed goes back to the system
    // once it is shown.
    connect(model_.get(), &model::TovikModel::dayChanged, this, [self] {
        QTimer::singleShot(0, self, [self] {
            if (self) self->platform_->releaseFreedMemory();
        });
    });
    if (earlierOrigin_) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(model_.get(), &model::TovikModel::isLoadingChanged, this, [self, connection] {
            if (!self || self->model_->isLoading()) return;
            QObject::disconnect(*connection);
            // After the receipt has taken the day's size.
            QTimer::singleShot(0, self, [self] {
                if (self) self->settleEarlierPlace();
            });
        });
    }
    model_->load();

    // 11 and 12. Keeping it current.
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setTimerType(Qt::VeryCoarseTimer);
    refreshTimer_->setInterval(kRefreshSeconds * 1000);
    connect(refreshTimer_, &QTimer::timeout, this, &AppDelegate::refreshIfToday);
    refreshTimer_->start();
    midnightAlarm_ = new WallClockAlarm(this);
    connect(midnightAlarm_, &WallClockAlarm::rang, this, &AppDelegate::midnightPassed);
    // A clock set forward past midnight moves the day now; one set back
    // needs the alarm at the next midnight by the new time.
    connect(midnightAlarm_, &WallClockAlarm::clockSet, this, [self] {
        if (self && !self->catchUpMidnight()) self->scheduleMidnight();
    });
    scheduleMidnight();
    startLiveUpdates();

    // 13. The receipt changing size.
    connect(panel_, &ReceiptPanel::contentSizeChanged, this, &AppDelegate::fitToContent);

    // 14. Screens coming, going or changing their free area.
    auto screensChanged = [self] {
        if (!self || !self->visible_) return;
        self->fitToContent();
        self->placePanel();
    };
    auto watchScreen = [this, screensChanged](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, screensChanged);
        connect(screen, &QScreen::availableGeometryChanged, this, screensChanged);
    };
    for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [watchScreen, screensChanged](QScreen* screen) {
        watchScreen(screen);
        screensChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, screensChanged);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, screensChanged);
}

void AppDelegate::startLiveUpdates() {
    QPointer<AppDelegate> self(this);
    LiveUpdates::Hooks hooks;
    // Only today follows the transcripts as they are written, as only
    // today is reloaded by the timer: a past day the user looks at stays.
    hooks.following = [self](double& dayStart) {
        if (!self || !self->model_->isToday()) return false;
        const auto span = extract::window(self->model_->date(), self->model_->date());
        if (!span) return false;
        dayStart = span->start;
        return true;
    };
    hooks.busy = [self] { return self && self->model_->isLoading(); };
    hooks.reload = [self] {
        if (!self) return;
        self->model_->load();
        // An open dashboard follows too.
        if (self->dashboard_ && self->dashboard_->isVisible())
            self->model_->loadStatement(views::DashboardView::kStatementDays);
    };
    hooks.notice = [](const std::string& text) { std::cerr << text << std::endl; };
    live_ = new LiveUpdates(extract::projectsRoots(), std::move(hooks), this);
}

void AppDelegate::willTerminate() {
    storeOrigin();
    // A load still reading must not outlive the program's objects: it is
    // told to stop, and its thread is waited for.
    model::TovikModel::stopAllLoadsAndWait(kQuitWaitMs);
    settings_->flush();
}

void AppDelegate::notePanelPlace() {
    // Kept in the stored form, the top-left corner; not while an earlier
    // corner still waits to be settled, as storeOrigin() does.
    if (!panel_ || earlierOrigin_) return;
    const QRectF frame = panelFrame();
    panelPlace_ = originText(QPointF(frame.x(), frame.y() + frame.height()));
}

void AppDelegate::saveOnExit() {
    // No widget is asked anything here: the window system is gone.
    if (running == nullptr || running->panelPlace_.isEmpty()) return;
    model::settings::write(*running->settings_, model::settings::panelTopLeft, running->panelPlace_);
    running->settings_->flush();
}

double AppDelegate::primaryBottom() const {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) return 0;
    const QRect frame = primary->geometry();
    return frame.y() + frame.height();
}

ScreenLayout AppDelegate::screenLayout() const {
    ScreenLayout layout;
    const double axis = primaryBottom();
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        layout.visibleFrames.push_back(flipped(QRectF(screens[i]->availableGeometry()), axis));
        if (screens[i] == primary) layout.main = static_cast<size_t>(i);
    }
    return layout;
}

QRectF AppDelegate::panelFrame() const {
    // The paper's frame: the window less the room for the shadows.
    return flipped(QRectF(panel_->paperGeometry()), primaryBottom());
}

void AppDelegate::setPanelFrame(const QRectF& frame) {
    const QRectF topLeft = flipped(frame, primaryBottom());
    panel_->setGeometry(panel_->windowFor(
        QRect(qRound(topLeft.x()), qRound(topLeft.y()), qRound(topLeft.width()), qRound(topLeft.height()))));
}

void AppDelegate::fitToContent() {
    if (!panel_ || !host_) return;
    const std::optional<QRectF> frame =
        fittedFrame(panelFrame(), QSizeF(panel_->fittingSize()), screenLayout());
    if (frame) setPanelFrame(*frame);
}

void AppDelegate::placePanel() {
    if (!panel_) return;
    const QRectF frame = panelFrame();
    std::optional<QPointF> stored;
    const std::optional<QPointF> topLeft =
        parseOrigin(model::settings::read(*settings_, model::settings::panelTopLeft).toString());
    if (topLeft) {
        // The top edge is where it was, whatever height the receipt has now.
        stored = QPointF(topLeft->x(), topLeft->y() - frame.height());
    } else if (earlierOrigin_) {
        stored = earlierOrigin_;
    }
    const std::optional<QPointF> origin = placedOrigin(frame.size(), stored, screenLayout());
    if (origin) setPanelFrame(QRectF(*origin, frame.size()));
}

void AppDelegate::settleEarlierPlace() {
    if (!earlierOrigin_ || !panel_) return;
    // The loaded day has the height the receipt had when the corner was
    // stored, near enough: its bottom-left corner goes back there, and from
    // now on its top-left corner is kept.
    fitToContent();
    const QPointF earlier = *earlierOrigin_;
    earlierOrigin_.reset();
    const QRectF frame = panelFrame();
    if (visible_) {
        if (const std::optional<QPointF> origin = placedOrigin(frame.size(), earlier, screenLayout()))
            setPanelFrame(QRectF(*origin, frame.size()));
        storeOrigin();
    } else {
        model::settings::write(*settings_, model::settings::panelTopLeft,
                               originText(QPointF(earlier.x(), earlier.y() + frame.height())));
    }
    model::settings::remove(*settings_, model::settings::panelOrigin);
}

void AppDelegate::storeOrigin() {
    // Until the earlier corner has been settled, it stays what is stored.
    if (!panel_ || earlierOrigin_) return;
    const QRectF frame = panelFrame();
    model::settings::write(*settings_, model::settings::panelTopLeft,
                           originText(QPointF(frame.x(), frame.y() + frame.height())));
}

void AppDelegate::hidePanel() {
    visible_ = false;
    storeOrigin();
    if (panel_) panel_->hide();
}

void AppDelegate::showPanel() {
    visible_ = true;
    // A day that changed while the panel was hidden may have another size.
    fitToContent();
    placePanel();
    if (!panel_) return;
    panel_->present();
    // The panel is on screen before the model starts reading: the reading
    // takes every core, and the window system needs one to show it.
    // After a sleep across midnight the new day is shown, not the old one
    // read again.
    catchUpMidnight();
    panel_->whenOnScreen([model = QPointer<model::TovikModel>(model_.get())] {
        if (model) model->loadIfOlderThan(kShowFreshMs);
    }, kShowReloadLatestMs);
}

void AppDelegate::toggle() {
    if (visible_) hidePanel();
    else showPanel();
}

void AppDelegate::buildStatusMenu() {
    if (statusItem_ != nullptr) return;
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName(QStringLiteral("statusMenu"));
    auto add = [this](const QString& title, void (AppDelegate::*action)(), const QKeySequence& key = {}) {
        QAction* item = menu_->addAction(title);
        if (!key.isEmpty()) {
            item->setShortcut(key);
            item->setShortcutVisibleInContextMenu(true);
        }
        connect(item, &QAction::triggered, this, action);
        return item;
    };
    // The keys shown are the desktop's own: the hot key that shows and
    // hides the receipt from anywhere, and Control-Q to quit. Each works
    // while the menu is open (see eventFilter).
    add(QStringLiteral("Show receipt"), &AppDelegate::toggle, QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_C));
    menu_->addSeparator();
    add(QStringLiteral("Dashboard\u2026"), &AppDelegate::openDashboard);
    add(QStringLiteral("Copy today"), &AppDelegate::copyToday);
    add(QStringLiteral("Copy today as Markdown"), &AppDelegate::copyTodayMd);
    menu_->addSeparator();
    add(QStringLiteral("Jump to today"), &AppDelegate::jumpToday);
    add(QStringLiteral("Refresh now"), &AppDelegate::refreshNow);
    add(QStringLiteral("Edit hidden projects\u2026"), &AppDelegate::editExclude);
    loginMenuItem_ = add(QStringLiteral("Open at Login"), &AppDelegate::toggleLogin);
    loginMenuItem_->setCheckable(true);
    historyMenuItem_ = add(QStringLiteral("Keep History"), &AppDelegate::toggleHistory);
    historyMenuItem_->setCheckable(true);
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit Tovik"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutVisibleInContextMenu(true);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    refreshLoginCheckMark();
    connect(menu_.get(), &QMenu::aboutToShow, this, &AppDelegate::refreshLoginCheckMark);
    // A menu of the tray belongs to no window, so Qt gives its items' keys
    // to none: the menu takes them itself.
    menu_->installEventFilter(this);

    statusItem_ = new QSystemTrayIcon(this);
    updateStatusIcon();
    statusItem_->setToolTip(QStringLiteral("Tovik  ") + hotKeyText());
    showBoundHotKey();
    statusItem_->setContextMenu(menu_.get());
    // A plain click opens the same menu; there is nothing else to click for.
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    // A new desktop palette may bring a new text colour for the tray.
    qGuiApp->installEventFilter(this);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Nowhere to put the icon: the panel stays up and carries the menu.
        std::cerr << "tovik: no system tray found; the menu is on the receipt (right-click)\n";
        offerMenuOnPanel();
    }
    statusItem_->show();
    // Shown, it is known whether the tray embeds it or takes it by name.
    updateStatusIcon();
}

void AppDelegate::offerMenuOnPanel() {
    if (!panel_ || panelOffersMenu_) return;
    panelOffersMenu_ = true;
    panel_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(panel_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (panel_ && menu_) menu_->popup(panel_->mapToGlobal(at));
    });
}

QString AppDelegate::boundHotKey() const {
    if (std::optional<QString> bound = platform_->boundHotKey()) return *bound;
    return hotKeyRegistered_ ? hotKeyText() : QString();
}

void AppDelegate::showBoundHotKey() {
    const QString key = boundHotKey();
    if (statusItem_ != nullptr)
        statusItem_->setToolTip(key.isEmpty() ? QStringLiteral("Tovik  (no hot key)") : QStringLiteral("Tovik  ") + key);
    if (!menu_) return;
    // Without a key the menu says, at its top, how to get one.
    if (key.isEmpty() && hotKeyHint_ == nullptr) {
        QAction* first = menu_->actions().value(0);
        hotKeyHint_ = new QAction(QString::fromUtf8(kNoHotKeyHint), menu_.get());
        hotKeyHint_->setEnabled(false);
        menu_->insertAction(first, hotKeyHint_);
        hotKeyHintSeparator_ = menu_->insertSeparator(first);
    } else if (!key.isEmpty() && hotKeyHint_ != nullptr) {
        menu_->removeAction(hotKeyHint_);
        menu_->removeAction(hotKeyHintSeparator_);
        delete hotKeyHint_;
        delete hotKeyHintSeparator_;
        hotKeyHint_ = nullptr;
        hotKeyHintSeparator_ = nullptr;
    }
}

ReceiptPanel* AppDelegate::panel() const {
    return panel_;
}

DashboardWindow* AppDelegate::dashboard() const {
    return dashboard_;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange) updateStatusIcon();
    // Only a live panel: one being destroyed is no longer a ReceiptPanel.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        qobject_cast<ReceiptPanel*>(watched) != nullptr)
        notePanelPlace();
    if (watched == menu_.get() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        for (QAction* item : menu_->actions()) {
            if (item->shortcut().isEmpty() || item->shortcut() != pressed) continue;
            menu_->close();
            // After the menu has gone, as a click on the item would.
            QTimer::singleShot(0, item, &QAction::trigger);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::updateStatusIcon() {
    if (statusItem_ == nullptr) return;
    // A tray that says its text colour gets the glyph in it.
    if (const std::optional<QColor> ink = platform_->trayTextColour()) {
        statusItem_->setIcon(statusIcon(*ink));
        return;
    }
    // Otherwise the desktop's colours say nothing about the tray's: a dark
    // scheme may well sit on a light panel. The glyph then has a form that
    // reads on both; a tray that takes icons by name (StatusNotifierItem)
    // gets the theme's symbolic icon and tints it to match itself.
    const QIcon anyTray = statusIconForAnyTray();
    statusItem_->setIcon(trayTakesIconsByName() ? themedStatusIcon(anyTray) : anyTray);
}

bool AppDelegate::trayTakesIconsByName() const {
    // Qt embeds its icon as a window into an XEmbed tray and draws it
    // there itself; a StatusNotifierItem host gets a name and draws it.
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QSystemTrayIconSys")) return false;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void AppDelegate::refreshLoginCheckMark() {
    if (loginMenuItem_ != nullptr) loginMenuItem_->setChecked(loginItem_->enabled());
    if (historyMenuItem_ != nullptr) historyMenuItem_->setChecked(keepsHistory());
}

// The settings file is the truth: `tovik --history=off` may have changed it
// since the start. A store in memory only (tests, images) holds its own.
bool AppDelegate::keepsHistory() const {
    if (settings_->state() == model::settings::Store::State::read ||
        settings_->state() == model::settings::Store::State::fresh)
        return extract::historyChoice(settings_->path().toStdString()).keep;
    return model::settings::read(*settings_, model::settings::keepHistory).toBool();
}

void AppDelegate::toggleHistory() {
    const bool keep = !keepsHistory();
    model::settings::write(*settings_, model::settings::keepHistory, keep);
    settings_->flush();
    if (historyMenuItem_ != nullptr) historyMenuItem_->setChecked(keepsHistory());
    // Days read from the history alone are shown or left out at once.
    model_->load();
}

void AppDelegate::openDashboard() {
    if (!dashboard_) {
        dashboard_ = new DashboardWindow(*model_);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // The window manager's frame is not known before the first
            // show: the window itself is centred.
            QRect frame = dashboard_->geometry();
            frame.moveCenter(screen->availableGeometry().center());
            dashboard_->setGeometry(frame);
        }
    }
    // Above the always-on-top panel, not under it.
    dashboard_->present(panel_);
}

void AppDelegate::copyToday() {
    copyTodayAs(false);
}

void AppDelegate::copyTodayMd() {
    copyTodayAs(true);
}

void AppDelegate::copyTodayAs(bool markdown) {
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(0, this, [self, markdown] {
        if (!self) return;
        const std::string today = extract::todayName();
        model::TovikModel* model = self->model_.get();
        model->load(today);
        // Wait for the latest load; it is today's unless the receipt was
        // moved to another day meanwhile, and then today is asked for again.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(model, &model::TovikModel::isLoadingChanged, self,
                              [self, model, markdown, today, connection] {
                                  if (model->isLoading()) return;
                                  QObject::disconnect(*connection);
                                  if (model->date() != today) {
                                      self->copyTodayAs(markdown);
                                      return;
                                  }
                                  model->copy(QString::fromStdString(output::dayText(model->day(), markdown)),
                                              QStringLiteral("Day copied"));
                                  emit self->copiedToday();
                              });
    });
}

void AppDelegate::jumpToday() {
    QTimer::singleShot(0, model_.get(), [model = model_.get()] { model->load(extract::todayName()); });
}

void AppDelegate::refreshNow() {
    catchUpMidnight();
    QTimer::singleShot(0, model_.get(), [model = model_.get()] { model->load(); });
}

void AppDelegate::editExclude() {
    const QString path = QString::fromStdString(extract::excludeFilePath());
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        QDir().mkpath(info.absolutePath());
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(extract::kExcludeTemplate);
            file.commit();
        }
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
    // Nothing on this desktop opens it: say where it is, where the user
    // looks, and put its path on the clipboard for an editor of their own.
    std::cerr << "tovik: nothing opens " << path.toStdString() << "; edit it with any text editor\n";
    QString shown = QDir::toNativeSeparators(path);
    const QString home = QDir::homePath();
    if (shown.startsWith(home + QLatin1Char('/'))) shown = QLatin1Char('~') + shown.mid(home.size());
    model_->copy(path, shown + QStringLiteral(" copied"));
    // The receipt's toast says it; a hidden receipt cannot.
    if (!visible_ && statusItem_ != nullptr)
        statusItem_->showMessage(QStringLiteral("Tovik"),
                                 QStringLiteral("Edit the hidden projects in %1 (its path is on the clipboard).")
                                     .arg(shown));
}

void AppDelegate::offerLoginItem() {
    // Settings that could not be read say nothing about a first start.
    if (!settings_->known()) return;
    if (model::settings::read(*settings_, model::settings::loginItemOffered).toBool()) {
        // Offered before: an entry that is on follows the program that runs.
        loginItem_->followProgram(nullptr);
        return;
    }
    // Marked first, so a failure is not tried again at the next start.
    model::settings::write(*settings_, model::settings::loginItemOffered, true);
    const bool switchedOn = loginItem_->setEnabled(true, nullptr);
    refreshLoginCheckMark();
    if (!switchedOn) return;
    // Said once, so that nobody wonders why Tovik is there after the next
    // login: a balloon from the tray icon, or one line without a tray.
    firstRunNote_ = QStringLiteral("Tovik now opens when you log in. To stop that, untick \u201cOpen at Login\u201d "
                                   "in its menu.");
    if (statusItem_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
        QPointer<AppDelegate> self(this);
        // Once the tray has placed the icon, so the balloon points at it.
        QTimer::singleShot(kFirstRunNoteDelayMs, this, [self] {
            if (self && self->statusItem_)
                self->statusItem_->showMessage(QStringLiteral("Open at Login"), self->firstRunNote_,
                                               QSystemTrayIcon::Information, kFirstRunNoteMs);
        });
    } else {
        std::cerr << "tovik: " << firstRunNote_.toStdString() << "\n";
    }
}

void AppDelegate::toggleLogin() {
    QString error;
    if (!loginItem_->setEnabled(!loginItem_->enabled(), &error)) {
        QMessageBox alert;
        alert.setIcon(QMessageBox::Warning);
        alert.setWindowTitle(QStringLiteral("Tovik"));
        alert.setText(QStringLiteral("Couldn't change Open at Login"));
        alert.setInformativeText(
            QStringLiteral("The system said: ") + error +
            QStringLiteral("\n\nTovik starts at login through the file %1. You can also add it in your "
                           "desktop's settings for programs started at login.")
                .arg(QDir::toNativeSeparators(loginItem_->path())));
        // Above the always-on-top panel, not under it.
        keepAbove(&alert, panel_);
        alert.exec();
    }
    refreshLoginCheckMark();
}

bool AppDelegate::catchUpMidnight() {
    const std::optional<qint64> due = midnightAlarm_ ? midnightAlarm_->due() : std::nullopt;
    if (!due || QDateTime::currentMSecsSinceEpoch() < *due) return false;
    midnightPassed();
    return true;
}

void AppDelegate::refreshIfToday() {
    if (catchUpMidnight()) return;
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->model_->isToday()) self->model_->load();
    });
}

void AppDelegate::scheduleMidnight() {
    const QDateTime now = QDateTime::currentDateTime();
    // The next day's start by the calendar: days of 23 or 25 hours included.
    const QDateTime nextDay = now.date().addDays(1).startOfDay();
    if (!nextDay.isValid()) {
        midnightAlarm_->disarm();
        return;
    }
    const QDateTime fire = nextDay.addSecs(kAfterMidnightSeconds);
    midnightAlarm_->arm(fire.toMSecsSinceEpoch());
}

void AppDelegate::midnightPassed() {
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->model_->load(extract::todayName());
    });
    scheduleMidnight();
}

}  // namespace tovik::app
