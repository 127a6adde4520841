// The line reader: which lines count, and what each one adds to its day.
#include "extract/reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scan/line_scan.h"
#include "extract/store.h"
#include "scan/transcript_members.h"
#include "support/temp_home.h"

namespace tovik::extract {
namespace {

using scan::kReadMembers;
using scan::LineCompactor;
using scan::Member;
using tovik::testing::aiTitleLine;
using tovik::testing::customTitleLine;
using tovik::testing::ScopedTimeZone;
using tovik::testing::toolResultLine;
using tovik::testing::toolUseLine;
using tovik::testing::usageLine;
using tovik::testing::userLine;

// Feeds hand-written transcript lines to the line reader and checks which of them count and what
// they add to a day's bucket. A test passes its lines to read(), which sends them in order through
// one FileState and returns the finished map of days. Table tests go through checkRules() instead,
// which runs each case with a short and a long unread string and compares a one-line summary().
// Free functions and whole-file reading are tested outside the fixture, so the tests there that
// depend on local time set their own zone.
class ReaderTest : public ::testing::Test {
protected:
    // As a member this is set before the test body and lasts through it. Expected values such as
    // 09:05 for 09:05:07Z hold only while local time is UTC.
    ScopedTimeZone utc{"UTC"};

    // All lines of one call share a FileState, so repeated prompts, repeated replies and titles
    // act across lines as they would in one file. The default window is the single day 1 March
    // 2025, which is why many tests expect exactly one bucket.
    BucketMap read(const std::vector<std::string>& lines, const char* from = "2025-03-01",
                   const char* to = "2025-03-01") {
        auto span = window(from, to);
        // EXPECT, because gtest's fatal ASSERT macros return without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(span.has_value());
        FileState state;
        for (const auto& line : lines) readLine(line, state, *span);
        // finish() is called on an rvalue and ends the state's use; a second read starts from a
        // new FileState.
        return std::move(state).finish();
    }

    // Comparing the sum with the number of accepted lines shows that none landed in an unexpected
    // hour, which checks of single hours would miss.
    static int64_t hoursTotal(const Activity& a) {
        int64_t sum = 0;
        for (auto h : a.hours) sum += h;
        return sum;
    }
};

// Seven lines give two prompts. The key ignores letter case and outer blanks and looks no further
// than 64 characters, so the first three lines share one key and the two long ones another.
TEST_F(ReaderTest, CountsPromptsOncePerKeyAndDay) {
    // Exactly 64 characters, so the tails appended below begin right where the key ends.
    std::string long64(64, 'a');
    auto days = read({
        userLine("2025-03-01T09:05:07.123Z", "Fix the login redirect"),
        userLine("2025-03-01T09:06:00.000Z", "fix the LOGIN redirect"),   // same key, other case
        userLine("2025-03-01T10:00:00.000Z", "  Fix the login redirect  "),
        userLine("2025-03-01T11:00:00.000Z", long64 + "first tail"),
        userLine("2025-03-01T11:30:00.000Z", long64 + "second tail"),  // differs after 64
        userLine("2025-03-01T12:00:00.000Z", "yes"),                     // noise
        toolResultLine("2025-03-01T12:01:00.000Z", "command output here"),
    });
    ASSERT_EQ(days.size(), 1u);
    const Bucket& b = days.at("2025-03-01");
    EXPECT_EQ(b.promptCount, 2);
    // The first line of a key gives the time, cut to the minute: 09:05:07.123 becomes 09:05, and
    // the repeats at 09:06, 10:00 and 11:30 leave no entry.
    EXPECT_EQ(b.times, (std::vector<std::string>{"09:05", "11:00"}));
    // Every parsed record counts in its hour, prompts or not.
    EXPECT_EQ(b.activity.hours[9], 2);
    // The 10:00 line repeats a known prompt, yet it is still a record and counts in its hour.
    EXPECT_EQ(b.activity.hours[10], 1);
    EXPECT_EQ(b.activity.hours[11], 2);
    EXPECT_EQ(b.activity.hours[12], 2);
    // Seven lines went in, including the noise word and the tool result, and seven are counted.
    EXPECT_EQ(hoursTotal(b.activity), 7);
}

// Of the six lines only the one with the +02:00 designator is accepted. The others fail on the
// byte patterns, the timestamp's form, the JSON syntax or the top-level type.
TEST_F(ReaderTest, ByteFiltersDecideBeforeParsing) {
    auto days = read({
        // A blank after the colon: the user pattern does not occur, and no
        // other kind pattern does either, so the line is not even counted.
        R"({"type": "user","message":{"content":"Fix the login redirect"},"timestamp":"2025-03-01T09:00:00.000Z"})",
        // A record of another kind.
        R"({"type":"system","content":"hello there","timestamp":"2025-03-01T09:00:00.000Z"})",
        // Timestamp without fraction or zone: too short.
        userLine("2025-03-01T09:05:07", "Short timestamp prompt"),
        // Offset designators are not applied: read as 09:05:07 UTC.
        userLine("2025-03-01T09:05:07+02:00", "Offset prompt here"),
        // Not JSON at all, but with the patterns: counts nowhere.
        R"("type":"user" "timestamp":"2025-03-01T09:00:00.000Z" {broken)",
        // Valid JSON that is not an object.
        R"(["\"type\":\"user\"","\"timestamp\":\"2025-03-01T09:00:00.000Z\""])",
    });
    ASSERT_EQ(days.size(), 1u);
    const Bucket& b = days.at("2025-03-01");
    EXPECT_EQ(b.promptCount, 1);
    // 09:05 shows that the offset was not applied; subtracting two hours would have given 07:05.
    EXPECT_EQ(b.times, (std::vector<std::string>{"09:05"}));
    // A total of one shows that the rejected lines are missing from the histogram too, not just
    // from the prompts.
    EXPECT_EQ(hoursTotal(b.activity), 1);
}

