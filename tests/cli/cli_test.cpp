// The tovik executable, run as a child process on a temporary home.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "extract/day_names.h"
#include "extract/pipeline.h"
#include "output/json_output.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;

namespace {

using Result = tovik::testing::ChildResult;

struct RunOptions {
    std::string binary = TOVIK_BINARY;
    std::string cwd;                         // empty: stay where the test runs
    std::map<std::string, std::string> env;  // set in the child only
    std::optional<int> stdoutFd;             // in place of the capturing pipe
};

// Runs the binary with the arguments and collects both streams. A child
// that is still running after 30 seconds is killed and reported as hung.
Result run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::vector<std::string> command = {options.binary};
    command.insert(command.end(), args.begin(), args.end());
    tovik::testing::ChildOptions child;
    child.env = options.env;
    child.cwd = options.cwd;
    child.stdoutFd = options.stdoutFd;
    child.limit = std::chrono::seconds(30);
    return tovik::testing::runChild(command, child);
}

// --- Expected texts, written out independently of the program ---------------

const std::string kHelp =
    "tovik — your Claude Code day, as a receipt\n"
    "\n"
    "  --today                 today's receipt\n"
    "  --date=YYYY-MM-DD       one day\n"
    "  --from=… --to=…         an itemised statement across a range\n"
    "  --markdown              emit Markdown instead of plain text\n"
    "  --json                  emit one JSON document (see man tovik)\n"
    "  --today --watch         today's receipt, again as it changes\n"
    "  --status-line           one line for Claude Code's status line\n"
    "  --history               where Tovik's own history is, and what it holds\n"
    "  --history=off|on        stop or start keeping the history\n"
    "  --forget=PROJECT        remove a project from this machine's history\n"
    "  --forget-before=DAY     remove the history of the days before DAY\n"
    "  --toggle                show or hide the running app's receipt\n"
    "  --show                  show the running app's receipt\n"
    "  --hide                  hide the running app's receipt\n"
    "  --dashboard             open the running app's dashboard\n"
    "  --help, -h              this\n"
    "  --version               the version\n"
    "\n"
    "With no flags at all, Tovik launches as a tray application.\n"
    "Nothing is sent anywhere; it only reads ~/.claude/projects.\n"
    "\n"
    "Tovik keeps its own history of what it reads, so that days outlive Claude\n"
    "Code's clean-up: a cut-down copy of each transcript (prompts as typed,\n"
    "titles, tool and file names, shell commands and their descriptions, commit\n"
    "messages, token usage and models; no tool output, replies or file contents)\n"
    "in ~/.local/share/Tovik/history/<machine>.sqlite3, or in $TOVIK_HISTORY_DIR.\n"
    "Point that folder of each machine at one that a sync tool keeps in step to\n"
    "see all of them together.\n";

// The build hands the project version to both the program and this test.
const std::string kVersion = "tovik " TOVIK_PROJECT_VERSION "\n";

std::string usage(const std::string& firstLine) {
    return firstLine +
           "\n"
           "\n"
           "  --today                 today's receipt\n"
           "  --date=YYYY-MM-DD       one day\n"
           "  --from=… --to=…         a statement across a range (both are required)\n"
           "  --markdown              Markdown instead of plain text\n"
           "  --json                  JSON instead of plain text\n"
           "  --today --watch         today's receipt, again as it changes\n"
           "  --status-line           one line for Claude Code's status line\n"
           "  --history               what the history holds\n"
           "  --history=off|on        stop or start keeping the history\n"
           "  --forget=PROJECT        remove a project from the history\n"
           "  --forget-before=DAY     remove the days before DAY\n"
           "  --toggle                show or hide the running app's receipt\n"
           "  --show                  show the running app's receipt\n"
           "  --hide                  hide the running app's receipt\n"
           "  --dashboard             open the running app's dashboard\n"
           "  --help, -h              the full list\n"
           "  --version               the version\n"
           "\n"
           "Run tovik with no arguments to launch the tray application.\n";
}

// The rejection of the arguments, then a line for each near miss: the
// argument and the flag it was probably meant to be.
std::string rejected(const std::string& arguments,
                     const std::vector<std::pair<std::string, std::string>>& nearMisses = {}) {
    std::string first = "tovik: don't understand " + arguments;
    for (const auto& [argument, meant] : nearMisses)
        first += "\ntovik: for " + argument + ", did you mean " + meant + "?";
    return usage(first);
}

const std::string kBothForms = usage("tovik: --json and --markdown don't go together");

// A printed receipt is the day text and one more line feed.
std::string emptyDay(const std::string& shownDate) {
    return "Tovik · " + shownDate + "\nNo Claude Code activity recorded for this day.\n\n";
}

std::string emptyStatement(const std::string& header) {
    return header + "\nNo Claude Code activity recorded in this range.\n\n";
}

// Local dates by the C library, in the test's time zone (UTC).
std::string localDate(std::time_t t, const char* format) {
    std::tm parts{};
    ::localtime_r(&t, &parts);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &parts);
    return buffer;
}
std::string dayNameAgo(int days) { return localDate(std::time(nullptr) - days * 86400, "%Y-%m-%d"); }
std::string shownToday() {
    std::string shown = localDate(std::time(nullptr), "%a, %b %e %Y");
    // %e pads single-digit days with a blank; the receipt does not.
    auto pos = shown.find("  ");
    if (pos != std::string::npos) shown.erase(pos, 1);
    return shown;
}

struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += (text.empty() ? "" : " ") + ("'" + a + "'");
    return text.empty() ? "(none)" : text;
}

