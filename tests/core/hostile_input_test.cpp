// What the extraction meets on real machines: files that change while they
// are read, giant lines, binary junk, odd names, links that loop, folders it
// may not read. Each case shows that nothing crashes or hangs AND that the
// good records around the bad ones still count.
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "extract/cleanup.h"
#include "extract/environment.h"
#include "extract/pipeline.h"
#include "extract/reader.h"
#include "extract/text.h"
#include "output/text_output.h"
#include "support/ordinary_user.h"
#include "support/temp_home.h"

namespace tovik::extract {
namespace {

namespace fs = std::filesystem;
using tovik::testing::OrdinaryUser;
using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;
using tovik::testing::toolResultLine;
using tovik::testing::toolUseLine;
using tovik::testing::userLine;

constexpr const char* kDay = "2025-03-01";

std::string at(const char* time) { return std::string(kDay) + "T" + time + ".000Z"; }

// The records every case surrounds its bad bytes with: two prompts (09:00
// and 17:00) and one edit of main.go.
std::string goodBefore() { return userLine(at("09:00:00"), "Fix the login redirect"); }
std::string goodEdit() {
    return toolUseLine(at("09:01:00"),
                       R"({"type":"tool_use","id":"t1","name":"Edit","input":{"file_path":"/src/app/main.go"}})");
}
std::string goodAfter() { return userLine(at("17:00:00"), "Write the release notes"); }

// The good records, with `bad` between them.
std::string around(const std::string& bad) {
    return goodBefore() + "\n" + goodEdit() + "\n" + bad + "\n" + goodAfter() + "\n";
}

const Project* findProject(const extract::DayMap& days, const std::string& name) {
    auto day = days.find(kDay);
    if (day == days.end()) return nullptr;
    for (const auto& project : day->second.projects)
        if (project.name == name) return &project;
    return nullptr;
}

// The good records of around() were all counted, and `extraPrompts` more.
void expectGoodRecords(const extract::DayMap& days, const std::string& project,
                       int64_t extraPrompts = 0) {
    const Project* found = findProject(days, project);
    ASSERT_NE(found, nullptr) << "project " << project << " lost";
    EXPECT_EQ(found->total, 2 + extraPrompts) << project;
    ASSERT_EQ(found->sessions.size(), 1u) << project;
    const Session& session = found->sessions.front();
    EXPECT_EQ(session.start, "09:00") << project;
    EXPECT_EQ(session.end, "17:00") << project;
    EXPECT_EQ(session.activity.edits, 1) << project;
    EXPECT_EQ(session.activity.files, (NameSet{"main.go"})) << project;
}

// AddressSanitizer reserves terabytes of address space for its shadow and
// keeps freed memory in quarantine: address-space limits cannot be applied
// under it, and resident memory says nothing about the program's own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The buckets of one file hold the good records of around(), and
// `extraPrompts` more; what is wrong otherwise. (For a child process, where
// a failed expectation would be lost.)
std::string goodBucketProblems(const BucketMap& buckets, int64_t extraPrompts = 0) {
    auto found = buckets.find(kDay);
    if (found == buckets.end()) return "no bucket for the day";
    const Bucket& bucket = found->second;
    std::string problems;
    if (bucket.promptCount != 2 + extraPrompts)
        problems += "prompts: " + std::to_string(bucket.promptCount) + "; ";
    if (bucket.times.empty() || bucket.times.front() != "09:00" || bucket.times.back() != "17:00")
        problems += "the first or last prompt is missing; ";
    if (bucket.activity.edits != 1 || !bucket.activity.files.contains("main.go")) problems += "the edit is missing; ";
    return problems;
}

// The resident set of this process, in kilobytes.
long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct ChildRun {
    std::string problems;  // what the body found wrong
    bool finished = false;  // it returned and the child exited
    int signal = 0;
    long peakMegabytes = 0;  // of the child, above this process's resident set at the fork
};

// Runs `body` in a child process, within `addressSpace` bytes of address
// space when given, and reports what it returned ("" when all held) and the
// child's peak resident memory from its rusage. The body uses the reader
// only, never the thread pool, which a forked child does not have.
ChildRun inChild(const std::function<std::string()>& body, std::optional<rlim_t> addressSpace = std::nullopt) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return {"pipe failed"};
    const long before = residentKilobytes();
    const pid_t pid = ::fork();
    if (pid < 0) return {"fork failed"};
    if (pid == 0) {
        ::close(channel[0]);
        std::string problems;
        const rlimit limit{addressSpace.value_or(RLIM_INFINITY), addressSpace.value_or(RLIM_INFINITY)};
        if (addressSpace && ::setrlimit(RLIMIT_AS, &limit) != 0) problems = "setrlimit failed";
        if (problems.empty()) {
            try {
                problems = body();
            } catch (const std::exception& e) {
                problems = std::string("uncaught exception: ") + e.what();
            }
        }
        if (!problems.empty() && ::write(channel[1], problems.data(), problems.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(channel[1]);
    ChildRun run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.problems.append(buffer, static_cast<size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.peakMegabytes = std::max(0L, usage.ru_maxrss - before) / 1024;
    return run;
}

// Writes `content` at `offset` of a file, creating it; the bytes before it
// that were never written form a hole, read as NUL bytes.
void writeAt(const std::string& path, const std::string& content, off_t offset) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, content.data(), content.size(), offset), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

class HostileInputTest : public ::testing::Test {
protected:
    ScopedTimeZone utc{"UTC"};
    TempHome home;
    std::set<std::string> nothingHidden;

    extract::DayMap read(std::vector<std::string> roots = {}) {
        if (roots.empty()) roots.push_back(home.projectsRoot());
        return extract::days(kDay, kDay, &nothingHidden, &roots);
    }

    std::string projectFolder(const std::string& folder) const { return home.projectsRoot() + "/" + folder; }
};

TEST_F(HostileInputTest, NulBytesAndInvalidUtf8InsideAndBetweenLines) {
    using namespace std::string_literals;
    const std::string prompt = userLine(at("12:00:00"), "A prompt with odd bytes");
    const size_t contentAt = prompt.find("odd bytes");
    auto withInside = [&](const std::string& bytes) {
        std::string line = prompt;
        line.insert(contentAt, bytes);
        return line;
    };
    struct Case {
        const char* name;
        std::string bad;
        int64_t extraPrompts;  // the bad line still is a valid prompt
    };
    const std::vector<Case> cases = {
        {"nul-line", "\0\0\0\0\0\0"s, 0},
        {"nul-before-line", "\0"s + prompt, 0},
        {"nul-after-line", prompt + "\0\0"s, 0},
        {"raw-nul-in-text", withInside("\0"s), 0},
        {"escaped-nul-in-text", withInside("\\u0000"), 1},
        {"invalid-utf8-line", "\xff\xfe\xfd\xc3\x28\xa0\xa1", 0},
        {"invalid-utf8-in-text", withInside("\xc3\x28 \xff"), 0},
        {"encoded-surrogate-in-text", withInside("\xed\xa0\x80"), 0},
        // Valid JSON: the half reads as U+FFFD and the prompt counts.
        {"escaped-lone-surrogate", withInside("\\ud800"), 1},
        {"overlong-slash-in-text", withInside("\xc0\xaf"), 0},
        {"binary-garbage", "\x01\x02\"type\":\"user\"\x7f\x80\"timestamp\":\"2025-03-01T12:00:00.000Z\"\x00\x1b[2J"s, 0},
        {"lone-carriage-returns", "\r\r\r", 0},
    };
    for (const auto& c : cases) home.writeFile(".claude/projects/-tmp-" + std::string(c.name) + "/s.jsonl", around(c.bad));
    // NUL and invalid bytes between the lines of one file, not inside them.
    home.writeFile(".claude/projects/-tmp-between/s.jsonl",
                   "\0\0\n"s + goodBefore() + "\n\xff\xfe\n" + goodEdit() + "\n\0\n\x80\x80\x80\n"s + goodAfter() + "\n\0"s);

    auto days = read();
    for (const auto& c : cases) expectGoodRecords(days, "tmp-" + std::string(c.name), c.extraPrompts);
    expectGoodRecords(days, "tmp-between");
    // What reaches the receipt is text a terminal can show.
    ASSERT_TRUE(days.contains(kDay));
    EXPECT_TRUE(extract::isValidUtf8(output::dayText(days.at(kDay), false)));
}

TEST_F(HostileInputTest, LinesWithoutFinalLineFeedOrWithCarriageReturns) {
    struct Case {
        const char* folder;
        std::string content;
    };
    const std::vector<Case> cases = {
        // The last record has no line feed after it.
        {"-tmp-unterminated", goodBefore() + "\n" + goodEdit() + "\n" + goodAfter()},
        // Saved with CR LF: the carriage return stays on the line, and JSON
        // reads it as white space.
        {"-tmp-crlf", goodBefore() + "\r\n" + goodEdit() + "\r\n" + goodAfter() + "\r\n"},
        // Cut in the middle of a record that was still being written.
        {"-tmp-cut", around("") + goodBefore().substr(0, 40)},
        // Blank lines and a lone line feed at the start.
        {"-tmp-blank", "\n\n" + goodBefore() + "\n\n\n" + goodEdit() + "\n \n" + goodAfter() + "\n\n"},
    };
    for (const auto& c : cases) home.writeFile(std::string(".claude/projects/") + c.folder + "/s.jsonl", c.content);
    auto days = read();
    for (const auto& c : cases) expectGoodRecords(days, std::string(c.folder).substr(1));
}

TEST_F(HostileInputTest, DeeplyNestedJson) {
    auto nested = [](size_t depth, const char* open, const char* close, const char* leaf) {
        std::string s;
        for (size_t i = 0; i < depth; ++i) s += open;
        s += leaf;
        for (size_t i = 0; i < depth; ++i) s += close;
        return s;
    };
    const std::string prefix = R"({"type":"user","timestamp":")" + at("12:00:00") +
                               R"(","message":{"role":"user","content":"A nested prompt here"},"extra":)";
    struct Case {
        const char* name;
        std::string bad;
        int64_t extraPrompts;
    };
    const std::vector<Case> cases = {
        // Deeper than any parser should follow: the line is dropped.
        {"arrays", prefix + nested(200000, "[", "]", "1") + "}", 0},
        {"objects", prefix + nested(200000, R"({"a":)", "}", "1") + "}", 0},
        // Opened and never closed, to the end of the line.
        {"unclosed", prefix + std::string(1 << 20, '['), 0},
        // Deep but within reach: an ordinary prompt with a deep member.
        {"moderate", prefix + nested(500, "[", "]", "1") + "}", 1},
    };
    for (const auto& c : cases) home.writeFile(".claude/projects/-tmp-" + std::string(c.name) + "/s.jsonl", around(c.bad));
    auto days = read();
    for (const auto& c : cases) expectGoodRecords(days, "tmp-" + std::string(c.name), c.extraPrompts);
}

TEST_F(HostileInputTest, TranscriptTruncatedAndAppendedWhileRead) {
    // A large transcript that another program keeps cutting short and
    // writing again while it is read. A reader that mapped the file would
    // die of SIGBUS when a page beyond the new end is touched; read(2)
    // only ever sees fewer bytes.
    std::string filler;
    const std::string noise = R"({"type":"system","content":"compacting","level":"info","padding":")" +
                              std::string(400, 'p') + "\"}\n";
    while (filler.size() < (8u << 20)) filler += noise;
    const std::string full = goodBefore() + "\n" + filler + goodEdit() + "\n" + filler + goodAfter() + "\n";