// The window starts at 00:00:00.000 inclusive and ends before 00:00:00.000 of the next day, so
// 23:59:59.999 is still in. In UTC these limits equal the timestamps as written.
TEST_F(ReaderTest, WindowEdgesFollowLocalMidnight) {
    auto days = read({
        userLine("2025-02-28T23:59:59.000Z", "Before the window"),
        userLine("2025-03-01T00:00:00.000Z", "First second of the day"),
        userLine("2025-03-01T23:59:59.999Z", "Last second of the day"),
        userLine("2025-03-02T00:00:00.000Z", "Next day already"),
    });
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days.at("2025-03-01").times, (std::vector<std::string>{"00:00", "23:59"}));
}

// The two prompts lie twenty minutes apart but belong to different local days, so one FileState
// has to fill two buckets.
TEST_F(ReaderTest, SessionAcrossMidnightFillsTwoDays) {
    auto days = read({userLine("2025-03-01T23:50:00.000Z", "Late evening work"),
                      userLine("2025-03-02T00:10:00.000Z", "Just after midnight"),
                      aiTitleLine("Night shift")},
                     "2025-03-01", "2025-03-02");
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days.at("2025-03-01").times, (std::vector<std::string>{"23:50"}));
    EXPECT_EQ(days.at("2025-03-02").times, (std::vector<std::string>{"00:10"}));
    // The title line comes after both prompts and still reaches both days, so a title belongs to
    // the whole file and not to the day being read when it appears.
    EXPECT_EQ(days.at("2025-03-01").title, "Night shift");
    EXPECT_EQ(days.at("2025-03-02").title, "Night shift");
}

TEST_F(ReaderTest, TitlesCustomOutranksGeneratedAndLastNonEmptyWins) {
    // An expected nullopt means that the day has a bucket but no title, which differs from an
    // empty title.
    struct Case {
        const char* name;
        std::vector<std::string> titleLines;
        std::optional<std::string> expected;
    };
    // The custom title wins in either order, so rank is decided before position. Within one rank
    // the last non-empty text wins: First, Second and an empty string give Second.
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt},
        {"last ai title", {aiTitleLine("First"), aiTitleLine("Second"), aiTitleLine("")}, "Second"},
        {"custom before ai", {customTitleLine("Mine"), aiTitleLine("Generated")}, "Mine"},
        {"custom after ai", {aiTitleLine("Generated"), customTitleLine("Mine")}, "Mine"},
        {"empty custom ignored", {aiTitleLine("Generated"), customTitleLine("")}, "Generated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = c.titleLines;
        // The prompt puts a dated record on 1 March, so even the case without title lines has a
        // bucket to look at.
        lines.push_back(userLine("2025-03-01T09:00:00.000Z", "Refactor the parser"));
        auto days = read(lines);
        // A fatal check, because the at() below would throw if the day were absent.
        ASSERT_EQ(days.size(), 1u);
        EXPECT_EQ(days.at("2025-03-01").title, c.expected);
    }
}

