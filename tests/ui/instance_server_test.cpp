// The listening end of the command channel inside the application's event
// loop: requests act and are answered, while silent, bad and too many
// peers are cut off without ever holding the loop up.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <unistd.h>
#include <ctime>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <atomic>
#include <deque>
#include <future>
#include <thread>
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
    // Three beyond the limit: the three that waited longest go at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dropped.count() == 3; }, 2000)) << dropped.count();
    EXPECT_EQ(server_->pendingConnections(), InstanceServer::kMaxPending);
    EXPECT_LT(clock.elapsed(), InstanceServer::kSilenceLimitMs);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(closedWithin(silent[static_cast<size_t>(i)], 500)) << i;
    // The rest are closed after the silence limit, not before.
    EXPECT_TRUE(closedWithin(silent[3], InstanceServer::kSilenceLimitMs * 3));
    EXPECT_GE(clock.elapsed(), InstanceServer::kSilenceLimitMs - 50);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server_->pendingConnections() == 0; }, 2000));
    EXPECT_EQ(dropped.count(), InstanceServer::kMaxPending + 3);
    for (int fd : silent) ::close(fd);
    EXPECT_TRUE(acted_.empty());
    EXPECT_EQ(sendWhileServing(instance::Verb::show), instance::SendResult::acted);
}

// A flood of silent peers of the same user, connecting as fast as they can
// for two seconds: a real command in the middle of it still gets its
// answer within the time a command waits, not a refusal at once.
TEST_F(Server, ARealCommandIsAnsweredThroughAFloodOfSilentPeers) {
    std::atomic<bool> flooding{true};
    std::thread flood([this, &flooding] {
        std::deque<int> open;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, place_.socket.c_str(), sizeof address.sun_path - 1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (flooding && std::chrono::steady_clock::now() < end) {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            open.push_back(fd);
            if (open.size() > 64) {
                ::close(open.front());
                open.pop_front();
            }
        }
        for (int fd : open) ::close(fd);
    });
    // Once the flood is under way.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    clock.restart();
    EXPECT_EQ(sendWhileServing(instance::Verb::toggle), instance::SendResult::acted);
    EXPECT_LT(clock.elapsed(), 3000);
    flooding = false;
    flood.join();
    EXPECT_EQ(acted_, std::vector<instance::Verb>{instance::Verb::toggle});
}

// Out of descriptors, a waiting connection cannot be accepted and the
// listener stays readable: accepting rests instead of spinning, and the
// connection is served once descriptors are free again.
TEST_F(Server, OutOfDescriptorsTheLoopRestsAndServesLater) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open pipes; without a free descriptor
    // they report memory they could not probe as bad.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    const instance::Message show = instance::encode(instance::Verb::show);
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) {
        const int fd = connectRaw();
        ASSERT_EQ(::send(fd, show.data(), show.size(), MSG_NOSIGNAL), static_cast<ssize_t>(show.size()));
        waiting.push_back(fd);
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The lowest free descriptor becomes the limit: no new one can be had.
    const int next = ::dup(0);
    ASSERT_GE(next, 0);
    ::close(next);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(next);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    timespec before{}, after{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    {
        // The event loop proper, which sleeps while nothing happens.
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    const double cpu = static_cast<double>(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
    // A spinning loop burns the whole second.
    EXPECT_LT(cpu, 0.5) << "seconds of CPU in one second out of descriptors";
    EXPECT_TRUE(acted_.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return acted_.size() == waiting.size(); }, 2000)) << acted_.size();
    for (int fd : waiting) ::close(fd);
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
