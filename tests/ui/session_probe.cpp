// A helper of the Wayland end-to-end test, for the two things the shell
// tools cannot do over D-Bus:
//
//   session_probe sni-host          stands in for the panel that shows
//                                   StatusNotifierItems: owns a host name and
//                                   registers it with the watcher, then waits
//   session_probe screenshot FILE   saves the compositor's whole workspace
//                                   through KWin's ScreenShot2 interface, whose
//                                   answer comes through a pipe
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QImage>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs until it is killed, because nothing here ends the event loop. The bus ties the name to this
// connection, so the host is gone as soon as the process exits.
int sniHost(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The process id keeps two probes on one bus from asking for the same name.
    const QString name = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid());
    // The name is owned before it is announced, so it already exists on the bus when the watcher
    // hears of it.
    if (!bus.registerService(name)) {
        std::fprintf(stderr, "session_probe: cannot own %s\n", qPrintable(name));
        return 1;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisterStatusNotifierHost"));
    call << name;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    // A call that times out after the 10 seconds also yields an error message, so silence and
    // refusal both end here.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "session_probe: the watcher refused the host: %s\n", qPrintable(reply.errorMessage()));
        return 1;
    }
    std::printf("host %s\n", qPrintable(name));
    // When stdout is a pipe or a file it is buffered in full, and exec() does not return to flush
    // it. Without this a script waiting for the line would wait on.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int screenshot(int argc, char** argv, const char* file) {
    QCoreApplication app(argc, argv);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return 1;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
                                                       QStringLiteral("/org/kde/KWin/ScreenShot2"),
                                                       QStringLiteral("org.kde.KWin.ScreenShot2"),
                                                       QStringLiteral("CaptureWorkspace"));
    call << QVariantMap{{QStringLiteral("include-cursor"), false}} << QVariant::fromValue(QDBusUnixFileDescriptor(pipe[1]));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 20000);
    ::close(pipe[1]);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        std::fprintf(stderr, "session_probe: no screenshot: %s\n", qPrintable(reply.errorMessage()));
        return 1;
    }
    const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().at(0));
    // The image's size is known from the reply: read that much. The pipe's
    // end need not come soon, since KWin's write end may live on in a
    // process it started meanwhile.
    const qsizetype expected = static_cast<qsizetype>(results.value(QStringLiteral("stride")).toInt()) *
                               results.value(QStringLiteral("height")).toInt();
    QByteArray data;
    char buffer[65536];
    while (expected <= 0 || data.size() < expected) {
        pollfd entry{pipe[0], POLLIN, 0};
        if (::poll(&entry, 1, 20000) <= 0) break;
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        if (got <= 0) break;
        data.append(buffer, got);
    }
    ::close(pipe[0]);
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    const auto format = static_cast<QImage::Format>(results.value(QStringLiteral("format")).toInt());
    if (width <= 0 || height <= 0 || stride <= 0 || data.size() < static_cast<qsizetype>(stride) * height) {
        std::fprintf(stderr, "session_probe: the screenshot is incomplete (%dx%d, %lld bytes)\n", width, height,
                     static_cast<long long>(data.size()));
        return 1;
    }
    const QImage image(reinterpret_cast<const uchar*>(data.constData()), width, height, stride, format);
    if (!image.copy().save(QString::fromLocal8Bit(file), "PNG")) return 1;
    std::printf("screenshot %s\n", file);
    return 0;
}

}  // namespace

// Exit code 2 means wrong usage, 1 that the chosen command failed.
int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "sni-host") == 0) return sniHost(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "screenshot") == 0) return screenshot(argc, argv, argv[2]);
    std::fprintf(stderr, "usage: session_probe sni-host | screenshot FILE\n");
    return 2;
}
