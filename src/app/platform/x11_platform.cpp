// The X11 desktop: a key grab on the root window for the hot key, EWMH hints
// for a panel on every desktop, and the system tray's colours.
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/platform/desktop_appearance.h"
#include "app/platform/platform.h"
#include "app/platform/session_hot_key.h"

namespace tovik::app::platform {

namespace {

// The C key's position on a PC keyboard (scan code 0x2e), as every X server
// numbers it, evdev and the old keyboard driver alike. Grabbing the code and
// not the letter keeps the key in its place on other layouts.
constexpr xcb_keycode_t kPhysicalC = 54;

constexpr uint32_t kKeysymNumLock = 0xff7f;
constexpr uint32_t kKeysymAltL = 0xffe9;
constexpr uint32_t kKeysymAltR = 0xffea;
constexpr uint32_t kKeysymSuperL = 0xffeb;
constexpr uint32_t kKeysymSuperR = 0xffec;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

std::vector<xcb_window_t> roots(xcb_connection_t* connection) {
    std::vector<xcb_window_t> result;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it))
        result.push_back(it.data->root);
    return result;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The modifier bits of the keys that carry Alt, Super and Num Lock in the
// current keyboard map, with the usual assignment where a key is missing.
struct ModifierBits {
    uint16_t alt = XCB_MOD_MASK_1;
    uint16_t super = XCB_MOD_MASK_4;
    uint16_t numLock = XCB_MOD_MASK_2;
};

ModifierBits modifierBits(xcb_connection_t* connection) {
    ModifierBits bits;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_keycode_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> keys(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, first, static_cast<uint8_t>(count)), nullptr));
    Reply<xcb_get_modifier_mapping_reply_t> mods(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!keys || !mods) return bits;

    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keys.get());
    const int perCode = keys->keysyms_per_keycode;
    const int symCount = xcb_get_keyboard_mapping_keysyms_length(keys.get());
    auto keycodeHas = [&](xcb_keycode_t code, uint32_t keysym) {
        if (code < first || perCode == 0) return false;
        const int base = (code - first) * perCode;
        for (int i = 0; i < perCode && base + i < symCount; ++i)
            if (syms[base + i] == keysym) return true;
        return false;
    };

    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
    const int perMod = mods->keycodes_per_modifier;
    std::array<uint16_t, 3> found{};  // alt, super, num lock
    // Mod1 to Mod5 are modifier indexes 3 to 7.
    for (int mod = 3; mod < 8; ++mod) {
        for (int i = 0; i < perMod; ++i) {
            const xcb_keycode_t code = codes[mod * perMod + i];
            if (code == 0) continue;
            const auto bit = static_cast<uint16_t>(1u << mod);
            if (!found[0] && (keycodeHas(code, kKeysymAltL) || keycodeHas(code, kKeysymAltR))) found[0] = bit;
            if (!found[1] && (keycodeHas(code, kKeysymSuperL) || keycodeHas(code, kKeysymSuperR))) found[1] = bit;
            if (!found[2] && keycodeHas(code, kKeysymNumLock)) found[2] = bit;
        }
    }
    if (found[0]) bits.alt = found[0];
    if (found[1]) bits.super = found[1];
    if (found[2]) bits.numLock = found[2];
    return bits;
}

// Sees the grabbed key in Qt's stream of X events and hands each press on to
// the main loop. A key held down repeats as presses without releases
// (Qt asks for detectable auto-repeat), so only the first press counts.
class HotKeyFilter : public QAbstractNativeEventFilter {
public:
    HotKeyFilter(xcb_keycode_t keycode, uint16_t modifiers, uint16_t ignored, std::function<void()> pressed)
        : keycode_(keycode), modifiers_(modifiers), ignored_(ignored), pressed_(std::move(pressed)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        const uint8_t type = event->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        if (key->detail != keycode_) return false;
        if (type == XCB_KEY_RELEASE) {
            if (!held_) return false;
            held_ = false;
            return true;
        }
        constexpr uint16_t keyboardMods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL |
                                          XCB_MOD_MASK_1 | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 |
                                          XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
        if ((key->state & keyboardMods & ~ignored_) != modifiers_) return false;
        if (held_) return true;
        held_ = true;
        // Never act inside Qt's event dispatch: the toggle runs afterwards.
        QTimer::singleShot(0, qApp, pressed_);
        return true;
    }

private:
    xcb_keycode_t keycode_;
    uint16_t modifiers_;
    uint16_t ignored_;
    std::function<void()> pressed_;
    bool held_ = false;
};

