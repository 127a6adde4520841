// Tovik sends nothing anywhere: receipt and statement runs of the real
// executable, traced by strace, make no network system call at all.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/temp_home.h"

namespace {

using tovik::testing::runChild;
using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;

std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

struct Trace {
    std::set<std::string> calls;  // the system calls named in the trace
    std::vector<std::string> networkLines;
    bool openedTranscript = false;
};

// strace writes one call per line ("1234 openat(...) = 3"), or split in two
// when threads interleave ("1234 <... connect resumed>").
Trace readTrace(const std::string& path, const std::string& transcript) {
    static const std::regex call(R"(^(?:\[pid\s+\d+\]\s+|\d+\s+)?(?:<\.\.\.\s+)?([a-z_0-9]+)(?:\(|\s+resumed))");
    Trace trace;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (!std::regex_search(line, match, call)) continue;  // exits and signals
        const std::string name = match[1];
        trace.calls.insert(name);
        if (name != "openat" && name != "open") trace.networkLines.push_back(line);
        if (line.find(transcript) != std::string::npos) trace.openedTranscript = true;
    }
    return trace;
}

TEST(NoNetwork, ReceiptAndStatementRunsOpenNoSocket) {
    const std::string strace = findOnPath("strace");
    ASSERT_FALSE(strace.empty()) << "strace is not installed (scripts/install-deps.sh installs it); "
                                    "without it this test cannot show that no socket is opened";

    ScopedTimeZone utc("UTC");
    TempHome home;
    const std::string transcript = home.writeTranscript(
        "-tmp-alpha", "s.jsonl",
        {tovik::testing::aiTitleLine("Fix the login redirect"),
         tovik::testing::userLine("2025-03-01T09:00:00.000Z", "Fix the login redirect"),
         tovik::testing::usageLine("2025-03-01T09:00:05.000Z", "claude-sonnet-4", 100, 20)});

    const std::vector<std::vector<std::string>> runs = {
        {"--date=2025-03-01"},
        {"--from=2025-02-01", "--to=2025-03-01", "--markdown"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.front());
        const std::string tracePath = home.path() + "/trace.txt";
        std::vector<std::string> command = {strace, "-f", "-qq", "-e", "trace=network,open,openat", "-o", tracePath,
                                            TOVIK_BINARY};
        command.insert(command.end(), args.begin(), args.end());
        // The leak checker stops the world with ptrace, which strace already
        // holds; in a sanitizer build it would fail the run for that alone.
        // A history of its own for each run, so that each reads the
        // transcript rather than the copy the run before kept.
        auto result = runChild(command, std::map<std::string, std::string>{
                                            {"ASAN_OPTIONS", "detect_leaks=0"},
                                            {"TOVIK_HISTORY_DIR", home.path() + "/history-" + args.front()}});
        ASSERT_FALSE(result.timedOut);
        ASSERT_EQ(result.status, 0) << result.err;
        // The run did its work: it read the transcript and printed it.
        EXPECT_NE(result.out.find("Fix the login redirect"), std::string::npos) << result.out;

        Trace trace = readTrace(tracePath, transcript);
        // The trace saw the run (so an empty list below means something).
        EXPECT_TRUE(trace.calls.contains("openat") || trace.calls.contains("open"));
        EXPECT_TRUE(trace.openedTranscript) << "strace did not see the transcript being opened";
        std::string network;
        for (const auto& line : trace.networkLines) network += "\n  " + line;
        EXPECT_TRUE(trace.networkLines.empty()) << "network system calls:" << network;
    }
}

}  // namespace
