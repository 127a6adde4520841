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
#include <QResizeEvent>
#include <QSaveFile>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "app/dashboard_window.h"
#include "app/live_updates.h"
#include "app/key_description.h"
#include "app/login_item.h"
#include "app/platform/platform.h"
#include "app/platform/status_notifier_item.h"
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
#include "views/look.h"
#include "views/receipt_view.h"

namespace tovik::app {

namespace {

QString hotKeyText() {
    return QString::fromLatin1(AppDelegate::kHotKeyText);
}

// Shows `shown` beside the item as the key that does it, and lets `key`
// trigger the item while the menu is open; an empty text shows none.
void setMenuKey(QAction* item, const QString& shown, std::optional<QKeyCombination> key) {
    const QString label = item->text().section(QLatin1Char('\t'), 0, 0);
    item->setShortcutVisibleInContextMenu(false);
    item->setShortcut(key && !shown.isEmpty() ? QKeySequence(*key) : QKeySequence());
    item->setText(shown.isEmpty() ? label : label + QLatin1Char('\t') + shown);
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
    // A compositor may start or stop while Tovik runs.
    platform_->onCompositorChanged([self] {
        if (self) self->followCompositor();
    });
    // The receipt says when it wants another size, shown or hidden (a
    // hidden window gets no layout requests from its content).
    if (auto* view = qobject_cast<views::ReceiptView*>(host_.data()))
        connect(view, &views::ReceiptView::sizeHintChanged, this, &AppDelegate::fitToContent);
    panel_->installEventFilter(this);
    if (model::settings::read(*settings_, model::settings::panelTopLeft).toString().isEmpty())
        earlierOrigin_ = parseOrigin(model::settings::read(*settings_, model::settings::panelOrigin).toString());

    // 5 and 6. Sized, placed and shown before anything else appears. Where
    // the compositor places windows (native Wayland) it places the panel
    // by the size of its first frame, and a receipt that grows afterwards
    // grows off the screen's bottom: there it is shown once today's receipt
    // has its size (step 10).
    fitToContent();
    placePanel();
    const bool showOnceLoaded = !platform_->knowsWindowPlaces();
    if (!showOnceLoaded) panel_->present();

    // The panel floats above every other window, but not above Tovik's own
    // (the dashboard, an alert): while one of them has the keyboard the
    // panel steps down among ordinary windows, below it.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [self](QWindow* focused) {
        if (self) self->followFocus(focused);
    });

