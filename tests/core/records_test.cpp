#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "records/activity.h"
#include "records/records.h"
#include "records/text_order.h"

namespace tovik {
namespace {

// Activity has no equality of its own; compare it field by field.
auto fields(const Activity& a) {
    // The tuple holds references, so the activity must outlive it; a temporary lasts until the end
    // of the expression, which is enough inside EXPECT_EQ. A field missing from this list would go
    // unnoticed by every comparison made through it.
    return std::tie(a.files, a.readFiles, a.edits, a.writes, a.reads, a.commands, a.commits, a.notes,
                    a.tokensIn, a.tokensOut, a.models, a.hours);
}

// Shares "main.go", "README.md", "fix typo", "build app", model "m1" and hour 9 with other(), so
// that a merge has something to unite as well as something to add.
Activity sample() {
    Activity a;
    a.files = {"audit.js", "main.go"};
    a.readFiles = {"README.md"};
    a.edits = 3;
    a.writes = 1;
    a.reads = 7;
    a.commands = 4;
    a.commits = {"fix typo"};
    a.notes = {"run tests", "build app"};
    a.tokensIn = 1200;
    a.tokensOut = 340;
    a.models = {{"m1", 2}};
    a.hours[9] = 5;
    a.hours[23] = 1;
    return a;
}

// "build app" comes first here but last in sample(), which lets the merge tests see whose order
// the notes follow.
Activity other() {
    Activity b;
    b.files = {"main.go", "util.go"};
    b.readFiles = {"go.mod", "README.md"};
    b.edits = 2;
    b.writes = 5;
    b.reads = 1;
    b.commands = 10;
    b.commits = {"fix typo", "add util"};
    b.notes = {"build app", "lint"};
    b.tokensIn = 800;
    b.tokensOut = 60;
    b.models = {{"m1", 1}, {"m2", 4}};
    b.hours[9] = 2;
    b.hours[0] = 3;
    return b;
}

TEST(ActivityEmpty, HasTwentyFourIdleHoursAndNothingElse) {
    Activity e = Activity::empty();
    EXPECT_TRUE(e.files.empty());
    EXPECT_TRUE(e.readFiles.empty());
    EXPECT_EQ(e.edits + e.writes + e.reads + e.commands + e.tokensIn + e.tokensOut, 0);
    EXPECT_TRUE(e.commits.empty());
    EXPECT_TRUE(e.notes.empty());
    EXPECT_TRUE(e.models.empty());
    ASSERT_EQ(e.hours.size(), 24u);
    for (int64_t h : e.hours) EXPECT_EQ(h, 0);
}

// Being neutral on both sides is what lets a fold over any number of activities start from an
// empty one.
TEST(ActivityMerge, EmptyIsNeutralOnEitherSide) {
    const Activity x = sample();
    EXPECT_EQ(fields(Activity::merge(Activity::empty(), x)), fields(x));
    EXPECT_EQ(fields(Activity::merge(x, Activity::empty())), fields(x));
}

TEST(ActivityMerge, CombinesEveryField) {
    const Activity m = Activity::merge(sample(), other());
    EXPECT_EQ(m.files, (NameSet{"audit.js", "main.go", "util.go"}));
    EXPECT_EQ(m.readFiles, (NameSet{"README.md", "go.mod"}));
    EXPECT_EQ(m.edits, 5);
    EXPECT_EQ(m.writes, 6);
    EXPECT_EQ(m.reads, 8);
    EXPECT_EQ(m.commands, 14);
    // Commits keep their repeats; notes do not.
    EXPECT_EQ(m.commits, (std::vector<std::string>{"fix typo", "fix typo", "add util"}));
    // "build app" stands on both sides and keeps its place from the first; only "lint" is
    // appended.
    EXPECT_EQ(m.notes, (std::vector<std::string>{"run tests", "build app", "lint"}));
    EXPECT_EQ(m.tokensIn, 2000);
    EXPECT_EQ(m.tokensOut, 400);
    // Counts under the same model add up, 2 + 1 for "m1", while "m2" is taken over from the one
    // side that has it.
    EXPECT_EQ(m.models, (std::map<std::string, int64_t>{{"m1", 3}, {"m2", 4}}));
    std::array<int64_t, 24> hours{};
    hours[0] = 3;
    hours[9] = 7;
    hours[23] = 1;
    EXPECT_EQ(m.hours, hours);
}

TEST(ActivityMerge, OrderMattersOnlyForCommitsAndNotes) {
    const Activity ab = Activity::merge(sample(), other());
    const Activity ba = Activity::merge(other(), sample());
    EXPECT_EQ(ba.commits, (std::vector<std::string>{"fix typo", "add util", "fix typo"}));
    EXPECT_EQ(ba.notes, (std::vector<std::string>{"build app", "lint", "run tests"}));

    // With the two ordered lists cleared, everything left is a sum or a set, so both directions
    // must give equal tuples.
    Activity abNoLists = ab, baNoLists = ba;
    abNoLists.commits.clear();
    abNoLists.notes.clear();
    baNoLists.commits.clear();
    baNoLists.notes.clear();
    EXPECT_EQ(fields(abNoLists), fields(baNoLists));
}

// The third activity repeats "lint", "m2" and hour 9 from other(), so the repeats meet in the
// outer merge on the left but already in the inner merge on the right. Both groupings must still
// agree.
TEST(ActivityMerge, IsAssociative) {
    Activity c;
    c.files = {"zeta.rs"};
    c.commits = {"third"};
    c.notes = {"lint", "deploy"};
    c.models = {{"m2", 1}, {"m3", 9}};
    c.hours[9] = 1;
    c.tokensOut = 5;

    const Activity left = Activity::merge(Activity::merge(sample(), other()), c);
    const Activity right = Activity::merge(sample(), Activity::merge(other(), c));
    EXPECT_EQ(fields(left), fields(right));
    EXPECT_EQ(left.notes, (std::vector<std::string>{"run tests", "build app", "lint", "deploy"}));
}

TEST(ActivityMerge, MergeFromFoldsInPlaceLikeMerge) {
    Activity folded = sample();
    // The receiver counts as the first side: its commits and notes come before those folded in.
    folded.mergeFrom(other());
    EXPECT_EQ(fields(folded), fields(Activity::merge(sample(), other())));
}

TEST(ActivityMerge, LeavesItsArgumentsUntouched) {
    const Activity a = sample();
    const Activity b = other();
    (void)Activity::merge(a, b);
    // A fresh sample() serves as the reference, since the copy passed to the merge is the one
    // under test.
    EXPECT_EQ(fields(a), fields(sample()));
    EXPECT_EQ(fields(b), fields(other()));
}

TEST(ActivityAddNote, KeepsFirstMetOrderWithoutRepeats) {
    Activity a;
    // "Run tests" differs from "run tests" in case only and is kept as a note of its own.
    for (const char* note : {"run tests", "build app", "run tests", "Run tests", "build app"}) a.addNote(note);
    EXPECT_EQ(a.notes, (std::vector<std::string>{"run tests", "build app", "Run tests"}));
}

TEST(ActivityMerge, LongNoteListsKeepOrderAndDropRepeats) {
    // Enough notes on both sides that the merge indexes them instead of
    // searching the list for each one.
    Activity a, b;
    // The lists overlap in notes 250 to 299, and the second one ends with two notes already met,
    // so 300 + 300 distinct notes remain, in numeric order.
    for (int i = 0; i < 300; ++i) a.notes.push_back("note " + std::to_string(i));
    for (int i = 250; i < 600; ++i) b.notes.push_back("note " + std::to_string(i));
    b.notes.push_back("note 5");
    b.notes.push_back("note 599");
    Activity merged = Activity::merge(a, b);
    ASSERT_EQ(merged.notes.size(), 600u);
    for (int i = 0; i < 600; ++i) EXPECT_EQ(merged.notes[i], "note " + std::to_string(i));
    // Into an empty activity, as a project's first session is folded in.
    Activity fresh;
    fresh.mergeFrom(b);
    // The second list has 352 entries, of which "note 599" occurs twice. Repeats within the
    // incoming list must go even when the receiver has no notes to compare with; "note 5" is new
    // here and so ends the list.
    ASSERT_EQ(fresh.notes.size(), 351u);
    EXPECT_EQ(fresh.notes.front(), "note 250");
    EXPECT_EQ(fresh.notes.back(), "note 5");
}

// Texts: "é" composed and as "e" with a combining acute; the Kelvin sign,
// whose canonical form is the letter K.
const std::string kComposed = "caf\xC3\xA9";
const std::string kDecomposed = "cafe\xCC\x81";
const std::string kKelvin = "\xE2\x84\xAA";

TEST(TextOrder, EqualMeansCanonicallyEquivalent) {
    struct Case {
        std::string a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"main.go", "main.go", true},  {"main.go", "Main.go", false}, {kComposed, kDecomposed, true},
        {kComposed, "cafe", false},    {kKelvin, "K", true},          {kKelvin, "k", false},
        {"", "", true},                {"a\xFF", "a\xEF\xBF\xBD", true},  // a bad byte reads as U+FFFD
    };
    const TextOrder less;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(sameText(c.a, c.b), c.same);
        EXPECT_EQ(sameText(c.b, c.a), c.same);
        // The order must agree with sameText: a set treats two names as one when neither is less
        // than the other.
        EXPECT_EQ(!less(c.a, c.b) && !less(c.b, c.a), c.same);
    }
}