void expectCase(const Case& c, const RunOptions& options = {}) {
    SCOPED_TRACE("tovik " + joined(c.args));
    Result r = run(c.args, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// --- Decisions on a home without transcripts ---------------------------------

class CommandLine : public ::testing::Test {
protected:
    ScopedTimeZone utc_{"UTC"};
    TempHome home_;
};

TEST_F(CommandLine, DecidesByTheFirstRuleThatApplies) {
    const std::vector<Case> cases = {
        {{"--help"}, kHelp, "", 0},
        {{"-h"}, kHelp, "", 0},
        {{"--help", "--today"}, kHelp, "", 0},
        {{"--today", "--bogus", "-h"}, kHelp, "", 0},
        // The version comes right after help and before every other command.
        {{"--version"}, kVersion, "", 0},
        {{"--version", "--help"}, kHelp, "", 0},
        {{"--today", "--version", "--bogus"}, kVersion, "", 0},
        {{"--date=2025-03-01", "--version"}, kVersion, "", 0},
        {{"--from=2025-03-01", "--to=2025-03-07", "--version"}, kVersion, "", 0},
        {{"--icon", "--out=/nonexistent", "--version"}, kVersion, "", 0},
        {{"--version=1"}, "", rejected("--version=1", {{"--version=1", "--version"}}), 2},
        {{"-V"}, "", rejected("-V"), 2},
        // An unknown flag is reported only when nothing else applies.
        {{"--verbose"}, "", rejected("--verbose"), 2},
        {{"--markdown"}, "", rejected("--markdown"), 2},
        {{"--json"}, "", rejected("--json"), 2},
        {{"--json", "--markdown"}, "", rejected("--json --markdown"), 2},
        // JSON and Markdown together are a mistake once something is asked for.
        {{"--today", "--json", "--markdown"}, "", kBothForms, 2},
        {{"--markdown", "--from=", "--to=", "--json"}, "", kBothForms, 2},
        {{"--help", "--json", "--markdown"}, kHelp, "", 0},
        // A range needs both ends; the missing one is reported this way.
        {{"--from=2025-03-01"}, "", rejected("--from=2025-03-01"), 2},
        {{"--to=2025-03-07"}, "", rejected("--to=2025-03-07"), 2},
        // A day option's value may follow as the next argument, unless that
        // looks like a flag.
        {{"--date", "2025-03-01"}, emptyDay("Sat, Mar 1 2025"), "", 0},
        {{"--date", "--today"}, emptyDay(shownToday()), "", 0},
        {{"--date"}, "", rejected("--date", {{"--date", "--date=YYYY-MM-DD"}}), 2},
        // A near miss is named with the flag it was probably meant to be.
        {{"--today=1"}, "", rejected("--today=1", {{"--today=1", "--today"}}), 2},
        {{"--TODAY"}, "", rejected("--TODAY", {{"--TODAY", "--today"}}), 2},
        {{"--todya"}, "", rejected("--todya", {{"--todya", "--today"}}), 2},
        {{"-today"}, "", rejected("-today", {{"-today", "--today"}}), 2},
        {{"--dat=2025-03-01", "--jsn"}, "", rejected("--dat=2025-03-01 --jsn", {{"--dat=2025-03-01", "--date=2025-03-01"}, {"--jsn", "--json"}}), 2},
        {{"--markdwon", "--verbose"}, "", rejected("--markdwon --verbose", {{"--markdwon", "--markdown"}}), 2},
        // Modifiers of the image commands ask for nothing on their own.
        {{"--dash"}, "", rejected("--dash"), 2},
        {{"--demo"}, "", rejected("--demo"), 2},
        {{"--out=/tmp"}, "", rejected("--out=/tmp"), 2},
        // All flag-like arguments are listed in order; the others are not.
        {{"-x", "notes.txt", "--y", "-"}, "", rejected("-x --y -"), 2},
        {{"--today", "--verbose"}, emptyDay(shownToday()), "", 0},
        {{"--verbose", "--today", "--markdown"}, emptyDay(shownToday()), "", 0},
        {{"--from=2025-03-01", "--to=2025-03-07"},
         emptyStatement("Sat, Mar 1 2025 to Fri, Mar 7 2025"), "", 0},
    };
    for (const auto& c : cases) expectCase(c);
}

// A closed pipe is the reader's choice, not an error: no message, status 0,
// and no death by SIGPIPE.
TEST_F(CommandLine, EndsQuietlyWhenTheReaderHasGone) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"--today"}, {"--from=2025-03-01", "--to=2025-03-07"},
          {"--json", "--today"}, {"--json", "--from=2025-03-01", "--to=2025-03-07"}}) {
        SCOPED_TRACE("tovik " + joined(args));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        RunOptions options;
        options.stdoutFd = fds[1];
        Result r = run(args, options);
        ::close(fds[1]);
        EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CommandLine, ShellPipeIntoHeadShowsTheFirstLineOnly) {
    const std::string command = std::string("'") + TOVIK_BINARY +
                                "' --help | head -1; echo \"status=${PIPESTATUS[0]}\"";
    RunOptions options;
    options.binary = "/bin/bash";
    Result r = run({"-c", command}, options);
    EXPECT_EQ(r.out, "tovik — your Claude Code day, as a receipt\nstatus=0\n");
    EXPECT_EQ(r.err, "");
}

// Any other failure to write is not swallowed: the user asked for the text.
TEST_F(CommandLine, ReportsAFailedWrite) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    RunOptions options;
    options.stdoutFd = full;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"--today"}, {"--json", "--today"}, {"--json", "--from=2025-03-01", "--to=2025-03-07"}}) {
        SCOPED_TRACE("tovik " + joined(args));
        Result r = run(args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tovik: cannot write to standard output: No space left on device\n");
    }
    ::close(full);
}

// The text commands must not drag the user-interface libraries in: the
// executable starts as fast as a plain C program and runs on servers.
TEST(Executable, LinksNoUserInterfaceLibrary) {
    RunOptions options;
    options.binary = "/usr/bin/readelf";
    if (!fs::exists(options.binary)) GTEST_SKIP() << "readelf is not installed";
    Result r = run({"-d", TOVIK_BINARY}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
    for (const char* library : {"libQt", "libGL", "libX11", "libxcb", "libwayland"})
        EXPECT_EQ(r.out.find(library), std::string::npos) << library << " is linked:\n" << r.out;
}

// --- Receipts and statements from a small transcript tree --------------------

// Home-relative folder name that Claude Code uses for <home>/<sub>.
std::string projectFolder(const std::string& home, const std::string& sub) {
    std::string encoded = home + "/" + sub;
    for (char& c : encoded)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    return encoded;
}

class Transcripts : public CommandLine {
protected:
    void SetUp() override {
        using namespace tovik::testing;
        const std::string shop = projectFolder(home_.path(), "code/shop");
        const std::string docs = projectFolder(home_.path(), "code/docs");
        // A titled session with a commit, and an untitled one that edited a
        // file, on 1 March; a session of another project on 2 March; the
        // first title again on 3 March.
        home_.writeTranscript(
            shop, "a.jsonl",
            {aiTitleLine("Add a login page"),
             userLine("2025-03-01T09:05:07.000Z", "Add a login page to the shop"),
             toolUseLine("2025-03-01T09:06:00.000Z",
                         R"({"type":"tool_use","name":"Bash","input":{"command":"git commit -m \"Add login page\"","description":"Commit the login page"}})"),
             usageLine("2025-03-01T09:06:30.000Z", "claude-opus", 100, 50)});
        home_.writeTranscript(
            shop, "b.jsonl",
            {userLine("2025-03-01T10:00:00.000Z", "Fix the cart totals please"),
             toolUseLine("2025-03-01T10:01:00.000Z",
                         R"({"type":"tool_use","name":"Edit","input":{"file_path":"/src/cart.go"}})")});
        home_.writeTranscript(docs, "c.jsonl",
                              {aiTitleLine("Rewrite the guide"),
                               userLine("2025-03-02T14:00:00.000Z", "Rewrite the getting started guide")});
        home_.writeTranscript(shop, "d.jsonl",
                              {aiTitleLine("Add a login page"),
                               userLine("2025-03-03T08:00:00.000Z", "Finish the login page")});
    }
};