TEST_F(ReaderTest, QuotedTitleWordMakesATitleLine) {
    // The quoted word anywhere in a line (here as a nested key) makes it a
    // title line: its prompt is not counted and, lacking a top-level
    // member, no title is set.
    auto days = read({R"({"type":"user","message":{"content":"Explain the title field"},"meta":{"aiTitle":"x"},"timestamp":"2025-03-01T09:00:00.000Z"})",
                      userLine("2025-03-01T09:10:00.000Z", "Another real prompt")});
    const Bucket& b = days.at("2025-03-01");
    EXPECT_EQ(b.promptCount, 1);
    EXPECT_FALSE(b.title.has_value());
    // Only the 09:10 line is in the histogram; a line taken as a title line is not counted in its
    // hour either.
    EXPECT_EQ(hoursTotal(b.activity), 1);
}

// Lines with the same message id and request id are one reply, and its counts enter the totals
// once. Lines without an id have nothing to be matched by and count separately.
TEST_F(ReaderTest, UsageCountsOncePerReply) {
    const char* ts = "2025-03-01T10:00:00.000Z";
    auto days = read({
        usageLine(ts, "m1", 10, 5),                     // no id: counted
        usageLine(ts, "", 7, 3),                        // no model: tokens only
        // A model without a usage object is not counted.
        R"({"type":"assistant","message":{"model":"m2","usage":null},"timestamp":"2025-03-01T10:00:00.000Z"})",
        // One reply written as three lines with the same id and request:
        usageLine(ts, "m3", 100, 1, "msg_1", "req_1"),
        usageLine(ts, "m3", 100, 2, "msg_1", "req_1"),
        usageLine(ts, "m3", 100, 40, "msg_1", "req_1"),
        // Same id, another request: another reply.
        usageLine(ts, "m3", 50, 4, "msg_1", "req_2"),
        // Same id without request ids: one reply.
        usageLine(ts, "m1", 1, 1, "msg_2"),
        usageLine(ts, "m1", 2, 2, "msg_2"),
        userLine("2025-03-01T10:01:00.000Z", "Start the session"),
    });
    const Activity& a = days.at("2025-03-01").activity;
    // The three lines of msg_1 with req_1 add 100 once, not 300, and msg_2 adds 2, not 3. The sum
    // is 169.
    EXPECT_EQ(a.tokensIn, 10 + 7 + 100 + 50 + 2);
    // Here the lines of one reply differ: 1, 2 and 40 contribute 40, not their sum of 43. The
    // total is 54.
    EXPECT_EQ(a.tokensOut, 5 + 3 + 40 + 4 + 2);
    // m1 has the reply without an id and msg_2; m3 has msg_1 under each of its two request ids.
    // The empty model name and m2, whose usage is null, get no entry.
    EXPECT_EQ(a.models, (std::map<std::string, int64_t>{{"m1", 2}, {"m3", 2}}));
    // Every line still counts in the hour histogram.
    EXPECT_EQ(a.hours[10], 10);
}

// A count that is a string, a fraction or negative adds zero but does not discard its line, so the
// other count and the model are still read.
TEST_F(ReaderTest, UsageValuesOfTheWrongTypeAddNothing) {
    auto days = read({
        R"({"type":"assistant","message":{"model":"m","usage":{"input_tokens":"12","output_tokens":1.5}},"timestamp":"2025-03-01T10:00:00.000Z"})",
        R"({"type":"assistant","message":{"model":"m","usage":{"input_tokens":-40,"output_tokens":9223372036854775807}},"timestamp":"2025-03-01T10:00:00.000Z"})",
        R"({"type":"assistant","message":{"model":"m","usage":{"output_tokens":9223372036854775807}},"timestamp":"2025-03-01T10:00:00.000Z"})",
    });
    const Activity& a = days.at("2025-03-01").activity;
    EXPECT_EQ(a.tokensIn, 0);
    // Two lines each add the largest int64_t value. A plain signed addition would overflow, which
    // is undefined behaviour in C++.
    EXPECT_EQ(a.tokensOut, INT64_MAX);  // saturates instead of wrapping
    // All three lines have a usage object, and that is enough for the model to count, whatever its
    // values are.
    EXPECT_EQ(a.models.at("m"), 3);
}

