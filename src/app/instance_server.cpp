/*
 * Accepts connections on a listening socket inside the Qt event loop and turns each one's request
 * into a call of the act function. A read notifier on that socket leads to acceptWaiting, which
 * hands accepted descriptors to serve; there a second notifier and a one-shot timer race, and
 * whichever fires first ends the connection. The count in pending_ ties the two together: it rises
 * in serve and falls when a connection is finished.
 */
#include "app/instance_server.h"

#include <unistd.h>

#include <cerrno>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

namespace tovik::app {

InstanceServer::InstanceServer(int lockFd, int listenFd, std::function<void(instance::Verb)> act, QObject* parent,
                               uid_t user)
    : QObject(parent), lockFd_(lockFd), listenFd_(listenFd), user_(user), act_(std::move(act)) {
    if (listenFd_ < 0) return;
    listening_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
    connect(listening_, &QSocketNotifier::activated, this, &InstanceServer::acceptWaiting);
}

InstanceServer::~InstanceServer() {
    // Goes before the close, so that no notifier is left watching a closed descriptor.
    delete listening_;
    if (listenFd_ >= 0) ::close(listenFd_);
    // The lock goes last: until then no new instance takes the place.
    if (lockFd_ >= 0) ::close(lockFd_);
}

void InstanceServer::acceptWaiting() {
    // The socket is non-blocking: take what waits, then back to the loop.
    for (int taken = 0; taken < kMaxPending * 2; ++taken) {
        const int fd = instance::acceptPeer(listenFd_, user_);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EPERM) emit dropped();
            continue;
        }
        // No connection finishes while this loop runs, so the count only grows: with 6 pending and
        // 5 waiting, 2 are served and 3 closed.
        if (pending_ >= kMaxPending) {
            ::close(fd);
            emit dropped();
            continue;
        }
        serve(fd);
    }
}

void InstanceServer::serve(int fd) {
    ++pending_;
    auto* readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    auto* silence = new QTimer(this);
    silence->setSingleShot(true);
    auto finish = [this, fd, readable, silence](bool acted) {
        // Disabled before the close; deletion is deferred because this runs inside a signal of one
        // of the two objects.
        readable->setEnabled(false);
        readable->deleteLater();
        silence->stop();
        silence->deleteLater();
        ::close(fd);
        --pending_;
        if (!acted) emit dropped();
    };
    connect(silence, &QTimer::timeout, this, [finish] { finish(false); });
    connect(readable, &QSocketNotifier::activated, this, [this, fd, finish] {
        const std::optional<instance::Verb> verb = instance::readRequest(fd);
        if (!verb) {
            finish(false);
            return;
        }
        // The action may destroy this server; after that no member may be touched.
        QPointer<InstanceServer> self(this);
        act_(*verb);
        if (!self) {
            ::close(fd);
            return;
        }
        // Acknowledged only now: the command returns once the panel moved.
        instance::acknowledge(fd);
        finish(true);
    });
    silence->start(kSilenceLimitMs);
}

}  // namespace tovik::app