TEST(TextOrder, AgreesWithTheOrderOfComposedFormsWhereTextsDifferNextToAccents) {
    // The order is decided at the first differing byte when it and the one
    // after it are plain ASCII; each pair here differs just before, at or
    // after a character that composes or is not ASCII.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {kDecomposed, "caff"},                  // "e" then an accent, against "f"
        {"cafe", kDecomposed},                  // one ends where the other goes on with an accent
        {"cafe", kDecomposed + "s"},
        {kComposed, "cafez"},
        {kKelvin + "a", "Ka"},                  // K as the Kelvin sign against the letter
        {kKelvin + "a", "Kb"},
        {"Kb", kKelvin + "a"},
        {"aÿz", "aÿy"},                   // a bad byte in the common part
        {"aÿ", "a"},
        {"src/main.go", "src/main.c"},
        {"src/main", "src/main.go"},
        {"x", "x"},
        {"", "a"},
    };
    const TextOrder less;
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(a + " / " + b);
        EXPECT_EQ(less(a, b), nfc(a) < nfc(b));
        EXPECT_EQ(less(b, a), nfc(b) < nfc(a));
    }
}

TEST(TextOrder, OrdersByTheComposedFormAndKeepsTheFirstSpelling) {
    // By bytes as held, "e" + accent (0x65) would come before "f" (0x66);
    // composed, "\xC3\xA9" comes after it. Upper case before lower case.
    NameSet names = {kDecomposed + ".go", "cafe.go", "caff.go", "Cafe.go"};
    // The composed spelling counts as present, so the insert is refused and the decomposed one
    // stays in the set.
    EXPECT_TRUE(names.insert(kComposed + ".go").second == false);  // already there
    const std::vector<std::string> ordered(names.begin(), names.end());
    EXPECT_EQ(ordered, (std::vector<std::string>{"Cafe.go", "cafe.go", "caff.go", kDecomposed + ".go"}));

    Activity a;
    a.files = {kComposed + ".go"};
    Activity b;
    b.files = {kDecomposed + ".go", "x.go"};
    // The first two notes differ only in how the accent is held, so the second is dropped even
    // though both come from the same side.
    b.notes = {"Build the " + kDecomposed + " page", "Build the " + kComposed + " page", "Lint"};
    a.mergeFrom(b);
    EXPECT_EQ(a.files, (NameSet{kComposed + ".go", "x.go"}));
    // The spelling already in the receiver wins over the equivalent one merged in.
    EXPECT_EQ(*a.files.begin(), kComposed + ".go");
    EXPECT_EQ(a.notes, (std::vector<std::string>{"Build the " + kDecomposed + " page", "Lint"}));

    // Long lists are merged through a hash of the composed forms.
    Activity many;
    Activity more;
    // The numbers overlap from 50 to 99, each time in different spellings. Matching by bytes would
    // leave 200 notes instead of 150.
    for (int i = 0; i < 100; ++i) {
        many.notes.push_back("Note " + std::to_string(i) + " " + kComposed);
        more.notes.push_back("Note " + std::to_string(i + 50) + " " + kDecomposed);
    }
    many.mergeFrom(more);
    ASSERT_EQ(many.notes.size(), 150u);
    // Note 99 is in both lists and keeps the receiver's spelling; note 100 comes from the second
    // list alone and keeps its own.
    EXPECT_EQ(many.notes[99], "Note 99 " + kComposed);
    EXPECT_EQ(many.notes[100], "Note 100 " + kDecomposed);
}

TEST(DayEmpty, HasNoTimesAndNoItems) {
    const Day d = Day::empty("2025-03-01");
    EXPECT_EQ(d.date, "2025-03-01");
    EXPECT_TRUE(d.projects.empty());
    EXPECT_EQ(d.sessionCount, 0);
    EXPECT_EQ(d.from, "--:--");
    EXPECT_EQ(d.to, "--:--");
    EXPECT_EQ(d.itemCount(), 0);
    EXPECT_EQ(fields(d.activity), fields(Activity::empty()));
}

TEST(DayItemCount, SumsTheLinesOfAllProjects) {
    Day d = Day::empty("2025-03-01");
    // The middle project stays without items, so the sum is 2 + 0 + 5.
    d.projects.resize(3);
    d.projects[0].items.resize(2);
    d.projects[2].items.resize(5);
    EXPECT_EQ(d.itemCount(), 7);
}

}  // namespace
}  // namespace tovik
