/*
 * Checks the printed text from its smallest piece upwards: a date, a line, a project block, a day,
 * and a statement over several days. Small builders assemble work items, days and statements by
 * hand, and the output functions turn them into plain text or, with the flag set, Markdown. Dates
 * and lines run from tables with one test per row, while larger texts are mostly compared in full,
 * so that a changed space or blank line shows up. The builders return new values on each call, so
 * a test may alter its copy freely.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "demo/demo_data.h"
#include "output/text_output.h"
#include "support/record_builders.h"
#include "support/temp_home.h"

namespace tovik {
namespace {

// Start times play no part in the text.
WorkItem line(std::optional<std::string> title, int64_t occurrences = 1, Activity activity = {}) {
    return testing::makeItem(std::move(title), "09:00", occurrences, std::move(activity));
}

// An activity with files and nothing else, so an untitled line built on it has only the file names
// to show.
Activity files(NameSet names) {
    Activity a;
    a.files = std::move(names);
    return a;
}

// An activity with a single note, which an untitled line shows in place of a title.
Activity noted(std::string note) {
    Activity a;
    a.notes = {std::move(note)};
    return a;
}

using testing::makeProject;

// Replaces only the date of the demo day, so the expected headings can be written out as
// constants.
Day demoOn(const std::string& date) {
    Day day = demo::demoDay();
    day.date = date;
    return day;
}

// --- dates ----------------------------------------------------------------

struct DateCase {
    const char* input;
    const char* shown;
};

// Test listings show the case, not the bytes of the struct.
void PrintTo(const DateCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

// Adds nothing of its own; it ties the parameter type to the tests and gives both tables below a
// common suite.
class DisplayDateTest : public ::testing::TestWithParam<DateCase> {};

// The input with every byte that may not stand in a test name written as "_".
std::string dateCaseName(const ::testing::TestParamInfo<DateCase>& info) {
    // GoogleTest accepts only letters, digits and underscores in a name, and names must differ
    // within one table. "2025/01/05" becomes 2025_01_05 and "2025-01-05 " becomes 2025_01_05_,
    // which still differ; adding "2025-01-05" to the same table would clash with the first.
    std::string name = info.param.input;
    // An empty test name is not allowed either, and the empty input is one of the cases.
    if (name.empty()) return "empty";
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Both tables use this one check; for input that is no date, the expected text is simply the input
// again.
TEST_P(DisplayDateTest, ShowsTheDate) { EXPECT_EQ(output::displayDate(GetParam().input), GetParam().shown); }

// The weekday has to hold on both sides of 1970: the first of January that year is a Thursday, and
// the day before it, which counts as -1 from there, must wrap to Wednesday. Year 2000 tests a
// century that is a leap year. Leading zeros are optional on input and dropped on output, so
// "2025-3-1" gives "Mar 1", and a year may have more than four digits.
INSTANTIATE_TEST_SUITE_P(
    Dates, DisplayDateTest,
    ::testing::Values(DateCase{"2026-12-15", "Tue, Dec 15 2026"}, DateCase{"2025-01-05", "Sun, Jan 5 2025"},
                      DateCase{"2024-02-29", "Thu, Feb 29 2024"}, DateCase{"2000-03-01", "Wed, Mar 1 2000"},
                      DateCase{"1970-01-01", "Thu, Jan 1 1970"}, DateCase{"1969-12-31", "Wed, Dec 31 1969"},
                      DateCase{"1969-07-20", "Sun, Jul 20 1969"}, DateCase{"1900-01-01", "Mon, Jan 1 1900"},
                      DateCase{"2025-3-1", "Sat, Mar 1 2025"}, DateCase{"2031-06-30", "Mon, Jun 30 2031"},
                      DateCase{"2025-08-09", "Sat, Aug 9 2025"}, DateCase{"2026-10-11", "Sun, Oct 11 2026"},
                      DateCase{"2026-04-17", "Fri, Apr 17 2026"}, DateCase{"2026-11-18", "Wed, Nov 18 2026"},
                      DateCase{"2026-07-02", "Thu, Jul 2 2026"}, DateCase{"2026-05-04", "Mon, May 4 2026"},
                      DateCase{"10000-01-01", "Sat, Jan 1 10000"}, DateCase{"100000-12-31", "Sun, Dec 31 100000"},
                      DateCase{"999999-12-31", "Fri, Dec 31 999999"}),
    dateCaseName);

// What is not a real date comes back byte for byte. February 30 is not rolled over into March,
// 2023-02-29 fails where 2024-02-29 passes, and a trailing space or slashes are enough to refuse
// an otherwise good date.
INSTANTIATE_TEST_SUITE_P(
    NotDates, DisplayDateTest,
    ::testing::Values(DateCase{"2025-02-30", "2025-02-30"}, DateCase{"2023-02-29", "2023-02-29"},
                      DateCase{"2025-13-01", "2025-13-01"}, DateCase{"2025-00-10", "2025-00-10"},
                      DateCase{"yesterday", "yesterday"}, DateCase{"", ""},
                      DateCase{"2025-01-05 ", "2025-01-05 "}, DateCase{"2025/01/05", "2025/01/05"}),
    dateCaseName);

// The zones lie as far apart as 14 hours ahead of UTC and 11 hours behind it. Going through local
// time could turn December 15 into the 14th or the 16th.
TEST(DisplayDate, DoesNotDependOnTheTimeZone) {
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago", "America/Sao_Paulo"}) {
        testing::ScopedTimeZone tz(zone);
        EXPECT_EQ(output::displayDate("2026-12-15"), "Tue, Dec 15 2026") << zone;
        EXPECT_EQ(output::displayDate("2025-03-30"), "Sun, Mar 30 2025") << zone;
    }
}

// --- lines and project blocks --------------------------------------------

struct LineCase {
    // Doubles as the test name, so it must be unique and made of letters and digits.
    const char* label;
    WorkItem item;
    const char* plain;
    const char* markdown;
};

// Prints the label alone, as GoogleTest would otherwise dump the struct with its whole work item.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class LineTextTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTextTest, WritesTheLine) {
    // The flag picks the form: false for plain text, true for Markdown. The same item goes through
    // both, so the two may differ in their marks but not in content.
    EXPECT_EQ(output::lineText(GetParam().item, false), GetParam().plain);
    EXPECT_EQ(output::lineText(GetParam().item, true), GetParam().markdown);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineTextTest,
    ::testing::Values(
        LineCase{"once", line("Fix the build"), "  \u2022 Fix the build", "- Fix the build"},
        LineCase{"twice", line("Fix the build", 2), "  \u2022 Fix the build \u00D72", "- Fix the build \u00D72"},
        LineCase{"fourTimes", line("Ship it", 4), "  \u2022 Ship it \u00D74", "- Ship it \u00D74"},
        LineCase{"noGrouping", line("Ship it", 12345), "  \u2022 Ship it \u00D712345", "- Ship it \u00D712345"},
        LineCase{"untitledNeverCounts", line(std::nullopt, 5, noted("run the tests")), "  \u2022 run the tests",
                 "- _run the tests_"},
        LineCase{"untitledFiles", line(std::nullopt, 1, files({"handlers.go", "routes.go", "gateway_test.go", "errors.go"})),
                 "  \u2022 errors.go, gateway_test.go, handlers.go +1",
                 "- _errors.go, gateway_test.go, handlers.go +1_"},
        LineCase{"untitledNothing", line(std::nullopt), "  \u2022 untitled session", "- _untitled session_"},
        LineCase{"nothingEscaped", line("# *bold* _x_ `y`", 2), "  \u2022 # *bold* _x_ `y` \u00D72",
                 "- # *bold* _x_ `y` \u00D72"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ProjectText, IsTheBareNameAndItsLinesWithoutBlankLines) {
    const Project p = makeProject("api-gateway", {line("Add rate limiting", 3), line(std::nullopt, 2, noted("lint"))});
    // Every line, the name included, ends in one line feed and no blank line follows; spacing
    // between blocks is left to the day and statement texts. The untitled item occurs twice but
    // stays without a count.
    EXPECT_EQ(output::projectText(p, false), "api-gateway\n  \u2022 Add rate limiting \u00D73\n  \u2022 lint\n");
    EXPECT_EQ(output::projectText(p, true), "### api-gateway\n- Add rate limiting \u00D73\n- _lint_\n");
    // A project without items still prints its name.
    EXPECT_EQ(output::projectText(makeProject("empty", {}), false), "empty\n");
}

// --- days -----------------------------------------------------------------

TEST(DayText, EmptyDayIsTheSameInBothForms) {
    // The empty day has a heading of its own, with the Tovik prefix that a filled day lacks, and
    // Markdown adds no "## " to it.
    const std::string expected = "Tovik \u00B7 Tue, Dec 15 2026\nNo Claude Code activity recorded for this day.\n";
    EXPECT_EQ(output::dayText(Day::empty("2026-12-15"), false), expected);
    EXPECT_EQ(output::dayText(Day::empty("2026-12-15"), true), expected);
}

TEST(DayText, UnreadableDateStandsUnchanged) {
    EXPECT_EQ(output::dayText(Day::empty("2025-02-30"), true),
              "Tovik \u00B7 2025-02-30\nNo Claude Code activity recorded for this day.\n");
    // The same rule for a filled day: the unreadable date takes the heading's place as it is, and
    // the projects follow as usual.
    Day day = demoOn("someday");
    EXPECT_TRUE(output::dayText(day, false).starts_with("someday\n\napi-gateway\n"));
    EXPECT_TRUE(output::dayText(day, true).starts_with("## someday\n\n### api-gateway\n"));
}

TEST(DayText, DemoDayPlain) {
    // Blank lines stand between the blocks but not after the last one. Lines with edited files
    // name up to three before the count, while the "read" line names two and counts five more.
    EXPECT_EQ(output::dayText(demoOn("2026-12-15"), false),
              "Tue, Dec 15 2026\n"
              "\n"
              "api-gateway\n"
              "  \u2022 Add rate limiting to the public endpoints\n"
              "  \u2022 errors.go, gateway_test.go, handlers.go +1\n"
              "  \u2022 Fix the flaky auth integration test\n"
              "\n"
              "checkout-flow\n"
              "  \u2022 Debug the failed webhook retry\n"
              "  \u2022 Summary.tsx, cart.test.tsx, cart.tsx +3\n"
              "\n"
              "docs-site\n"
              "  \u2022 Rewrite the getting-started guide\n"
              "\n"
              "infra\n"
              "  \u2022 read backend.tf, iam.tf +5\n");
}

TEST(DayText, DemoDayMarkdown) {
    // The same blocks in the same order as in the plain form; only the heading marks, the bullets
    // and the underscores around untitled lines differ.
    EXPECT_EQ(output::dayText(demoOn("2026-12-15"), true),
              "## Tue, Dec 15 2026\n"
              "\n"
              "### api-gateway\n"
              "- Add rate limiting to the public endpoints\n"
              "- _errors.go, gateway_test.go, handlers.go +1_\n"
              "- Fix the flaky auth integration test\n"
              "\n"
              "### checkout-flow\n"
              "- Debug the failed webhook retry\n"
              "- _Summary.tsx, cart.test.tsx, cart.tsx +3_\n"
              "\n"
              "### docs-site\n"
              "- Rewrite the getting-started guide\n"
              "\n"
              "### infra\n"
              "- _read backend.tf, iam.tf +5_\n");
}

// The projects stand out of alphabetical order and one commit message occurs twice, so sorting the
// projects or dropping the repeated commit would change the expected text.
Day dayWithCommits() {
    Day day = Day::empty("2025-01-05");
    day.projects = {makeProject("web", {line("Fix login", 2)}), makeProject("api", {line(std::nullopt, 1, noted("lint"))})};
    day.activity.commits = {"Fix login redirect", "Fix login redirect", "Bump deps"};
    return day;
}

TEST(DayText, CommitsFollowAfterABlankLine) {
    // The commits come from the activity of the day, not from its projects, and form a last block
    // headed like a project. Repeated messages are listed one by one, without the count that a
    // repeated title gets.
    EXPECT_EQ(output::dayText(dayWithCommits(), false),
              "Sun, Jan 5 2025\n"
              "\n"
              "web\n"
              "  \u2022 Fix login \u00D72\n"
              "\n"
              "api\n"
              "  \u2022 lint\n"
              "\n"
              "Commits\n"
              "  \u2022 Fix login redirect\n"
              "  \u2022 Fix login redirect\n"
              "  \u2022 Bump deps\n");
    EXPECT_EQ(output::dayText(dayWithCommits(), true),
              "## Sun, Jan 5 2025\n"
              "\n"
              "### web\n"
              "- Fix login \u00D72\n"
              "\n"
              "### api\n"
              "- _lint_\n"
              "\n"
              "### Commits\n"
              "- Fix login redirect\n"
              "- Fix login redirect\n"
              "- Bump deps\n");
}

TEST(DayText, LineBreaksAreTrimmedOnlyAtTheEndsOfTheWholeText) {
    Day day = dayWithCommits();
    // A project without lines is the last block: its trailing blank line and
    // the breaks in its name all go, down to one final line feed.
    day.activity.commits.clear();
    // Having no items, this project puts its name at the very end of the text, where the trimming
    // reaches it. The name ends in several kinds of break, from carriage return and line feed to
    // the Unicode line and paragraph separators, and all of them must go.
    day.projects.push_back(makeProject("tail\r\n\u2028\u0085\u2029\v\f", {}));
    EXPECT_EQ(output::dayText(day, false), "Sun, Jan 5 2025\n\nweb\n  \u2022 Fix login \u00D72\n\napi\n  \u2022 lint\n\ntail\n");

    // Breaks inside a line or the text are not touched.
    Day commits = dayWithCommits();
    // The separator inside the first message is kept, while the breaks after "last" go because
    // they end the whole text, leaving one line feed.
    commits.activity.commits = {"one\u2028two", "last\r\n\u2029"};
    const std::string text = output::dayText(commits, false);
    EXPECT_TRUE(text.ends_with("  \u2022 one\u2028two\n  \u2022 last\n")) << text;

    // An unreadable date stands as it is, less the breaks at its front.
    Day odd = dayWithCommits();
    // The plain form puts nothing before the date, so breaks at its front are also the front of
    // the whole text.
    odd.date = "\r\n\u2029soon";
    EXPECT_TRUE(output::dayText(odd, false).starts_with("soon\n\nweb\n")) << output::dayText(odd, false);
}

// --- statements -----------------------------------------------------------

TEST(StatementText, EmptyRangeIsTheSameInBothForms) {
    // A statement without days gets the empty text. Unlike the empty day it has no Tovik prefix,
    // but here too both forms are equal.
    Statement s;
    s.from = "2026-12-07";
    s.to = "2026-12-15";
    const std::string expected =
        "Mon, Dec 7 2026 to Tue, Dec 15 2026\nNo Claude Code activity recorded in this range.\n";
    EXPECT_EQ(output::statementText(s, false), expected);
    EXPECT_EQ(output::statementText(s, true), expected);

    // Each end of the range is shown on its own: the impossible start stays as written while the
    // end is still formatted.
    s.from = "2026-12-32";
    EXPECT_EQ(output::statementText(s, false),
              "2026-12-32 to Tue, Dec 15 2026\nNo Claude Code activity recorded in this range.\n");
}

// Two days that share the project web, so that merging can be seen. The statement's commits are
// set by hand and differ from those of the days: "Fix login" is in no day's commits, so it can
// reach the text only through the statement's own activity.
Statement twoDayStatement() {
    Statement s;
    s.from = "2026-12-14";
    s.to = "2026-12-15";
    Day monday = Day::empty("2026-12-14");
    monday.projects = {makeProject("web", {line("Fix login", 1), line(std::nullopt, 1, noted("lint"))}),
                       makeProject("api", {line("Add cache", 1)})};
    monday.activity.commits = {"Add cache"};
    Day tuesday = Day::empty("2026-12-15");
    // The items stand in the opposite order to Monday's. The merged block keeps Monday's order and
    // shows its note "lint", not "deploy".
    tuesday.projects = {makeProject("web", {line(std::nullopt, 1, noted("deploy")), line("Fix login", 2)})};
    s.days = {monday, tuesday};
    s.activity.commits = {"Add cache", "Fix login"};
    return s;
}

TEST(StatementText, ListsTheProjectGroupsAndCommits) {
    // "Fix login" occurs once on Monday and twice on Tuesday, which makes one line with a count of
    // 3. Projects are listed in the order they first appear, web before api.
    EXPECT_EQ(output::statementText(twoDayStatement(), false),
              "Mon, Dec 14 2026 to Tue, Dec 15 2026\n"
              "\n"
              "web\n"
              "  \u2022 Fix login \u00D73\n"
              "  \u2022 lint\n"
              "\n"
              "api\n"
              "  \u2022 Add cache\n"
              "\n"
              "Commits\n"
              "  \u2022 Add cache\n"
              "  \u2022 Fix login\n");
    // The merged untitled line stands for two lines but gets no count.
    EXPECT_EQ(output::statementText(twoDayStatement(), true),
              "## Mon, Dec 14 2026 to Tue, Dec 15 2026\n"
              "\n"
              "### web\n"
              "- Fix login \u00D73\n"
              "- _lint_\n"
              "\n"
              "### api\n"
              "- Add cache\n"
              "\n"
              "### Commits\n"
              "- Add cache\n"
              "- Fix login\n");
}

TEST(StatementText, WithoutCommitsEndsWithTheLastLine) {
    Statement s = twoDayStatement();
    // Clears only the statement's list; Monday still holds the commit "Add cache". That no heading
    // appears shows that the commits of the days are not consulted.
    s.activity.commits.clear();
    const std::string text = output::statementText(s, false);
    // The "Add cache" expected here is the title of a work item in api, not the commit of the same
    // name.
    EXPECT_TRUE(text.ends_with("api\n  \u2022 Add cache\n")) << text;
    EXPECT_EQ(text.find("Commits"), std::string::npos);
}

}  // namespace
}  // namespace tovik