const std::string kFirstOfMarch =
    "Sat, Mar 1 2025\n"
    "\n"
    "code-shop\n"
    "  • Add a login page\n"
    "  • cart.go\n"
    "\n"
    "Commits\n"
    "  • Add login page\n"
    "\n";

const std::string kFirstOfMarchMarkdown =
    "## Sat, Mar 1 2025\n"
    "\n"
    "### code-shop\n"
    "- Add a login page\n"
    "- _cart.go_\n"
    "\n"
    "### Commits\n"
    "- Add login page\n"
    "\n";

const std::string kSecondOfMarch =
    "Sun, Mar 2 2025\n"
    "\n"
    "code-docs\n"
    "  • Rewrite the guide\n"
    "\n";

std::string statementOfMarch(const std::string& header, bool markdown) {
    if (markdown)
        return "## " + header +
               "\n"
               "\n"
               "### code-shop\n"
               "- Add a login page ×2\n"
               "- _cart.go_\n"
               "\n"
               "### code-docs\n"
               "- Rewrite the guide\n"
               "\n"
               "### Commits\n"
               "- Add login page\n"
               "\n";
    return header +
           "\n"
           "\n"
           "code-shop\n"
           "  • Add a login page ×2\n"
           "  • cart.go\n"
           "\n"
           "code-docs\n"
           "  • Rewrite the guide\n"
           "\n"
           "Commits\n"
           "  • Add login page\n"
           "\n";
}

TEST_F(Transcripts, PrintsReceiptsAndStatements) {
    const std::string plainStatement =
        statementOfMarch("Sat, Mar 1 2025 to Mon, Mar 3 2025", false);
    const std::vector<Case> cases = {
        {{"--date=2025-03-01"}, kFirstOfMarch, "", 0},
        {{"--date=2025-03-01", "--markdown"}, kFirstOfMarchMarkdown, "", 0},
        {{"--markdown", "--date=2025-03-01"}, kFirstOfMarchMarkdown, "", 0},
        {{"--date=2025-03-02", "--verbose"}, kSecondOfMarch, "", 0},
        // A date beats today; the first of two dates counts.
        {{"--today", "--date=2025-03-01"}, kFirstOfMarch, "", 0},
        {{"--date=2025-03-01", "--date=2025-03-02"}, kFirstOfMarch, "", 0},
        {{"--from=2025-03-01", "--to=2025-03-03"}, plainStatement, "", 0},
        // A range beats a date.
        {{"--from=2025-03-01", "--to=2025-03-03", "--date=2025-03-02"}, plainStatement, "", 0},
        {{"--to=2025-03-03", "--markdown", "--from=2025-03-01"},
         statementOfMarch("Sat, Mar 1 2025 to Mon, Mar 3 2025", true), "", 0},
        // A reversed range covers the same days and keeps its names as typed.
        {{"--from=2025-03-03", "--to=2025-03-01"},
         statementOfMarch("Mon, Mar 3 2025 to Sat, Mar 1 2025", false), "", 0},
        // A day written without padding, or with its value as the next
        // argument, is the same day.
        {{"--date=2025-3-1"}, kFirstOfMarch, "", 0},
        {{"--date", "2025-03-01"}, kFirstOfMarch, "", 0},
        {{"--from", "2025-3-1", "--to", "2025-03-03"}, plainStatement, "", 0},
        {{"--from=2025-03-01", "--to", "2025-3-3"}, plainStatement, "", 0},
        {{"--today"}, emptyDay(shownToday()), "", 0},
    };
    for (const auto& c : cases) expectCase(c);
}

// The list of hidden projects is there but cannot be read: which projects
// the user hid is unknown, so nothing is printed; standard error says why
// and the status is 1. A list larger than a MiB still hides what it names.
TEST_F(Transcripts, AnUnreadableHiddenListPrintsNothingAndALargeOneStillHides) {
    const std::string exclude = home_.path() + "/.local/share/Tovik/exclude.txt";
    fs::create_directories(exclude);  // a folder in its place
    const std::string why = "tovik: cannot read the list of hidden projects " + exclude +
                            " (it is a folder); nothing is shown, so that no hidden project appears\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--date=2025-03-01"}, {"--today"}, {"--from=2025-03-01", "--to=2025-03-03"},
          {"--markdown", "--date=2025-03-01"}, {"--json", "--date=2025-03-01"}})
        expectCase({args, "", why, 1});

    fs::remove(exclude);
    std::string list;
    while (list.size() < (2u << 20)) list += "# a comment that pads the list of hidden projects\n";
    list += "code-shop\n";
    home_.writeFile(".local/share/Tovik/exclude.txt", list);
    expectCase({{"--date=2025-03-01"}, emptyDay("Sat, Mar 1 2025"), "", 0});
    expectCase({{"--date=2025-03-02"}, kSecondOfMarch, "", 0});
}

// A value that names no day is a mistake, not a quiet day: status 2 and a
// line that says what was expected, whatever the output form.
TEST_F(Transcripts, RejectsAValueThatNamesNoDay) {
    const std::string expected = "write it as YYYY-MM-DD, such as " + dayNameAgo(0) + "\n";
    const std::vector<Case> cases = {
        {{"--date=2026-13-45"}, "", "tovik: --date=2026-13-45 is not a day: " + expected, 2},
        {{"--date=2025-02-30"}, "", "tovik: --date=2025-02-30 is not a day: " + expected, 2},
        {{"--date=yesterday"}, "", "tovik: --date=yesterday is not a day: " + expected, 2},
        {{"--date=2025-03-01x", "--json"}, "", "tovik: --date=2025-03-01x is not a day: " + expected, 2},
        {{"--date", "soon", "--markdown"}, "", "tovik: --date=soon is not a day: " + expected, 2},
        {{"--date="}, "", "tovik: --date needs a day: " + expected, 2},
        {{"--from=", "--to="}, "", "tovik: --from needs a day: " + expected, 2},
        {{"--from=2025-03-01", "--to=later"}, "", "tovik: --to=later is not a day: " + expected, 2},
        {{"--shot", "--date=2025-3-32", "--out=/nonexistent"}, "", "tovik: --date=2025-3-32 is not a day: " + expected, 2},
        // A good date beside a bad range is not looked at: the range wins.
        {{"--date=2025-03-01", "--from=2025-03-01", "--to=x"}, "", "tovik: --to=x is not a day: " + expected, 2},
    };
    for (const auto& c : cases) expectCase(c);
}