    home.writeTranscript("-tmp-stable", "s.jsonl", {goodBefore(), goodEdit(), goodAfter()});
    const std::string live = home.writeFile(".claude/projects/-tmp-live/s.jsonl", full);

    std::atomic<bool> stop{false};
    std::atomic<long> cuts{0};
    std::thread writer([&] {
        std::mt19937 random(7);
        int fd = ::open(live.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        while (!stop.load()) {
            // Shrink to somewhere inside the file, often mid-line, then
            // write the rest back in pieces, as an appending writer does.
            size_t cut = random() % full.size();
            if (::ftruncate(fd, static_cast<off_t>(cut)) != 0) break;
            cuts.fetch_add(1);
            size_t written = cut;
            while (written < full.size() && !stop.load()) {
                size_t piece = std::min<size_t>(full.size() - written, 1 + random() % (4u << 20));
                ssize_t n = ::pwrite(fd, full.data() + written, piece, static_cast<off_t>(written));
                if (n <= 0) break;
                written += static_cast<size_t>(n);
            }
        }
        ::close(fd);
    });

    int sawLive = 0;
    for (int round = 0; round < 100; ++round) {
        auto days = read();
        // The file nobody touches is always read whole.
        expectGoodRecords(days, "tmp-stable");
        // The changing one gives at most what it holds, never garbage.
        if (const Project* project = findProject(days, "tmp-live")) {
            ++sawLive;
            EXPECT_LE(project->total, 2);
            EXPECT_LE(project->activity.edits, 1);
            for (const auto& session : project->sessions) EXPECT_LE(session.start, session.end);
        }
    }
    stop = true;
    writer.join();
    EXPECT_GT(cuts.load(), 0);
    EXPECT_GT(sawLive, 0);

    // Once the writer is done, every record counts again.
    home.writeFile(".claude/projects/-tmp-live/s.jsonl", full);
    auto days = read();
    expectGoodRecords(days, "tmp-stable");
    expectGoodRecords(days, "tmp-live");
}

TEST_F(HostileInputTest, SingleLineOf200Megabytes) {
    // A Write of a 200 MB file between two prompts: Claude Code records the
    // whole content on one line. It is written in pieces so the test itself
    // never holds it.
    const std::string path = projectFolder("-tmp-giant") + "/s.jsonl";
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary);
        out << goodBefore() << "\n" << goodEdit() << "\n";
        out << R"({"type":"assistant","timestamp":")" << at("12:00:00")
            << R"(","message":{"role":"assistant","content":[{"type":"tool_use","id":"t2","name":"Write",)"
            << R"("input":{"file_path":"/srv/dump.sql","content":")";
        const std::string chunk = std::string((1u << 20) - 2, 'x') + "\\n";
        for (int i = 0; i < 200; ++i) out << chunk;
        out << "\"}}]}}\n" << goodAfter() << "\n";
        ASSERT_TRUE(out.good());
    }
    // And a file that ends in 200 MB of junk without a line feed, made of
    // the very patterns that send a line to the parser.
    const std::string junkPath = projectFolder("-tmp-junk") + "/s.jsonl";
    fs::create_directories(fs::path(junkPath).parent_path());
    {
        std::ofstream out(junkPath, std::ios::binary);
        out << around("");
        const std::string chunk = std::string(R"("type":"user" "timestamp":")") + at("12:00:00") + "\" {[" +
                                  std::string((1u << 20) - 50, 'j');
        for (int i = 0; i < 200; ++i) out << chunk;
        ASSERT_TRUE(out.good());
    }
    auto days = read();
    fs::remove(path);
    fs::remove(junkPath);
    expectGoodRecords(days, "tmp-junk");
    const Project* giant = findProject(days, "tmp-giant");
    ASSERT_NE(giant, nullptr);
    EXPECT_EQ(giant->total, 2);
    ASSERT_EQ(giant->sessions.size(), 1u);
    const Activity& activity = giant->sessions.front().activity;
    EXPECT_EQ(activity.edits, 1);
    EXPECT_EQ(activity.writes, 1);  // the giant line itself was read
    EXPECT_EQ(activity.files, (NameSet{"dump.sql", "main.go"}));
    EXPECT_EQ(activity.hours[12], 1);
}

