// The text commands read only what their output needs: records that could
// add only hours, tokens or models are left unread. Whatever the lines, the
// text forms must come out exactly as from the whole extraction.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "extract/pipeline.h"
#include "extract/reader.h"
#include "extract/record_shape.h"
#include "extract/store.h"
#include "output/text_output.h"
#include "support/temp_home.h"

namespace tovik::extract {
namespace {

namespace fs = std::filesystem;
using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;
using tovik::testing::userLine;

// The rows go straight to holdsToolResult, so this pins the byte scan alone. False covers two
// answers, that there is no tool result and that the bytes leave it open: an item of type tool_use
// and a name written with an escape both give false. The scan looks past text items and empty
// objects, but an item that is no object, such as the 1 in [1,{...}], ends it with false.
TEST(HoldsToolResult, ReadsTheMembersAsTheParserTakesThem) {
    struct Case {
        const char* line;
        bool expected;
    };
    const Case cases[] = {
        {R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"t","type":"tool_result","content":"x"}]}})", true},
        {R"( { "message" : { "content" : [ { "type" : "tool_result" } ] } } )", true},
        // Items and members before it are skipped whole, nested brackets
        // and escaped quotes in strings included.
        {R"({"meta":{"a":[1,{"b":"]}\"x{"}],"c":null},"n":-1.5e3,"t":true,"message":{"x":[],"content":[{"type":"text","text":"see \"type\":\"tool_result\""},{"type":"tool_result"}]}})", true},
        {R"({"message":{"content":[{},{"type":"tool_result"}]}})", true},
        {R"({"message":{"content":[{"type":5,"type":"tool_result"},{"type":"tool_result"}]}})", true},
        // The first member of a name is the one read.
        {R"({"message":{"content":[{"type":"tool_result","type":"text"}]}})", true},
        {R"({"message":{"content":[{"type":"text","type":"tool_result","text":"a prompt"}]}})", false},
        {R"({"message":{"content":"a prompt","content":[{"type":"tool_result"}]}})", false},
        {R"({"message":{"content":[{"type":"tool_result"}],"content":"a prompt"}})", true},
        {R"({"message":"text","message":{"content":[{"type":"tool_result"}]}})", false},
        {R"({"message":{"message":{"content":[{"type":"tool_result"}]}}})", false},
        // Not settled from the bytes: escapes, other shapes, other types.
        {R"({"message":{"content":[{"type":"tool_res\/ult"}]}})", false},
        {R"({"message":{"content":[{"ty\/pe":"text","type":"tool_result"}]}})", false},
        {R"({"mess\/age":{"content":[{"type":"tool_result"}]}})", false},
        {R"({"message":{"content":[1,{"type":"tool_result"}]}})", false},
        {R"({"message":{"content":[{"type":"tool_resultx"}]}})", false},
        {R"({"message":{"content":[{"type":"tool_use"}]}})", false},
        {R"({"message":{"content":[]}})", false},
        {R"({"message":{"content":{"type":"tool_result"}}})", false},
        {R"({"content":[{"type":"tool_result"}]})", false},
        {R"([{"message":{"content":[{"type":"tool_result"}]}}])", false},
        {R"({"message":{"content":[{"type":"tool_result")", true},  // cut short: the parser refuses it anyway
        {R"({"message":{"content":[{"type":"tool_resul)", false},
        {R"({"a":"unterminated)", false},
        {R"({"a":[{"b":1})", false},
        {"", false},
        {"{", false},
        {R"({"a")", false},
    };
    // The rows have no labels, so the line itself is printed to tell which one failed. EXPECT lets
    // the remaining rows run after a failure.
    for (const Case& c : cases) EXPECT_EQ(holdsToolResult(c.line), c.expected) << c.line;
}

// Shared by the stamps and the window, so a stamped line falls inside the window. The case that
// must fall outside spells out the next day, 2025-03-02, itself.
const char* const kDay = "2025-03-01";

// stamp("09:05:00") gives "2025-03-01T09:05:00.000Z". The Z makes it a UTC time, so it lands on
// kDay for sure only while the test runs in the UTC zone.
std::string stamp(const char* time) { return std::string(kDay) + "T" + time + ".000Z"; }