// Without a transcript folder an empty receipt would pass for a quiet day:
// standard error says where Tovik looked and how to point it elsewhere;
// the receipt and the status stay as they are.
TEST_F(Transcripts, SaysWhereItLookedWhenNoTranscriptFolderExists) {
    // Without the history: a day it kept would be printed from it.
    fs::create_directories(home_.path() + "/.config/tovik");
    std::ofstream(home_.path() + "/.config/tovik/tovik.conf") << "[General]\ntovik.keepHistory=false\n";
    const std::string claude = home_.path() + "/.claude";
    const std::string hint = "; set CLAUDE_CONFIG_DIR to the Claude Code folder that holds projects/\n";
    struct FolderCase {
        const char* label;
        std::string configured;  // CLAUDE_CONFIG_DIR, or empty to leave it unset
        std::string out;
        std::string err;
    } cases[] = {
        {"a folder that does not exist", "/nonexistent", emptyDay("Sat, Mar 1 2025"),
         "tovik: found no Claude Code transcripts: there is no folder /nonexistent/projects (from "
         "CLAUDE_CONFIG_DIR)\n"},
        {"two folders joined with a colon", "/a:/b", emptyDay("Sat, Mar 1 2025"),
         "tovik: found no Claude Code transcripts: there is no folder /a:/b/projects (from CLAUDE_CONFIG_DIR, "
         "whose folders are separated by commas, not colons)\n"},
        {"two missing folders", "/a, /b", emptyDay("Sat, Mar 1 2025"),
         "tovik: found no Claude Code transcripts: there are no folders /a/projects, /b/projects (from "
         "CLAUDE_CONFIG_DIR)\n"},
        {"the projects folder itself", claude + "/projects", kFirstOfMarch, ""},
        {"the projects folder with a slash", claude + "/projects/", kFirstOfMarch, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RunOptions options;
        options.env = {{"CLAUDE_CONFIG_DIR", c.configured}};
        expectCase({{"--date=2025-03-01"}, c.out, c.err, 0}, options);
    }
    // No Claude folder at all in the home.
    fs::rename(claude, home_.path() + "/elsewhere");
    const std::string none = "tovik: found no Claude Code transcripts: there is no folder " + claude + "/projects" + hint;
    expectCase({{"--date=2025-03-01"}, emptyDay("Sat, Mar 1 2025"), none, 0});
    expectCase({{"--json", "--today"}, tovik::output::dayJson(tovik::extract::day(dayNameAgo(0))), none, 0});
}

// A hidden-projects file of one endless line holds no project name: it is
// skipped as it streams by, and a name after it still hides its project.
TEST_F(Transcripts, AHiddenListOfOneEndlessLineCostsNoMemory) {
    const std::string exclude = home_.writeFile(".local/share/Tovik/exclude.txt", "");
    ASSERT_EQ(::truncate(exclude.c_str(), off_t{256} << 20), 0);  // 256 MiB of NUL bytes, no line feed
    {
        std::ofstream append(exclude, std::ios::app);
        append << "\ncode-shop\n";
    }
    const Result r = run({"--date=2025-03-01"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, emptyDay("Sat, Mar 1 2025"));
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(r.peakKilobytes, 64 << 10);
#endif
}

TEST_F(Transcripts, PrintsJsonDocuments) {
    using tovik::extract::day;
    using tovik::extract::statement;
    using tovik::output::dayJson;
    using tovik::output::statementJson;
    const std::vector<Case> cases = {
        {{"--date=2025-03-01", "--json"}, dayJson(day("2025-03-01")), "", 0},
        {{"--json", "--today"}, dayJson(tovik::Day::empty(tovik::extract::todayName())), "", 0},
        {{"--json", "--from=2025-03-03", "--to=2025-03-01"}, statementJson(statement("2025-03-03", "2025-03-01")), "", 0},
        {{"--date=2025-03-01", "--json", "--markdown"}, "", kBothForms, 2},
    };
    for (const auto& c : cases) expectCase(c);
    // What the text leaves out, written here by hand.
    const std::string out = run({"--json", "--date=2025-03-01"}).out;
    for (const char* part : {R"("schema":1,"kind":"day","timeZone":"UTC","date":"2025-03-01")",
                             R"("from":"2025-03-01T09:05:00+00:00","to":"2025-03-01T10:00:00+00:00")",
                             R"("tokens":{"input":100,"output":50},"models":[{"name":"claude-opus","replies":1}])",
                             R"("commits":["Add login page"],"notes":["Commit the login page"])",
                             R"({"text":"cart.go","title":null,"start":"2025-03-01T10:00:00+00:00","count":1,"files":["cart.go"],"commits":[]})"})
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
}

// Counts that reach the largest value stop there wherever they are added:
// across sessions, projects and days, in a day's and a statement's totals.
// A sum that wrapped would print a negative count (and a sanitizer build
// would stop at it).
TEST_F(CommandLine, CountsThatReachTheLargestValueStopThere) {
    using namespace tovik::testing;
    const long long largest = 9223372036854775807LL;
    const std::string shop = projectFolder(home_.path(), "code/shop");
    const std::string docs = projectFolder(home_.path(), "code/docs");
    for (const char* date : {"2025-03-01", "2025-03-02"}) {
        const std::string day(date);
        home_.writeTranscript(shop, day + "-a.jsonl",
                              {userLine(day + "T09:00:00.000Z", "Price the whole catalogue"),
                               usageLine(day + "T09:01:00.000Z", "claude-opus", largest, largest, "m1-" + day),
                               usageLine(day + "T09:02:00.000Z", "claude-opus", largest, largest, "m2-" + day)});
        home_.writeTranscript(shop, day + "-b.jsonl",
                              {userLine(day + "T10:00:00.000Z", "And once more"),
                               usageLine(day + "T10:01:00.000Z", "claude-opus", largest, 7, "m3-" + day)});
        home_.writeTranscript(docs, day + "-c.jsonl",
                              {userLine(day + "T11:00:00.000Z", "Fix a typo"),
                               usageLine(day + "T11:01:00.000Z", "claude-haiku", 10, 12, "m4-" + day)});
    }
    const std::string totals = R"("tokens":{"input":9223372036854775807,"output":9223372036854775807})";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "--date=2025-03-01"}, {"--json", "--from=2025-03-01", "--to=2025-03-02"}}) {
        SCOPED_TRACE(joined(args));
        const Result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find(":-"), std::string::npos) << "a count wrapped:\n" << r.out;
        // The day's (or range's) activity and the busy project's own.
        size_t found = 0;
        for (size_t at = r.out.find(totals); at != std::string::npos; at = r.out.find(totals, at + 1)) ++found;
        EXPECT_EQ(found, 2u) << r.out;
        // The quiet project keeps its own small counts.
        EXPECT_NE(r.out.find(args.size() == 2 ? R"("tokens":{"input":10,"output":12})"
                                              : R"("tokens":{"input":20,"output":24})"),
                  std::string::npos)
            << r.out;
    }
}