TEST_F(ReaderTest, ToolUsesFillCountersAndNames) {
    auto days = read({toolUseLine("2025-03-01T11:00:00.000Z",
        R"({"type":"tool_use","name":"Edit","input":{"file_path":"/src/app/main.go"}},)"
        R"({"type":"tool_use","name":"Write","input":{"file_path":"/other/main.go"}},)"
        R"({"type":"tool_use","name":"NotebookEdit","input":{"notebook_path":"/nb/analysis.ipynb"}},)"
        R"({"type":"tool_use","name":"Edit","input":{"file_path":"/"}},)"
        R"({"type":"tool_use","name":"Edit","input":{"file_path":"/src/dir/"}},)"
        R"({"type":"tool_use","name":"Edit","input":{"file_path":"/src/other//"}},)"
        R"({"type":"tool_use","name":"Read","input":{"file_path":"/docs/README.md"}},)"
        R"({"type":"tool_use","name":"Read","input":{"file_path":42}},)"
        // The same name in NFC and decomposed: the first form is kept.
        R"({"type":"tool_use","name":"Read","input":{"file_path":"/docs/caf\u00e9.md"}},)"
        R"({"type":"tool_use","name":"Read","input":{"file_path":"/notes/cafe\u0301.md"}},)"
        R"({"type":"tool_use","name":"Bash","input":{"command":"git commit -m \"Fix login redirect\"","description":"  Commit the fix  "}},)"
        R"({"type":"tool_use","name":"Bash","input":{"command":"ls","description":"ls"}},)"
        R"({"type":"tool_use","name":"Bash","input":{"command":"git commit -m \"Fix login redirect\"","description":"Commit the fix"}},)"
        R"({"type":"tool_use","name":"Grep","input":{"pattern":"x"}},)"
        R"({"type":"text","text":"done"})"),
        userLine("2025-03-01T11:05:00.000Z", "Ship the redirect fix")});
    const Activity& a = days.at("2025-03-01").activity;
    // Four Edit calls and one NotebookEdit. A path that yields no usable name still counts as an
    // edit.
    EXPECT_EQ(a.edits, 5);
    EXPECT_EQ(a.writes, 1);
    // The Read whose path is the number 42 counts here but adds no name to readFiles.
    EXPECT_EQ(a.reads, 4);
    // Every Bash call counts, including the plain ls and the repeated commit; Grep has no counter
    // among those checked here.
    EXPECT_EQ(a.commands, 3);
    // The two main.go paths from different folders merge, since only the last path part is kept.
    // "/src/dir/" gives dir, while "/" and "/src/other//" give no name.
    EXPECT_EQ(a.files, (NameSet{"analysis.ipynb", "dir", "main.go"}));
    ASSERT_EQ(a.readFiles.size(), 2u);
    // C3 A9 is the UTF-8 form of U+00E9, the spelling that came first. The later e followed by
    // U+0301 counts as the same name and does not replace it.
    EXPECT_EQ(std::vector<std::string>(a.readFiles.begin(), a.readFiles.end()),
              (std::vector<std::string>{"README.md", "caf\xC3\xA9.md"}));
    // Commit messages are kept once per command, so the repeated command appears twice, unlike the
    // notes below.
    EXPECT_EQ(a.commits, (std::vector<std::string>{"Fix login redirect", "Fix login redirect"}));
    // Notes are trimmed and kept once: the padded and the plain "Commit the fix" are one entry,
    // and the description "ls" adds none.
    EXPECT_EQ(a.notes, (std::vector<std::string>{"Commit the fix"}));
}

// What the rules below decide about a day: prompts, tool uses and their
// texts, tokens and the title.
std::string summary(const BucketMap& days) {
    auto found = days.find("2025-03-01");
    // No bucket means that no line was accepted for the day. An accepted record that adds nothing
    // gives zeros instead, and the rule tables rely on this difference.
    if (found == days.end()) return "nothing";
    const Bucket& b = found->second;
    const Activity& a = b.activity;
    // Notes and commits appear as counts, not texts, and "-" stands for a missing title. The
    // expected strings in the tables must match this format to the character.
    return "prompts=" + std::to_string(b.promptCount) + " edits=" + std::to_string(a.edits) +
           " commands=" + std::to_string(a.commands) + " notes=" + std::to_string(a.notes.size()) +
           " commits=" + std::to_string(a.commits.size()) + " in=" + std::to_string(a.tokensIn) +
           " out=" + std::to_string(a.tokensOut) + " title=" + b.title.value_or("-");
}

// One expected summary serves both lengths of the unread string, so a case also states that the
// length must not change the result.
struct RuleCase {
    const char* label;
    std::vector<std::string> lines;  // "FILL" stands for an unread string
    const char* expected;            // summary()
};

