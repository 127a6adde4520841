// A helper of the GNOME end-to-end test, for what the shell tools cannot do
// over D-Bus in one call:
//
//   gnome_probe screenshot FILE     the whole screen, through GNOME Shell's
//                                   screenshot interface; it serves only the
//                                   screenshot tool, whose well-known name the
//                                   probe takes on the test's private bus
//   gnome_probe keys KEYSYM...      presses the keys in order and lets go of
//                                   them in reverse, through mutter's remote
//                                   desktop (keysyms in hex: 0xffe3 0x63)
//   gnome_probe click X Y [BUTTON]  moves the pointer to X, Y of the screen and
//                                   clicks there (1 left, 3 right), the same way
//   gnome_probe serve               one remote-desktop session for many
//                                   commands: reads "keys ...", "click ..."
//                                   and "move X Y" (the pointer only) lines and answers each with "done N" or
//                                   "failed N" (N counts the lines)
//
// While a remote-desktop session runs, the shell shows its screen-sharing
// indicator in the top bar, left of the system menu; it stays at least five
// seconds. A test that clicks in the top bar keeps one session (serve), so
// that nothing there moves between finding a place and clicking it.
//
// Input through the remote desktop reaches the shell itself (its top bar and
// menus) as a user's would; an X server's test extension reaches only X
// clients.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr auto kRemoteService = "org.gnome.Mutter.RemoteDesktop";
constexpr auto kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 20000);
}

bool failed(const QDBusMessage& reply, const char* what) {
    if (reply.type() == QDBusMessage::ReplyMessage) return false;
    std::fprintf(stderr, "gnome_probe: %s: %s\n", what, qPrintable(reply.errorMessage()));
    return true;
}

int screenshot(const char* file) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerService(QStringLiteral("org.gnome.Screenshot"))) {
        std::fprintf(stderr, "gnome_probe: cannot own org.gnome.Screenshot\n");
        return 1;
    }
    const QDBusMessage reply =
        call(QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
             QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"),
             {false, false, QString::fromLocal8Bit(file)});
    if (failed(reply, "no screenshot")) return 1;
    if (reply.arguments().isEmpty() || !reply.arguments().at(0).toBool()) {
        std::fprintf(stderr, "gnome_probe: the shell took no screenshot\n");
        return 1;
    }
    std::printf("screenshot %s\n", qPrintable(reply.arguments().value(1).toString()));
    return 0;
}

// A remote-desktop session for the life of the probe: mutter ends it when
// its caller leaves the bus.
class Remote {
public:
    bool start() {
        const QDBusMessage reply = call(QString::fromLatin1(kRemoteService), QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                        QString::fromLatin1(kRemoteService), QStringLiteral("CreateSession"));
        if (failed(reply, "no remote-desktop session")) return false;
        path_ = reply.arguments().value(0).value<QDBusObjectPath>().path();
        return !failed(send(QStringLiteral("Start")), "the remote-desktop session did not start");
    }
    ~Remote() {
        if (!path_.isEmpty()) send(QStringLiteral("Stop"));
    }
    QDBusMessage send(const QString& method, const QVariantList& arguments = {}) {
        return call(QString::fromLatin1(kRemoteService), path_, QString::fromLatin1(kSessionInterface), method, arguments);
    }
    // A human's pace: the shell sees each change as its own event.
    static void pause() { QThread::msleep(30); }

private:
    QString path_;
};

int keys(Remote& remote, int count, char** names) {
    std::vector<uint> keysyms;
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(names[i], &end, 0);
        if (end == names[i] || *end != '\0') {
            std::fprintf(stderr, "gnome_probe: not a keysym: %s\n", names[i]);
            return 2;
        }
        keysyms.push_back(static_cast<uint>(value));
    }
    for (uint keysym : keysyms) {
        if (failed(remote.send(QStringLiteral("NotifyKeyboardKeysym"), {keysym, true}), "key press")) return 1;
        Remote::pause();
    }
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) {
        if (failed(remote.send(QStringLiteral("NotifyKeyboardKeysym"), {*it, false}), "key release")) return 1;
        Remote::pause();
    }
    return 0;
}

int move(Remote& remote, double x, double y) {
    // Absolute motion needs a screen-cast stream; relative motion does not:
    // first into the top-left corner, where the pointer stops, then out.
    if (failed(remote.send(QStringLiteral("NotifyPointerMotionRelative"), {-100000.0, -100000.0}), "pointer motion"))
        return 1;
    Remote::pause();
    if (failed(remote.send(QStringLiteral("NotifyPointerMotionRelative"), {x, y}), "pointer motion")) return 1;
    QThread::msleep(150);
    return 0;
}

int click(Remote& remote, double x, double y, int button) {
    // Linux's codes of the left, middle and right buttons.
    const int code = button == 3 ? 0x111 : button == 2 ? 0x112 : 0x110;
    if (move(remote, x, y) != 0) return 1;
    if (failed(remote.send(QStringLiteral("NotifyPointerButton"), {code, true}), "button press")) return 1;
    Remote::pause();
    if (failed(remote.send(QStringLiteral("NotifyPointerButton"), {code, false}), "button release")) return 1;
    Remote::pause();
    return 0;
}

// One command of serve's, split at spaces, as the command line gives it.
int command(Remote& remote, const std::string& line) {
    std::istringstream words(line);
    std::vector<std::string> parts;
    for (std::string word; words >> word;) parts.push_back(word);
    std::vector<char*> argv;
    for (std::string& part : parts) argv.push_back(part.data());
    if (parts.size() >= 2 && parts[0] == "keys") return keys(remote, static_cast<int>(argv.size()) - 1, argv.data() + 1);
    if (parts.size() == 3 && parts[0] == "move") return move(remote, std::atof(argv[1]), std::atof(argv[2]));
    if (parts.size() >= 3 && parts[0] == "click")
        return click(remote, std::atof(argv[1]), std::atof(argv[2]), parts.size() >= 4 ? std::atoi(argv[3]) : 1);
    std::fprintf(stderr, "gnome_probe: not a command: %s\n", line.c_str());
    return 2;
}

int serve() {
    Remote remote;
    if (!remote.start()) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    int count = 0;
    for (std::string line; std::getline(std::cin, line);) {
        if (line.empty()) continue;
        ++count;
        std::printf("%s %d\n", command(remote, line) == 0 ? "done" : "failed", count);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "screenshot") == 0) return screenshot(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return serve();
    const bool keyPresses = argc >= 3 && std::strcmp(argv[1], "keys") == 0;
    const bool aClick = argc >= 4 && std::strcmp(argv[1], "click") == 0;
    if (keyPresses || aClick) {
        Remote remote;
        if (!remote.start()) return 1;
        if (keyPresses) return keys(remote, argc - 2, argv + 2);
        return click(remote, std::atof(argv[2]), std::atof(argv[3]), argc >= 5 ? std::atoi(argv[4]) : 1);
    }
    std::fprintf(stderr, "usage: gnome_probe screenshot FILE | keys KEYSYM... | click X Y [BUTTON] | serve\n");
    return 2;
}
