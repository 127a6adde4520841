// The history keeps a reduced copy of every transcript read. Reading the
// copy must give exactly what reading the transcript gives, for any days and
// any time zone, in both kinds of extraction; and the copy must leave out
// what no output shows.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "extract/day_names.h"
#include "extract/reader.h"
#include "extract/reduction.h"
#include "extract/store.h"
#include "support/temp_home.h"

namespace tovik::extract {
namespace {

namespace fs = std::filesystem;
using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename Names>
void joinNames(std::ostringstream& out, const char* label, const Names& names) {
    out << ' ' << label << '[';
    for (const auto& name : names) out << name << '|';
    out << ']';
}

// Everything a bucket holds that any output can show, as one text; for the
// text forms, without the hours, tokens and models, which they may leave
// unread.
std::string describe(const BucketMap& buckets, bool textOnly = false) {
    std::ostringstream out;
    for (const auto& [day, bucket] : buckets) {
        const Activity& a = bucket.activity;
        std::vector<std::string> times = bucket.times;
        std::sort(times.begin(), times.end());
        out << day << " title=" << bucket.title.value_or("<none>") << " prompts=" << bucket.promptCount;
        joinNames(out, "times", times);
        joinNames(out, "files", a.files);
        joinNames(out, "read", a.readFiles);
        joinNames(out, "commits", a.commits);
        joinNames(out, "notes", a.notes);
        out << " e" << a.edits << " w" << a.writes << " r" << a.reads << " c" << a.commands;
        if (textOnly) {
            out << '\n';
            continue;
        }
        out << " in" << a.tokensIn << " out" << a.tokensOut;
        for (const auto& [model, count] : a.models) out << ' ' << model << '=' << count;
        out << " hours";
        for (int64_t h : a.hours) out << ' ' << h;
        out << '\n';
    }
    return out.str();
}

Window windowOf(const std::string& from, const std::string& to, Extraction extraction) {
    auto span = window(from, to);
    EXPECT_TRUE(span.has_value()) << from << " " << to;
    span->extraction = extraction;
    return *span;
}

// A session file and its subagents' files, read once whole to make the
// copies, then compared window by window: the whole range, every day that
// has records and the 7-day windows ending on them, in both extractions.
void expectCopiesReadTheSame(const std::string& session, const std::vector<std::string>& subagents) {
    SCOPED_TRACE(session);
    const Window everything = windowOf("1990-01-01", "2100-12-31", Extraction::whole);
    SessionCopies copies;
    const BucketMap whole = readSession(session, subagents, everything, &copies);
    ASSERT_FALSE(copies.session.incomplete);
    std::vector<std::string_view> subagentCopies;
    for (const auto& copy : copies.subagents) subagentCopies.emplace_back(copy.lines);
    EXPECT_EQ(describe(readReducedSession(copies.session.lines, subagentCopies, everything)), describe(whole));

    std::set<std::string> windows;
    for (const auto& [day, bucket] : whole) {
        auto date = parseDayName(day);
        if (!date) continue;
        const int64_t n = daysFromCivil(date->year, date->month, date->day);
        windows.insert(day + " " + day);
        windows.insert(formatDayName(civilFromDays(n - 6)) + " " + day);
    }
    for (const auto& pair : windows) {
        const std::string from = pair.substr(0, pair.find(' '));
        const std::string to = pair.substr(pair.find(' ') + 1);
        for (Extraction extraction : {Extraction::whole, Extraction::textOnly}) {
            SCOPED_TRACE(pair + (extraction == Extraction::whole ? " whole" : " text"));
            const Window span = windowOf(from, to, extraction);
            const bool text = extraction == Extraction::textOnly;
            EXPECT_EQ(describe(readReducedSession(copies.session.lines, subagentCopies, span), text),
                      describe(readSession(session, subagents, span), text));
        }
    }
}

// The subagents' files of <folder>/<id>.jsonl, as the file selection finds
// them: any depth below <id>/subagents, sorted.
std::vector<std::string> subagentsOf(const fs::path& session) {
    std::vector<std::string> found;
    const fs::path folder = session.parent_path() / session.stem() / "subagents";
    std::error_code error;
    if (!fs::is_directory(folder, error)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".jsonl") found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

void expectEveryTranscriptReadsTheSame(const std::string& root) {
    for (const auto& folder : fs::directory_iterator(root)) {
        if (!folder.is_directory()) continue;
        for (const auto& file : fs::directory_iterator(folder.path()))
            if (file.is_regular_file() && file.path().extension() == ".jsonl")
                expectCopiesReadTheSame(file.path(), subagentsOf(file.path()));
    }
}

TEST(Reduction, TrickyLinesReadTheSameFromTheCopy) {
    using namespace tovik::testing;
    const std::string big(1100000, 'p');  // past the compactor's placeholder size
    const std::vector<std::string> lines = {
        aiTitleLine("First title"),
        customTitleLine("Named by the user"),
        userLine("2026-03-01T09:00:00.000Z", "Fix the login redirect"),
        // A blank after the colon: never a prompt, but counted in its hour.
        R"({"type": "user","timestamp":"2026-03-01T09:01:00.000Z","message":{"content":"Not a prompt at all"},"usage":1})",
        // The user pattern only inside the message: the record is not a user one.
        R"({"type":"assistant","timestamp":"2026-03-01T09:02:00.000Z","message":{"content":[{"type":"user"},{"type":"tool_use","name":"Read","input":{"file_path":"/a/readme.md"}}]}})",
        // A tool use whose type is written with an escape.
        R"({"type":"assistant","timestamp":"2026-03-01T09:03:00.000Z","message":{"usage":{"input_tokens":3},"content":[{"type":"tool\u005fuse","name":"Edit","input":{"file_path":"/a/esc.go"}}]}})",
        // The first of two members of a name is the one read.
        R"({"type":"user","type":"assistant","timestamp":"2026-03-01T09:04:00.000Z","message":{"content":"Duplicate type keys here"}})",
        R"({"type":"assistant","timestamp":"2026-03-01T09:05:00.000Z","message":{"content":[{"type":"tool_use","name":"Bash","name":"Read","input":{"command":"git commit -m \"Ship the thing\"","description":"aiTitle","description":"second"}}]}})",
        // Descriptions and commands that look like patterns once unescaped.
        R"({"type":"assistant","timestamp":"2026-03-01T09:06:00.000Z","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"echo \"type\":\"user\" customTitle","description":"customTitle"}}]}})",
        // The same texts written with an escape do not make a title line.
        R"({"type":"assistant","timestamp":"2026-03-01T09:06:30.000Z","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"make","description":"ai\u0054itle"}},{"type":"tool_use","name":"Read","input":{"file_path":"/x/custom\u0054itle"}}]}})",
        // Integers beyond 64 bits and of the wrong type count as nothing.
        R"({"type":"assistant","timestamp":"2026-03-01T09:07:00.000Z","message":{"id":"m1","model":"m-big","usage":{"input_tokens":99999999999999999999,"output_tokens":5.0}}})",
        R"({"type":"assistant","timestamp":"2026-03-01T09:08:00.000Z","requestId":"r1","message":{"id":"m2","model":"m-a","usage":{"input_tokens":10,"output_tokens":20}}})",
        R"({"type":"assistant","timestamp":"2026-03-01T09:08:30.000Z","requestId":"r1","message":{"id":"m2","model":"m-a","usage":{"input_tokens":10,"output_tokens":25}}})",
        // A tool result with a text item: no prompt, one hour count.
        R"({"type":"user","timestamp":"2026-03-01T09:09:00.000Z","message":{"content":[{"type":"text","text":"Looks like a prompt"},{"type":"tool_result","content":"secret file contents"}]}})",
        // Text items of a prompt, an image between them.
        R"({"type":"user","timestamp":"2026-03-01T09:10:00.000Z","message":{"content":[{"type":"text","text":"abcd"},{"type":"image"},{"type":"text","text":"efgh\u0000 with a NUL"}]}})",
        // Odd timestamps: separators not looked at, zone ignored, too short.
        R"({"type":"user","timestamp":"2026-03-01X23:59:59+05:00","message":{"content":"Late evening prompt"}})",
        R"({"type":"user","timestamp":"2026-03-01T10:00:00","message":{"content":"Too short a stamp"}})",
        R"({"type":"user","timestamp":"2026-02-30T10:00:00.5Z","message":{"content":"Month and day unchecked"}})",
        // A prompt across midnight, a long prompt and one held as a placeholder.
        userLine("2026-03-02T00:10:00.000Z", "Just after midnight in UTC"),
        userLine("2026-03-02T00:11:00.000Z", big),
        // Not JSON, an array, a bare title mention.
        R"({"type":"user","timestamp":"2026-03-02T01:00:00.000Z","message":{"content":"broken")",
        R"([{"type":"user","timestamp":"2026-03-02T01:00:00.000Z"}])",
        R"({"type":"user","timestamp":"2026-03-02T01:01:00.000Z","message":{"content":"say \"aiTitle\" out loud"},"x":"aiTitle"})",
        aiTitleLine("Second title wins"),
    };
    for (const char* zone : {"UTC", "Pacific/Chatham", "America/St_Johns"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone scoped(zone);
        TempHome home;
        const std::string session = home.writeTranscript("-home-user-p", "s.jsonl", lines);
        const std::string agent = home.writeFile(
            ".claude/projects/-home-user-p/s/subagents/agent-1.jsonl",
            usageLine("2026-03-01T09:20:00.000Z", "m-sub", 7, 8, "m2", "r1") + "\n" +
                usageLine("2026-03-01T09:21:00.000Z", "m-sub", 70, 80, "m9", "r9") + "\n" +
                aiTitleLine("Not the session's title") + "\n" +
                userLine("2026-03-01T09:22:00.000Z", "A subagent's prompt is not the user's") + "\n");
        expectCopiesReadTheSame(session, {agent});
    }
}

