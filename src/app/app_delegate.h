#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <memory>
#include <optional>

#include "app/panel_geometry.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWindow;

namespace tovik::model {
class TovikModel;
namespace settings {
class Store;
}
}

namespace tovik::app {

namespace platform {
class Platform;
class StatusNotifierItem;
}
class DashboardWindow;
class LiveUpdates;
class LoginItem;
class ReceiptPanel;
class WallClockAlarm;

// The tray application: owns the model, the receipt panel, the tray icon and
// its menu, the dashboard window, the hot key and the timers, for the life
// of the process.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    // Reloads today's receipt this often while it is shown.
    static constexpr int kRefreshSeconds = 600;
    // The new day is shown this long after local midnight.
    static constexpr int kAfterMidnightSeconds = 5;
    // A shown panel reloads once it is on screen, or after this long.
    static constexpr int kShowReloadLatestMs = 250;
    // ... unless its day was read less than this long ago.
    static constexpr int kShowFreshMs = 30 * 1000;
    // Where the compositor places the panel, its first show waits this long
    // at most for today's receipt, so it is placed at its size.
    static constexpr int kFirstShowLatestMs = 1500;
    // Quitting waits this long at most for running loads to stop.
    static constexpr int kQuitWaitMs = 5000;
    // On the first start the tray icon's place is looked for this often,
    // this many times.
    static constexpr int kTrayPlacePollMs = 100;
    static constexpr int kTrayPlaceTries = 30;
    // The hot key as the user reads it, in the tray's tooltip and messages.
    static constexpr const char* kHotKeyText = "Control-Alt-Super-C";
    // The first start's note that Tovik now opens at login: shown this long
    // after start, for this long.
    static constexpr int kFirstRunNoteDelayMs = 1500;
    static constexpr int kFirstRunNoteMs = 15000;

    AppDelegate(std::unique_ptr<platform::Platform> platform, std::unique_ptr<model::TovikModel> model,
                std::unique_ptr<LoginItem> loginItem, std::unique_ptr<model::settings::Store> settings);
    ~AppDelegate() override;

    // Builds everything and shows the panel, in the order the user sees it.
    void start();
    // Stores the panel's place, stops the loads and waits for them; run
    // when the application quits.
    void willTerminate();

    // The panel.
    void fitToContent();
    void placePanel();
    void hidePanel();
    void showPanel();
    void toggle();

    // The menu's actions.
    void openDashboard();
    void copyToday();
    void copyTodayMd();
    void jumpToday();
    void refreshNow();
    void editExclude();
    void toggleLogin();
    // "Keep History": the setting tovik.keepHistory, on or off.
    void toggleHistory();
    bool keepsHistory() const;
    void offerLoginItem();
    // A toggle came from outside (`tovik --toggle`): a key the user bound
    // in the desktop's settings runs it, so the menu stops asking for one.
    void toggleFromDesktop();

    // The timers' steps.
    void refreshIfToday();
    void scheduleMidnight();

    model::TovikModel& model() { return *model_; }
    ReceiptPanel* panel() const;
    QMenu* menu() const { return menu_.get(); }
    // Qt's tray icon, used where the tray embeds icons (XEmbed) or the
    // platform has only Qt's; none while the item is a StatusNotifierItem
    // or there is no tray.
    QSystemTrayIcon* trayIcon() const { return statusItem_; }
    platform::StatusNotifierItem* statusNotifierItem() const { return notifierItem_; }
    // Where the tray icon is now.
    enum class Tray { none, statusNotifier, embedded };
    Tray tray() const { return tray_; }
    // The tooltip the tray shows: "Tovik" and the hot key, or what stands
    // for it.
    QString trayToolTip() const;
    // Looks again at which tray runs and moves the icon there, or onto the
    // receipt when none does. Also run by a timer while no tray says when
    // it changes.
    void followTray();
    DashboardWindow* dashboard() const;
    QTimer* refreshTimer() const { return refreshTimer_; }
    WallClockAlarm* midnightAlarm() const { return midnightAlarm_; }
    LiveUpdates* liveUpdates() const { return live_; }
    model::settings::Store& settings() { return *settings_; }
    bool isPanelMeantVisible() const { return visible_; }
    bool hotKeyRegistered() const { return hotKeyRegistered_; }
    // The hot key as the desktop bound it, or empty when none is.
    QString boundHotKey() const;
    // Whether the status menu opens from the panel (there is no tray).
    bool panelOffersMenu() const { return panelOffersMenu_; }