// The zone that --json names is the one the days were computed in: a TZ
// that the C library cannot use gives UTC, and says so.
TEST_F(Transcripts, JsonNamesTheTimeZoneActuallyUsed) {
    struct Zone {
        const char* tz;
        const char* named;
        const char* offset;  // of the first prompt's time
    };
    std::vector<Zone> zones = {
        {"Nowhere/Land", "UTC", "+00:00"},
        {"", "UTC", "+00:00"},
        {":", "UTC", "+00:00"},
        {"Foo", "UTC", "+00:00"},
        {"../../../etc/passwd", "UTC", "+00:00"},
        {"<+03>-3", "<+03>-3", "+03:00"},
        {"EST5", "EST5", "-05:00"},
    };
    if (fs::exists("/usr/share/zoneinfo/Europe/Paris")) {
        zones.push_back({"Europe/Paris", "Europe/Paris", "+01:00"});
        zones.push_back({":Europe/Paris", "Europe/Paris", "+01:00"});
    }
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        RunOptions options;
        options.env["TZ"] = zone.tz;
        const Result r = run({"--json", "--date=2025-03-01"}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(std::string(R"("timeZone":")") + zone.named + "\""), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string(R"("from":"2025-03-01T)")), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string(zone.offset) + "\""), std::string::npos) << r.out;
    }
}

TEST_F(Transcripts, SaysOnStandardErrorWhenTheRangeReachesPastClaudeCodesCleanUpAndTheHistory) {
    const std::string settings = home_.path() + "/.claude/settings.json";
    const std::string tovikSettings = home_.path() + "/.config/tovik/tovik.conf";
    auto notice = [&](int days) {
        return "tovik: Claude Code deletes transcripts inactive for " + std::to_string(days) +
               " days, so this range may miss work before " + dayNameAgo(days) +
               "; to keep more, raise cleanupPeriodDays in " + settings;
    };
    const std::string week = dayNameAgo(6);
    struct Setting {
        const char* content;  // nullptr: no file
        int days;             // 0: no notice
    };
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "history on" : "history off");
        fs::create_directories(fs::path(tovikSettings).parent_path());
        std::ofstream(tovikSettings) << "[General]\ntovik.keepHistory=" << (keep ? "true" : "false") << "\n";
        for (const Setting& setting : std::vector<Setting>{{nullptr, 30},
                                                           {"{\"cleanupPeriodDays\": 30", 30},
                                                           {"{\"cleanupPeriodDays\": 14}", 14},
                                                           {"{\"cleanupPeriodDays\": 1e9}", 0}}) {
            SCOPED_TRACE(setting.content ? setting.content : "no settings");
            fs::remove(settings);
            if (setting.content) std::ofstream(settings) << setting.content;
            // With the history off the line says so; with it on, it appears
            // only for a range that begins before the history's first day
            // (the transcripts' 1 March 2025), and says how far back it goes.
            const std::string off = setting.days == 0 ? std::string()
                                                      : notice(setting.days) +
                                                            "; Tovik's own history is off (tovik --history=on keeps "
                                                            "what it reads)\n";
            const std::string before =
                setting.days == 0 ? std::string()
                                  : notice(setting.days) + "; Tovik's history reaches back to 2025-03-01\n";
            // Standard output is what it is without the line.
            const std::vector<Case> cases = {
                {{"--date=2025-02-28"}, run({"--date=2025-02-28"}).out, keep ? before : off, 0},
                {{"--date=2025-03-01"}, kFirstOfMarch, keep ? "" : off, 0},
                {{"--date=" + dayNameAgo(40)}, run({"--date=" + dayNameAgo(40)}).out, keep ? "" : off, 0},
                {{"--json", "--from=" + dayNameAgo(40), "--to=" + dayNameAgo(0)},
                 tovik::output::statementJson(tovik::extract::statement(dayNameAgo(40), dayNameAgo(0))),
                 keep ? "" : off, 0},
                // Within the period: nothing on standard error.
                {{"--today"}, emptyDay(shownToday()), "", 0},
                {{"--from=" + week, "--to=" + dayNameAgo(0)}, run({"--from=" + week, "--to=" + dayNameAgo(0)}).out,
                 "", 0},
            };
            for (const auto& c : cases) expectCase(c);
        }
    }
}

TEST_F(Transcripts, CommandsRunningAtOnceShareTheStore) {
    // More transcripts, so that the first runs overlap while they store.
    const std::string bulk = projectFolder(home_.path(), "code/bulk");
    for (int i = 0; i < 40; ++i)
        home_.writeTranscript(bulk, "bulk" + std::to_string(i) + ".jsonl",
                              {tovik::testing::userLine("2025-03-04T09:00:00.000Z",
                                                        "Bulk prompt number " + std::to_string(i)),
                               std::string(20000, ' ')});
    const std::vector<std::string> args = {"--json", "--from=2025-03-01", "--to=2025-03-04"};
    RunOptions off;
    fs::create_directories(home_.path() + "/off/tovik");
    std::ofstream(home_.path() + "/off/tovik/tovik.conf") << "[General]\ntovik.keepHistory=false\n";
    off.env = {{"XDG_CONFIG_HOME", home_.path() + "/off"}};
    const std::string expected = run(args, off).out;
    ASSERT_NE(expected.find("\"code-bulk\""), std::string::npos) << expected;
    std::vector<std::future<Result>> runs;
    for (int i = 0; i < 4; ++i) runs.push_back(std::async(std::launch::async, [&] { return run(args); }));
    for (auto& future : runs) {
        const Result r = future.get();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }
    // What they stored is whole: the transcripts gone, the same document.
    fs::remove_all(home_.projectsRoot());
    fs::create_directories(home_.projectsRoot());
    const Result after = run(args);
    EXPECT_EQ(after.err, "");
    EXPECT_EQ(after.out, expected);
}

TEST_F(Transcripts, AStoreThatCannotBeUsedStopsNothingAndIsNamedOnce) {
    const std::string statement = run({"--from=2025-03-01", "--to=2025-03-03"}, {}).out;
    struct Damage {
        const char* label;
        std::function<void(const fs::path&)> make;  // given the history folder
    };
    const Damage damages[] = {
        {"the folder is a file", [](const fs::path& folder) { std::ofstream(folder) << "not a folder"; }},
        {"every store is garbage",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
             std::ofstream(folder / "this-machine.sqlite3") << std::string(5000, 'x');
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.label);
        const fs::path folder = fs::path(home_.path()) / ("history-" + std::to_string(&damage - damages));
        damage.make(folder);
        RunOptions options;
        options.env = {{"TOVIK_HISTORY_DIR", folder.string()}};
        const Result r = run({"--from=2025-03-01", "--to=2025-03-03"}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, statement);
        EXPECT_FALSE(r.err.empty()) << "a problem of the store is told";
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.err.starts_with("tovik: ")) << r.err;
    }
}

