// The JSON documents: parsed back, they hold what the records hold and the
// text that the plain form prints; every string is valid JSON whatever the
// transcripts held.
#include "output/json_output.h"

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "demo/demo_data.h"
#include "extract/day_names.h"
#include "extract/pipeline.h"
#include "extract/statements.h"
#include "output/json_writer.h"
#include "output/text_output.h"
#include "support/temp_home.h"

namespace tovik::output {
namespace {

using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;

// --- strings -----------------------------------------------------------------

// The string that a JSON parser reads back from appendJsonString.
std::string roundTrip(std::string_view text, std::string* written = nullptr) {
    std::string json;
    // The quoted string alone is already a complete JSON document, so the parser can take it as
    // the root with no object around it.
    appendJsonString(json, text);
    if (written) *written = json;
    simdjson::dom::parser parser;
    simdjson::padded_string padded(json);
    std::string_view back;
    // The view points into memory owned by the parser, so the text is copied into a std::string
    // before the parser goes out of scope. On a parse error the view stays empty and the failed
    // expectation prints the JSON.
    const auto error = parser.parse(padded).get_string().get(back);
    EXPECT_EQ(error, simdjson::SUCCESS) << json;
    return std::string(back);
}

TEST(JsonStringTest, HostileTextsComeBackAsTheirCharactersOrAsReplacements) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string in;
        std::string back;  // what a parser reads
    };
    // Each byte that cannot be part of a valid sequence becomes a replacement character of its
    // own, not one per broken sequence: the two bytes E2 82 give two, an encoded surrogate of
    // three bytes gives three. The control string passes its length, 11, because it starts with a
    // NUL that would otherwise end it. Literals such as "a\x7F" "b" are split because a hex escape
    // would take the b as a further digit.
    const std::vector<Case> cases = {
        {"plain", "Fix the login redirect", "Fix the login redirect"},
        {"quotes and backslashes", R"(say "hi" \n \\ \u0041)", R"(say "hi" \n \\ \u0041)"},
        {"every C0 control", std::string("\x00\x01\x07\x08\x09\x0A\x0B\x0C\x0D\x1B\x1F", 11),
         std::string("\x00\x01\x07\x08\x09\x0A\x0B\x0C\x0D\x1B\x1F", 11)},
        {"DEL", "a\x7F" "b", "a\x7F" "b"},
        {"C1 controls NEL and CSI", "\xC2\x85 \xC2\x9B" "31m", "\xC2\x85 \xC2\x9B" "31m"},
        {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "\xE2\x80\xA8\xE2\x80\xA9"},
        {"letters, CJK and emoji", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
        {"the last scalar value", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"a stray continuation byte", "a\x80z", "a" + fffd + "z"},
        {"a cut-off sequence at the end", "a\xE2\x82", "a" + fffd + fffd},
        {"a cut-off sequence before ASCII", "\xE2\x82z", fffd + fffd + "z"},
        {"an overlong slash", "\xC0\xAF", fffd + fffd},
        {"an overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"a lone high surrogate, encoded", "\xED\xA0\x80", fffd + fffd + fffd},
        {"a lone low surrogate, encoded", "x\xED\xB0\x80", "x" + fffd + fffd + fffd},
        {"a surrogate pair, encoded one by one", "\xED\xA0\xBD\xED\xB8\x80", fffd + fffd + fffd + fffd + fffd + fffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"bytes that begin nothing", "\xF5\xFE\xFF", fffd + fffd + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string written;
        // Two things are checked per case: what a parser makes of the JSON, and the raw bytes as
        // written, since a parser would accept some characters that must appear only in escaped
        // form.
        std::string back = roundTrip(c.in, &written);
        EXPECT_EQ(back, c.back);
        // Nothing raw that a terminal or a JavaScript reader would act on.
        for (size_t i = 0; i < written.size(); ++i) {
            // Where plain char is signed, bytes from 0x80 up would be negative and count as below
            // 0x20, so the comparison needs the unsigned value.
            const unsigned char b = static_cast<unsigned char>(written[i]);
            EXPECT_FALSE(b < 0x20 || b == 0x7F) << "raw control at " << i;
            // U+0080 to U+009F are encoded as C2 80 to C2 9F. The second byte decides: C2 85 (NEL)
            // fails here, while C2 A9, a printable character, passes.
            if (b == 0xC2 && i + 1 < written.size()) {
                EXPECT_FALSE(static_cast<unsigned char>(written[i + 1]) <= 0x9F) << "raw C1 control at " << i;
            }
            // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. JSON allows them raw in strings, but
            // older JavaScript ends a line at them, so they have to be escaped.
            if (b == 0xE2 && i + 2 < written.size() && written[i + 1] == '\x80') {
                EXPECT_FALSE(written[i + 2] == '\xA8' || written[i + 2] == '\xA9') << "raw separator at " << i;
            }
        }
        EXPECT_TRUE(simdjson::validate_utf8(written.data(), written.size()));
    }
}

TEST(JsonStringTest, TheWriterSeparatesMembersAndElements) {
    JsonWriter json;
    json.beginObject();
    json.key("a").value(int64_t{-1});
    // A comma belongs before an element only if another precedes it at the same level. The empty
    // object and empty array inside show that closing a nested level returns to the outer one with
    // its state kept: a comma still follows {} and none follows the opening bracket.
    json.key("b").beginArray().value("x").null().beginObject().endObject().beginArray().endArray().endArray();
    json.key("c").value("");
    json.endObject();
    EXPECT_EQ(json.text(), R"({"a":-1,"b":["x",null,{},[]],"c":""})");
}

// --- times ---------------------------------------------------------------------

TEST(JsonTimeTest, ClockTimesBecomeInstantsWithTheOffsetInForce) {
    struct Case {
        const char* zone;
        const char* day;
        const char* clock;
        std::optional<std::string> iso;
    };
    // The offset comes from the zone's rules on that date: Berlin has +01:00 in December and
    // +02:00 in July. St John's and Kathmandu cover offsets with minutes and a negative sign. A
    // year past 9999 gets a leading plus. Impossible input gives no value and is not normalised,
    // so 30 February does not turn into 2 March.
    const std::vector<Case> cases = {
        {"UTC", "2026-12-15", "09:05", "2026-12-15T09:05:00+00:00"},
        {"Europe/Berlin", "2026-12-15", "09:05", "2026-12-15T09:05:00+01:00"},
        {"Europe/Berlin", "2026-07-15", "23:59", "2026-07-15T23:59:00+02:00"},
        // The day the clocks go forward (02:00 to 03:00) and back (03:00 to 02:00).
        {"Europe/Berlin", "2026-03-29", "01:59", "2026-03-29T01:59:00+01:00"},
        {"Europe/Berlin", "2026-03-29", "03:00", "2026-03-29T03:00:00+02:00"},
        {"Europe/Berlin", "2026-10-25", "02:30", "2026-10-25T02:30:00+02:00"},  // the first of two
        {"Europe/Berlin", "2026-10-25", "03:30", "2026-10-25T03:30:00+01:00"},
        {"America/St_Johns", "2026-01-10", "00:00", "2026-01-10T00:00:00-03:30"},
        {"Asia/Kathmandu", "2026-01-10", "12:00", "2026-01-10T12:00:00+05:45"},
        {"UTC", "10000-01-01", "00:00", "+10000-01-01T00:00:00+00:00"},
        {"UTC", "2026-12-15", "--:--", std::nullopt},
        {"UTC", "2026-12-15", "24:00", std::nullopt},
        {"UTC", "2026-02-30", "09:00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.day + " " + c.clock);
        // The zone object lives until the end of the iteration, so the conversion on the next line
        // runs under this case's zone.
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(extract::isoLocalTime(c.day, c.clock), c.iso);
    }
}

// --- documents -------------------------------------------------------------------

// A document read back into records, by an independent route: simdjson.
struct Parsed {
    // The parser owns the memory that root and the elements taken from it refer to, so both are
    // kept together, and a Parsed must outlive its elements.
    simdjson::dom::parser parser;
    simdjson::dom::element root;

    explicit Parsed(const std::string& json) {
        EXPECT_FALSE(json.empty());
        EXPECT_EQ(json.back(), '\n');
        // The only line feed is the last byte, so line feeds inside strings have to be escaped and
        // a reader can take the document as one line.
        EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line";
        // The padded copy may be a temporary: simdjson's DOM keeps the parsed values in the
        // parser's own buffers and does not need the input afterwards.
        EXPECT_EQ(parser.parse(simdjson::padded_string(json)).get(root), simdjson::SUCCESS) << json;
    }
};

simdjson::dom::array array(simdjson::dom::element e) {
    simdjson::dom::array a;
    // EXPECT is used because ASSERT returns without a value and so compiles only in functions
    // returning void.
    EXPECT_EQ(e.get_array().get(a), simdjson::SUCCESS);
    return a;
}

// value() throws if the member is absent or not a string, so a missing member fails the test and
// is not compared as an empty text.
std::string text(simdjson::dom::element e) { return std::string(std::string_view(e.get_string().value())); }
// Only integers are accepted: a count written as 3.0 would be a double to simdjson and throw.
int64_t number(simdjson::dom::element e) { return e.get_int64().value(); }

std::vector<std::string> texts(simdjson::dom::element e) {
    std::vector<std::string> out;
    for (auto item : array(e)) out.push_back(text(item));
    return out;
}

template <typename Set>
std::vector<std::string> asList(const Set& set) {
    // The set's own iteration order is kept, so comparing the result with a JSON array also checks
    // that the array is in that order.
    return std::vector<std::string>(set.begin(), set.end());
}

// Prompts and sessions are passed in because the callers derive them from the surrounding records:
// a project, a day or a whole statement. The remaining figures are compared with the Activity
// itself.
void expectActivity(simdjson::dom::element json, const Activity& a, int64_t prompts, int64_t sessions) {
    EXPECT_EQ(number(json["prompts"]), prompts);
    EXPECT_EQ(number(json["sessions"]), sessions);
    EXPECT_EQ(number(json["tokens"]["input"]), a.tokensIn);
    EXPECT_EQ(number(json["tokens"]["output"]), a.tokensOut);
    std::map<std::string, int64_t> models;
    // The models are an array of name and reply count. Collecting them in a map makes the
    // comparison independent of their order in the array.
    for (auto m : array(json["models"])) models[text(m["name"])] = number(m["replies"]);
    EXPECT_EQ(models, a.models);
    EXPECT_EQ(texts(json["files"]), asList(a.files));
    EXPECT_EQ(texts(json["readFiles"]), asList(a.readFiles));
    EXPECT_EQ(number(json["edits"]), a.edits);
    EXPECT_EQ(number(json["writes"]), a.writes);
    EXPECT_EQ(number(json["reads"]), a.reads);
    EXPECT_EQ(number(json["commands"]), a.commands);
    EXPECT_EQ(texts(json["commits"]), a.commits);
    EXPECT_EQ(texts(json["notes"]), a.notes);
    std::vector<int64_t> hours;
    for (auto h : array(json["hours"])) hours.push_back(number(h));
    // Comparing vectors also compares their lengths, so a missing hour fails even if it was zero.
    EXPECT_EQ(hours, std::vector<int64_t>(a.hours.begin(), a.hours.end()));
}

// The plain text, made from the document alone as the text form makes it.
std::string textFromJson(simdjson::dom::element doc) {
    // The kind decides which members hold the dates. In a day, "from" and "to" are instants or
    // null and the date stands in "date"; in a statement they are plain dates that can be
    // displayed directly.
    const bool isDay = text(doc["kind"]) == "day";
    std::string header = isDay ? displayDate(text(doc["date"]))
                               : displayDate(text(doc["from"])) + " to " + displayDate(text(doc["to"]));
    auto projects = array(doc["projects"]);
    // Without projects the text is a fixed sentence. Only the day form puts the program's name
    // before the date.
    if (projects.size() == 0)
        return isDay ? "Tovik \u00B7 " + header + "\nNo Claude Code activity recorded for this day.\n"
                     : header + "\nNo Claude Code activity recorded in this range.\n";
    std::string out = header + "\n";
    for (auto project : projects) {
        out += "\n" + text(project["name"]) + "\n";
        for (auto line : array(project["lines"])) {
            out += "  \u2022 " + text(line["text"]);
            // The multiplier appears only on titled lines that occur at least twice: a title with
            // count 3 ends in ×3, with count 1 it stands bare, and a line whose title is null gets
            // no multiplier whatever its count.
            if (!line["title"].is_null() && number(line["count"]) >= 2) out += " \u00D7" + std::to_string(number(line["count"]));
            out += "\n";
        }
    }
    // Commits are taken from the activity of the whole document, not from each project, and the
    // heading is left out if there are none.
    auto commits = texts(doc["activity"]["commits"]);
    if (!commits.empty()) {
        out += "\nCommits\n";
        for (const auto& c : commits) out += "  \u2022 " + c + "\n";
    }
    return out;
}

// Checks one day from two sides: the text rebuilt from the JSON against dayText, then the figures
// and lines against the records. The caller sets the time zone first, since the expected instants
// and zone name depend on it.
void expectDayAgrees(const Day& day) {
    SCOPED_TRACE(day.date);
    Parsed parsed(dayJson(day));
    auto doc = parsed.root;
    EXPECT_EQ(number(doc["schema"]), kJsonSchema);
    EXPECT_EQ(text(doc["kind"]), "day");
    EXPECT_EQ(text(doc["timeZone"]), extract::timeZoneName());
    EXPECT_EQ(text(doc["date"]), day.date);
    EXPECT_EQ(textFromJson(doc), dayText(day, false));
    int64_t prompts = 0;
    // The day's prompts are the sum of its projects' totals, whereas its sessions come from the
    // day's own count and are not added up from the projects.
    for (const auto& p : day.projects) prompts += p.total;
    expectActivity(doc["activity"], day.activity, prompts, day.sessionCount);
    // A day without projects has no first or last time, so both members are null. The other branch
    // dereferences the converted times and therefore needs a valid date and clock.
    if (day.projects.empty()) {
        EXPECT_TRUE(doc["from"].is_null());
        EXPECT_TRUE(doc["to"].is_null());
    } else {
        EXPECT_EQ(text(doc["from"]), *extract::isoLocalTime(day.date, day.from));
        EXPECT_EQ(text(doc["to"]), *extract::isoLocalTime(day.date, day.to));
    }
    auto projects = array(doc["projects"]);
    // This stops before the loop because the records are indexed in step with the JSON array, and
    // a longer array would read past their end. The same holds for the lines below.
    ASSERT_EQ(projects.size(), day.projects.size());
    size_t p = 0;
    for (auto project : projects) {
        const Project& record = day.projects[p++];
        EXPECT_EQ(text(project["name"]), record.name);
        expectActivity(project["activity"], record.activity, record.total, static_cast<int64_t>(record.sessions.size()));
        auto lines = array(project["lines"]);
        ASSERT_EQ(lines.size(), record.items.size());
        size_t i = 0;
        for (auto line : lines) {
            const WorkItem& item = record.items[i++];
            // The title is null exactly when the item has none, while "text" is present either
            // way; textFromJson relies on this difference.
            EXPECT_EQ(line["title"].is_null(), !item.title);
            EXPECT_EQ(text(line["start"]), *extract::isoLocalTime(day.date, item.start));
            EXPECT_EQ(number(line["count"]), item.occurrences);
            EXPECT_EQ(texts(line["files"]), asList(item.activity.files));
            EXPECT_EQ(texts(line["commits"]), item.activity.commits);
        }
    }
}

void expectStatementAgrees(const Statement& statement) {
    SCOPED_TRACE(statement.from + " .. " + statement.to);
    Parsed parsed(statementJson(statement));
    auto doc = parsed.root;
    EXPECT_EQ(number(doc["schema"]), kJsonSchema);
    EXPECT_EQ(text(doc["kind"]), "statement");
    EXPECT_EQ(text(doc["from"]), statement.from);
    EXPECT_EQ(text(doc["to"]), statement.to);
    EXPECT_EQ(textFromJson(doc), statementText(statement, false));
    int64_t prompts = 0, sessions = 0;
    std::vector<std::string> dates;
    for (auto d : array(doc["days"])) dates.push_back(text(d["date"]));
    std::vector<std::string> expectedDates;
    for (const auto& day : statement.days) {
        expectedDates.push_back(day.date);
        // Session counts are added day by day with nothing removed, so a session counted on two
        // days contributes two.
        sessions += day.sessionCount;
        for (const auto& p : day.projects) prompts += p.total;
    }
    EXPECT_EQ(dates, expectedDates);
    expectActivity(doc["activity"], statement.activity, prompts, sessions);
    // The groups are computed anew from the statement, and the JSON must list its projects in the
    // same order, since both are walked in step.
    const auto groups = extract::projectGroups(statement);
    auto projects = array(doc["projects"]);
    ASSERT_EQ(projects.size(), groups.size());
    size_t g = 0;
    for (auto project : projects) {
        const auto& group = groups[g++];
        // A group gathers a project's records from all days. Names are matched with sameText and
        // not with ==, so the expected sums follow that function's idea of equal names.
        int64_t groupPrompts = 0, groupSessions = 0;
        for (const auto& day : statement.days)
            for (const auto& p : day.projects)
                if (sameText(p.name, group.name)) {
                    groupPrompts += p.total;
                    groupSessions += static_cast<int64_t>(p.sessions.size());
                }
        expectActivity(project["activity"], group.activity, groupPrompts, groupSessions);
        // Each line starts on the first day it appears.
        for (auto line : array(project["lines"])) {
            const std::string start = text(line["start"]);
            // The first ten characters of an instant are its date: 2026-12-15T09:05:00+01:00 gives
            // 2026-12-15, which must be one of the statement's days.
            EXPECT_TRUE(std::find(expectedDates.begin(), expectedDates.end(), start.substr(0, 10)) != expectedDates.end())
                << start;
        }
    }
}

TEST(JsonDocumentTest, TheDemoDayAndStatementAgreeWithTextAndRecords) {
    ScopedTimeZone zone("Europe/Berlin");
    expectDayAgrees(demo::demoDay());
    expectStatementAgrees(demo::demoStatement());
    expectDayAgrees(Day::empty("2026-12-15"));
    // With no projects, expectDayAgrees takes its null branch, so it never needs an instant from
    // this text that is no date.
    expectDayAgrees(Day::empty("not a day"));
    // A range without days reaches the fixed sentence for ranges and expects zero prompts and
    // sessions.
    Statement empty;
    empty.from = "2026-12-09";
    empty.to = "2026-12-15";
    expectStatementAgrees(empty);
}

TEST(JsonDocumentTest, TranscriptsWithHostileTextsStayValidAndAgree) {
    // On these dates the zone is three and a half hours behind UTC, so 12:00Z is 08:30 and each
    // record keeps its UTC date as its local day.
    ScopedTimeZone zone("America/St_Johns");
    TempHome home;
    using namespace tovik::testing;
    // The folder name holds a valid two-byte character, a raw terminal escape and a byte that is
    // never valid UTF-8, so project names are tested as well as transcript texts.
    const std::string folder = "-tmp-caf\xC3\xA9-\x1B[31m-\xFF";
    home.writeTranscript(folder, "a.jsonl",
                         {aiTitleLine("Title with \"quotes\", \\ and \x07 bell \xE2\x80\xA8 sep"),
                          userLine("2025-03-01T12:00:00.000Z", "Fix it"),
                          toolUseLine("2025-03-01T12:01:00.000Z",
                                      R"({"type":"tool_use","name":"Edit","input":{"file_path":"/a/\u001b[2Jx.go"}},)"
                                      R"({"type":"tool_use","name":"Bash","input":{"command":"git commit -m \"Line one \u0085 ok\""}})"),
                          usageLine("2025-03-01T12:02:00.000Z", "model-\u00e9", 10, 20, "m1"),
                          userLine("2025-03-02T12:00:00.000Z", "Again")});
    home.writeTranscript("-tmp-plain", "b.jsonl",
                         {userLine("2025-03-01T13:00:00.000Z", "Write the first part"), userLine("2025-03-02T14:00:00.000Z", "Write the second part"),
                          userLine("2025-03-02T14:30:00.000Z", "Write the third part")});
    const Day first = extract::day("2025-03-01");
    // These assertions make sure the hostile records were really extracted; otherwise the
    // agreement checks below could pass on nearly empty days.
    ASSERT_EQ(first.projects.size(), 2u) << output::dayText(first, false);
    ASSERT_EQ(first.activity.commits.size(), 1u);  // with its NEL
    ASSERT_EQ(first.activity.tokensOut, 20);
    for (const char* date : {"2025-03-01", "2025-03-02"}) expectDayAgrees(extract::day(date));
    const Statement statement = extract::statement("2025-03-01", "2025-03-02");
    // Both ends of the range count, so the two dates give two days.
    ASSERT_EQ(statement.days.size(), 2u);
    expectStatementAgrees(statement);
}

// Every member the documents hold is described in docs/json.md.
void collectKeys(simdjson::dom::element e, std::set<std::string>& keys) {
    if (e.is_object()) {
        simdjson::dom::object object;
        EXPECT_EQ(e.get_object().get(object), simdjson::SUCCESS);
        for (auto [key, value] : object) {
            // Names from all depths go into one set, so a name used in several places needs
            // describing once. Model names do not end up here because the documents store them as
            // values under "name", not as keys.
            keys.insert(std::string(key));
            collectKeys(value, keys);
        }
    } else if (e.is_array()) {
        for (auto item : array(e)) collectKeys(item, keys);
    }
}

TEST(JsonDocumentTest, EveryMemberIsDescribed) {
    // The macro is a string literal joined to the relative path at compile time.
    std::ifstream file(TOVIK_TEST_DATA "/../../docs/json.md");
    ASSERT_TRUE(file) << "docs/json.md";
    std::stringstream content;
    content << file.rdbuf();
    const std::string doc = content.str();
    std::set<std::string> keys;
    Parsed day(dayJson(demo::demoDay()));
    collectKeys(day.root, keys);
    Parsed statement(statementJson(demo::demoStatement()));
    collectKeys(statement.root, keys);
    // Guards against a pass on documents that yield hardly any members.
    EXPECT_GT(keys.size(), 20u);
    // The backticks around the name make the match exact: a description of `tokens` does not count
    // as one of `to`.
    for (const auto& key : keys) EXPECT_NE(doc.find("`" + key + "`"), std::string::npos) << key << " is not described";
    // Raising kJsonSchema fails here until the description states the new number.
    EXPECT_NE(doc.find("`schema`: " + std::to_string(kJsonSchema)), std::string::npos) << "the current version";
}

}  // namespace
}  // namespace tovik::output