// What of a file's buckets can reach the text forms: the buckets with a
// counted prompt, without their hours, tokens and models.
std::string textContent(const BucketMap& buckets) {
    std::string out;
    for (const auto& [day, b] : buckets) {
        // Without a time there is no counted prompt. Such a bucket may exist in one extraction for
        // its hours or tokens alone, and printing it would report a difference that no text can
        // show.
        if (b.times.empty()) continue;
        const Activity& a = b.activity;
        out += day + " title=" + b.title.value_or("-") + " prompts=" + std::to_string(b.promptCount) + " times=";
        // Each entry is closed by its own separator, so {"a","b"} prints as "a,b," and cannot be
        // mistaken for the single entry "ab".
        for (const auto& t : b.times) out += t + ",";
        // Only the number of seen entries is compared, so two sets of the same size with different
        // members would pass here.
        out += " seen=" + std::to_string(b.seen.size()) + " files=";
        for (const auto& f : a.files) out += f + ",";
        out += " read=";
        for (const auto& f : a.readFiles) out += f + ",";
        out += " counts=" + std::to_string(a.edits) + "/" + std::to_string(a.writes) + "/" + std::to_string(a.reads) +
               "/" + std::to_string(a.commands) + " commits=";
        // Commits and notes are free text that may hold commas, hence the bar as their separator.
        for (const auto& c : a.commits) out += c + "|";
        out += " notes=";
        for (const auto& n : a.notes) out += n + "|";
        out += "\n";
    }
    return out;
}

// Sums over every bucket, including those textContent passes over, since a line left unread shows
// itself only by the hour it did not add.
int64_t hoursOf(const BucketMap& buckets) {
    int64_t total = 0;
    // The int64_t{0} start value sets the type of the sum; a plain 0 would make accumulate add up
    // in int.
    for (const auto& [day, b] : buckets) total += std::accumulate(b.activity.hours.begin(), b.activity.hours.end(), int64_t{0});
    return total;
}

// Plays the lines as one file. The state is new for each call, so the two extractions of a case
// cannot affect each other, but it is shared by the lines of one call, so a later line can add to
// the session an earlier one opened. The window comes by value, and setting its extraction leaves
// the caller's copy alone.
BucketMap readLines(const std::vector<std::string>& lines, Window window, Extraction extraction) {
    window.extraction = extraction;
    FileState state;
    for (const auto& line : lines) readLine(line, state, window);
    // finish takes the state as an rvalue and uses it up, so it may run only once, after the last
    // line.
    return std::move(state).finish();
}