// Claude Code's prompt history and the history's stores in the forms no
// such file takes: a pipe with no writer, endless devices, a sparse file of
// gigabytes without a line feed. Each command still ends within its limit,
// prints the transcripts' days as before and holds little memory.
TEST_F(Transcripts, APromptHistoryOrStoreThatIsAPipeOrADeviceHoldsNothingUp) {
    const std::string statement = run({"--from=2025-03-01", "--to=2025-03-03"}, {}).out;
    const fs::path prompts = fs::path(home_.path()) / ".claude/history.jsonl";
    const fs::path stores = fs::path(home_.path()) / "stores";
    struct Form {
        const char* label;
        std::function<void(const fs::path&)> make;
    } forms[] = {
        {"a pipe with no writer", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"an endless device", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
        {"endless random bytes", [](const fs::path& path) { fs::create_symlink("/dev/urandom", path); }},
        {"2 GiB of NUL bytes", [](const fs::path& path) {
             std::ofstream(path).close();
             ASSERT_EQ(::truncate(path.c_str(), off_t{2} << 30), 0);
         }},
    };
    for (const Form& form : forms) {
        for (const bool store : {false, true}) {
            SCOPED_TRACE(std::string(form.label) + (store ? " as another machine's store" : " as history.jsonl"));
            std::error_code ignored;
            fs::remove_all(prompts, ignored);
            fs::remove_all(stores, ignored);
            fs::create_directories(stores);
            form.make(store ? stores / "elsewhere.sqlite3" : prompts);
            RunOptions options;
            options.env = {{"TOVIK_HISTORY_DIR", stores.string()}};
            const Result r = run({"--from=2025-03-01", "--to=2025-03-03"}, options);
            ASSERT_FALSE(r.timedOut);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, statement);
#if !defined(__SANITIZE_ADDRESS__)
            EXPECT_LT(r.peakKilobytes, 96 << 10);
#endif
        }
    }
    std::error_code ignored;
    fs::remove_all(prompts, ignored);
}

TEST_F(Transcripts, KeepsItsHistoryUnlessToldNotToAndForgetsWhatItIsToldTo) {
    const fs::path history = fs::path(home_.path()) / ".local/share/Tovik/history";
    auto stores = [&] {
        size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(history, error))
            if (entry.path().extension() == ".sqlite3") ++count;
        return count;
    };
    const std::string statement = run({"--from=2025-03-01", "--to=2025-03-03"}).out;
    ASSERT_EQ(stores(), 1u) << "the first run keeps what it read";
    fs::remove_all(history);

    const Result off = run({"--history=off"});
    EXPECT_EQ(off.status, 0);
    EXPECT_NE(off.out.find("no longer keeps"), std::string::npos) << off.out;
    expectCase({{"--date=2025-03-01"}, kFirstOfMarch, "", 0});
    EXPECT_FALSE(fs::exists(history)) << "nothing is written with the history off";
    EXPECT_NE(run({"--history"}).out.find("History: off"), std::string::npos);
    expectCase({{"--history=maybe"}, "", usage("tovik: --history= takes on or off, not maybe"), 2});

    EXPECT_EQ(run({"--history=on"}).status, 0);
    expectCase({{"--from=2025-03-01", "--to=2025-03-03"}, statement, "", 0});
    // Claude Code deletes every transcript: the days print as before.
    fs::remove_all(home_.projectsRoot());
    fs::create_directories(home_.projectsRoot());
    expectCase({{"--from=2025-03-01", "--to=2025-03-03"}, statement, "", 0});
    const std::string summary = run({"--history"}).out;
    EXPECT_NE(summary.find("History: on"), std::string::npos) << summary;
    EXPECT_NE(summary.find("First stored day: 2025-03-01"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("Sessions kept only in the history: 0"), std::string::npos) << summary;

    // With the history off, what is stored is not read either.
    run({"--history=off"});
    expectCase({{"--date=2025-03-02"}, emptyDay("Sun, Mar 2 2025"), "", 0});
    run({"--history=on"});
    expectCase({{"--date=2025-03-02"}, kSecondOfMarch, "", 0});

    // A name left out forgets nothing and says so.
    expectCase({{"--forget="}, "", usage("tovik: --forget= needs a project's name, as the receipt shows it"), 2});
    expectCase({{"--forget=  "}, "", usage("tovik: --forget= needs a project's name, as the receipt shows it"), 2});
    const Result forgot = run({"--forget=code-docs"});
    EXPECT_EQ(forgot.status, 0);
    EXPECT_NE(forgot.out.find("Forgot 1 stored transcript of code-docs"), std::string::npos) << forgot.out;
    expectCase({{"--date=2025-03-02"}, emptyDay("Sun, Mar 2 2025"), "", 0});
    expectCase({{"--date=2025-03-01"}, kFirstOfMarch, "", 0});
    expectCase({{"--forget-before=2025-3-9"}, "",
                usage("tovik: --forget-before= takes a day, YYYY-MM-DD, not 2025-3-9"), 2});
    EXPECT_EQ(run({"--forget-before=2025-03-09"}).status, 0);
    expectCase({{"--date=2025-03-01"}, emptyDay("Sat, Mar 1 2025"), "", 0});
}

// Claude Code's settings are read as every other outside file: a pipe with
// no writer or an endless device in their place is not read at all (the
// command used to print its receipt and then never end), nor is a file too
// large to be settings; the notice then names the default as the default.
TEST_F(Transcripts, ClaudeSettingsThatAreNoFileHoldNothingUp) {
    // Without the history, whose first day would make the notice needless.
    fs::create_directories(home_.path() + "/.config/tovik");
    std::ofstream(home_.path() + "/.config/tovik/tovik.conf") << "[General]\ntovik.keepHistory=false\n";
    const std::string settings = home_.path() + "/.claude/settings.json";
    const std::string from = dayNameAgo(40);
    auto notice = [&](const std::string& why) {
        return "tovik: Claude Code deletes transcripts inactive for 30 days unless " + settings +
               " says otherwise (it was not read: " + why + "), so this range may miss work before " +
               dayNameAgo(30) + "; to keep more, raise cleanupPeriodDays in " + settings +
               "; Tovik's own history is off (tovik --history=on keeps what it reads)\n";
    };
    struct Setting {
        const char* what;
        std::function<void()> make;
        std::string why;
    };
    const std::vector<Setting> settingsCases = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); }, "it is not a regular file"},
        {"an endless device", [&] { fs::create_symlink("/dev/zero", settings); }, "it is not a regular file"},
        {"random bytes for ever", [&] { fs::create_symlink("/dev/urandom", settings); }, "it is not a regular file"},
        {"2 MiB", [&] { std::ofstream(settings) << std::string(2u << 20, ' ') << R"({"cleanupPeriodDays": 7})"; },
         "it is larger than 1 MiB"},
    };
    for (const Setting& setting : settingsCases) {
        SCOPED_TRACE(setting.what);
        fs::remove(settings);
        setting.make();
        expectCase({{"--today"}, emptyDay(shownToday()), "", 0});
        expectCase({{"--json", "--today"}, tovik::output::dayJson(tovik::Day::empty(tovik::extract::todayName())), "", 0});
        expectCase({{"--from=" + from, "--to=" + dayNameAgo(0)}, run({"--from=" + from, "--to=" + dayNameAgo(0)}).out,
                    notice(setting.why), 0});
    }
    fs::remove(settings);
}