    // 7. The tray icon and its menu; on the first start the panel goes to
    // the corner nearest the icon, once the tray has placed it.
    buildStatusMenu();
    placeNearTray();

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
    if (showOnceLoaded) {
        auto shown = std::make_shared<bool>(false);
        auto firstShow = [self, shown] {
            if (!self || std::exchange(*shown, true)) return;
            // Hidden meanwhile (a hot key), or shown already (a second start).
            if (!self->visible_ || !self->panel_ || self->panel_->isVisible()) return;
            self->fitToContent();
            self->placePanel();
            self->panel_->present();
        };
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(model_.get(), &model::TovikModel::isLoadingChanged, this, [self, connection, firstShow] {
            if (!self || self->model_->isLoading()) return;
            QObject::disconnect(*connection);
            // Once the receipt has laid out the day.
            QTimer::singleShot(0, self, firstShow);
        });
        // A long first read shows the receipt loading rather than nothing.
        QTimer::singleShot(kFirstShowLatestMs, this, firstShow);
        if (!model_->isLoading()) QTimer::singleShot(0, this, firstShow);
    }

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

void AppDelegate::followFocus(QWindow* focused) {
    if (!panel_) return;
    QWindow* panelWindow = panel_->windowHandle();
    if (panelWindow == nullptr) return;
    if (focused != nullptr && (focused->type() == Qt::Popup || focused->type() == Qt::ToolTip)) return;
    // A window that has gone (the dashboard closed) may still be Qt's
    // focus window when the window manager gives the focus to no other.
    const bool ownWindow = focused != nullptr && focused != panelWindow && focused->isVisible();
    if (ownWindow == panelSteppedDown_) return;
    panelSteppedDown_ = ownWindow;
    if (!platform_->setAbove(panel_, !ownWindow)) {
        const Qt::WindowFlags flags = panelWindow->flags();
        panelWindow->setFlags(ownWindow ? flags & ~Qt::WindowStaysOnTopHint : flags | Qt::WindowStaysOnTopHint);
    }
    if (ownWindow) focused->raise();
}

void AppDelegate::followCompositor() {
    if (!panel_) return;
    const int margin = platform_->hasCompositor() ? static_cast<int>(kShadowReach) : 0;
    // The paper stays where it is; the window grows or shrinks around it,
    // and is cut to the paper or given its clear margin for the shadow.
    const QRectF paper = panelFrame();
    if (auto* view = qobject_cast<views::ReceiptView*>(host_.data())) view->setMargin(margin);
    panel_->setPaperMargin(margin);
    setPanelFrame(paper);
    panel_->update();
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
    // corner still waits to be settled, as storeOrigin() does, nor where
    // the window system keeps the place to itself.
    if (!panel_ || earlierOrigin_ || !platform_->knowsWindowPlaces()) return;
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
    const QRect window = panel_->windowFor(
        QRect(qRound(topLeft.x()), qRound(topLeft.y()), qRound(topLeft.width()), qRound(topLeft.height())));
    if (window.size() != askedWindowSize_) {
        askedWindowSize_ = window.size();
        imposedRefits_ = 0;
    }
    panel_->setGeometry(window);
}

void AppDelegate::followImposedSize(const QSize& size) {
    if (!visible_ || askedWindowSize_.isEmpty() || size == askedWindowSize_) return;
    // A compositor shows a new window at the size of its first frame and,
    // as it makes it active, sends that size back; a fit to the day loaded
    // meanwhile is undone by it unless the panel asks once more.
    if (refitPending_ || imposedRefits_ >= kImposedRefits) return;
    ++imposedRefits_;
    refitPending_ = true;
    QTimer::singleShot(0, this, [self = QPointer<AppDelegate>(this)] {
        if (!self) return;
        self->refitPending_ = false;
        self->fitToContent();
    });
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
    const std::optional<QPointF> origin = placedOrigin(frame.size(), stored, screenLayout(), trayIcon_);
    if (origin) setPanelFrame(QRectF(*origin, frame.size()));
}

void AppDelegate::placeNearTray() {
    // Only where the panel has no place of its own yet: the first start.
    if (!model::settings::read(*settings_, model::settings::panelTopLeft).toString().isEmpty() || earlierOrigin_)
        return;
    // The tray embeds the icon a moment after it is shown; where the icon
    // never gets a place on screen (a tray that draws it by name), the
    // panel stays at the top right.
    const QPointF placed = panelFrame().topLeft();
    auto* poll = new QTimer(this);
    poll->setInterval(kTrayPlacePollMs);
    auto tries = std::make_shared<int>(kTrayPlaceTries);
    connect(poll, &QTimer::timeout, this, [this, poll, tries, placed] {
        const QRect icon = statusItem_ != nullptr ? statusItem_->geometry() : QRect();
        if (icon.isValid() && !icon.isEmpty()) {
            trayIcon_ = flipped(QRectF(icon), primaryBottom());
            // Unless it was moved meanwhile.
            if (visible_ && panel_ && panelFrame().topLeft() == placed) {
                placePanel();
                notePanelPlace();
            }
        } else if (--*tries > 0) {
            return;
        }
        poll->deleteLater();
        poll->stop();
    });
    poll->start();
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
    // Until the earlier corner has been settled, it stays what is stored;
    // a place the window system does not tell (native Wayland) would only
    // overwrite the true one with the top-left corner.
    if (!panel_ || earlierOrigin_ || !platform_->knowsWindowPlaces()) return;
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
    // Each show maps the window anew, and the compositor may answer again.
    imposedRefits_ = 0;
    // A day that changed while the panel was hidden may have another size.
    fitToContent();
    placePanel();
    if (!panel_) return;
    // Shown, it floats above everything again; below a window of Tovik's
    // that has the keyboard, it steps down once more.
    panelSteppedDown_ = false;
    panel_->present();
    followFocus(QGuiApplication::focusWindow());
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
    if (menu_) return;
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName(QStringLiteral("statusMenu"));
    auto add = [this](const QString& title, void (AppDelegate::*action)()) {
        QAction* item = menu_->addAction(title);
        connect(item, &QAction::triggered, this, action);
        return item;
    };
    // The keys shown are the hot key that shows and hides the receipt from
    // anywhere (only while one is bound, see showBoundHotKey) and Control-Q
    // to quit, written as Tovik writes keys everywhere. Each works while
    // the menu is open (see eventFilter).
    add(QStringLiteral("Show receipt"), &AppDelegate::toggle);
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
    const QKeyCombination quitKey(Qt::ControlModifier, Qt::Key_Q);
    setMenuKey(quit, views::keyText(quitKey), quitKey);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    refreshLoginCheckMark();
    connect(menu_.get(), &QMenu::aboutToShow, this, &AppDelegate::refreshLoginCheckMark);
    // A menu of the tray belongs to no window, so Qt gives its items' keys
    // to none: the menu takes them itself.
    menu_->installEventFilter(this);

    // The desktops that draw tray items themselves get a StatusNotifierItem
    // with the menu exported, so they open it at the icon; trays that embed
    // icons get Qt's. Either may come and go while Tovik runs.
    notifierItem_ = new platform::StatusNotifierItem(menu_.get(), this);
    connect(notifierItem_, &platform::StatusNotifierItem::hostAvailabilityChanged, this, &AppDelegate::followTray);
    connect(notifierItem_, &platform::StatusNotifierItem::contextMenuRequested, this, &AppDelegate::popupMenuAt);
    trayLook_ = new QTimer(this);
    trayLook_->setTimerType(Qt::VeryCoarseTimer);
    trayLook_->setInterval(kTrayLookMs);
    connect(trayLook_, &QTimer::timeout, this, &AppDelegate::followTray);
    // A new desktop palette may bring a new text colour for the tray.
    qGuiApp->installEventFilter(this);
    followTray();
    showBoundHotKey();
}

void AppDelegate::followTray() {
    if (!menu_) return;
    Tray now = Tray::none;
    if (notifierItem_->hostAvailable()) {
        now = Tray::statusNotifier;
    } else {
        const std::optional<bool> embedding = platform_->embeddingTrayPresent();
        if (embedding.value_or(true) && (embedding || QSystemTrayIcon::isSystemTrayAvailable())) now = Tray::embedded;
    }
    // The embedding tray says nothing when it goes or comes; the other
    // kind does, over the bus.
    if (now == Tray::statusNotifier) trayLook_->stop();
    else if (!trayLook_->isActive()) trayLook_->start();
    if (trayFollowed_ && now == tray_) return;
    const bool first = !trayFollowed_;
    trayFollowed_ = true;
    tray_ = now;

    if (now != Tray::embedded && statusItem_ != nullptr) {
        delete statusItem_;
        statusItem_ = nullptr;
    }
    notifierItem_->setShown(now == Tray::statusNotifier);
    if (now == Tray::embedded) {
        statusItem_ = new QSystemTrayIcon(this);
        statusItem_->setContextMenu(menu_.get());
        // A plain click opens the same menu, at the icon; there is nothing
        // else to click for.
        connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Trigger || statusItem_ == nullptr) return;
            const QRect icon = statusItem_->geometry();
            popupMenuAt(icon.isValid() ? icon.bottomLeft() + QPoint(0, 1) : QCursor::pos());
        });
    }
    updateStatusIcon();
    showBoundHotKey();
    if (statusItem_ != nullptr) statusItem_->show();
    // Shown, the icon knows its place and the tray's colours.
    updateStatusIcon();

    offerMenuOnPanel(now == Tray::none);
    if (now == Tray::none) {
        // Nowhere to put the icon: the receipt carries the menu.
        std::cerr << (first ? "tovik: no system tray found; the menu is on the receipt (right-click)\n"
                                           : "tovik: the system tray has gone; the menu is on the receipt "
                                             "(right-click)\n");
    }
}