TEST_F(HostileInputTest, ShellCommandOfOneMegabyteRepeatingGitCommit) {
    // Every "git commit" of a line is a place where a commit message could
    // start; trying each one to the end of the line took minutes here.
    std::string repeated;
    while (repeated.size() < (1u << 20)) repeated += "git commit ";
    auto bash = [](const char* time, const std::string& command) {
        return toolUseLine(at(time), R"({"type":"tool_use","id":"t9","name":"Bash","input":{"command":")" +
                                         tovik::testing::jsonEscape(command) + R"("}})");
    };
    home.writeFile(".claude/projects/-tmp-none/s.jsonl", around(bash("12:00:00", repeated)));
    home.writeFile(".claude/projects/-tmp-last/s.jsonl",
                   around(bash("12:00:00", repeated + "-m 'The message at the very end'")));
    auto days = read();
    expectGoodRecords(days, "tmp-none");
    expectGoodRecords(days, "tmp-last");
    EXPECT_EQ(findProject(days, "tmp-none")->activity.commands, 1);
    EXPECT_TRUE(findProject(days, "tmp-none")->activity.commits.empty());
    EXPECT_EQ(findProject(days, "tmp-last")->activity.commits,
              (std::vector<std::string>{"The message at the very end"}));
}

TEST_F(HostileInputTest, FoldersAndFilesWithoutReadPermission) {
    home.writeTranscript("-tmp-open", "s.jsonl", {goodBefore(), goodEdit(), goodAfter()});
    home.writeTranscript("-tmp-locked", "s.jsonl", {goodBefore(), goodAfter()});
    home.writeTranscript("-tmp-unsearchable", "s.jsonl", {goodBefore(), goodAfter()});
    home.writeTranscript("-tmp-partly", "a.jsonl", {goodBefore(), goodEdit(), goodAfter()});
    home.writeTranscript("-tmp-partly", "b.jsonl", {userLine(at("10:00:00"), "Locked away prompt")});
    const std::string otherRoot = home.path() + "/locked-root";
    home.writeFile("locked-root/-tmp-hidden-by-mode/s.jsonl", around(""));

    ::chmod(projectFolder("-tmp-locked").c_str(), 0);
    ::chmod(projectFolder("-tmp-unsearchable").c_str(), 0644);  // listable, entries unreachable
    ::chmod((projectFolder("-tmp-partly") + "/b.jsonl").c_str(), 0);
    ::chmod(otherRoot.c_str(), 0);

    extract::DayMap days;
    {
        OrdinaryUser user(home.path());
        if (!user.active())
            GTEST_SKIP() << "running as root and cannot act as an ordinary user (" << user.why()
                         << "), so permissions cannot be taken away";
        // Only meaningful if the bits now bite.
        int probe = ::open(projectFolder("-tmp-locked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (probe >= 0) {
            ::close(probe);
            GTEST_SKIP() << "permission bits are not enforced for this user here";
        }
        days = read({otherRoot, home.projectsRoot()});
    }
    expectGoodRecords(days, "tmp-open");
    expectGoodRecords(days, "tmp-partly");
    EXPECT_EQ(findProject(days, "tmp-locked"), nullptr);
    EXPECT_EQ(findProject(days, "tmp-unsearchable"), nullptr);
    EXPECT_EQ(findProject(days, "tmp-hidden-by-mode"), nullptr);
    EXPECT_EQ(days.at(kDay).projects.size(), 2u);
}

TEST_F(HostileInputTest, SymbolicLinkLoopsAndSpecialFiles) {
    home.writeTranscript("-tmp-real", "good.jsonl", {goodBefore(), goodEdit(), goodAfter()});
    const std::string root = home.projectsRoot();
    const std::string real = projectFolder("-tmp-real");
    // Folders under the root that point at themselves, at each other, and
    // back up at the root.
    fs::create_symlink("-tmp-self", root + "/-tmp-self");
    fs::create_symlink("-tmp-pong", root + "/-tmp-ping");
    fs::create_symlink("-tmp-ping", root + "/-tmp-pong");
    fs::create_symlink(".", root + "/-tmp-root");
    fs::create_symlink("..", real + "/up.jsonl");
    // Transcript names that are no transcripts.
    fs::create_symlink("self.jsonl", real + "/self.jsonl");
    fs::create_symlink("nowhere.jsonl", real + "/dangling.jsonl");
    fs::create_symlink("/dev/zero", real + "/zero.jsonl");
    fs::create_symlink("/dev/urandom", real + "/urandom.jsonl");
    ASSERT_EQ(::mkfifo((real + "/pipe.jsonl").c_str(), 0600), 0) << std::strerror(errno);

    auto days = read();
    expectGoodRecords(days, "tmp-real");
    EXPECT_EQ(days.at(kDay).projects.size(), 1u);
}

TEST_F(HostileInputTest, FileAndFolderNamesThatAreNotUtf8) {
    home.writeFile(".claude/projects/-tmp-caf\xe9-\xff\xfe/s\xff\xc3\x28.jsonl", around(""));
    home.writeFile(".claude/projects/-tmp-plain/\xe9t\xe9.jsonl", around(""));
    auto days = read();
    ASSERT_TRUE(days.contains(kDay));
    const Day& day = days.at(kDay);
    ASSERT_EQ(day.projects.size(), 2u);
    expectGoodRecords(days, "tmp-plain");
    for (const auto& project : day.projects) {
        EXPECT_TRUE(extract::isValidUtf8(project.name)) << project.name;
        EXPECT_EQ(project.total, 2) << project.name;
    }
    EXPECT_TRUE(extract::isValidUtf8(output::dayText(day, false)));
    EXPECT_TRUE(extract::isValidUtf8(output::dayText(day, true)));
}

TEST_F(HostileInputTest, HiddenProjectsFileThatIsBinaryHugeOrNoFile) {
    home.writeTranscript("-tmp-alpha", "s.jsonl", {goodBefore(), goodEdit(), goodAfter()});
    home.writeTranscript("-tmp-beta", "s.jsonl", {goodBefore(), goodEdit(), goodAfter()});
    const std::string exclude = home.path() + "/.local/share/Tovik/exclude.txt";
    fs::create_directories(fs::path(exclude).parent_path());

    std::string binary;
    std::mt19937 random(3);
    for (int i = 0; i < 100000; ++i) binary.push_back(static_cast<char>(random()));
    binary += "\ntmp-beta\n";
    binary.push_back('\0');

    std::string bigList;
    while (bigList.size() < (200u << 10)) bigList += "some-project-" + std::to_string(bigList.size()) + "\n";
    bigList += "tmp-beta\n";

    std::string giant;
    while (giant.size() < (64u << 20)) giant += "tmp-beta-and-more-and-more-and-more-and-more\n";

    struct Case {
        const char* name;
        std::function<void()> make;
        std::optional<bool> betaHidden;  // nothing: either is acceptable
        bool unreadable = false;
    };
    auto write = [&](const std::string& content) {
        return [&, content] {
            std::ofstream out(exclude, std::ios::binary | std::ios::trunc);
            out << content;
        };
    };
    const std::vector<Case> cases = {
        {"binary", write(binary), true},
        {"long list", write(bigList), true},
        {"64 MB", write(giant), false},
        {"one 64 MB line", write(std::string(64u << 20, 'a')), false},
        // What cannot be read as a list shows nothing at all: any project
        // might be one the user hid.
        {"a folder", [&] { fs::create_directory(exclude); }, std::nullopt, true},
        {"a pipe with no writer", [&] { ASSERT_EQ(::mkfifo(exclude.c_str(), 0600), 0); }, std::nullopt, true},
        {"an endless device", [&] { fs::create_symlink("/dev/zero", exclude); }, std::nullopt, true},
        {"endless random bytes", [&] { fs::create_symlink("/dev/urandom", exclude); }, std::nullopt, true},
        {"a link to itself", [&] { fs::create_symlink("exclude.txt", exclude); }, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(exclude, ignored);
        c.make();
        // Without a hidden set the pipeline reads the file itself.
        extract::DayMap days;
        days.emplace(kDay, extract::day(kDay));
        if (c.unreadable) {
            EXPECT_TRUE(days.at(kDay).projects.empty());
            continue;
        }
        expectGoodRecords(days, "tmp-alpha");
        if (c.betaHidden) {
            EXPECT_EQ(findProject(days, "tmp-beta") == nullptr, *c.betaHidden);
        }
        if (findProject(days, "tmp-beta")) {
            expectGoodRecords(days, "tmp-beta");
        }
    }
}

// Claude Code's settings.json in every form that is no settings file: a
// pipe with no writer, endless devices, files far larger than settings.
// Each is turned down within seconds and without reading it whole (a
// child process, ended by an alarm, stands for a hang).
TEST_F(HostileInputTest, ClaudeSettingsThatArePipesDevicesOrHuge) {
    const std::string folder = home.path() + "/.claude";
    const std::string settings = folder + "/settings.json";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::optional<std::string> problem;
        double days;
    };
    auto write = [&](const std::string& head, size_t padding, const std::string& tail) {
        return [&settings, head, padding, tail] {
            std::ofstream out(settings, std::ios::binary | std::ios::trunc);
            out << head;
            const std::string chunk(1u << 20, '1');
            for (size_t done = 0; done < padding; done += chunk.size()) out << chunk.substr(0, std::min(chunk.size(), padding - done));
            out << tail;
        };
    };
    const std::vector<Case> cases = {
        {"a pipe with no writer", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); }, "it is not a regular file", 30},
        {"an endless device", [&] { fs::create_symlink("/dev/zero", settings); }, "it is not a regular file", 30},
        {"endless random bytes", [&] { fs::create_symlink("/dev/urandom", settings); }, "it is not a regular file", 30},
        {"a number of 64 MB", write(R"({"cleanupPeriodDays": )", 64u << 20, "}"), "it is larger than 1 MiB", 30},
        {"a number just under 1 MiB", write(R"({"cleanupPeriodDays": )", (1u << 20) - 64, "}"), std::nullopt,
         std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(settings, ignored);
        c.make();
        const ChildRun run = inChild([&]() -> std::string {
            ::alarm(10);
            const CleanupPeriod period = cleanupPeriod(folder);
            std::string problems;
            if (period.problem != c.problem) problems += "problem: " + period.problem.value_or("(none)") + "; ";
            if (period.days != c.days) problems += "days: " + std::to_string(period.days) + "; ";
            return problems;
        });
        EXPECT_TRUE(run.finished) << "signal " << run.signal;
        EXPECT_EQ(run.problems, "");
        EXPECT_LT(run.peakMegabytes, 32) << "MB held";
    }
    fs::remove_all(settings);
}