// Sees the compositor's selection change owner in Qt's stream of X events
// (a compositor starting or stopping) and tells the main loop. Qt sees the
// events too: it watches selections of its own.
class CompositorFilter : public QAbstractNativeEventFilter {
public:
    CompositorFilter(uint8_t notifyType, xcb_atom_t selection, std::function<void()> changed)
        : notifyType_(notifyType), selection_(selection), changed_(std::move(changed)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != notifyType_) return false;
        auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
        if (notify->selection != selection_) return false;
        QTimer::singleShot(0, qApp, changed_);
        return false;
    }

private:
    uint8_t notifyType_;
    xcb_atom_t selection_;
    std::function<void()> changed_;
};

void sendClientMessage(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                       xcb_atom_t type, std::array<uint32_t, 5> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::memcpy(event.data.data32, data.data(), sizeof(event.data.data32));
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

xcb_window_t selectionOwner(xcb_connection_t* connection, const char* name) {
    const xcb_atom_t selection = atom(connection, name);
    if (selection == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
}

// Termination signals reach the main loop through a socket pair: a signal
// handler may do no more than write a byte.
int signalSocket[2] = {-1, -1};

void signalled(int) {
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = ::write(signalSocket[1], &byte, 1);
    errno = saved;
}

void quitOnSignals(std::function<void()> quit) {
    if (signalSocket[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSocket) != 0) return;
    auto* notifier = new QSocketNotifier(signalSocket[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [quit = std::move(quit)] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalSocket[0], &byte, 1);
        quit();
    });
    struct sigaction action {};
    action.sa_handler = signalled;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Reading a day frees most of what it allocated, on several threads; the
// C library keeps such memory in per-thread arenas unless asked.
void trimHeap() {
    malloc_trim(0);
}

// The hot key of a Wayland session, through the desktop's D-Bus services.
class DesktopKey {
public:
    bool start(bool x11Connection, std::function<void()> pressed) {
        key_ = std::make_unique<DesktopHotKey>(sessionFromEnvironment(x11Connection), std::move(pressed));
        QObject::connect(key_.get(), &DesktopHotKey::changed, key_.get(), [this] {
            if (changed_) changed_();
        });
        key_->start();
        return true;
    }
    std::optional<QString> bound() const { return key_ ? std::optional<QString>(key_->trigger()) : std::nullopt; }
    void onChanged(std::function<void()> changed) { changed_ = std::move(changed); }

private:
    std::unique_ptr<DesktopHotKey> key_;
    std::function<void()> changed_;
};

class X11Platform : public Platform {
public:
    explicit X11Platform(xcb_connection_t* connection) {
        // One round trip for every name the panel needs, at start.
        const char* const names[kAtomCount] = {"_NET_WM_STATE", "_NET_WM_DESKTOP", "_NET_WM_STATE_STICKY",
                                               "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                               "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_DEMANDS_ATTENTION"};
        std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
        for (size_t i = 0; i < kAtomCount; ++i)
            cookies[i] = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
        for (size_t i = 0; i < kAtomCount; ++i) {
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
            atoms_[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
    }

    ~X11Platform() override {
        if (filter_ && QAbstractEventDispatcher::instance())
            QAbstractEventDispatcher::instance()->removeNativeEventFilter(filter_.get());
        if (compositorFilter_ && QAbstractEventDispatcher::instance())
            QAbstractEventDispatcher::instance()->removeNativeEventFilter(compositorFilter_.get());
    }

    void onCompositorChanged(std::function<void()> changed) override {
        xcb_connection_t* connection = qtConnection();
        if (connection == nullptr || compositorFilter_) return;
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
        if (xfixes == nullptr || !xfixes->present) return;
        Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        if (!version || version->major_version < 1) return;
        const xcb_atom_t selection = atom(connection, kCompositorSelection);
        const std::vector<xcb_window_t> screens = roots(connection);
        if (selection == XCB_ATOM_NONE || screens.empty()) return;
        compositorFilter_ = std::make_unique<CompositorFilter>(
            static_cast<uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY), selection, std::move(changed));
        QAbstractEventDispatcher::instance()->installNativeEventFilter(compositorFilter_.get());
        // A new owner, and an owner that went away or closed its window.
        xcb_xfixes_select_selection_input(connection, screens.front(), selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(connection);
    }

    bool registerHotKey(std::function<void()> pressed) override {
        xcb_connection_t* connection = qtConnection();
        if (connection == nullptr || filter_ || desktopKey_) return false;
        // Under Wayland the X server is XWayland, whose grabs see only its
        // own windows: the desktop binds the key instead.
        if (isWaylandSession(sessionFromEnvironment(true))) {
            desktopKey_ = std::make_unique<DesktopKey>();
            if (changed_) desktopKey_->onChanged(changed_);
            return desktopKey_->start(true, std::move(pressed));
        }
        const ModifierBits bits = modifierBits(connection);
        const auto modifiers = static_cast<uint16_t>(XCB_MOD_MASK_CONTROL | bits.alt | bits.super);
        const auto ignored = static_cast<uint16_t>(XCB_MOD_MASK_LOCK | bits.numLock);
        // Caps Lock and Num Lock count as modifiers to X: grab every mix.
        const std::array<uint16_t, 4> extras{0, XCB_MOD_MASK_LOCK, bits.numLock,
                                             static_cast<uint16_t>(XCB_MOD_MASK_LOCK | bits.numLock)};
        std::vector<xcb_void_cookie_t> cookies;
        for (xcb_window_t root : roots(connection))
            for (uint16_t extra : extras)
                cookies.push_back(xcb_grab_key_checked(connection, 1, root, modifiers | extra, kPhysicalC,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool granted = true;
        for (xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
                granted = false;
                std::free(error);
            }
        }
        if (!granted) {
            // Someone else has the key: leave nothing half-grabbed.
            for (xcb_window_t root : roots(connection))
                for (uint16_t extra : extras)
                    xcb_ungrab_key(connection, kPhysicalC, root, modifiers | extra);
            xcb_flush(connection);
            return false;
        }
        filter_ = std::make_unique<HotKeyFilter>(kPhysicalC, modifiers, ignored, std::move(pressed));
        QAbstractEventDispatcher::instance()->installNativeEventFilter(filter_.get());
        return true;
    }

    void keepOnAllDesktops(QWidget* window) override {
        xcb_connection_t* connection = qtConnection();
        if (connection == nullptr || window == nullptr) return;
        const auto id = static_cast<xcb_window_t>(window->winId());
        const xcb_atom_t state = atoms_[0];
        const xcb_atom_t desktop = atoms_[1];
        const std::array<xcb_atom_t, 4> wanted{atoms_[2], atoms_[3], atoms_[4], atoms_[5]};
        if (state == XCB_ATOM_NONE || desktop == XCB_ATOM_NONE) return;
        constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
        if (!window->isVisible()) {
            // Before mapping the window manager reads the properties; Qt keeps
            // states it does not know when it adds its own.
            xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32,
                                static_cast<uint32_t>(wanted.size()), wanted.data());
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1,
                                &kAllDesktops);
        } else {
            // A mapped window asks the window manager.
            for (xcb_window_t root : roots(connection)) {
                constexpr uint32_t kRemove = 0;
                constexpr uint32_t kAdd = 1;
                constexpr uint32_t kFromApplication = 1;
                sendClientMessage(connection, root, id, state, {kAdd, wanted[0], wanted[1], kFromApplication, 0});
                sendClientMessage(connection, root, id, state, {kAdd, wanted[2], wanted[3], kFromApplication, 0});
                sendClientMessage(connection, root, id, desktop, {kAllDesktops, kFromApplication, 0, 0, 0});
                // A window shown without taking the focus is one that asks
                // for attention to KWin (it was refused the activation it
                // did not ask for); the panel never asks.
                if (atoms_[6] != XCB_ATOM_NONE)
                    sendClientMessage(connection, root, id, state, {kRemove, atoms_[6], 0, kFromApplication, 0});
            }
        }
        xcb_flush(connection);
    }

    bool setAbove(QWidget* window, bool above) override {
        xcb_connection_t* connection = qtConnection();
        if (connection == nullptr || window == nullptr || window->internalWinId() == 0) return false;
        const xcb_atom_t state = atoms_[0];
        const xcb_atom_t aboveState = atoms_[3];
        if (state == XCB_ATOM_NONE || aboveState == XCB_ATOM_NONE) return false;
        // Qt's own way, a change of the window's flags, replaces the native
        // window at its next show, and the new one lacks the desktop hints.
        const auto id = static_cast<xcb_window_t>(window->internalWinId());
        constexpr uint32_t kRemove = 0;
        constexpr uint32_t kAdd = 1;
        constexpr uint32_t kFromApplication = 1;
        for (xcb_window_t root : roots(connection))
            sendClientMessage(connection, root, id, state, {above ? kAdd : kRemove, aboveState, 0, kFromApplication, 0});
        xcb_flush(connection);
        return true;
    }

    std::optional<QColor> trayTextColour() override {
        xcb_connection_t* connection = qtConnection();
        if (connection == nullptr) return std::nullopt;
        const xcb_window_t tray = selectionOwner(connection, "_NET_SYSTEM_TRAY_S0");
        if (tray == XCB_WINDOW_NONE) return std::nullopt;
        const xcb_atom_t colours = atom(connection, "_NET_SYSTEM_TRAY_COLORS");
        if (colours == XCB_ATOM_NONE) return std::nullopt;
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, tray, colours, XCB_ATOM_CARDINAL, 0, 12), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12) return std::nullopt;
        const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        // The first three are the foreground's red, green and blue, 16 bits each.
        return QColor::fromRgba64(static_cast<quint16>(values[0]), static_cast<quint16>(values[1]),
                                  static_cast<quint16>(values[2]));
    }

    bool hasCompositor() override {
        xcb_connection_t* connection = qtConnection();
        return connection != nullptr && selectionOwner(connection, kCompositorSelection) != XCB_WINDOW_NONE;
    }

    bool setDeviceShape(QWidget* window, const QRegion& devicePixels) override {
        return shape(window, devicePixels, XCB_SHAPE_SK_BOUNDING);
    }

    bool setInputShape(QWidget* window, const QRegion& devicePixels) override {
        return shape(window, devicePixels, XCB_SHAPE_SK_INPUT);
    }

    bool shape(QWidget* window, const QRegion& devicePixels, xcb_shape_kind_t kind) {
        xcb_connection_t* connection = qtConnection();
        if (connection == nullptr || window == nullptr || window->internalWinId() == 0) return false;
        const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
        if (shape == nullptr || !shape->present) return false;
        const auto id = static_cast<xcb_window_t>(window->internalWinId());
        if (devicePixels.isEmpty()) {
            xcb_shape_mask(connection, XCB_SHAPE_SO_SET, kind, id, 0, 0, XCB_PIXMAP_NONE);
        } else {
            std::vector<xcb_rectangle_t> rectangles;
            rectangles.reserve(static_cast<size_t>(devicePixels.rectCount()));
            for (const QRect& r : devicePixels)
                rectangles.push_back({static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()),
                                      static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height())});
            // QRegion keeps its rectangles in bands, sorted by y and then x.
            xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_YX_BANDED,
                                 id, 0, 0, static_cast<uint32_t>(rectangles.size()), rectangles.data());
        }
        xcb_flush(connection);
        return true;
    }

    std::optional<QString> boundHotKey() const override {
        return desktopKey_ ? desktopKey_->bound() : std::nullopt;
    }
    void onHotKeyChanged(std::function<void()> changed) override {
        changed_ = changed;
        if (desktopKey_) desktopKey_->onChanged(std::move(changed));
    }

    bool desktopPrefersDark() override { return appearance().prefersDark(); }
    void onAppearanceChanged(std::function<void()> changed) override { appearance().onChanged(std::move(changed)); }

    std::optional<bool> embeddingTrayPresent() override {
        xcb_connection_t* connection = qtConnection();
        return connection != nullptr && selectionOwner(connection, "_NET_SYSTEM_TRAY_S0") != XCB_WINDOW_NONE;
    }

    void releaseFreedMemory() override { trimHeap(); }
    void onTerminationRequest(std::function<void()> quit) override { quitOnSignals(std::move(quit)); }