void AppDelegate::popupMenuAt(const QPoint& at) {
    if (!menu_) return;
    // Beside the point, on the side of the screen's middle: below a tray at
    // the top, above one at the bottom.
    QPoint corner = at;
    if (const QScreen* screen = QGuiApplication::screenAt(at)) {
        const QRect area = screen->geometry();
        const QSize size = menu_->sizeHint();
        if (at.y() > area.center().y()) corner.ry() -= size.height();
        if (at.x() > area.center().x()) corner.rx() -= size.width();
    }
    menu_->popup(corner);
}

void AppDelegate::offerMenuOnPanel(bool offered) {
    if (!panel_ || panelOffersMenu_ == offered) return;
    panelOffersMenu_ = offered;
    if (!offered) {
        panel_->setContextMenuPolicy(Qt::DefaultContextMenu);
        disconnect(panel_, &QWidget::customContextMenuRequested, this, nullptr);
        return;
    }
    panel_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(panel_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (panel_ && menu_) menu_->popup(panel_->mapToGlobal(at));
    });
}

QString AppDelegate::boundHotKey() const {
    if (std::optional<QString> bound = platform_->boundHotKey()) {
        // The desktop's own words for it, in Tovik's spelling when they name
        // one key.
        if (const std::optional<QKeyCombination> key = readKeyDescription(*bound)) return views::keyText(*key);
        return *bound;
    }
    return hotKeyRegistered_ ? hotKeyText() : QString();
}