TEST_F(HostileInputTest, SparseFilesAndRunsOfNulBytesAreSkippedNotHeld) {
    // `truncate -s 64G` on a transcript: a hole of NUL bytes with no line
    // feed. Such a run cannot be a record, and it is skipped while the file
    // is streamed (over holes without even reading them), up to the next
    // line feed; the records after that still count.
    constexpr off_t kGiB = off_t{1} << 30;
    const off_t largest = static_cast<off_t>(kLargestLine);
    struct Case {
        const char* name;
        off_t holeEnd;       // where the hole ends
        bool recordAfter;    // a line feed and the last good record follow the hole
    };
    const std::vector<Case> cases = {
        {"64 GiB, nothing after", 64 * kGiB, false},
        {"2 GiB, then a record", 2 * kGiB, true},
        {"just under the largest line, then a record", largest - 1, true},
        {"just over the largest line, then a record", largest + 1, true},
    };
    const Window span = *window(kDay, kDay);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        if (c.recordAfter) {
            path = home.writeFile("sparse.jsonl", goodBefore() + "\n" + goodEdit() + "\n");
            writeAt(path, "\n" + goodAfter() + "\n", c.holeEnd);
        } else {
            path = home.writeFile("sparse.jsonl", around(""));
            ASSERT_EQ(::truncate(path.c_str(), c.holeEnd), 0);
        }
        const ChildRun run = inChild([&] { return goodBucketProblems(readTranscript(path, span)); });
        EXPECT_TRUE(run.finished) << "signal " << run.signal;
        EXPECT_EQ(run.problems, "");
        if (!kSanitized) {
            EXPECT_LE(run.peakMegabytes, 32);
        }
        fs::remove(path);
    }
}

