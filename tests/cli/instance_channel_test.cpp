// The command channel to the running application: the place, the folder
// checks, the one-instance lock, the strict messages, the user check and the
// time limits; then `tovik --toggle` and a second start through the real
// executable, against a stand-in application served from a thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "instance/instance_channel.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace tovik::instance;
using tovik::testing::TempHome;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uid_t kNobody = 65534;

std::string bytes(const Message& message) {
    return std::string(message.data(), message.size());
}

long msSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A stand-in for the application: claims the place and serves requests on
// a thread as the real server does, acting by recording the verb.
class FakeApplication {
public:
    enum class Mode { answer, neverAccept, acceptButNeverAnswer };

    explicit FakeApplication(const Place& place, Mode mode = Mode::answer) : mode_(mode) {
        claim_ = claim(place);
        if (claim_.outcome != Claim::Outcome::claimed) return;
        if (::pipe2(stop_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeApplication() { stop(); }

    void stop() {
        if (thread_.joinable()) {
            [[maybe_unused]] const ssize_t written = ::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int& fd : {std::ref(claim_.lockFd), std::ref(claim_.listenFd), std::ref(stop_[0]), std::ref(stop_[1])})
            if (fd >= 0) ::close(std::exchange(fd, -1));
    }

    bool claimed() const { return claim_.outcome == Claim::Outcome::claimed; }
    std::vector<Verb> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    int dropped() const { return dropped_; }

private:
    void serve() {
        if (mode_ == Mode::neverAccept) {
            pollfd stop{stop_[0], POLLIN, 0};
            ::poll(&stop, 1, -1);
            return;
        }
        std::vector<int> open;
        for (;;) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {claim_.listenFd, POLLIN, 0}};
            for (int fd : open) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) break;
            if (fds[1].revents) {
                const int fd = acceptPeer(claim_.listenFd, ::getuid());
                if (fd >= 0) open.push_back(fd);
                else if (errno == EPERM) ++dropped_;
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents || mode_ == Mode::acceptButNeverAnswer) continue;
                const int fd = fds[i].fd;
                if (std::optional<Verb> verb = readRequest(fd)) {
                    {
                        std::lock_guard lock(mutex_);
                        received_.push_back(*verb);
                    }
                    acknowledge(fd);
                } else {
                    ++dropped_;
                }
                ::close(fd);
                std::erase(open, fd);
            }
        }
        for (int fd : open) ::close(fd);
    }

    Mode mode_;
    Claim claim_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Verb> received_;
    std::atomic<int> dropped_{0};
};

class Channel : public ::testing::Test {
protected:
    TempHome home_;
    std::string runtime_ = home_.path() + "/.run";
    Place place_ = *placeFor(runtime_.c_str(), ::getuid());
};

}  // namespace

// --- Messages ------------------------------------------------------------------

TEST(Messages, EveryVerbSurvivesTheWireAndNothingElseIsAVerb) {
    for (Verb verb : {Verb::show, Verb::hide, Verb::toggle, Verb::handOver, Verb::dashboard}) {
        const Message message = encode(verb);
        EXPECT_EQ(decode(message.data(), message.size()), verb);
        EXPECT_FALSE(isAcknowledgement(message.data(), message.size()));
    }
    const std::string show = bytes(encode(Verb::show));
    std::string paddingNotZero = show;
    paddingNotZero.back() = ' ';
    std::string otherPrefix = show;
    otherPrefix[5] = '2';
    const std::string ack = bytes(acknowledgement());
    const struct {
        const char* what;
        std::string packet;
    } bad[] = {
        {"empty", ""},
        {"one byte short", show.substr(0, kMessageSize - 1)},
        {"one byte more", show + '\0'},
        {"oversized", std::string(4096, 'A')},
        {"the word without the prefix", std::string("show") + std::string(kMessageSize - 4, '\0')},
        {"another version", otherPrefix},
        {"blank in the padding", paddingNotZero},
        {"unknown word", std::string("tovik1 quit") + std::string(kMessageSize - 11, '\0')},
        {"upper case", std::string("TOVIK1 SHOW") + std::string(kMessageSize - 11, '\0')},
        {"the answer sent as a request", ack},
        {"all zero", std::string(kMessageSize, '\0')},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decode(c.packet.data(), c.packet.size()).has_value());
    }
    EXPECT_TRUE(isAcknowledgement(ack.data(), ack.size()));
    EXPECT_FALSE(isAcknowledgement(show.data(), show.size()));
    EXPECT_FALSE(isAcknowledgement(ack.data(), ack.size() - 1));
}