    // The menu's first line while no hot key is bound.
    static constexpr const char* kNoHotKeyHint =
        "No hot key: bind \u201Ctovik --toggle\u201D in your keyboard settings";
    // ... and once the desktop's own shortcut has been seen to toggle it.
    static constexpr const char* kDesktopShortcutHint = "Hot key: your desktop's shortcut";
    // How often the tray is looked at while it cannot say it changed.
    static constexpr int kTrayLookMs = 2000;
    // The first start's note on the receipt when no notification can say it.
    static constexpr int kReceiptNoteMs = 6000;
    // What the first start said about switching on Open at Login; empty on
    // every later start and when the switch failed.
    const QString& firstRunNote() const { return firstRunNote_; }

    // The screens in the coordinates of the placement rules, and the mirror
    // axis between those and Qt's.
    ScreenLayout screenLayout() const;
    double primaryBottom() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A copy from the menu has been put on the clipboard.
    void copiedToday();

private:
    // The panel steps down below a window of Tovik's that has the keyboard
    // and floats above all others again when none has.
    void followFocus(QWindow* focused);
    // With a compositor the panel is clear around the paper, for its soft
    // shadow; without one it is cut to the paper.
    void followCompositor();
    void placeNearTray();
    void buildStatusMenu();
    void updateStatusIcon();
    void refreshLoginCheckMark();
    void showBoundHotKey();
    // Without a tray the status menu opens from the panel's background.
    void offerMenuOnPanel(bool offered);
    // Opens the status menu at a point the tray gave, beside it.
    void popupMenuAt(const QPoint& at);
    void showFirstRunNote();
    void copyTodayAs(bool markdown);
    void midnightPassed();
    // Follows the transcript folders: today reloads as Claude Code writes.
    void startLiveUpdates();
    // Moves to the new day when midnight has passed by the wall clock (the
    // machine slept, or the clock was set) and the alarm has not rung yet.
    bool catchUpMidnight();
    // Where the panel is, kept as it moves, for an end that leaves no time
    // to ask the window (the X server going away).
    void notePanelPlace();
    static void saveOnExit();
    QRectF panelFrame() const;
    void setPanelFrame(const QRectF& frame);
    // The window system gave the panel a size it was not asked for (a
    // Wayland compositor's configure that crossed the fit to the loaded
    // day): the panel is fitted again, a few times at most for one size
    // asked, so a window manager that insists on its own is not fought.
    void followImposedSize(const QSize& size);
    void storeOrigin();
    void settleEarlierPlace();

    std::unique_ptr<platform::Platform> platform_;
    std::unique_ptr<model::TovikModel> model_;
    std::unique_ptr<LoginItem> loginItem_;
    std::unique_ptr<model::settings::Store> settings_;
    QPointer<ReceiptPanel> panel_;
    QPointer<QWidget> host_;
    QSystemTrayIcon* statusItem_ = nullptr;
    platform::StatusNotifierItem* notifierItem_ = nullptr;
    Tray tray_ = Tray::none;
    bool trayFollowed_ = false;
    QTimer* trayLook_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    QAction* loginMenuItem_ = nullptr;
    QAction* historyMenuItem_ = nullptr;
    QPointer<DashboardWindow> dashboard_;
    bool hotKeyRegistered_ = false;
    WallClockAlarm* midnightAlarm_ = nullptr;
    bool panelOffersMenu_ = false;
    QAction* hotKeyHint_ = nullptr;
    QAction* hotKeyHintSeparator_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
    LiveUpdates* live_ = nullptr;
    bool visible_ = true;
    bool panelSteppedDown_ = false;
    // The window size last asked for, and how often the window system has
    // been answered since with that size again.
    QSize askedWindowSize_;
    int imposedRefits_ = 0;
    bool refitPending_ = false;
    static constexpr int kImposedRefits = 2;
    QString panelPlace_;
    // A bottom-left corner stored by an earlier version, used once the
    // first day has loaded (the receipt then has the height it had when
    // that corner was stored) and then replaced by the top-left corner.
    std::optional<QPointF> earlierOrigin_;
    QString firstRunNote_;
    // Where the tray shows its icon (placement coordinates), once known.
    std::optional<QRectF> trayIcon_;
};

}  // namespace tovik::app
