/*
 * Checks how sessions become the lines of a receipt. titleKey reduces a raw title to the key that
 * groups sessions; workItems merges sessions with equal keys, splits untitled ones by their notes
 * and sorts the result by start; lineName and fileList then give a line its text from its
 * activity. The tests build sessions with the small helpers below and mostly compare whole lists
 * of names, so one expectation covers merging, splitting and order together. Case tables run as
 * parameterized tests, each with its own readable name.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "extract/work_items.h"

namespace tovik {
namespace {

// The title goes in raw, so collapsing is left to the code under test. start is copied into both
// time fields, which gives every session built here zero length.
Session session(std::optional<std::string> title, std::string start, Activity activity = {}) {
    Session s;
    s.title = std::move(title);
    s.start = start;
    s.end = start;
    s.promptCount = 1;
    s.activity = std::move(activity);
    return s;
}

Activity withNotes(std::vector<std::string> notes) {
    Activity a;
    a.notes = std::move(notes);
    return a;
}

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Titles come out bare and untitled lines in angle brackets, so an expected list shows the kind of
// each line as well as its order.
std::vector<std::string> lineNames(const std::vector<WorkItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.title ? *item.title : "<" + extract::lineName(item.activity) + ">");
    return out;
}

// --- title keys -----------------------------------------------------------

struct TitleCase {
    // Also becomes the suffix of the test name, where GoogleTest needs unique values made of
    // letters, digits and underscores.
    const char* label;
    std::optional<std::string> title;
    // Absent when nothing is left of the title after collapsing; a present but empty string would
    // not compare equal to that.
    std::optional<std::string> key;
};

// Test listings show the case, not the bytes of the struct.
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.label; }

class TitleKeyTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleKeyTest, CollapsesOrDropsTheTitle) {
    EXPECT_EQ(extract::titleKey(GetParam().title), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TitleKeyTest,
    ::testing::Values(
        TitleCase{"absent", std::nullopt, std::nullopt},
        TitleCase{"empty", std::string(""), std::nullopt},
        TitleCase{"spacesAndTabs", std::string(" \t  \t"), std::nullopt},
        // U+3000 and U+00A0 are space separators too.
        TitleCase{"unicodeSpaces", std::string("\u3000\u00A0 "), std::nullopt},
        // Only line breaks: nothing is left once white space is collapsed.
        TitleCase{"onlyLineBreaks", std::string("\n\r\n\u2028"), std::nullopt},
        TitleCase{"plain", std::string("Fix the build"), std::string("Fix the build")},
        TitleCase{"runsAndEnds", std::string("  Fix \t the\n\nbuild \r\n"), std::string("Fix the build")},
        TitleCase{"unicodeWhiteSpaceInside", std::string("Fix\u2003the\u0085build"), std::string("Fix the build")},
        TitleCase{"caseKept", std::string("FIX the Build"), std::string("FIX the Build")},
        TitleCase{"nonAscii", std::string("Réparer  l’API"), std::string("Réparer l’API")}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TitleKey, CutsToTwoThousandCharactersAfterCollapsing) {
    // 1999 letters and a run of blanks: collapsing first makes the blank the
    // 2000th character, so "xyz" is cut off; cutting first would keep blanks only.
    std::string title = repeat("a", 1999) + "     xyz";
    // Collapsed, the title is 1999 letters, one blank and "xyz", 2003 characters in all. The cut
    // leaves the blank at the end, and it is not trimmed again.
    EXPECT_EQ(extract::titleKey(title), repeat("a", 1999) + " ");

    EXPECT_EQ(extract::titleKey(repeat("b", 2000)), repeat("b", 2000));
    EXPECT_EQ(extract::titleKey(repeat("b", 2001)), repeat("b", 2000));
}

TEST(TitleKey, CountsGraphemeClustersNotBytes) {
    // A flag is two code points and eight bytes but one character.
    const std::string flag = "\U0001F1EB\U0001F1F7";
    // Three emoji and two joiners: five code points and 18 bytes, yet one character.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    EXPECT_EQ(extract::titleKey(repeat(flag, 2001)), repeat(flag, 2000));
    // 1999 families and two letters make 2001 characters, so just the last letter is dropped.
    EXPECT_EQ(extract::titleKey(repeat(family, 1999) + "éé"), repeat(family, 1999) + "é");
}

// --- work items -----------------------------------------------------------

TEST(WorkItems, NoSessionsGiveNoLines) { EXPECT_TRUE(extract::workItems({}).empty()); }

TEST(WorkItems, TitlesThatDifferOnlyInWhiteSpaceShareOneLine) {
    Activity a1;
    a1.edits = 1;
    a1.files = {"a.go"};
    a1.notes = {"run tests"};
    Activity a2;
    a2.edits = 2;
    a2.files = {"b.go"};
    a2.notes = {"lint", "run tests"};
    Activity a3;
    a3.edits = 4;
    a3.commits = {"fix"};

    // The three titles collapse to one key. Edits add up to 1 + 2 + 4 = 7 and files form a union,
    // while the start is the earliest one, 09:45, although it comes second. Notes keep the order
    // in which they were first seen: the second session adds "lint", and its repeated "run tests"
    // is dropped.
    auto items = extract::workItems({
        session("Fix  the build", "11:00", a1),
        session(" Fix the build", "09:45", a2),
        session("Fix the\nbuild", "10:30", a3),
    });
    ASSERT_EQ(items.size(), 1u);
    const WorkItem& line = items[0];
    EXPECT_EQ(line.title, "Fix the build");
    EXPECT_EQ(line.occurrences, 3);
    EXPECT_EQ(line.start, "09:45");
    EXPECT_EQ(line.activity.edits, 7);
    EXPECT_EQ(line.activity.files, (NameSet{"a.go", "b.go"}));
    EXPECT_EQ(line.activity.notes, (std::vector<std::string>{"run tests", "lint"}));
    EXPECT_EQ(line.activity.commits, (std::vector<std::string>{"fix"}));
}

TEST(WorkItems, TitlesDifferingInLetterCaseStaySeparate) {
    auto items = extract::workItems({session("Fix the build", "09:00"), session("fix the build", "09:00")});
    EXPECT_EQ(lineNames(items), (std::vector<std::string>{"Fix the build", "fix the build"}));
    for (const auto& item : items) EXPECT_EQ(item.occurrences, 1);
}

TEST(WorkItems, LongTitlesAgreeingInTheirFirstTwoThousandCharactersShareALine) {
    const std::string head = repeat("word ", 400);  // 2000 characters
    // Both titles have 2003 characters and differ only in the last three, which the cut removes.
    // The shared key is head itself, with its trailing blank.
    auto items = extract::workItems({session(head + "one", "09:00"), session(head + "two", "10:00")});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].occurrences, 2);
    EXPECT_EQ(items[0].title, head);
}

TEST(WorkItems, BlankTitleMakesAnUntitledLine) {
    Activity a;
    a.files = {"x.go"};
    // Both titles reduce to no key, and two absent keys do not count as equal, so the sessions
    // stay apart. With no notes to split on, each line takes its name from the edited file.
    auto items = extract::workItems({session(std::string(" \t "), "09:00", a), session(std::string("\n"), "10:00", a)});
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) {
        EXPECT_FALSE(item.title.has_value());
        EXPECT_EQ(extract::lineName(item.activity), "x.go");
    }
}

struct NoteSplitCase {
    size_t notes;
    std::vector<std::string> names;
};

void PrintTo(const NoteSplitCase& c, std::ostream* os) { *os << c.notes << " notes"; }

class UntitledNotesTest : public ::testing::TestWithParam<NoteSplitCase> {};

TEST_P(UntitledNotesTest, OneLinePerDescriptionUpToSixThenACount) {
    std::vector<std::string> notes;
    for (size_t i = 1; i <= GetParam().notes; ++i) notes.push_back("step " + std::to_string(i));
    Activity a = withNotes(notes);
    a.files = {"main.go"};
    a.edits = 3;
    a.tokensOut = 900;
    a.commits = {"wip"};
    a.hours[14] = 6;

    // One session goes in and several lines come out, each with the session's start and a single
    // note. The counters set above are all non-zero, so any that leaked into a split line would
    // fail the checks in the loop.
    auto items = extract::workItems({session(std::nullopt, "14:05", a)});
    EXPECT_EQ(lineNames(items), GetParam().names);
    for (const auto& item : items) {
        EXPECT_FALSE(item.title.has_value());
        EXPECT_EQ(item.start, "14:05");
        EXPECT_EQ(item.occurrences, 1);
        // The session's files, counters and tokens belong to the project's
        // totals, not to any one description.
        EXPECT_EQ(item.activity.notes.size(), 1u);
        EXPECT_TRUE(item.activity.files.empty());
        EXPECT_EQ(item.activity.edits, 0);
        EXPECT_EQ(item.activity.tokensOut, 0);
        EXPECT_TRUE(item.activity.commits.empty());
        EXPECT_EQ(item.activity.hours[14], 0);
    }
}

// The rows sit on both sides of the limit. Seven notes give six descriptions and "+1 more", not a
// seventh description; nine also give seven lines, the last one counting 9 - 6 = 3. The count is
// stored as that line's only note.
INSTANTIATE_TEST_SUITE_P(
    Counts, UntitledNotesTest,
    ::testing::Values(
        NoteSplitCase{1, {"<step 1>"}},
        NoteSplitCase{6, {"<step 1>", "<step 2>", "<step 3>", "<step 4>", "<step 5>", "<step 6>"}},
        NoteSplitCase{7, {"<step 1>", "<step 2>", "<step 3>", "<step 4>", "<step 5>", "<step 6>", "<+1 more>"}},
        NoteSplitCase{9, {"<step 1>", "<step 2>", "<step 3>", "<step 4>", "<step 5>", "<step 6>", "<+3 more>"}}),
    [](const auto& info) { return std::to_string(info.param.notes) + "notes"; });

TEST(WorkItems, UntitledSessionWithoutNotesKeepsItsWholeActivity) {
    Activity a;
    a.files = {"b.go", "a.go"};
    a.readFiles = {"c.go"};
    a.edits = 5;
    a.tokensOut = 42;
    a.hours[8] = 2;
    // Without notes there is nothing to split by, so the activity passes through whole, unlike in
    // the test above. The sessions are identical but for their start, which shows that equal
    // content does not merge them either.
    auto items = extract::workItems({session(std::nullopt, "08:10", a), session(std::nullopt, "08:20", a)});
    ASSERT_EQ(items.size(), 2u);  // untitled sessions never merge here
    for (const auto& item : items) {
        EXPECT_EQ(item.activity.files, a.files);
        EXPECT_EQ(item.activity.edits, 5);
        EXPECT_EQ(item.activity.tokensOut, 42);
        EXPECT_EQ(item.activity.hours[8], 2);
        EXPECT_EQ(extract::lineName(item.activity), "a.go, b.go");
    }
}

TEST(WorkItems, ATitledLineSortsByItsEarliestStart) {
    auto items = extract::workItems({
        session("Later work", "10:00"),
        session("Deploy", "14:00"),
        session("Deploy", "09:30"),
    });
    // "Deploy" is first seen at 14:00, which would put it last; its second session lowers the
    // start to 09:30, ahead of 10:00. Sorting therefore has to use the merged start.
    EXPECT_EQ(lineNames(items), (std::vector<std::string>{"Deploy", "Later work"}));
    EXPECT_EQ(items[0].start, "09:30");
}

TEST(WorkItems, EqualStartsKeepTitledFirstThenCreationOrder) {
    auto items = extract::workItems({
        session(std::nullopt, "09:00", withNotes({"first untitled"})),
        session("Beta", "09:00"),
        session(std::nullopt, "08:00", withNotes({"early"})),
        session("Alpha", "09:00"),
        session(std::nullopt, "09:00", withNotes({"second untitled", "third untitled"})),
    });
    // Start outranks everything, so the untitled 08:00 line leads. Among the 09:00 lines the
    // titled ones come first, in input order and not by alphabet, and the untitled ones follow
    // although one of them opened the input. Notes split from one session stay in their own order.
    EXPECT_EQ(lineNames(items), (std::vector<std::string>{"<early>", "Beta", "Alpha", "<first untitled>",
                                                          "<second untitled>", "<third untitled>"}));
}

TEST(WorkItems, ManyEqualStartsKeepTheirOrder) {
    // Enough lines that an unstable sort would reorder them.
    std::vector<Session> sessions;
    std::vector<std::string> expectedTitled, expectedUntitled;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        // Every third session is untitled: 14 of the 40, with 26 titled ones between them. All
        // titles differ, so nothing merges and each session gives one line.
        if (i % 3 == 0) {
            sessions.push_back(session(std::nullopt, "12:00", withNotes({"note " + n})));
            expectedUntitled.push_back("<note " + n + ">");
        } else {
            sessions.push_back(session("title " + n, "12:00"));
            expectedTitled.push_back("title " + n);
        }
    }
    std::vector<std::string> expected = expectedTitled;
    expected.insert(expected.end(), expectedUntitled.begin(), expectedUntitled.end());
    EXPECT_EQ(lineNames(extract::workItems(sessions)), expected);
}

TEST(WorkItems, EveryLineHasItsOwnFreshId) {
    std::vector<Session> sessions = {
        session("A", "09:00"), session("A", "09:10"), session(std::nullopt, "09:20", withNotes({"x", "y"})),
        session(std::nullopt, "09:30")};
    auto first = extract::workItems(sessions);
    auto second = extract::workItems(sessions);
    // The two "A" sessions merge into one line, the notes x and y give two, and the last session
    // gives one. Both runs get the same input, so eight distinct ids show that an id does not
    // depend on a line's content.
    ASSERT_EQ(first.size(), 4u);
    std::set<std::string> ids;
    for (const auto& item : first) ids.insert(item.id.text());
    for (const auto& item : second) ids.insert(item.id.text());
    EXPECT_EQ(ids.size(), 8u);
}

// --- line names -----------------------------------------------------------

struct NameCase {
    const char* label;
    std::vector<std::string> notes;
    NameSet files;
    NameSet readFiles;
    // The first note if it is not empty, else the edited files, else "read " and the read files,
    // else "untitled session".
    std::string lineName;
    // Edited files only; files that were just read leave it empty.
    std::string fileList;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class LineNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(LineNameTest, NamesTheLine) {
    Activity a;
    a.notes = GetParam().notes;
    a.files = GetParam().files;
    a.readFiles = GetParam().readFiles;
    EXPECT_EQ(extract::lineName(a), GetParam().lineName);
    EXPECT_EQ(extract::fileList(a), GetParam().fileList);
}

// Edited files show up to three names and read files up to two, then a count of the rest: four
// edited files end in "+1", seven read ones in "+5". An empty first note falls through to the
// files, and a later note such as "lint" is not tried. NameSet orders the names, so the order in a
// row does not matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineNameTest,
    ::testing::Values(
        NameCase{"nothing", {}, {}, {}, "untitled session", ""},
        NameCase{"firstNoteWins", {"run the tests", "lint"}, {"a.go"}, {"b.go"}, "run the tests", "a.go"},
        NameCase{"emptyFirstNoteFallsBack", {"", "lint"}, {"a.go"}, {}, "a.go", "a.go"},
        NameCase{"emptyFirstNoteNothingElse", {""}, {}, {}, "untitled session", ""},
        NameCase{"threeFilesNoCount",
                 {},
                 {"routes.go", "handlers.go", "errors.go"},
                 {"x.go"},
                 "errors.go, handlers.go, routes.go",
                 "errors.go, handlers.go, routes.go"},
        NameCase{"fourFiles",
                 {},
                 {"handlers.go", "routes.go", "gateway_test.go", "errors.go"},
                 {},
                 "errors.go, gateway_test.go, handlers.go +1",
                 "errors.go, gateway_test.go, handlers.go +1"},
        // Byte order: upper-case letters come before lower-case ones.
        NameCase{"upperCaseFirst",
                 {},
                 {"cart.tsx", "useCheckout.ts", "Summary.tsx", "totals.ts", "money.ts", "cart.test.tsx"},
                 {},
                 "Summary.tsx, cart.test.tsx, cart.tsx +3",
                 "Summary.tsx, cart.test.tsx, cart.tsx +3"},
        NameCase{"oneReadFile", {}, {}, {"notes.md"}, "read notes.md", ""},
        NameCase{"twoReadFiles", {}, {}, {"zeta.md", "alpha.md"}, "read alpha.md, zeta.md", ""},
        NameCase{"sevenReadFiles",
                 {},
                 {},
                 {"backend.tf", "iam.tf", "main.tf", "network.tf", "outputs.tf", "variables.tf", "versions.tf"},
                 "read backend.tf, iam.tf +5",
                 ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tovik