TEST(TextExtraction, CraftedLinesGiveTheSameTextAsTheWholeExtraction) {
    ScopedTimeZone utc("UTC");
    // The qualified name is needed: inside its own initializer the new variable already hides the
    // function window.
    const auto window = extract::window(kDay, kDay);
    // Must be fatal, because the window is dereferenced for every case below.
    ASSERT_TRUE(window);
    const std::string t = stamp("09:05:00");
    const std::string bash =
        R"({"type":"tool\u005fuse","name":"Bash","input":{"command":"git commit -m \"Hidden commit\"","description":"Hidden note"}})";
    const std::string result = R"({"tool_use_id":"t1","type":"tool_result","content":"output of the tool"})";
    struct Case {
        const char* label;
        std::string line;
        bool skipped;  // left unread: an hour that the whole extraction counts is missing
    };
    // Leaving a line unread is right only if it cannot change the text, so doubtful lines are
    // expected to be read, even the reply whose only escape is an accented letter. The case of a
    // tool result after a text shows that such a record is no prompt: it is skipped, and still
    // "Please fix the build" may appear in neither extraction. With a doubled content or type the
    // first one decides, so "Text content comes first" keeps its line from being skipped.
    const std::vector<Case> cases = {
        {"a reply with usage only",
         R"({"type":"assistant","timestamp":")" + t +
             R"(","message":{"id":"m1","model":"opus","usage":{"input_tokens":3,"output_tokens":4},"content":[{"type":"text","text":"hi"}]}})",
         true},
        {"a reply whose tool use hides behind an escape",
         R"({"type":"assistant","timestamp":")" + t + R"(","message":{"usage":{"output_tokens":4},"content":[)" + bash + "]}}",
         false},
        {"a reply with an escape elsewhere",
         R"({"type":"assistant","timestamp":")" + t + R"(","message":{"usage":{},"content":[{"type":"text","text":"\u00e9"}]}})",
         false},
        {"a tool result", R"({"type":"user","timestamp":")" + t + R"(","message":{"role":"user","content":[)" + result + "]}}",
         true},
        {"a tool result after a text", R"({"type":"user","timestamp":")" + t +
             R"(","message":{"content":[{"type":"text","text":"Please fix the build"},)" + result + "]}}",
         true},
        {"a tool result with a tool use behind an escape after it",
         R"({"type":"user","timestamp":")" + t + R"(","message":{"content":[)" + result + "," + bash + "]}}", false},
        {"a tool result, then a list item that is no object",
         R"({"type":"user","timestamp":")" + t + R"(","message":{"content":[)" + result + R"(,"x"]}})", true},
        {"a tool result in a record of another type",
         R"({"type":"assistant","x":{"type":"user"},"timestamp":")" + t + R"(","message":{"content":[)" + result + "]}}",
         true},
        {"a tool result with usage", R"({"type":"user","timestamp":")" + t +
             R"(","message":{"model":"new","usage":{"input_tokens":9},"content":[)" + result + "]}}",
         true},
        {"a tool result with a number beyond 64 bits",
         R"({"type":"user","n":123456789012345678901234567890,"timestamp":")" + t + R"(","message":{"content":[)" + result +
             "]}}",
         true},
        {"a tool result in a line that does not parse",
         R"({"type":"user","timestamp":")" + t + R"(","message":{"content":[)" + result + "]}", false},
        {"a text before the tool result under a second content",
         R"({"type":"user","timestamp":")" + t + R"(","message":{"content":"Text content comes first","content":[)" +
             result + "]}}",
         false},
        {"a text content after the first", R"({"type":"user","timestamp":")" + t + R"(","message":{"content":[)" + result +
             R"(],"content":"Text content comes second"}})",
         true},
        {"a text item whose second type is a tool result",
         R"({"type":"user","timestamp":")" + t +
             R"(","message":{"content":[{"type":"text","type":"tool_result","text":"Typed twice, read once"}]}})",
         false},
        {"a message that is text first",
         R"({"type":"user","timestamp":")" + t + R"(","message":"no","message":{"content":[)" + result + "]}}", false},
        {"a number before the tool result",
         R"({"type":"user","timestamp":")" + t + R"(","message":{"content":[1,)" + result + "]}}", false},
        {"a prompt", userLine(t, "Add the retry button"), false},
        {"a prompt quoting a tool result",
         R"({"type":"user","timestamp":")" + t +
             R"(","message":{"content":[{"type":"text","text":"why \"type\":\"tool_result\" here?"}]}})",
         false},
        {"a prompt already counted, as a tool result", R"({"type":"user","timestamp":")" + t +
             R"(","message":{"content":[{"type":"text","text":"First prompt of the day"},)" + result + "]}}",
         true},
        {"a tool result outside the window",
         R"({"type":"user","timestamp":"2025-03-02T09:00:00.000Z","message":{"content":[)" + result + "]}}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A prompt first, so that the day has a session for the line to add to.
        std::vector<std::string> lines = {userLine(stamp("09:00:00"), "First prompt of the day"), c.line};
        const BucketMap whole = readLines(lines, *window, Extraction::whole);
        const BucketMap text = readLines(lines, *window, Extraction::textOnly);
        EXPECT_EQ(textContent(text), textContent(whole));
        // A skipped line leaves the text-only total below the whole one. Equal totals do not prove
        // that the line was read: the line that does not parse and the one outside the window add
        // no hour in either extraction, so both expect false.
        EXPECT_EQ(hoursOf(text) < hoursOf(whole), c.skipped);
        // Long lines take the compacting road.
        for (auto& line : lines) line.append(4096, ' ');
        // Trailing spaces are legal JSON whitespace, so the padding changes the length of a line
        // and not its meaning. Only the text is compared on this road, not the hours.
        EXPECT_EQ(textContent(readLines(lines, *window, Extraction::textOnly)),
                  textContent(readLines(lines, *window, Extraction::whole)));
    }
    // The escaped tool use counts in both.
    const std::vector<std::string> hidden = {userLine(stamp("09:00:00"), "First prompt of the day"), cases[1].line};
    // The loop above would also pass if both extractions lost the commit; this makes sure it is
    // really there.
    EXPECT_NE(textContent(readLines(hidden, *window, Extraction::textOnly)).find("Hidden commit"), std::string::npos);
}