TEST_F(HostileInputTest, MemoryFollowsTheLongestLineNotTheFile) {
    // A 600 KB prompt near the start of a 256 MB transcript: the buffer
    // grows for that line, and only for it.
    const std::string path = projectFolder("-tmp-long") + "/s.jsonl";
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary);
        out << goodBefore() << "\n" << goodEdit() << "\n";
        out << tovik::testing::userLine(at("09:30:00"), "Paste: " + std::string(600u << 10, 'p')) << "\n";
        const std::string filler =
            R"({"type":"system","content":")" + std::string(900, 'f') + R"(","timestamp":")" + at("10:00:00") + "\"}\n";
        for (size_t written = 0; written < (256u << 20); written += filler.size()) out << filler;
        out << goodAfter() << "\n";
        ASSERT_TRUE(out.good());
    }
    const Window span = *window(kDay, kDay);
    const ChildRun run = inChild([&] { return goodBucketProblems(readTranscript(path, span), 1); });
    fs::remove(path);
    EXPECT_TRUE(run.finished) << "signal " << run.signal;
    EXPECT_EQ(run.problems, "");
    if (!kSanitized) {
        EXPECT_LE(run.peakMegabytes, 48);
    }
}

TEST_F(HostileInputTest, LinesUpToTheLargestAreReadLongerOnesSkipped) {
    // Both sides of the largest line, with a small largest line: a Write of
    // exactly that many bytes counts, one byte more is skipped, and the
    // records after it still count.
    constexpr size_t kLargest = 4u << 20;
    auto writeOfSize = [](size_t size) {
        const std::string head = R"({"type":"assistant","timestamp":")" + at("12:00:00") +
                                 R"(","message":{"role":"assistant","content":[{"type":"tool_use","id":"t2",)"
                                 R"("name":"Write","input":{"file_path":"/srv/dump.sql","content":")";
        const std::string tail = "\"}}]}}";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    const Window span = *window(kDay, kDay);
    for (size_t size : {kLargest, kLargest + 1}) {
        SCOPED_TRACE(size);
        const std::string path = home.writeFile("edge.jsonl", around(writeOfSize(size)));
        const BucketMap buckets = readTranscript(path, span, kLargest);
        EXPECT_EQ(goodBucketProblems(buckets), "");
        ASSERT_TRUE(buckets.contains(kDay));
        const Activity& activity = buckets.at(kDay).activity;
        EXPECT_EQ(activity.writes, size <= kLargest ? 1 : 0);
        EXPECT_EQ(activity.files.contains("dump.sql"), size <= kLargest);
    }
}

TEST_F(HostileInputTest, TwoPromptsOf200MegabytesUnderA4GibAddressSpace) {
    if (kSanitized) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
    // Pasted dumps, each on one line, read at the same time on two threads
    // as the day pipeline does. Parsing such a line whole takes some
    // fourteen times its size; both sessions must count all the same.
    const Window span = *window(kDay, kDay);
    std::vector<std::string> paths;
    for (const char* name : {"alpha", "beta"}) {
        const std::string path = projectFolder(std::string("-tmp-") + name) + "/s.jsonl";
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream out(path, std::ios::binary);
        out << goodBefore() << "\n" << goodEdit() << "\n";
        out << R"({"type":"user","message":{"role":"user","content":"Review this dump:\n)";
        const std::string chunk = std::string((1u << 20) - 2, 'd') + "\\t";
        for (int i = 0; i < 200; ++i) out << chunk;
        out << R"("},"timestamp":")" << at("12:00:00") << "\"}\n" << goodAfter() << "\n";
        ASSERT_TRUE(out.good());
        paths.push_back(path);
    }
    const ChildRun run = inChild(
        [&] {
            std::string problems[2];
            std::thread second([&] { problems[1] = goodBucketProblems(readTranscript(paths[1], span), 1); });
            problems[0] = goodBucketProblems(readTranscript(paths[0], span), 1);
            second.join();
            return problems[0] + problems[1];
        },
        rlim_t{4} << 30);
    for (const auto& path : paths) fs::remove(path);
    EXPECT_TRUE(run.finished) << "signal " << run.signal;
    EXPECT_EQ(run.problems, "");
    // Each line is held once, and its prompt's text once more.
    EXPECT_LE(run.peakMegabytes, 1000);
}