// Each case is read with the unread string empty, and long, which takes
// long lines' road (parts of the line left out of the parse).
void checkRules(const std::vector<RuleCase>& cases, const std::function<BucketMap(std::vector<std::string>)>& read) {
    for (const RuleCase& c : cases) {
        // With 0 the placeholder becomes an empty JSON string, with 4000 a run of that many x
        // characters.
        for (size_t fill : {0, 4000}) {
            SCOPED_TRACE(std::string(c.label) + (fill ? " (long)" : ""));
            // A fresh copy for each length, because the replacement below destroys the
            // placeholder.
            std::vector<std::string> lines = c.lines;
            // Only the first placeholder in a line is replaced, and a line without one is read as
            // it stands.
            for (auto& line : lines)
                if (size_t at = line.find("FILL"); at != std::string::npos) line.replace(at, 4, std::string(fill, 'x'));
            // A non-fatal check, so one wrong case does not hide the results of the rest; the
            // trace above names the case and the length.
            EXPECT_EQ(summary(read(lines)), c.expected);
        }
    }
}

// A tail of two members without braces or a leading comma; the callers supply both. It gives a
// line its time and the unread string whose length checkRules() varies.
const std::string kAt = R"("timestamp":"2025-03-01T09:00:00.000Z","toolUseResult":"FILL")";

// This single item raises three figures of the summary at once: commands, notes and commits. If
// its list is refused, all three must stay at zero.
std::string bashUse() {
    return R"({"type":"tool_use","name":"Bash","input":{"command":"git commit -m \"Fix the redirect\"",)"
           R"("description":"Commit the fix"}})";
}

// One item that is not an object spoils the whole content list, wherever it stands. The line
// itself remains valid and keeps its record.
TEST_F(ReaderTest, ContentCountsOnlyWhenEveryItemIsAnObject) {
    const std::string text = R"({"type":"text","text":"Fix the login redirect"})";
    const std::string edit = R"({"type":"tool_use","name":"Edit","input":{"file_path":"/src/a.go"}})";
    auto user = [&](const std::string& content) {
        return R"({"type":"user","message":{"role":"user","content":)" + content + "}," + kAt + "}";
    };
    auto reply = [&](const std::string& content) {
        return R"({"type":"assistant","message":{"role":"assistant","content":)" + content + "}," + kAt + "}";
    };
    // Zeros rather than "nothing": the record was accepted and opened the day, and only its
    // content was ignored.
    const char* none = "prompts=0 edits=0 commands=0 notes=0 commits=0 in=0 out=0 title=-";
    // The cases with the odd item last matter most. An edit followed by false must give edits=0,
    // so items cannot be counted while the list is still being checked.
    checkRules(
        {
            {"prompt: objects only", {user("[" + text + "]")}, "prompts=1 edits=0 commands=0 notes=0 commits=0 in=0 out=0 title=-"},
            {"prompt: a bare string first", {user(R"(["a bare string",)" + text + "]")}, none},
            {"prompt: null last", {user("[" + text + ",null]")}, none},
            {"prompt: a list inside", {user("[[" + text + "]]")}, none},
            {"prompt: empty list", {user("[]")}, none},
            {"tools: objects only", {reply("[" + bashUse() + "," + edit + "]")},
             "prompts=0 edits=1 commands=1 notes=1 commits=1 in=0 out=0 title=-"},
            {"tools: a number first", {reply("[7," + bashUse() + "]")}, none},
            {"tools: a string last", {reply("[" + bashUse() + "," + edit + R"(,"done"])")}, none},
            {"tools: false after an edit", {reply("[" + edit + ",false]")}, none},
        },
        [&](std::vector<std::string> lines) { return read(lines); });
}