private:
    static constexpr size_t kAtomCount = 7;
    std::array<xcb_atom_t, kAtomCount> atoms_{};
    // The first screen's compositor; a compositor owns the selection of
    // each screen it composites.
    static constexpr const char* kCompositorSelection = "_NET_WM_CM_S0";
    std::unique_ptr<HotKeyFilter> filter_;
    std::unique_ptr<CompositorFilter> compositorFilter_;
    std::unique_ptr<DesktopKey> desktopKey_;
    std::function<void()> changed_;
    // Asked on first use, so that a platform made for a test asks nothing.
    DesktopAppearance& appearance() {
        if (!appearance_) appearance_ = std::make_unique<DesktopAppearance>();
        return *appearance_;
    }
    std::unique_ptr<DesktopAppearance> appearance_;
};

// A platform that is not X11: a Wayland session without XWayland (the
// desktop binds the key), or offscreen (nothing to register).
class InertPlatform : public Platform {
public:
    bool registerHotKey(std::function<void()> pressed) override {
        if (desktopKey_ || !isWaylandSession(sessionFromEnvironment(false))) return false;
        desktopKey_ = std::make_unique<DesktopKey>();
        if (changed_) desktopKey_->onChanged(changed_);
        return desktopKey_->start(false, std::move(pressed));
    }
    std::optional<QString> boundHotKey() const override {
        return desktopKey_ ? desktopKey_->bound() : std::nullopt;
    }
    void onHotKeyChanged(std::function<void()> changed) override {
        changed_ = changed;
        if (desktopKey_) desktopKey_->onChanged(std::move(changed));
    }
    bool desktopPrefersDark() override { return appearance().prefersDark(); }
    void onAppearanceChanged(std::function<void()> changed) override { appearance().onChanged(std::move(changed)); }
    void keepOnAllDesktops(QWidget*) override {}
    bool knowsWindowPlaces() override { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }
    std::optional<QColor> trayTextColour() override { return std::nullopt; }
    std::optional<bool> embeddingTrayPresent() override { return false; }
    bool hasCompositor() override { return false; }
    void releaseFreedMemory() override { trimHeap(); }
    void onTerminationRequest(std::function<void()> quit) override { quitOnSignals(std::move(quit)); }

private:
    std::unique_ptr<DesktopKey> desktopKey_;
    std::function<void()> changed_;
    // Asked on first use, so that a platform made for a test asks nothing.
    DesktopAppearance& appearance() {
        if (!appearance_) appearance_ = std::make_unique<DesktopAppearance>();
        return *appearance_;
    }
    std::unique_ptr<DesktopAppearance> appearance_;
};