QString AppDelegate::trayToolTip() const {
    const QString key = boundHotKey();
    if (!key.isEmpty()) return QStringLiteral("Tovik  ") + key;
    if (model::settings::read(*settings_, model::settings::desktopShortcutSeen).toBool())
        return QStringLiteral("Tovik  (your desktop's shortcut)");
    return QStringLiteral("Tovik  (no hot key)");
}

void AppDelegate::toggleFromDesktop() {
    if (!model::settings::read(*settings_, model::settings::desktopShortcutSeen).toBool()) {
        model::settings::write(*settings_, model::settings::desktopShortcutSeen, true);
        showBoundHotKey();
    }
    toggle();
}

void AppDelegate::showBoundHotKey() {
    const QString key = boundHotKey();
    const QString tip = trayToolTip();
    if (statusItem_ != nullptr) statusItem_->setToolTip(tip);
    if (notifierItem_ != nullptr) notifierItem_->setToolTip(QStringLiteral("Tovik"), tip.mid(7));
    if (auto* view = qobject_cast<views::ReceiptView*>(host_.data())) view->setHotKeyText(key);
    if (!menu_) return;
    // "Show receipt" shows the key only while one is bound.
    QAction* show = nullptr;
    for (QAction* item : menu_->actions())
        if (item != hotKeyHint_ && !item->isSeparator()) {
            show = item;
            break;
        }
    if (show != nullptr) setMenuKey(show, key, readKeyDescription(key));
    // Without a key the menu says, at its top, how to get one, or that the
    // desktop's own shortcut does it.
    QString hint;
    if (key.isEmpty())
        hint = model::settings::read(*settings_, model::settings::desktopShortcutSeen).toBool()
                   ? QString::fromUtf8(kDesktopShortcutHint)
                   : QString::fromUtf8(kNoHotKeyHint);
    if (!hint.isEmpty() && hotKeyHint_ == nullptr) {
        QAction* first = menu_->actions().value(0);
        hotKeyHint_ = new QAction(hint, menu_.get());
        hotKeyHint_->setEnabled(false);
        menu_->insertAction(first, hotKeyHint_);
        hotKeyHintSeparator_ = menu_->insertSeparator(first);
    } else if (!hint.isEmpty()) {
        hotKeyHint_->setText(hint);
    } else if (hotKeyHint_ != nullptr) {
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
    // The window the panel stepped down for has closed: above all again.
    if (event->type() == QEvent::Hide && panelSteppedDown_ && watched->isWindowType()) {
        QTimer::singleShot(0, this, [self = QPointer<AppDelegate>(this)] {
            if (self) self->followFocus(QGuiApplication::focusWindow());
        });
    }
    // Only a live panel: one being destroyed is no longer a ReceiptPanel.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        qobject_cast<ReceiptPanel*>(watched) != nullptr) {
        notePanelPlace();
        if (event->type() == QEvent::Resize) followImposedSize(static_cast<QResizeEvent*>(event)->size());
    }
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
    if (notifierItem_ != nullptr && tray_ == Tray::statusNotifier) {
        // By name, from the folder it is in, so the desktop draws it in its
        // own colours as it does its own icons; drawn only without the file.
        const QString folder = symbolicIconFolder();
        notifierItem_->setIcon(folder.isEmpty() ? QString() : QString::fromLatin1(kSymbolicIconName), folder,
                               statusIconForAnyTray());
    }
    if (statusItem_ == nullptr) return;
    // A tray that says its text colour gets the glyph in it; otherwise the
    // desktop's colours say nothing about the tray's (a dark scheme may
    // well sit on a light panel), and the glyph has a form that reads on
    // both.
    if (const std::optional<QColor> ink = platform_->trayTextColour()) statusItem_->setIcon(statusIcon(*ink));
    else statusItem_->setIcon(statusIconForAnyTray());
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
    // The receipt's note says it, shown for it if it was hidden.
    if (!visible_) showPanel();
    model_->copy(path, shown + QStringLiteral(" copied"), kReceiptNoteMs);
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
    // login: a notification, or a balloon from an embedded tray icon, or
    // else a note on the receipt itself and one line on standard error.
    firstRunNote_ = QStringLiteral("Tovik now opens when you log in. To stop that, untick \u201cOpen at Login\u201d "
                                   "in its menu.");
    QPointer<AppDelegate> self(this);
    // Once the tray has placed the icon, so that a balloon points at it.
    QTimer::singleShot(kFirstRunNoteDelayMs, this, [self] {
        if (self) self->showFirstRunNote();
    });
}

