// The live commands through the real executable: --status-line with every
// kind of standard input, ten status lines at once, and --today --watch
// following a transcript tree that changes under it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace tovik::testing {
namespace {

enum class Stdin { bytes, closed, leftOpen };

// A running tovik with its output read as it comes.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& home, Stdin input, const std::string& bytes = {},
          rlim_t fileLimit = 0) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
        std::vector<std::string> store = args;
        store.insert(store.begin(), TOVIK_BINARY);
        std::vector<char*> argv;
        for (auto& a : store) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (input == Stdin::closed) {
                ::close(STDIN_FILENO);
            } else {
                ::dup2(in[0], STDIN_FILENO);
            }
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
            ::unsetenv("CLAUDE_CONFIG_DIR");
            if (fileLimit > 0) {
                const rlimit limit{fileLimit, fileLimit};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // What fits in the pipe: a reader that stops at its limit must not
        // leave this side blocked.
        ::signal(SIGPIPE, SIG_IGN);
        ::fcntl(in[1], F_SETFL, O_NONBLOCK);
        if (!bytes.empty() && ::write(in[1], bytes.data(), bytes.size()) < 0) std::abort();
        if (input == Stdin::leftOpen)
            in_ = in[1];
        else
            ::close(in[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
        if (in_ >= 0) ::close(in_);
    }

    // Reads until `text` has appeared in standard output `times` times, or
    // `seconds` pass.
    bool waitFor(const std::string& text, int seconds, size_t times = 1) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            if (count(text) >= times) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pump(static_cast<int>(left.count()));
        }
    }
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    }
    // Waits for the end; the exit status, or -1.
    int finish(int seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            pump(50);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                while (pump(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }
    // Reads what is there within `ms`; whether anything came.
    bool pump(int ms) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (::poll(fds, 2, ms) <= 0) return false;
        bool any = false;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
                any = true;
            }
        }
        return any;
    }

    std::string out, err;

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
};

std::string now(int minutesAgo = 0) {
    const std::time_t t = std::time(nullptr) - minutesAgo * 60;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
    return text;
}

// A titled session of today: one receipt line named after the title.
std::vector<std::string> session(const std::string& title) {
    return {aiTitleLine(title), userLine(now(2), "Please " + title)};
}

void append(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream file(path, std::ios::app);
    for (const auto& line : lines) file << line << "\n";
}

class LiveCliTest : public ::testing::Test {
protected:
    TempHome home;
    void SetUp() override {
        std::filesystem::create_directories(home.path() + "/run");
        ::chmod((home.path() + "/run").c_str(), 0700);
        home.writeTranscript("-srv-shop", "a.jsonl", session("Add the coupon field"));
        home.writeTranscript("-srv-blog", "b.jsonl", session("Write the launch post"));
    }
};

TEST_F(LiveCliTest, StatusLinePrintsOneLineWhateverItsInput) {
    const std::string shop = R"({"session_id":"a","cwd":"/srv/shop","workspace":{"project_dir":"/srv/shop"}})";
    struct Case {
        const char* what;
        Stdin input;
        std::string bytes;
        const char* line;
    };
    const Case cases[] = {
        {"Claude Code's input", Stdin::bytes, shop, "today: srv-shop 1 item \u00B7 2 items in 2 projects\n"},
        {"empty", Stdin::bytes, "", "today: 2 items in 2 projects\n"},
        {"closed", Stdin::closed, "", "today: 2 items in 2 projects\n"},
        {"garbage beyond the limit", Stdin::bytes, std::string("\x00\xff{{{[\"", 7) + std::string(200000, 'x'),
         "today: 2 items in 2 projects\n"},
        // Claude Code's input, the pipe left open: read up to the time limit.
        {"left open", Stdin::leftOpen, shop, "today: srv-shop 1 item \u00B7 2 items in 2 projects\n"},
        {"left open without input", Stdin::leftOpen, "", "today: 2 items in 2 projects\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Child child({"--status-line"}, home.path(), c.input, c.bytes);
        EXPECT_EQ(child.finish(), 0);
        EXPECT_EQ(child.out, c.line);
        EXPECT_EQ(child.err, "");
    }
    // A hidden current project is not named, and its lines are not counted.
    home.writeFile(".local/share/Tovik/exclude.txt", "srv-shop\n");
    Child hidden({"--status-line"}, home.path(), Stdin::bytes, shop);
    EXPECT_EQ(hidden.finish(), 0);
    EXPECT_EQ(hidden.out, "today: 1 item in 1 project\n");
}

TEST_F(LiveCliTest, TenStatusLinesAtOnceAllPrintTheLine) {
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 10; ++i)
        children.push_back(std::make_unique<Child>(std::vector<std::string>{"--status-line"}, home.path(),
                                                   Stdin::bytes, R"({"cwd":"/srv/blog"})"));
    for (auto& child : children) {
        EXPECT_EQ(child->finish(), 0);
        EXPECT_EQ(child->out, "today: srv-blog 1 item \u00B7 2 items in 2 projects\n");
        EXPECT_EQ(child->err, "");
    }
}

