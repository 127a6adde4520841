// The floor of the tray application's benchmark: the least a Qt program
// must do for the same visible result. One tray icon, one frameless
// 404-point window above the others, and Control-Alt-Super-C grabbed on
// the root window to show and hide it. Built by scripts/bench-tray.sh.
// With --text the window also shows one line in the desktop's monospaced
// font: what any program that shows text pays for the font database.
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>
#include <cstring>
#include <QGuiApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

namespace {

// A keycode names a key position, not a letter, so the character on it depends on the keyboard
// layout. The grab and the event filter must use the same value.
constexpr xcb_keycode_t kC = 54;
constexpr uint16_t kModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

class Toggle : public QAbstractNativeEventFilter {
public:
    explicit Toggle(QWidget& window) : window_(window) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // What `message` points to depends on `type`, so the cast below is valid only after this
        // check.
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client; masking it lets 0x82 compare as 2, a
        // key press.
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        if (key->detail != kC) return false;
        // Toggling waits until control is back in the event loop, outside the filter. With the
        // window as context, the call is dropped if the window is destroyed first.
        QTimer::singleShot(0, &window_, [this] { window_.setVisible(!window_.isVisible()); });
        return true;
    }

private:
    QWidget& window_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                Qt::WindowDoesNotAcceptFocus);
    window.setWindowTitle(QStringLiteral("Floor panel"));
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setGeometry(1012, 37, 404, 600);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        auto* layout = new QVBoxLayout(&window);
        auto* line = new QLabel(QStringLiteral("Sun, Jan 3 2027"));
        line->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        layout->addWidget(line);
    }
    window.show();

    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::black);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setToolTip(QStringLiteral("Floor"));
    icon.show();

    Toggle toggle(window);
    if (auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t* connection = x11->connection();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        for (int extra : {0, int{XCB_MOD_MASK_LOCK}, int{XCB_MOD_MASK_2}, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2})
            xcb_grab_key(connection, 1, root, static_cast<uint16_t>(kModifiers | extra), kC, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_flush(connection);
        QAbstractEventDispatcher::instance()->installNativeEventFilter(&toggle);
    }
    return QApplication::exec();
}