void AppDelegate::showFirstRunNote() {
    if (firstRunNote_.isEmpty()) return;
    if (platform::StatusNotifierItem::notify(QStringLiteral("Open at Login"), firstRunNote_, kFirstRunNoteMs)) return;
    if (statusItem_ != nullptr && tray_ == Tray::embedded && QSystemTrayIcon::supportsMessages()) {
        statusItem_->showMessage(QStringLiteral("Open at Login"), firstRunNote_, QSystemTrayIcon::Information,
                                 kFirstRunNoteMs);
        return;
    }
    std::cerr << "tovik: " << firstRunNote_.toStdString() << "\n";
    model_->say(QStringLiteral("Opens at login \u00b7 see the menu"), kReceiptNoteMs);
}

void AppDelegate::toggleLogin() {
    QString error;
    if (!loginItem_->setEnabled(!loginItem_->enabled(), &error)) {
        QMessageBox alert;
        alert.setIcon(QMessageBox::Warning);
        alert.setWindowTitle(QStringLiteral("Tovik"));
        alert.setText(QStringLiteral("Couldn't change Open at Login"));
        // The file's path on a line of its own that is never broken: in
        // running text it would be broken after any of its slashes.
        alert.setInformativeText(
            QStringLiteral("<p>The system said: %1</p><p>Tovik starts at login through this file:</p>"
                           "<p style=\"white-space:pre\">%2</p><p>You can also add it in your desktop's settings "
                           "for programs started at login.</p>")
                .arg(error.toHtmlEscaped(), QDir::toNativeSeparators(loginItem_->path()).toHtmlEscaped()));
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