TEST_F(HostileInputTest, ALineThatCannotHaveItsMemoryIsReportedAndTheRestCounts) {
    if (kSanitized) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
    // A 300 MB line that is read whole (its text cannot be left out: it is
    // in a \u escape's line, which is parsed as it is) under an address
    // space too small to parse it: that line is lost, and said to be lost
    // on standard error; the records around it count.
    const std::string path = projectFolder("-tmp-short") + "/s.jsonl";
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary);
        out << goodBefore() << "\n" << goodEdit() << "\n";
        out << R"({"type":"user","message":{"role":"user","content":"\u00e9)";
        const std::string chunk(1u << 20, 'q');
        for (int i = 0; i < 300; ++i) out << chunk;
        out << R"("},"timestamp":")" << at("12:00:00") << "\"}\n" << goodAfter() << "\n";
        ASSERT_TRUE(out.good());
    }
    const Window span = *window(kDay, kDay);
    const std::string errors = home.path() + "/errors.txt";
    const ChildRun run = inChild(
        [&] {
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(fd, STDERR_FILENO);
            return goodBucketProblems(readTranscript(path, span));
        },
        rlim_t{1} << 30);
    fs::remove(path);
    EXPECT_TRUE(run.finished) << "signal " << run.signal;
    EXPECT_EQ(run.problems, "");
    std::ifstream in(errors);
    std::string reported((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(reported, "tovik: not enough memory to read a line of at least 300 MB in " + path +
                            "; its records are left out\n");
}

TEST_F(HostileInputTest, ConfigurationListOfHalfAMillionFolders) {
    // Set in-process, where no limit on the size of a variable applies.
    // Removing the duplicates of such a list in quadratic time took minutes
    // (the test would time out); in linear time, a moment.
    std::string list;
    std::vector<std::string> expected;
    for (int i = 0; i < 250000; ++i) {
        const std::string folder = "/c/" + std::to_string(i);
        list += folder + "," + folder + "/ ,";  // each twice, once with a trailing slash and a blank
        expected.push_back(folder + "/projects");
    }
    ::setenv("CLAUDE_CONFIG_DIR", list.c_str(), 1);
    const std::vector<std::string> roots = projectsRoots();
    ::unsetenv("CLAUDE_CONFIG_DIR");
    EXPECT_EQ(roots, expected);
}

}  // namespace
}  // namespace tovik::extract