// Binary mode keeps the bytes of a seed as they are. A file that cannot be opened gives an empty
// string, not an error.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every text the command line can print for the range, from both extractions.
void expectSameTexts(const std::vector<std::string>& roots, const char* from, const char* to) {
    const std::set<std::string> hidden;
    const auto whole = days(from, to, &hidden, &roots, Extraction::whole);
    const auto text = days(from, to, &hidden, &roots, Extraction::textOnly);
    // The loop below steps both results by the end of the first, so unequal sizes have to stop
    // here. A fatal assertion leaves only this helper; the calling test goes on to its next zone.
    ASSERT_EQ(text.size(), whole.size());
    Statement wholeStatement;
    wholeStatement.from = from;
    wholeStatement.to = to;
    // Copied while the days are still empty, so both statements start from the same range and
    // differ only in what the loop adds.
    Statement textStatement = wholeStatement;
    for (auto w = whole.begin(), x = text.begin(); w != whole.end(); ++w, ++x) {
        ASSERT_EQ(x->first, w->first);
        for (bool markdown : {false, true})
            EXPECT_EQ(output::dayText(x->second, markdown), output::dayText(w->second, markdown)) << w->first;
        wholeStatement.days.push_back(w->second);
        // The statement's own activity is merged by hand day by day, since statementText takes its
        // commits from there and not from the days.
        wholeStatement.activity.mergeFrom(w->second.activity);
        textStatement.days.push_back(x->second);
        textStatement.activity.mergeFrom(x->second.activity);
    }
    for (bool markdown : {false, true})
        EXPECT_EQ(output::statementText(textStatement, markdown), output::statementText(wholeStatement, markdown));
}

TEST(TextExtraction, FixturesGiveTheSameTextsInEveryZone) {
    // The fuzzers' seed transcripts, each as a file of its own project.
    TempHome home;
    // Numbers the project folders from p0 up, which keeps two seeds from writing to the same
    // s.jsonl. It also counts the files found.
    size_t seeds = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(TOVIK_TEST_DATA) / ".." / ".." / "fuzz" / "corpus")) {
        if (!entry.is_regular_file()) continue;
        home.writeFile(".claude/projects/-home-user-p" + std::to_string(seeds++) + "/s.jsonl", contentOf(entry.path()));
    }
    // With no seeds at all both extractions would be empty and equal, and the test would pass
    // without comparing anything.
    ASSERT_GT(seeds, 0u);
    const std::string sample = std::string(TOVIK_SHARED_DIR) + "/fixtures/real-home/.claude/projects";
    const bool haveSample = access(sample.c_str(), R_OK) == 0;
    // The zones move the same timestamps to other local hours and, near midnight, to other days.
    // Asia/Kolkata and Pacific/Chatham are also off UTC by a part of an hour.
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Chatham"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone scoped(zone);
        expectSameTexts({home.projectsRoot()}, "2024-01-01", "2026-12-31");
        if (haveSample) expectSameTexts({sample}, "2025-01-01", "2026-12-31");
    }
    // Stands last so that the seeds have been compared in every zone by then. A failure recorded
    // earlier still counts as a failure, not as a skip.
    if (!haveSample) GTEST_SKIP() << "sample transcripts not present; compared the seed transcripts only";
}

}  // namespace
}  // namespace tovik::extract
