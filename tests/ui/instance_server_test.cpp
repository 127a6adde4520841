// The listening end of the command channel inside the application's event
// loop: requests act and are answered, while silent, bad and too many
// peers are cut off without ever holding the loop up.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <future>
#include <vector>

#include "app/instance_server.h"
#include "instance/instance_channel.h"
#include "support/temp_home.h"

using namespace tovik;
using tovik::app::InstanceServer;

namespace {

class Server : public ::testing::Test {
protected:
    void SetUp() override {
        claim_ = instance::claim(place_);
        ASSERT_EQ(claim_.outcome, instance::Claim::Outcome::claimed) << claim_.problem;
        server_ = std::make_unique<InstanceServer>(claim_.lockFd, claim_.listenFd,
                                                   [this](instance::Verb verb) { acted_.push_back(verb); });
    }

    // Sends from another thread, as a separate command would, while this
    // thread runs the event loop until the answer is in.
    instance::SendResult sendWhileServing(instance::Verb verb) {
        auto result = std::async(std::launch::async, [this, verb] { return instance::send(place_, verb, 3000); });
        while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return result.get();
    }

    int connectRaw() {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, place_.socket.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    // Whether the server closed the connection (an empty read) within the time.
    static bool closedWithin(int fd, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 0) == 1) {
                char buffer[64];
                return ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0;
            }
        }
        return false;
    }

    tovik::testing::TempHome home_;
    instance::Place place_ = *instance::placeFor((home_.path() + "/.run").c_str(), ::getuid());
    instance::Claim claim_;
    std::unique_ptr<InstanceServer> server_;
    std::vector<instance::Verb> acted_;
};

}  // namespace

TEST_F(Server, ActsOnEachRequestBeforeAnswering) {
    for (auto verb : {instance::Verb::toggle, instance::Verb::toggle, instance::Verb::hide, instance::Verb::show,
                      instance::Verb::handOver})
        EXPECT_EQ(sendWhileServing(verb), instance::SendResult::acted);
    EXPECT_EQ(acted_, (std::vector<instance::Verb>{instance::Verb::toggle, instance::Verb::toggle,
                                                   instance::Verb::hide, instance::Verb::show,
                                                   instance::Verb::handOver}));
    EXPECT_EQ(server_->pendingConnections(), 0);
}

TEST_F(Server, GarbageAndOversizedAreDroppedWithNoEffect) {
    QSignalSpy dropped(server_.get(), &InstanceServer::dropped);
    const instance::Message hide = instance::encode(instance::Verb::hide);
    const std::vector<std::string> packets = {
        std::string(200000, 'x'),
        std::string(hide.data(), hide.size() - 1),
        std::string(hide.data(), hide.size()) + "!",
        std::string("tovik1 rm -rf /") + '\0',
    };
    for (const auto& packet : packets) {
        const int fd = connectRaw();
        ASSERT_EQ(::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
        EXPECT_TRUE(closedWithin(fd, 2000)) << "closed without an answer";
        ::close(fd);
    }
    EXPECT_EQ(dropped.count(), static_cast<int>(packets.size()));
    EXPECT_TRUE(acted_.empty());
    // Still serving.
    EXPECT_EQ(sendWhileServing(instance::Verb::toggle), instance::SendResult::acted);
}

// A peer that connects and says nothing is closed after the silence limit;
// meanwhile others are served at once, and a flood beyond the limit of
// waiting connections is turned away on arrival.
TEST_F(Server, SilentPeersAreCutOffAndNeverBlock) {
    QSignalSpy dropped(server_.get(), &InstanceServer::dropped);
    std::vector<int> silent;
    for (int i = 0; i < InstanceServer::kMaxPending + 3; ++i) silent.push_back(connectRaw());
    QElapsedTimer clock;
    clock.start();
    // The three beyond the limit go at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dropped.count() == 3; }, 2000)) << dropped.count();
    EXPECT_EQ(server_->pendingConnections(), InstanceServer::kMaxPending);
    EXPECT_LT(clock.elapsed(), InstanceServer::kSilenceLimitMs);
    // The rest are closed after the silence limit, not before.
    EXPECT_TRUE(closedWithin(silent.front(), InstanceServer::kSilenceLimitMs * 3));
    EXPECT_GE(clock.elapsed(), InstanceServer::kSilenceLimitMs - 50);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server_->pendingConnections() == 0; }, 2000));
    EXPECT_EQ(dropped.count(), InstanceServer::kMaxPending + 3);
    for (int fd : silent) ::close(fd);
    EXPECT_TRUE(acted_.empty());
    EXPECT_EQ(sendWhileServing(instance::Verb::show), instance::SendResult::acted);
}

// A peer that sends its request and never reads the answer: the answer is
// left in the socket, the application goes on.
TEST_F(Server, APeerThatNeverReadsTheAnswerDoesNotHoldItUp) {
    std::vector<int> peers;
    const instance::Message toggle = instance::encode(instance::Verb::toggle);
    for (int i = 0; i < 5; ++i) {
        const int fd = connectRaw();
        ASSERT_EQ(::send(fd, toggle.data(), toggle.size(), MSG_NOSIGNAL), static_cast<ssize_t>(toggle.size()));
        peers.push_back(fd);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return acted_.size() == 5; }, 2000)) << acted_.size();
    EXPECT_EQ(sendWhileServing(instance::Verb::hide), instance::SendResult::acted);
    for (int fd : peers) ::close(fd);
}