TEST(Reduction, KeepsWhatIsShownAndLeavesOutWhatIsNot) {
    using namespace tovik::testing;
    TempHome home;
    const std::string session = home.writeTranscript(
        "-home-user-p", "s.jsonl",
        {userLine("2026-03-01T09:00:00.000Z", "Refactor the parser"),
         R"({"type":"assistant","timestamp":"2026-03-01T09:01:00.000Z","message":{"model":"m","usage":{"input_tokens":1,"output_tokens":2},"content":[{"type":"thinking","thinking":"PRIVATE-THOUGHT"},{"type":"text","text":"PROSE-OF-THE-ASSISTANT"},{"type":"tool_use","name":"Write","input":{"file_path":"/src/p.cpp","content":"FILE-CONTENTS"}}]}})",
         toolResultLine("2026-03-01T09:02:00.000Z", "TOOL-OUTPUT"),
         R"({"type":"summary","summary":"SUMMARY-TEXT","leafUuid":"x"})"});
    SessionCopies copies;
    readSession(session, {}, windowOf("2026-03-01", "2026-03-01", Extraction::textOnly), &copies);
    const std::string& kept = copies.session.lines;
    for (const char* shown : {"Refactor the parser", "/src/p.cpp", "\"Write\"", "\"output_tokens\":2"})
        EXPECT_NE(kept.find(shown), std::string::npos) << shown;
    for (const char* hidden : {"PRIVATE-THOUGHT", "PROSE-OF-THE-ASSISTANT", "FILE-CONTENTS", "TOOL-OUTPUT",
                               "SUMMARY-TEXT"})
        EXPECT_EQ(kept.find(hidden), std::string::npos) << hidden;
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 3);
    EXPECT_TRUE(copies.session.hasRecords());
    EXPECT_LT(copies.session.firstInstant, copies.session.lastInstant);
    EXPECT_EQ(copies.session.size, fs::file_size(session));
}

TEST(Reduction, EveryTranscriptReadsTheSameInEveryZone) {
    // The fuzzers' seed transcripts, and the sample transcripts when present.
    TempHome home;
    size_t seeds = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(TOVIK_TEST_DATA) / ".." / ".." / "fuzz" / "corpus")) {
        if (!entry.is_regular_file()) continue;
        home.writeFile(".claude/projects/-home-user-p" + std::to_string(seeds++) + "/s.jsonl", contentOf(entry.path()));
    }
    ASSERT_GT(seeds, 0u);
    const std::string sample = std::string(TOVIK_SHARED_DIR) + "/fixtures/real-home/.claude/projects";
    const bool haveSample = access(sample.c_str(), R_OK) == 0;
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone scoped(zone);
        expectEveryTranscriptReadsTheSame(home.projectsRoot());
        if (haveSample) expectEveryTranscriptReadsTheSame(sample);
    }
    if (!haveSample) GTEST_SKIP() << "sample transcripts not present; compared the seed transcripts only";
}

}  // namespace
}  // namespace tovik::extract