// JSON sets no limit on the size of an integer, so a number too large for 64 bits in a member
// nobody reads must not cost the line its prompt.
TEST_F(ReaderTest, IntegersBeyondSixtyFourBitsKeepTheirLine) {
    // The text is inserted without quotes, so a case can pass a number, a whole array or a quoted
    // string as the value of n.
    auto prompt = [&](const std::string& number) {
        return R"({"type":"user","n":)" + number + R"(,"message":{"content":"Fix the login redirect"},)" + kAt + "}";
    };
    const char* counted = "prompts=1 edits=0 commands=0 notes=0 commits=0 in=0 out=0 title=-";
    // The line is the only one in its case, so refusing it leaves no bucket at all.
    const char* dropped = "nothing";
    // The cases sit on both sides of the limits: 18446744073709551615 is the largest unsigned
    // 64-bit value, and -9223372036854775809 is one below the smallest signed one. The 400 nines
    // exceed even a double, whose range ends near 1.8e308.
    checkRules(
        {
            {"beyond 2^64", {prompt("123456789012345678901234567890")}, counted},
            {"2^64", {prompt("18446744073709551616")}, counted},
            {"2^64 - 1 fits", {prompt("18446744073709551615")}, counted},
            {"below -2^63", {prompt("-9223372036854775809")}, counted},
            {"far below", {prompt("-123456789012345678901234567890")}, counted},
            {"more digits than a double holds", {prompt(std::string(400, '9'))}, counted},
            {"deep inside", {prompt(R"([1,{"m":99999999999999999999999,"k":[-99999999999999999999999]}])")}, counted},
            {"in a string it was never a number", {prompt(R"("123456789012345678901234567890")")}, counted},
            {"a long fraction", {prompt("1.23456789012345678901234567890e5")}, counted},
            // Still not JSON.
            {"leading zero", {prompt("0123456789012345678901234567890")}, dropped},
            {"a letter after it", {prompt("123456789012345678901234567890x")}, dropped},
            {"two minus signs", {prompt("--123456789012345678901234567890")}, dropped},
            // A count too big for an integer adds nothing; the rest is read.
            {"in a token count",
             {R"({"type":"assistant","message":{"model":"m","usage":{"input_tokens":123456789012345678901234567890,)"
              R"("output_tokens":5}},)" + kAt + "}"},
             "prompts=0 edits=0 commands=0 notes=0 commits=0 in=0 out=5 title=-"},
            {"in a title line",
             {R"({"type":"ai-title","n":-123456789012345678901234567890,"aiTitle":"Big numbers","toolUseResult":"FILL"})",
              prompt("1")},
             "prompts=1 edits=0 commands=0 notes=0 commits=0 in=0 out=0 title=Big numbers"},
        },
        [&](std::vector<std::string> lines) { return read(lines); });
}

// Claude Code cuts long texts between the halves of a surrogate pair and
// writes the half it keeps as an escape: valid JSON that the parser refuses
// unless the half reads as U+FFFD.
TEST(LoneSurrogates, EachLoneHalfIsWrittenAsTheReplacementCharacter) {
    const struct {
        const char* label;
        std::string json;
        std::optional<std::string> expected;
    } cases[] = {
        {"high half at the end", R"({"t":"cut \ud83d"})", R"({"t":"cut \uFFFD"})"},
        {"low half alone", R"({"t":"\uDC00 x"})", R"({"t":"\uFFFD x"})"},
        {"high half before another escape", R"({"t":"\ud83d\n"})", R"({"t":"\uFFFD\n"})"},
        {"two high halves before a low one", R"({"t":"\ud83d\ud83d\ude00"})", R"({"t":"\uFFFD\ud83d\ude00"})"},
        {"halves in the wrong order", R"({"t":"\ude00\ud83d"})", R"({"t":"\uFFFD\uFFFD"})"},
        {"a whole pair", R"({"t":"\ud83d\ude00"})", std::nullopt},
        {"an escaped backslash before u", R"({"t":"\\ud83d"})", std::nullopt},
        {"other escapes", R"({"t":"\u00e9\t\"\\"})", std::nullopt},
        {"not hex", R"({"t":"\ud83g"})", std::nullopt},
        {"cut in the escape", R"({"t":"\ud8)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(loneSurrogatesReplaced(c.json), c.expected);
    }
}

// The same repair seen through the reader: the prompt or title with a lone half must survive in
// short and in long lines.
TEST_F(ReaderTest, LoneHalvesOfSurrogatePairsKeepTheirLine) {
    auto prompt = [&](const std::string& text) {
        return R"({"type":"user","message":{"content":")" + text + R"("},)" + kAt + "}";
    };
    const char* counted = "prompts=1 edits=0 commands=0 notes=0 commits=0 in=0 out=0 title=-";
    checkRules(
        {
            {"high half at the end", {prompt(R"(Fix the login redirect \ud83d)")}, counted},
            {"low half inside", {prompt(R"(Fix the \udc00 login redirect)")}, counted},
            {"with a big integer beside it",
             {R"({"type":"user","n":123456789012345678901234567890,"message":{"content":"Fix the \ud83d redirect"},)" +
              kAt + "}"},
             counted},
            {"in a title",
             {R"({"type":"ai-title","aiTitle":"Emoji \ud83d","toolUseResult":"FILL"})", prompt("Fix the login redirect")},
             "prompts=1 edits=0 commands=0 notes=0 commits=0 in=0 out=0 title=Emoji \xEF\xBF\xBD"},
            {"still not JSON", {prompt(R"(Fix the \ud83g redirect)")}, "nothing"},
        },
        [&](std::vector<std::string> lines) { return read(lines); });
}

