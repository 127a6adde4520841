#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <memory>
#include <optional>

#include "app/panel_geometry.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tovik::model {
class TovikModel;
namespace settings {
class Store;
}
}

namespace tovik::app {

namespace platform {
class Platform;
}
class DashboardWindow;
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
    // Quitting waits this long at most for running loads to stop.
    static constexpr int kQuitWaitMs = 5000;
    // The hot key as the user reads it, in the tray's tooltip and messages.
    static constexpr const char* kHotKeyText = "Control-Alt-Super-C";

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
    void offerLoginItem();

    // The timers' steps.
    void refreshIfToday();
    void scheduleMidnight();

    model::TovikModel& model() { return *model_; }
    ReceiptPanel* panel() const;
    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return statusItem_; }
    DashboardWindow* dashboard() const;
    QTimer* refreshTimer() const { return refreshTimer_; }
    WallClockAlarm* midnightAlarm() const { return midnightAlarm_; }
    model::settings::Store& settings() { return *settings_; }
    bool isPanelMeantVisible() const { return visible_; }
    bool hotKeyRegistered() const { return hotKeyRegistered_; }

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
    void buildStatusMenu();
    void updateStatusIcon();
    void refreshLoginCheckMark();
    void copyTodayAs(bool markdown);
    void midnightPassed();
    // Moves to the new day when midnight has passed by the wall clock (the
    // machine slept, or the clock was set) and the alarm has not rung yet.
    bool catchUpMidnight();
    // Where the panel is, kept as it moves, for an end that leaves no time
    // to ask the window (the X server going away).
    void notePanelPlace();
    static void saveOnExit();
    QRectF panelFrame() const;
    void setPanelFrame(const QRectF& frame);
    void storeOrigin();

    std::unique_ptr<platform::Platform> platform_;
    std::unique_ptr<model::TovikModel> model_;
    std::unique_ptr<LoginItem> loginItem_;
    std::unique_ptr<model::settings::Store> settings_;
    QPointer<ReceiptPanel> panel_;
    QPointer<QWidget> host_;
    QSystemTrayIcon* statusItem_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    QAction* loginMenuItem_ = nullptr;
    QPointer<DashboardWindow> dashboard_;
    bool hotKeyRegistered_ = false;
    WallClockAlarm* midnightAlarm_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
    bool visible_ = true;
    QString panelPlace_;
};

}  // namespace tovik::app