// The watch follows a tree that changes under it, with no more than 64
// descriptors: a transcript written, a project folder renamed, the root
// deleted and made again.
TEST_F(LiveCliTest, WatchFollowsTheTreeThroughRenamesAndALostRoot) {
    const std::string root = home.projectsRoot();
    // The receipt is that of the live transcripts alone: Tovik keeps no
    // history of them here, which would keep what the lost root held.
    home.writeFile(".config/tovik/tovik.conf", "[General]\ntovik.keepHistory=false\n");
    Child watch({"--today", "--watch"}, home.path(), Stdin::bytes, "", 64);
    ASSERT_TRUE(watch.waitFor("Write the launch post", 10));

    append(root + "/-srv-shop/a.jsonl", {userLine(now(), "Also round the totals")});
    home.writeTranscript("-srv-shop", "c.jsonl", session("Round the VAT per line"));
    ASSERT_TRUE(watch.waitFor("Round the VAT per line", 4)) << watch.out;

    std::filesystem::rename(root + "/-srv-blog", root + "/-srv-journal");
    ASSERT_TRUE(watch.waitFor("srv-journal", 4)) << watch.out;
    home.writeTranscript("-srv-journal", "d.jsonl", session("Draft the second post"));
    ASSERT_TRUE(watch.waitFor("Draft the second post", 4)) << watch.out;

    std::filesystem::remove_all(root);
    ASSERT_TRUE(watch.waitFor("No Claude Code activity", 4)) << watch.out;
    home.writeTranscript("-srv-shop", "e.jsonl", session("Start over with the cart"));
    // Made again in the folder that was watched, the root is seen at once;
    // where that is not possible the 10 s poll finds it.
    ASSERT_TRUE(watch.waitFor("Start over with the cart", 13)) << watch.out;
    EXPECT_EQ(watch.err, "");
}

TEST_F(LiveCliTest, TenThousandProjectFoldersArePolledAndSaidOnce) {
    const std::string root = home.projectsRoot();
    for (int i = 0; i < 10000; ++i) std::filesystem::create_directory(root + "/-srv-p" + std::to_string(i));
    Child watch({"--today", "--watch"}, home.path(), Stdin::bytes, "", 64);
    ASSERT_TRUE(watch.waitFor("Write the launch post", 20));
    home.writeTranscript("-srv-p9999", "x.jsonl", session("Tidy the ten thousandth"));
    ASSERT_TRUE(watch.waitFor("Tidy the ten thousandth", 15)) << watch.out;
    watch.pump(100);
    EXPECT_EQ(watch.err,
              "tovik: more than 4096 project folders to watch; checking the transcripts every 10 s instead\n");
}

TEST_F(LiveCliTest, WatchAppendsEachChangedReceiptWhenNotOnATerminal) {
    Child watch({"--today", "--watch"}, home.path(), Stdin::bytes);
    ASSERT_TRUE(watch.waitFor("Write the launch post", 10));
    // Written, but nothing on the receipt changes: nothing printed again.
    append(home.projectsRoot() + "/-srv-shop/a.jsonl", {toolUseLine(now(), R"({"type":"text","text":"Done."})")});
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    watch.pump(100);
    EXPECT_EQ(watch.count("Write the launch post"), 1u);
    home.writeTranscript("-srv-shop", "c.jsonl", session("Round the VAT per line"));
    ASSERT_TRUE(watch.waitFor("Write the launch post", 4, 2));
    EXPECT_EQ(watch.count("Round the VAT per line"), 1u);
    EXPECT_EQ(watch.out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace tovik::testing