TEST_F(ReaderTest, BadLinesNextToGoodOnesLoseNothing) {
    // The explicit length carries the string past the NUL byte; built from the bare literal it
    // would end after "user", at 14 bytes.
    std::string nul("{\"type\":\"user\"\0garbage", 21);
    // C3 opens a two-byte UTF-8 sequence, but a blank follows instead of a continuation byte. The
    // timestamp is valid, so only the encoding can keep this line out.
    std::string invalidUtf8 = userLine("2025-03-01T09:30:00.000Z", "caf\xC3 broken");
    // Deep enough to exhaust the stack of a parser that recursed without a limit; the reader has
    // to refuse the line and go on.
    std::string deep(100000, '[');
    auto days = read({
        nul,
        "\xFF\xFE\x00\x01 binary",
        invalidUtf8,
        R"({"type":"user","message":{"content":"unterminated)",
        "{\"type\":\"user\",\"timestamp\":\"2025-03-01T09:00:00.000Z\",\"x\":" + deep,
        userLine("2025-03-01T09:40:00.000Z", "The good prompt"),
        "",
        "ab",
    });
    const Bucket& b = days.at("2025-03-01");
    EXPECT_EQ(b.promptCount, 1);
    // 09:40 alone shows that the lines stamped 09:00 and 09:30 left no prompt and that the good
    // line after them was still read.
    EXPECT_EQ(b.times, (std::vector<std::string>{"09:40"}));
}

TEST_F(ReaderTest, DaylightSavingHoursTakeTheOffsetOfEachRecord) {
    // Replaces the fixture's UTC until the end of this test.
    ScopedTimeZone berlin("Europe/Berlin");
    // 30 March 2025: clocks go from 02:00 CET to 03:00 CEST.
    auto days = read({userLine("2025-03-30T00:30:00.000Z", "Before the change"),
                      userLine("2025-03-30T01:30:00.000Z", "After the change"),
                      userLine("2025-03-29T23:30:00.000Z", "Just after local midnight")},
                     "2025-03-30", "2025-03-30");
    // The third record is dated 29 March in UTC but falls on 30 March in Berlin, so the local date
    // has to choose both the window and the bucket.
    ASSERT_EQ(days.size(), 1u);
    // The change comes at 01:00 UTC: 00:30Z is still one hour ahead and reads 01:30, while 01:30Z
    // is two hours ahead and reads 03:30. Times keep the order of the lines, so 00:30 stands last.
    EXPECT_EQ(days.at("2025-03-30").times,
              (std::vector<std::string>{"01:30", "03:30", "00:30"}));
}

// Everything a day's bucket holds, as one text.
std::string describe(const BucketMap& days) {
    std::string out;
    // Generic, because it is used for vectors and for name sets. An empty list still writes its
    // line feed, so each field keeps its place in the text.
    auto list = [&](const auto& texts) {
        for (const auto& text : texts) out += text + "|";
        out += "\n";
    };
    for (const auto& [day, bucket] : days) {
        const Activity& a = bucket.activity;
        out += day + " " + bucket.title.value_or("<untitled>") + " " + std::to_string(bucket.promptCount) + "\n";
        list(bucket.times);
        list(a.files);
        list(a.readFiles);
        list(a.commits);
        list(a.notes);
        // The order of these six numbers is part of the text that the compaction test searches
        // for.
        for (int64_t n : {a.edits, a.writes, a.reads, a.commands, a.tokensIn, a.tokensOut}) out += std::to_string(n) + " ";
        for (const auto& [model, count] : a.models) out += model + "=" + std::to_string(count) + " ";
        for (int64_t n : a.hours) out += std::to_string(n) + " ";
        out += "\n";
    }
    return out;
}