bool canConnect(const char* display) {
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (connection != nullptr) xcb_disconnect(connection);
    return ok;
}

}  // namespace

DisplayCheck checkDisplay() {
    DisplayCheck check;
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    if (!chosen.isEmpty() && !chosen.startsWith("xcb")) {
        // Whoever chose another plugin (offscreen, a VNC server) knows it.
        check.available = true;
        return check;
    }
    if (display.isEmpty() || !canConnect(display.constData())) {
        // A Wayland session without XWayland: Qt's own Wayland platform
        // shows the panel where the compositor puts it, and the desktop
        // binds the hot key. Only an empty choice is ours to make.
        if (chosen.isEmpty() && !qgetenv("WAYLAND_DISPLAY").isEmpty()) {
            check.available = true;
            check.qtPlatform = "wayland";
            // XWayland would place the receipt and keep it above; say why
            // it is not used.
            if (!display.isEmpty())
                check.note = QStringLiteral("tovik: the X display %1 cannot be reached (a stale XAUTHORITY?); "
                                            "showing on Wayland, where the desktop decides where the receipt goes")
                                 .arg(QString::fromLocal8Bit(display));
        }
        return check;
    }
    check.available = true;
    // Under Wayland the X server of the session places windows and grabs
    // keys for us; Wayland itself lets a program do neither.
    if (chosen.isEmpty()) check.qtPlatform = "xcb";
    return check;
}

std::unique_ptr<Platform> create() {
    if (xcb_connection_t* connection = qtConnection()) return std::make_unique<X11Platform>(connection);
    return std::make_unique<InertPlatform>();
}

}  // namespace tovik::app::platform
