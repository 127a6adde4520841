#pragma once

#include <QColor>
#include <QRegion>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

// What the tray application needs from the desktop and Qt does not offer.
// One implementation per platform, chosen by the build; every call may fail,
// and failures are silent: the application works on without the feature.
namespace tovik::app::platform {

// Whether the program can show windows at all, decided before Qt starts
// (Qt ends the process when it cannot reach the display it was told to use).
struct DisplayCheck {
    bool available = false;
    // A Qt platform plugin to ask for, or empty to leave Qt's choice alone.
    QByteArray qtPlatform;
    // One line for the user on standard error when the choice is not the
    // one they would expect (the X display named cannot be reached).
    QString note;
};
DisplayCheck checkDisplay();

class Platform {
public:
    virtual ~Platform() = default;

    // Watches for Control-Alt-Super and the key in the position of C on a
    // US keyboard, whatever the layout prints on it, system-wide. `pressed`
    // runs on the main thread, after the key event has been handled. Returns
    // whether the key could be registered; another program owning it is a
    // failure.
    virtual bool registerHotKey(std::function<void()> pressed) = 0;

    // The key the desktop actually bound, as it names it; empty while none
    // is (yet). Nothing when the platform does not tell, which means the
    // standard key when registerHotKey succeeded. A desktop may bind the key
    // late or the user may change it: `changed` then runs on the main
    // thread.
    virtual std::optional<QString> boundHotKey() const { return std::nullopt; }
    virtual void onHotKeyChanged(std::function<void()> changed) { (void)changed; }

    // Asks the window manager to keep this top-level window on every
    // desktop, above ordinary windows and out of task bars and window
    // switchers. Called before the window is first shown and after each show.
    virtual void keepOnAllDesktops(QWidget* window) = 0;

    // Lets a shown top-level window step down among ordinary windows
    // (`above` false) or float above them again, keeping its native window
    // and its other hints. Returns false where the platform cannot, and the
    // caller changes the window's flags instead.
    virtual bool setAbove(QWidget* window, bool above) {
        (void)window;
        (void)above;
        return false;
    }

    // Whether a window's place on screen is known to the program. Native
    // Wayland keeps it from clients: a window asks to be moved in vain, and
    // its place reads as the top-left corner.
    virtual bool knowsWindowPlaces() { return true; }

    // Whether the desktop asks programs for a dark style (GNOME's and
    // Plasma's setting, which the desktop portal passes on), where Qt's
    // palette may not follow it. `changed` runs on the main thread when the
    // user switches.
    virtual bool desktopPrefersDark() { return false; }
    virtual void onAppearanceChanged(std::function<void()> changed) { (void)changed; }

    // The text colour of the notification area, when the desktop says.
    virtual std::optional<QColor> trayTextColour() = 0;

    // Whether a tray that embeds icons as windows (XEmbed's system tray)
    // runs now; nothing when the platform leaves that to Qt.
    virtual std::optional<bool> embeddingTrayPresent() { return std::nullopt; }

    // Whether transparent window areas really show what lies behind them.
    virtual bool hasCompositor() = 0;

    // Cuts a shown or created top-level window to `devicePixels`, a region
    // in the window's own device pixels (QWidget::setMask takes
    // device-independent ones, which steps by whole units when scaled); an
    // empty region uncuts it. Returns false where the platform cannot, and
    // the caller falls back to QWidget::setMask.
    virtual bool setDeviceShape(QWidget* window, const QRegion& devicePixels) {
        (void)window;
        (void)devicePixels;
        return false;
    }

    // Limits where a shown or created top-level window takes the pointer to
    // `devicePixels`, a region in its own device pixels; presses elsewhere
    // go to what lies below. An empty region gives it the whole window
    // again. Returns false where the platform cannot, and the caller falls
    // back to QWindow::setMask, which means the same where the window
    // system keeps what is drawn and what takes input apart (Wayland).
    virtual bool setInputShape(QWidget* window, const QRegion& devicePixels) {
        (void)window;
        (void)devicePixels;
        return false;
    }

    // Runs `changed` on the main thread each time a compositor starts or
    // stops (hasCompositor() then says the new state).
    virtual void onCompositorChanged(std::function<void()> changed) { (void)changed; }

    // Hands memory that was freed back to the system, after a day's
    // transcripts were read and let go.
    virtual void releaseFreedMemory() = 0;

    // Runs `quit` on the main thread when the system asks the program to
    // end (logging out, kill, Control-C in a terminal), so it can save what
    // it keeps before it goes.
    virtual void onTerminationRequest(std::function<void()> quit) = 0;
};

// The implementation for this build, bound to the running application.
std::unique_ptr<Platform> create();

}  // namespace tovik::app::platform