// Garbage and oversized packets over a real socket are dropped whole: the
// good request after them is read intact.
TEST(Messages, BadPacketsAreDroppedWholeOnTheSocket) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const std::string toggle = bytes(encode(Verb::toggle));
    const std::vector<std::string> packets = {
        std::string(64 * 1024, 'x'),                    // oversized
        toggle + toggle,                                 // two requests in one packet
        toggle.substr(0, 10),                            // short
        std::string("GET / HTTP/1.0\r\n\r\n"),          // something else entirely
        toggle,                                          // and then a good one
    };
    for (const auto& packet : packets)
        ASSERT_EQ(::send(pair[0], packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
    for (size_t i = 0; i + 1 < packets.size(); ++i) EXPECT_FALSE(readRequest(pair[1]).has_value()) << i;
    EXPECT_EQ(readRequest(pair[1]), Verb::toggle);
    // Nothing left: an empty read is no request either.
    EXPECT_FALSE(readRequest(pair[1]).has_value());
    ::close(pair[0]);
    ::close(pair[1]);
}

// --- The place and its folder ----------------------------------------------------

std::string hostName() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

TEST(Place, FollowsTheRuntimeFolderAndFallsBackToTheUsersOwnCache) {
    TempHome home;
    const uid_t uid = ::getuid();
    const std::string runUser = home.path() + "/run-user";
    fs::create_directories(runUser);
    const std::string own = runUser + "/" + std::to_string(uid);
    const std::string cache = home.path() + "/.cache/tovik-" + hostName();
    const char* homeDir = home.path().c_str();
    auto folder = [&](const char* runtime, const char* cacheHome = nullptr) {
        const std::optional<Place> place = placeFor(runtime, uid, runUser, cacheHome, homeDir);
        return place ? place->folder : std::string("(none)");
    };

    EXPECT_EQ(placeFor("/run/user/1000", uid, runUser, nullptr, homeDir)->socket, "/run/user/1000/tovik/socket");
    EXPECT_EQ(placeFor("/run/user/1000/", uid, runUser, nullptr, homeDir)->lock, "/run/user/1000/tovik/lock");
    // Without an absolute runtime folder and without systemd's: the user's
    // own cache, never a folder that other users may write to.
    EXPECT_EQ(folder(nullptr), cache);
    EXPECT_EQ(folder(""), cache);
    EXPECT_EQ(folder("relative/run"), cache);
    EXPECT_EQ(folder(nullptr, "/elsewhere/cache/"), "/elsewhere/cache/tovik-" + hostName());
    EXPECT_EQ(folder(nullptr, "relative/cache"), cache);
    // systemd's per-user folder when it is there and private.
    ::mkdir(own.c_str(), 0700);
    EXPECT_EQ(folder(nullptr), own + "/tovik");
    ::chmod(own.c_str(), 0755);
    EXPECT_EQ(folder(nullptr), cache);
    ::chmod(own.c_str(), 0700);
    if (uid == 0) {
        ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(folder(nullptr), cache);
    }
}

TEST_F(Channel, FolderIsMadePrivateAndAnUnsafeOneIsRefused) {
    const uid_t uid = ::getuid();
    // Missing: made with mode 0700.
    ASSERT_FALSE(prepareFolder(place_.folder, uid).has_value());
    struct stat status {};
    ASSERT_EQ(::lstat(place_.folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    const std::string other = runtime_ + "/other";
    const std::string link = runtime_ + "/link";
    const std::string file = runtime_ + "/file";
    ::mkdir(other.c_str(), 0700);
    ASSERT_EQ(::symlink(place_.folder.c_str(), link.c_str()), 0);
    home_.writeFile(".run/file", "x");
    struct Case {
        const char* what;
        std::string path;
        mode_t mode;
        bool foreign;
    };
    std::vector<Case> cases = {
        {"group may enter", other, 0710, false},
        {"everyone may write", other, 0777, false},
        {"owner may not write", other, 0500, false},
        {"a link to a good folder", link, 0, false},
        {"a file", file, 0600, false},
    };
    if (uid == 0) cases.push_back({"another user's folder", other, 0700, true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mode != 0) ::chmod(c.path.c_str(), c.mode);
        if (c.foreign) {
            ASSERT_EQ(::lchown(c.path.c_str(), kNobody, kNobody), 0);
        }
        EXPECT_TRUE(prepareFolder(c.path, uid).has_value());
        struct stat st {};
        ASSERT_EQ(::lstat(c.path.c_str(), &st), 0);
        EXPECT_TRUE(folderProblem(st, uid).has_value());
        if (c.foreign) {
            ASSERT_EQ(::lchown(c.path.c_str(), uid, uid), 0);
        }
    }
    // A folder of the right mode but another user's is also what the
    // sending end refuses, before it connects to anything there.
    if (uid == 0) {
        ::chmod(place_.folder.c_str(), 0700);
        ASSERT_EQ(::chown(place_.folder.c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(send(place_, Verb::show, 500), SendResult::refused);
        EXPECT_EQ(claim(place_).outcome, Claim::Outcome::unavailable);
        ASSERT_EQ(::chown(place_.folder.c_str(), uid, uid), 0);
    }
    ::chmod(place_.folder.c_str(), 0755);
    EXPECT_EQ(send(place_, Verb::show, 500), SendResult::refused);
    const Claim refused = claim(place_);
    EXPECT_EQ(refused.outcome, Claim::Outcome::unavailable);
    EXPECT_NE(refused.problem.find("0700"), std::string::npos) << refused.problem;
    EXPECT_EQ(refused.lockFd, -1);
}

// --- One instance ------------------------------------------------------------------

TEST_F(Channel, SecondClaimFindsTheFirstAndAStaleSocketBlocksNothing) {
    EXPECT_EQ(send(place_, Verb::show, 500), SendResult::notRunning) << "no folder yet";
    {
        FakeApplication first(place_);
        ASSERT_TRUE(first.claimed());
        const Claim second = claim(place_);
        EXPECT_EQ(second.outcome, Claim::Outcome::running);
        EXPECT_EQ(second.lockFd, -1);
        EXPECT_EQ(second.listenFd, -1);
        EXPECT_EQ(send(place_, Verb::toggle, 2000), SendResult::acted);
        EXPECT_EQ(send(place_, Verb::handOver, 2000), SendResult::acted);
        EXPECT_EQ(first.received(), (std::vector<Verb>{Verb::toggle, Verb::handOver}));
    }
    // The first is gone, as after a crash: its socket file is still there.
    ASSERT_TRUE(fs::exists(place_.socket));
    EXPECT_EQ(send(place_, Verb::toggle, 500), SendResult::notRunning);
    // A socket file that someone else bound is no obstacle either.
    fs::remove(place_.socket);
    {
        const int stray = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, place_.socket.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stray, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stray);
    }
    FakeApplication next(place_);
    ASSERT_TRUE(next.claimed());
    EXPECT_EQ(send(place_, Verb::hide, 2000), SendResult::acted);
    EXPECT_EQ(next.received(), std::vector<Verb>{Verb::hide});
    struct stat status {};
    ASSERT_EQ(::stat(place_.socket.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// The lock and the socket must not leak into programs the application
// starts: a child outliving it would keep the place taken.
TEST_F(Channel, DescriptorsAreNotInherited) {
    const Claim claimed = claim(place_);
    ASSERT_EQ(claimed.outcome, Claim::Outcome::claimed);
    EXPECT_TRUE(::fcntl(claimed.lockFd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(claimed.listenFd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(claimed.listenFd, F_GETFL) & O_NONBLOCK);
    ::close(claimed.listenFd);
    ::close(claimed.lockFd);
    EXPECT_EQ(claim(place_).outcome, Claim::Outcome::claimed) << "closing the lock frees the place";
}

// --- Other users ---------------------------------------------------------------------

TEST(PeerCheck, ComparesTheKernelsRecordOfThePeer) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_TRUE(peerIs(pair[0], ::getuid()));
    EXPECT_FALSE(peerIs(pair[0], ::getuid() + 1));
    EXPECT_FALSE(peerIs(pair[0], kNobody));
    ::close(pair[0]);
    ::close(pair[1]);
    // Not a socket at all.
    EXPECT_FALSE(peerIs(STDIN_FILENO, ::getuid()));
}

// A process of another user that reaches the socket (here through a
// folder left open on purpose) is turned away by the user check alone.
TEST(PeerCheck, AnotherUsersConnectionIsClosedUnread) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    TempHome home;
    const std::string open = home.path() + "/open";
    fs::create_directories(open);
    ::chmod(home.path().c_str(), 0755);
    ::chmod(open.c_str(), 0777);
    const std::string path = open + "/socket";
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::chmod(path.c_str(), 0777);
    ASSERT_EQ(::listen(listener, 4), 0);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As nobody: connect, send a good request, report what came back.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        const int s = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        const Message request = encode(Verb::toggle);
        // The application may close the connection before the request is
        // even sent: then sending fails as a closed connection does.
        char verdict;
        if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            verdict = errno == EPIPE || errno == ECONNRESET ? 'c' : 'e';
        } else {
            char answer[kMessageSize];
            const ssize_t got = ::recv(s, answer, sizeof answer, 0);
            // Closed unread: an empty read, or a reset since the request
            // was never read.
            verdict = got > 0 ? 'a' : got == 0 || errno == ECONNRESET ? 'c' : 'e';
        }
        [[maybe_unused]] const ssize_t written = ::write(report[1], &verdict, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
    errno = 0;
    EXPECT_EQ(acceptPeer(listener, ::getuid()), -1);
    EXPECT_EQ(errno, EPERM);
    char verdict = 0;
    EXPECT_EQ(::read(report[0], &verdict, 1), 1);
    EXPECT_EQ(verdict, 'c') << "the other user's connection is closed without an answer";
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(report[0]);
    ::close(listener);
}

// --- Time limits ------------------------------------------------------------------------

// An application that is stuck (it never accepts, or accepts and never
// answers) costs a command its time limit and no more.
TEST_F(Channel, AStuckApplicationCostsTheTimeLimitOnly) {
    for (auto mode : {FakeApplication::Mode::neverAccept, FakeApplication::Mode::acceptButNeverAnswer}) {
        SCOPED_TRACE(static_cast<int>(mode));
        FakeApplication stuck(place_, mode);
        ASSERT_TRUE(stuck.claimed());
        const auto start = Clock::now();
        EXPECT_EQ(send(place_, Verb::toggle, 300), SendResult::noAnswer);
        const long took = msSince(start);
        EXPECT_GE(took, 250);
        EXPECT_LT(took, 2000);
    }
}

// A peer that connects and then says nothing, or sends garbage, does not
// keep the application from serving the next one.
TEST_F(Channel, SilentAndBadPeersDoNotHoldUpTheNext) {
    FakeApplication app(place_);
    ASSERT_TRUE(app.claimed());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, place_.socket.c_str(), sizeof address.sun_path - 1);
    const int silent = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int bad = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(bad, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string oversized(100000, 'z');
    ASSERT_EQ(::send(bad, oversized.data(), oversized.size(), MSG_NOSIGNAL), static_cast<ssize_t>(oversized.size()));
    EXPECT_EQ(send(place_, Verb::show, 2000), SendResult::acted);
    EXPECT_EQ(app.received(), std::vector<Verb>{Verb::show});
    // The bad one was closed without an answer.
    char answer[kMessageSize];
    pollfd closed{bad, POLLIN, 0};
    ASSERT_EQ(::poll(&closed, 1, 2000), 1);
    EXPECT_EQ(::recv(bad, answer, sizeof answer, 0), 0);
    ::close(silent);
    ::close(bad);
}

// --- Through the executable -------------------------------------------------------------

namespace {

tovik::testing::ChildResult runTovik(const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> command = {TOVIK_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    tovik::testing::ChildOptions options;
    options.env = env;
    options.limit = std::chrono::seconds(30);
    return tovik::testing::runChild(command, options);
}

}  // namespace

TEST_F(Channel, VerbsSayWhenNothingRuns) {
    for (const char* verb : {"--toggle", "--show", "--hide", "--dashboard"}) {
        SCOPED_TRACE(verb);
        const auto result = runTovik({verb});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "tovik: the tray application is not running\n");
    }
}

TEST_F(Channel, VerbsAndASecondStartReachTheRunningApplication) {
    FakeApplication app(place_);
    ASSERT_TRUE(app.claimed());
    const struct {
        std::vector<std::string> args;
        Verb verb;
    } cases[] = {
        {{"--toggle"}, Verb::toggle},
        {{"--show"}, Verb::show},
        {{"--hide"}, Verb::hide},
        {{"--dashboard"}, Verb::dashboard},
        // The first verb in a fixed order wins, as for the other commands.
        {{"--hide", "--toggle"}, Verb::toggle},
        // No arguments: the second start hands over and never loads Qt
        // (the module beside the executable would print or open windows).
        {{}, Verb::handOver},
        {{"notes.txt"}, Verb::handOver},
    };
    std::vector<Verb> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        const auto result = runTovik(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        expected.push_back(c.verb);
        EXPECT_EQ(app.received(), expected);
    }
    // Help still comes first and sends nothing.
    EXPECT_EQ(runTovik({"--toggle", "--help"}).status, 0);
    EXPECT_EQ(app.received(), expected);
}

TEST_F(Channel, VerbsGiveUpOnAStuckApplication) {
    FakeApplication stuck(place_, FakeApplication::Mode::acceptButNeverAnswer);
    ASSERT_TRUE(stuck.claimed());
    const auto start = Clock::now();
    const auto result = runTovik({"--toggle"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tovik: the tray application did not answer\n");
    EXPECT_LT(msSince(start), 10000);
}

// Without a runtime folder the channel lives in the user's own cache, which
// no other user can take first: a shared folder made ready by another user
// (open to all, theirs, a link to theirs) no longer lets every start run
// as if it were the only one. A second start reaches the first.
TEST_F(Channel, WithoutARuntimeFolderNoOtherUserCanTakeThePlace) {
    const std::map<std::string, std::string> noRuntime = {{"XDG_RUNTIME_DIR", ""}};
    const std::optional<Place> fallback = placeFor(nullptr, ::getuid(), "/run/user", nullptr, home_.path().c_str());
    ASSERT_TRUE(fallback);
    if (fs::exists("/run/user/" + std::to_string(::getuid())))
        GTEST_SKIP() << "systemd's runtime folder is there; the executable would use it";
    const std::string shared = "/tmp/tovik-" + std::to_string(::getuid());
    const bool squat = ::getuid() == 0 && !fs::exists(fs::symlink_status(shared));
    struct Form {
        const char* what;
        std::function<void()> make;
    };
    const std::string theirs = home_.path() + "/theirs";
    std::vector<Form> forms = {{"nothing there", [] {}}};
    if (!squat) std::cout << "skipped the taken forms of " << shared << ": not root, or it is there already\n";
    if (squat) {
        forms.push_back({"a folder open to all", [&] {
                             ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
                             ::chmod(shared.c_str(), 0777);
                         }});
        forms.push_back({"another user's folder", [&] {
                             ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
                             ASSERT_EQ(::chown(shared.c_str(), kNobody, kNobody), 0);
                         }});
        forms.push_back({"a link to another user's folder", [&] {
                             fs::create_directories(theirs);
                             ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
                             fs::create_directory_symlink(theirs, shared);
                         }});
    }
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        form.make();
        {
            FakeApplication first(*fallback);
            ASSERT_TRUE(first.claimed());
            const auto second = runTovik({}, noRuntime);
            EXPECT_EQ(second.status, 0) << second.err;
            EXPECT_EQ(second.err, "");
            const auto shown = runTovik({"--show"}, noRuntime);
            EXPECT_EQ(shown.status, 0) << shown.err;
            EXPECT_EQ(first.received(), (std::vector<Verb>{Verb::handOver, Verb::show}));
        }
        if (squat) {
            std::error_code ignored;
            fs::remove(shared, ignored);
            fs::remove_all(theirs, ignored);
        }
    }
    struct stat status {};
    ASSERT_EQ(::lstat(fallback->folder.c_str(), &status), 0);
    EXPECT_FALSE(folderProblem(status, ::getuid()).has_value());
}

// When the channel truly cannot be had (its folder in the user's cache is
// another user's, as only root could make it), no start can tell whether
// another runs: it says so and runs no tray, rather than a second one.
TEST_F(Channel, AStartThatCannotMakeSureItIsTheOnlyOneDoesNotRun) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    if (fs::exists("/run/user/0")) GTEST_SKIP() << "systemd's runtime folder is there; the executable would use it";
    const std::optional<Place> fallback = placeFor(nullptr, 0, "/run/user", nullptr, home_.path().c_str());
    ASSERT_TRUE(fallback);
    fs::create_directories(fallback->folder);
    ::chmod(fallback->folder.c_str(), 0700);
    ASSERT_EQ(::chown(fallback->folder.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(claim(*fallback).outcome, Claim::Outcome::unavailable);
    const auto start = runTovik({}, {{"XDG_RUNTIME_DIR", ""}, {"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(start.status, 1);
    EXPECT_EQ(start.err, "tovik: " + fallback->folder + ": it belongs to another user; not starting, so that two never run\n");
}

// A runtime folder deeper than a socket address can name still holds one
// channel: the socket is reached through its folder.
TEST_F(Channel, ARuntimeFolderTooLongForASocketAddressStillWorks) {
    std::string deep = runtime_;
    while (deep.size() < 180) deep += "/deeper-and-deeper";
    fs::create_directories(deep);
    ::chmod(deep.c_str(), 0700);
    const Place place = *placeFor(deep.c_str(), ::getuid());
    ASSERT_GE(place.socket.size(), sizeof(sockaddr_un{}.sun_path));
    FakeApplication app(place);
    ASSERT_TRUE(app.claimed());
    EXPECT_TRUE(fs::is_socket(place.socket));
    EXPECT_EQ(claim(place).outcome, Claim::Outcome::running);
    EXPECT_EQ(send(place, Verb::toggle, 2000), SendResult::acted);
    const auto shown = runTovik({"--show"}, {{"XDG_RUNTIME_DIR", deep}});
    EXPECT_EQ(shown.status, 0) << shown.err;
    const auto second = runTovik({}, {{"XDG_RUNTIME_DIR", deep}});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(app.received(), (std::vector<Verb>{Verb::toggle, Verb::show, Verb::handOver}));
}

// A stream socket in the channel's place (the folder itself is fine) is
// named as what it is.
TEST_F(Channel, AStreamSocketInTheChannelsPlaceIsNamedAsSuch) {
    ASSERT_FALSE(prepareFolder(place_.folder, ::getuid()).has_value());
    const int stream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, place_.socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stream, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(stream, 4), 0);
    EXPECT_EQ(send(place_, Verb::show, 1000), SendResult::notAChannel);
    const auto shown = runTovik({"--show"});
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.err, "tovik: " + place_.socket +
                             " is not the tray application's channel (a socket of another kind, or one this user "
                             "may not use); quit what made it, or remove it and start Tovik again\n");
    ::close(stream);
}