// Reads the same lines once compacted and once whole and requires equal results, so a member
// wrongly left out by the compactor shows up as a difference.
TEST(ReadLineTest, CompactionKeepsEveryMemberTheReaderReads) {
    ScopedTimeZone utc("UTC");
    // Every value the reader reads is long enough to be left out if the
    // compactor took it for unread; "FILL" stands for a long unread string.
    const std::vector<std::string> lines = {
        R"({"type":"assistant","requestId":"request-0123456789abcdef","message":{"id":"msg_0123456789abcdefghij",)"
        R"("model":"claude-model-with-a-long-name","usage":{"input_tokens":1200,"output_tokens":340},"content":[)"
        R"({"type":"tool_use","name":"Edit","input":{"file_path":"/src/app/a-long-edited-file-name.go"}},)"
        R"({"type":"tool_use","name":"NotebookEdit","input":{"notebook_path":"/nb/a-long-notebook-name.ipynb"}},)"
        R"({"type":"tool_use","name":"Read","input":{"file_path":"/docs/a-long-read-file-name.md"}},)"
        R"({"type":"tool_use","name":"Bash","input":{"command":"git commit -m \"Fix the long redirect problem\"",)"
        R"("description":"Commit the long redirect fix"}}]},"timestamp":"2025-03-01T10:00:00.000Z",)"
        R"("toolUseResult":{"stdout":"FILL"}})",
        R"({"type":"user","message":{"content":[{"type":"text","text":"Please fix the long redirect problem"}]},)"
        R"("timestamp":"2025-03-01T10:05:00.000Z","toolUseResult":"FILL"})",
        R"({"type":"user","message":{"content":"Another long prompt about the parser"},)"
        R"("timestamp":"2025-03-01T10:06:00.000Z","toolUseResult":"FILL"})",
        R"({"type":"summary","aiTitle":"A long generated title here","customTitle":"A long custom title of the user",)"
        R"("toolUseResult":"FILL"})",
    };
    std::string all;
    for (const auto& line : lines) all += line;
    // Ties the samples to the list of read members: a key added to kReadMembers fails here until
    // one of the lines above contains it.
    for (const Member& m : kReadMembers) {
        SCOPED_TRACE(std::string(m.key));
        EXPECT_NE(all.find("\"" + std::string(m.key) + "\":"), std::string::npos);
    }

    auto span = window("2025-03-01", "2025-03-01");
    ASSERT_TRUE(span.has_value());
    // An escaped "u" anywhere makes the compactor leave the line whole.
    auto readAll = [&](const std::string& fill) {
        FileState state;
        for (std::string line : lines) {
            line.replace(line.find("FILL"), 4, fill);
            readLine(line, state, *span);
        }
        return describe(std::move(state).finish());
    };
    const std::string compacted = std::string(3000, 'x');
    const std::string whole = std::string(2994, 'x') + "\\u0078";
    LineCompactor compactor;
    // Where compacts() is false these checks are skipped, but the comparison of the two readings
    // below still runs.
    if (compactor.compacts()) {
        for (std::string line : lines) {
            line.replace(line.find("FILL"), 4, compacted);
            // scan() must see the line before compact() is asked about it, and again once the line
            // has been changed below.
            compactor.scan(line);
            EXPECT_TRUE(compactor.compact(line, true).has_value()) << line.substr(0, 100);
            // Swaps the plain fill for the escaped one in the same place, so the escape alone
            // explains why compact() now returns nothing.
            line = line.substr(0, line.find(compacted)) + whole + line.substr(line.find(compacted) + compacted.size());
            compactor.scan(line);
            EXPECT_FALSE(compactor.compact(line, true).has_value()) << line.substr(0, 100);
        }
    }
    const std::string expected = readAll(whole);
    // Equality alone would also hold if both readings lost the same member, so the values
    // themselves are checked. Edit and NotebookEdit give 2 edits, followed by 0 writes, 1 read, 1
    // command and the tokens 1200 and 340.
    EXPECT_NE(expected.find("A long custom title of the user 2\n10:05|10:06|\na-long-edited-file-name.go|"
                            "a-long-notebook-name.ipynb|\na-long-read-file-name.md|\nFix the long redirect problem|\n"
                            "Commit the long redirect fix|\n2 0 1 1 1200 340 claude-model-with-a-long-name=1 "),
              std::string::npos)
        << expected;
    EXPECT_EQ(readAll(compacted), expected);
}

TEST(ReadTranscriptTest, ReadsWholeFilesAndTheLastLineWithoutLineFeed) {
    ScopedTimeZone utc("UTC");
    tovik::testing::TempHome home;
    // The first line ends in CR LF and the second has no line end, so the count of two below
    // covers a stray CR as well as an unterminated last line.
    std::string content = userLine("2025-03-01T09:00:00.000Z", "First prompt of the file") + "\r\n" +
                          userLine("2025-03-01T09:10:00.000Z", "Second prompt of the file");
    std::string path = home.writeFile("t.jsonl", content);
    auto span = window("2025-03-01", "2025-03-01");
    auto days = readTranscript(path, *span);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days.at("2025-03-01").promptCount, 2);
    // A path that cannot be read gives an empty map, the same as a transcript with nothing in the
    // window; the caller gets no separate error.
    EXPECT_TRUE(readTranscript(home.path() + "/missing.jsonl", *span).empty());
    EXPECT_TRUE(readTranscript(home.path(), *span).empty());  // a folder
}

}  // namespace
}  // namespace tovik::extract
