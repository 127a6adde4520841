#include "app/instance_server.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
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
    delete listening_;
    for (const Pending& pending : waiting_) ::close(pending.fd);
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
            if (errno == EPERM) {
                emit dropped();
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the connection stays in the backlog,
                // and the listener would wake the loop again at once. Rest
                // a moment; what waits is taken once descriptors are free.
                listening_->setEnabled(false);
                QPointer<QSocketNotifier> listening(listening_);
                QTimer::singleShot(kBackOffMs, this, [listening] {
                    if (listening) listening->setEnabled(true);
                });
                return;
            }
            continue;
        }
        // A command sends its request as soon as it is connected: most
        // often it is there already.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) == 1) {
            QPointer<InstanceServer> self(this);
            if (!answer(fd) || !self) return;
            continue;
        }
        if (pending_ >= kMaxPending) finish(waiting_.front().fd, false);
        serve(fd);
    }
}

bool InstanceServer::answer(int fd) {
    const std::optional<instance::Verb> verb = instance::readRequest(fd);
    if (!verb) {
        ::close(fd);
        emit dropped();
        return true;
    }
    QPointer<InstanceServer> self(this);
    act_(*verb);
    if (!self) {
        ::close(fd);
        return false;
    }
    // Acknowledged only now: the command returns once the panel moved.
    instance::acknowledge(fd);
    ::close(fd);
    return true;
}

void InstanceServer::finish(int fd, bool acted) {
    const auto found = std::find_if(waiting_.begin(), waiting_.end(), [fd](const Pending& p) { return p.fd == fd; });
    if (found == waiting_.end()) return;
    found->readable->setEnabled(false);
    found->readable->deleteLater();
    found->silence->stop();
    found->silence->deleteLater();
    waiting_.erase(found);
    --pending_;
    if (!acted) {
        ::close(fd);
        emit dropped();
    }
}

void InstanceServer::serve(int fd) {
    ++pending_;
    auto* readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    auto* silence = new QTimer(this);
    silence->setSingleShot(true);
    // Not a coarse timer, which may fire a twentieth early.
    silence->setTimerType(Qt::PreciseTimer);
    waiting_.push_back({fd, readable, silence});
    connect(silence, &QTimer::timeout, this, [this, fd] { finish(fd, false); });
    connect(readable, &QSocketNotifier::activated, this, [this, fd] {
        // Out of the waiting list first: answering closes the descriptor.
        finish(fd, true);
        answer(fd);
    });
    silence->start(kSilenceLimitMs);
}

}  // namespace tovik::app