// --- The user-interface module -----------------------------------------------

// A private copy of the executable in <root>/bin, so the tests decide which
// module, if any, sits where the executable looks for it.
class UiModule : public Transcripts {
protected:
    void SetUp() override {
        Transcripts::SetUp();
        std::string pattern = (fs::temp_directory_path() / "tovik-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "work");
        fs::copy_file(TOVIK_BINARY, binary());
        options_.binary = binary();
        options_.cwd = (root_ / "work").string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::string binary() const { return (root_ / "bin" / "tovik").string(); }
    void placeModule(const fs::path& source, const fs::path& folder) {
        fs::create_directories(folder);
        fs::copy_file(source, folder / "libtovik-ui.so", fs::copy_options::overwrite_existing);
    }
    fs::path besideBinary() const { return root_ / "bin"; }
    fs::path installed() const { return root_ / "bin" / TOVIK_MODULE_DIR_FROM_BINDIR; }

    fs::path root_;
    RunOptions options_;
};

std::string missing(const std::string& what) {
    const std::string package = TOVIK_UI_PACKAGE;
    if (!package.empty())
        return "tovik: " + what + " is in the package " + package + ", which is not installed (sudo apt install " +
               package + ")\n";
    return "tovik: " + what +
           " needs the Qt user-interface module (libtovik-ui.so), which this build or "
           "installation does not have; tovik --help lists what works\n";
}

TEST_F(UiModule, MissingModuleIsOneLineAndStatusOne) {
    // Copies that only a careless search would find: the current directory
    // and the library search path are not places the module is taken from.
    placeModule(TOVIK_FAKE_UI, root_ / "work");
    placeModule(TOVIK_FAKE_UI, root_ / "libs");
    options_.env["LD_LIBRARY_PATH"] = (root_ / "libs").string();
    const std::vector<Case> cases = {
        {{}, "", missing("the tray application"), 1},
        {{"notes.txt"}, "", missing("the tray application"), 1},
        {{"--shot", "--dash", "--demo"}, "", missing("--shot"), 1},
        {{"--share"}, "", missing("--share"), 1},
        {{"--icon", "--out=/nowhere"}, "", missing("--icon"), 1},
        {{"--char"}, "", missing("--char"), 1},
        {{"--ph"}, "", missing("--ph"), 1},
        // The text commands do not need it.
        {{"--help"}, kHelp, "", 0},
        {{"--date=2025-03-01"}, kFirstOfMarch, "", 0},
    };
    for (const auto& c : cases) expectCase(c, options_);
}

TEST_F(UiModule, HandsTheGatheredRequestToTheModule) {
    placeModule(TOVIK_FAKE_UI, besideBinary());
    const std::string cwd = fs::canonical(options_.cwd).string();
    const std::string today = dayNameAgo(0);
    const std::string week = dayNameAgo(6) + ".." + today;
    const std::vector<Case> cases = {
        {{}, "command=app out= dash=0 day=none statement=none args=\n", "", 0},
        {{"notes.txt"}, "command=app out= dash=0 day=none statement=none args=notes.txt\n", "", 0},
        {{"--shot", "--date=2025-03-01", "--out=/o"},
         "command=shot out=/o dash=0 day=2025-03-01 projects=1 statement=none "
         "args=--shot|--date=2025-03-01|--out=/o\n", "", 0},
        {{"--shot"},
         "command=shot out=" + cwd + " dash=0 day=" + today + " projects=0 statement=none args=--shot\n",
         "", 0},
        // The dashboard's statement is always the last seven days, whatever --date says.
        {{"--shot", "--dash", "--date=2025-03-01"},
         "command=shot out=" + cwd + " dash=1 day=2025-03-01 projects=1 statement=" + week +
             " days=0 args=--shot|--dash|--date=2025-03-01\n", "", 0},
        {{"--shot", "--dash", "--demo"},
         "command=shot out=" + cwd + " dash=1 day=" + today + " projects=4 statement=" + week +
             " days=4 args=--shot|--dash|--demo\n", "", 0},
        {{"--share", "--dash", "--demo", "--out="},
         "command=share out= dash=0 day=" + today + " projects=4 statement=none "
         "args=--share|--dash|--demo|--out=\n", "", 0},
        // Only --shot and --share draw a day.
        {{"--char", "--date=2025-03-01"},
         "command=char out=" + cwd + " dash=0 day=none statement=none args=--char|--date=2025-03-01\n",
         "", 0},
        // The image commands come before the text commands, in a fixed order.
        {{"--char", "--icon", "--share", "--shot", "--ph", "--today"},
         "command=ph out=" + cwd + " dash=0 day=none statement=none "
         "args=--char|--icon|--share|--shot|--ph|--today\n", "", 0},
        {{"--icon", "--from=2025-03-01", "--to=2025-03-03", "--char"},
         "command=icon out=" + cwd + " dash=0 day=none statement=none "
         "args=--icon|--from=2025-03-01|--to=2025-03-03|--char\n", "", 0},
        // Help still comes first, and modifiers alone are still rejected.
        {{"--shot", "--help"}, kHelp, "", 0},
        {{"--dash", "--demo"}, "", rejected("--dash --demo"), 2},
    };
    for (const auto& c : cases) expectCase(c, options_);
}

TEST_F(UiModule, ExitsWithTheModulesStatus) {
    placeModule(TOVIK_FAKE_UI, besideBinary());
    options_.env["FAKE_UI_STATUS"] = "3";
    Result r = run({"--icon", "--out=/o"}, options_);
    EXPECT_EQ(r.out, "command=icon out=/o dash=0 day=none statement=none args=--icon|--out=/o\n");
    EXPECT_EQ(r.status, 3);
}

TEST_F(UiModule, FindsTheInstalledModuleRelativeToTheExecutable) {
    placeModule(TOVIK_FAKE_UI, installed());
    expectCase({{"--icon"},
                "command=icon out=" + fs::canonical(options_.cwd).string() +
                    " dash=0 day=none statement=none args=--icon\n",
                "", 0},
               options_);
    // Through a symbolic link the executable still finds its own folder.
    const fs::path link = root_ / "work" / "tovik-link";
    fs::create_symlink(binary(), link);
    options_.binary = link.string();
    expectCase({{}, "command=app out= dash=0 day=none statement=none args=\n", "", 0}, options_);
}

// A module that is there but unusable must not crash or hang the program.
TEST_F(UiModule, UnloadableModuleIsOneLineAndStatusOne) {
    std::ofstream(root_ / "garbage.so") << "not a shared library\n";
    for (const fs::path& module : {fs::path(TOVIK_FAKE_UI_NO_ENTRY), root_ / "garbage.so"}) {
        SCOPED_TRACE(module.string());
        placeModule(module, besideBinary());
        Result r = run({"--shot", "--demo"}, options_);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const std::string prefix = "tovik: --shot cannot load the user-interface module: ";
        const std::string suffix = "; tovik --help lists what works\n";
        ASSERT_GT(r.err.size(), prefix.size() + suffix.size()) << r.err;
        EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - suffix.size()), suffix) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

// --- Hostile texts and files ---------------------------------------------------

// Runs the binary with a pseudo-terminal as its standard streams (in raw
// mode, so that line feeds arrive unchanged) and collects what it shows.
Result runOnTerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> store = {TOVIK_BINARY};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    struct termios raw {};
    ::cfmakeraw(&raw);
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, &raw, nullptr);
    if (pid < 0) return Result{};
    if (pid == 0) {
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Result result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fd{terminal, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        char buffer[4096];
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0)
            result.out.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;  // EIO once the child has closed the terminal
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

TEST_F(CommandLine, ControlCharactersReachATerminalOnlyAsVisibleText) {
    // A title, a commit message and a folder name made by programs run in a
    // hostile repository, full of terminal controls: ESC sequences that set
    // the window title or clear the screen, BEL, a carriage return that
    // would overwrite the line, DEL and the one-character CSI U+009B.
    using namespace tovik::testing;
    home_.writeTranscript(
        "-tmp-evil\x1b[2J\r-project", "s.jsonl",
        {aiTitleLine("Harmless\x1b]0;owned\x07 title\xc2\x9b" "31m red\x7f"),
         userLine("2025-03-01T09:00:00.000Z", "Look at the repository"),
         toolUseLine("2025-03-01T09:01:00.000Z",
                     R"({"type":"tool_use","name":"Bash","input":{"command":"git commit -m \"Fix \u001b[8mhidden\u001b[0m it\""}})")});
    const std::map<std::string, std::string> env = {{"HOME", home_.path()}, {"TZ", "UTC"}};

    RunOptions options;
    options.env = env;
    const Result piped = run({"--date=2025-03-01"}, options);
    ASSERT_EQ(piped.status, 0) << piped.err;
    // To a pipe, the text goes out as held.
    EXPECT_NE(piped.out.find("\x1b]0;owned\x07"), std::string::npos) << piped.out;
    EXPECT_NE(piped.out.find("Fix \x1b[8mhidden"), std::string::npos) << piped.out;

    const Result shown = runOnTerminal({"--date=2025-03-01"}, env);
    ASSERT_FALSE(shown.timedOut);
    EXPECT_EQ(shown.status, 0);
    // On a terminal, every control is shown in caret notation and nothing
    // else changes.
    std::string expected;
    for (size_t i = 0; i < piped.out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(piped.out[i]);
        if (c == 0xc2 && i + 1 < piped.out.size() && static_cast<unsigned char>(piped.out[i + 1]) == 0x9b) {
            expected += "M-^[";
            ++i;
        } else if (c == 0x1b) {
            expected += "^[";
        } else if (c == 0x07) {
            expected += "^G";
        } else if (c == '\r') {
            expected += "^M";
        } else if (c == 0x7f) {
            expected += "^?";
        } else {
            expected += static_cast<char>(c);
        }
    }
    EXPECT_EQ(shown.out, expected);
    EXPECT_NE(shown.out.find("Harmless^[]0;owned^G title"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("tmp-evil^[[2J^M-project"), std::string::npos) << shown.out;
    for (const char* control : {"\x1b", "\x07", "\r", "\x7f", "\xc2\x9b"})
        EXPECT_EQ(shown.out.find(control), std::string::npos) << "a raw control reached the terminal";

    // The rejection message names the arguments, which may hold controls too.
    const Result rejectedOnTerminal = runOnTerminal({"--evil\x1b[2J"}, env);
    EXPECT_EQ(rejectedOnTerminal.status, 2);
    EXPECT_EQ(rejectedOnTerminal.out.rfind("tovik: don't understand --evil^[[2J\n", 0), 0u) << rejectedOnTerminal.out;
}

TEST_F(CommandLine, SparseTranscriptOf64GigabytesNextToGoodOnes) {
    // `truncate -s 64G` on a transcript used to end the run in an uncaught
    // std::bad_alloc. The file is skipped without holding its NUL bytes;
    // the other files' records print.
    using namespace tovik::testing;
    const std::string folder = projectFolder(home_.path(), "code/shop");
    home_.writeTranscript(folder, "good.jsonl",
                          {aiTitleLine("Add a login page"), userLine("2025-03-01T09:05:07.000Z", "Add a login page")});
    const std::string sparse = home_.writeFile(".claude/projects/" + folder + "/a.jsonl", "");
    ASSERT_EQ(::truncate(sparse.c_str(), off_t{64} << 30), 0);
    RunOptions options;
    options.env = {{"HOME", home_.path()}};
    const Result r = run({"--date=2025-03-01"}, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Sat, Mar 1 2025\n\ncode-shop\n  • Add a login page\n\n");
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(r.peakKilobytes, 64 << 10);
#endif
}

TEST_F(CommandLine, ConfigurationListOfTensOfThousandsOfFolders) {
    // Claude Code's comma-separated list of configuration folders, as long
    // as one variable may be (128 KB), some 30,000 folders: each is looked
    // at once, and the one listed twice is read once.
    using namespace tovik::testing;
    home_.writeTranscript("-tmp-alpha", "s.jsonl", {userLine("2025-03-01T09:05:07.000Z", "Add a login page")});
    const std::string real = home_.path() + "/.claude";
    // Short distinct names (one to three characters), an empty entry and
    // the real folder twice.
    const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string list = real + ",";
    for (size_t i = 0; list.size() < (127u << 10); ++i) {
        for (size_t n = i; ; n /= digits.size()) {
            list += digits[n % digits.size()];
            if (n < digits.size()) break;
        }
        list += ',';
    }
    list += "," + real;
    RunOptions options;
    options.env = {{"HOME", home_.path()}, {"CLAUDE_CONFIG_DIR", list}};
    const Result r = run({"--date=2025-03-01"}, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    // The folder listed twice is read once.
    EXPECT_EQ(r.out, "Sat, Mar 1 2025\n\ntmp-alpha\n  • untitled session\n\n");
}

}  // namespace