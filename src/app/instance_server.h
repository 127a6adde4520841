#pragma once

#include <QObject>
#include <functional>
#include <list>
#include <sys/types.h>
#include <unistd.h>

#include "instance/instance_channel.h"

class QSocketNotifier;
class QTimer;

namespace tovik::app {

// The listening end of the command channel, in the event loop: accepts the
// connections of this user only, reads each one's single request, lets the
// application act on it and then acknowledges. A peer that sends nothing is
// cut off after a short while; a peer that sends garbage is cut off at once;
// neither ever blocks the loop. Owns the lock and the listening socket.
class InstanceServer : public QObject {
    Q_OBJECT

public:
    // How long a connection may stay silent before it is closed.
    static constexpr int kSilenceLimitMs = 1000;
    // Connections waiting for their request at any one time. One more
    // makes the one that has waited longest go, so a flood cannot use up
    // the descriptors, yet a real command (which sends at once) is served.
    static constexpr int kMaxPending = 8;
    // How long accepting rests when the process is out of descriptors, so
    // that a full backlog does not keep the loop spinning.
    static constexpr int kBackOffMs = 100;

    InstanceServer(int lockFd, int listenFd, std::function<void(instance::Verb)> act, QObject* parent = nullptr,
                   uid_t user = ::getuid());
    ~InstanceServer() override;

    int pendingConnections() const { return pending_; }

signals:
    // A connection was closed without acting: another user, garbage, an
    // oversized packet, silence. For the tests.
    void dropped();

private:
    struct Pending {
        int fd;
        QSocketNotifier* readable;
        QTimer* silence;
    };

    void acceptWaiting();
    void serve(int fd);
    // Reads the connection's request and acts on it; false when this
    // server went away while acting (the connection is closed then too).
    bool answer(int fd);
    // Closes a waiting connection; `acted` says whether it was served.
    void finish(int fd, bool acted);

    int lockFd_;
    int listenFd_;
    uid_t user_;
    std::function<void(instance::Verb)> act_;
    QSocketNotifier* listening_ = nullptr;
    std::list<Pending> waiting_;  // the one that came first first
    int pending_ = 0;
};

}  // namespace tovik::app
