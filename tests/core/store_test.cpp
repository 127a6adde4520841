// Day names to time windows, local days and hours, and the choice of files.
#include "extract/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "extract/day_names.h"
#include "extract/file_descriptor.h"
#include "support/temp_home.h"

namespace tovik::extract {
namespace {

using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;

// The whole text has to be a date: a sign, a trailing character or a three-digit day makes it
// unreadable. Years run from 1 to 999999, and the day must exist in its month, so 29 February is
// read for 2024 but not for 2025.
TEST(DayNamesTest, ReadsRealDatesOnly) {
    struct Case {
        const char* text;
        std::optional<CivilDate> expected;
    };
    const std::vector<Case> cases = {
        {"2025-03-01", CivilDate{2025, 3, 1}},
        {"2025-3-1", CivilDate{2025, 3, 1}},  // readable, though not a stored name
        {"2024-02-29", CivilDate{2024, 2, 29}},
        {"99999-01-01", CivilDate{99999, 1, 1}},
        {"100000-12-31", CivilDate{100000, 12, 31}},
        {"999999-12-31", CivilDate{999999, 12, 31}},
        {"1000000-01-01", std::nullopt},
        {"2025-02-29", std::nullopt},
        {"2025-02-30", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"", std::nullopt},
        {"2025-03-01x", std::nullopt},
        {"2025/03/01", std::nullopt},
        {"-2025-03-01", std::nullopt},
        {"2025-03-001", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDayName(c.text), c.expected);
    }
}

// Integer division in C++ cuts toward zero, giving -3 for -7 / 2, where rounding down gives -4.
// For times before 1970 the difference is a whole day: second -86401 belongs to day -2, not day
// -1.
TEST(DayNamesTest, FloorDivisionRoundsDown) {
    struct Case {
        int64_t a, b, quotient;
    };
    for (const Case& c : std::vector<Case>{
             {7, 2, 3}, {-7, 2, -4}, {7, -2, -4}, {-7, -2, 3}, {-86400, 86400, -1}, {-86401, 86400, -2}, {0, 5, 0}}) {
        SCOPED_TRACE(std::to_string(c.a) + " / " + std::to_string(c.b));
        EXPECT_EQ(floorDiv(c.a, c.b), c.quotient);
    }
}

TEST(DayNamesTest, CivilDaysRoundTrip) {
    // Days are counted from 1 January 1970 as day 0, so earlier dates have negative numbers.
    EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
    EXPECT_EQ(daysFromCivil(2025, 3, 1), 20148);
    EXPECT_EQ(daysFromCivil(1969, 12, 31), -1);
    // The numbers lie on both sides of day 0; day 59, for instance, is 1 March 1970, just past the
    // end of February.
    for (int64_t d : {-800000, -1, 0, 59, 20148, 2932896})
        EXPECT_EQ(daysFromCivil(civilFromDays(d).year, civilFromDays(d).month, civilFromDays(d).day), d);
    EXPECT_EQ(addDays("2025-03-01", -1), "2025-02-28");
    EXPECT_EQ(addDays("2024-12-31", 1), "2025-01-01");
    // A date that doesn't exist gives no result; it is not carried over into March.
    EXPECT_EQ(addDays("2025-02-30", 1), std::nullopt);
}

// Compared as plain text, "10000-01-01" would come before "2025-02-28", and "2025-3-1" after
// "2025-03-02". The order has to follow the dates instead.
TEST(DayNamesTest, NamesOrderAsDatesWhateverTheYearsLength) {
    // Ascending; names that are no dates come last.
    const std::vector<std::string> ordered = {"0001-01-01", "2025-02-28", "2025-3-1",    "2025-03-02", "9999-12-31",
                                              "10000-01-01", "10000-02-01", "100000-01-01", "999999-12-31",
                                              "",           "2025-02-30", "not a day"};
    for (size_t i = 0; i < ordered.size(); ++i) {
        for (size_t j = 0; j < ordered.size(); ++j) {
            SCOPED_TRACE(ordered[i] + " vs " + ordered[j]);
            // Every pair is tried in both directions and each name against itself, where the
            // answer must be false, as sorting requires. The names that are no dates also keep a
            // fixed order among themselves.
            EXPECT_EQ(dayNameLess(ordered[i], ordered[j]), i < j);
        }
    }
    EXPECT_EQ(addDays("9999-12-31", 1), "10000-01-01");
    // The day after the last six-digit year has no name that could be read back, so nothing is
    // returned.
    EXPECT_EQ(addDays("999999-12-31", 1), std::nullopt);
}

TEST(DayNamesTest, WindowsReachTheLastSixDigitYear) {
    // In UTC each day starts at an exact multiple of 86400 seconds, which lets the window's ends
    // be worked out from its day numbers.
    ScopedTimeZone zone("UTC");
    for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{
             {"2026-12-15", "100000-12-31"}, {"999999-12-31", "2026-12-15"}, {"10000-01-01", "9999-12-31"}}) {
        SCOPED_TRACE(std::string(from) + " .. " + to);
        auto w = window(from, to);
        ASSERT_TRUE(w);
        // The second and third pairs are given backwards. In "10000-01-01" and "9999-12-31" text
        // order would take them for ascending, so the ends must be swapped by date.
        EXPECT_LT(w->firstDayNumber, w->lastDayNumber);
        EXPECT_EQ(w->start, static_cast<double>(w->firstDayNumber) * 86400);
        // The end is the start of the day after the last one. That holds even for 999999-12-31,
        // whose following day has no name.
        EXPECT_EQ(w->end, static_cast<double>(w->lastDayNumber + 1) * 86400);
    }
}

// F_GETFD only reads the descriptor's flags, and fails when the number is not open.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptorTest, ClosesOnceByItsLastOwner) {
    int raw = -1;
    {
        FileDescriptor first(open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(first);
        // The bare number is kept so that it can still be checked once its owners are gone.
        raw = first.get();
        FileDescriptor second(std::move(first));
        // A moved-from owner holds nothing, so its destructor can't close the descriptor under the
        // new owner.
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), raw);
        FileDescriptor third;
        third = std::move(second);
        EXPECT_TRUE(isOpen(raw));
    }
    // All three owners are gone by now, and only the last one held the number. This is checked
    // before anything else is opened, because the next open could reuse it.
    EXPECT_FALSE(isOpen(raw));

    FileDescriptor given(open("/dev/null", O_RDONLY | O_CLOEXEC));
    raw = given.release();
    // After release() the owner is empty, so reset() has nothing to close and the descriptor stays
    // open.
    given.reset();
    EXPECT_TRUE(isOpen(raw));  // released: the caller closes it
    close(raw);

    // A failed open returns -1, which the owner treats as holding nothing.
    FileDescriptor failed(open("/no/such/file", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(failed);
}

TEST(WindowTest, CoversWholeLocalDaysInEitherOrder) {
    ScopedTimeZone utc("UTC");
    auto one = window("2025-03-01", "2025-03-01");
    ASSERT_TRUE(one);
    // 1 March 2025 is day 20148, and 20148 * 86400 = 1740787200.
    EXPECT_EQ(one->start, 1740787200.0);
    EXPECT_EQ(one->end, 1740787200.0 + 86400);
    auto forward = window("2025-03-01", "2025-03-07");
    auto backward = window("2025-03-07", "2025-03-01");
    ASSERT_TRUE(forward && backward);
    EXPECT_EQ(forward->start, backward->start);
    EXPECT_EQ(forward->end, backward->end);
    // Both named days belong to the window, so the 1st to the 7th spans seven days, not six.
    EXPECT_EQ(forward->end - forward->start, 7 * 86400.0);
    // The stored names are put in ascending order too, not left as they were passed.
    EXPECT_EQ(backward->firstDay, "2025-03-01");
    EXPECT_EQ(backward->lastDay, "2025-03-07");
    for (const char* bad : {"2025-02-30", "yesterday", "", "0000-01-01"}) {
        SCOPED_TRACE(bad);
        // One unreadable name is enough to refuse the window, whichever end it is given for.
        EXPECT_FALSE(window(bad, "2025-03-01"));
        EXPECT_FALSE(window("2025-03-01", bad));
    }
    EXPECT_TRUE(window("99999-01-01", "99999-01-01"));
}

// A local day can't be taken as 86400 seconds: Berlin skips an hour on the spring date and repeats
// one on the autumn date. The end has to come from the next day's own start.
TEST(WindowTest, DaylightSavingDaysAreShortOrLong) {
    ScopedTimeZone berlin("Europe/Berlin");
    auto spring = window("2025-03-30", "2025-03-30");
    auto autumn = window("2025-10-26", "2025-10-26");
    ASSERT_TRUE(spring && autumn);
    EXPECT_EQ(spring->end - spring->start, 23 * 3600.0);
    EXPECT_EQ(autumn->end - autumn->start, 25 * 3600.0);
    EXPECT_EQ(spring->start, 1743289200.0);  // 2025-03-29T23:00:00Z
}

TEST(WindowTest, SkippedMidnightStartsTheDayAtTheFirstLocalInstant) {
    // Chile moved its clocks from 00:00 to 01:00 on 8 September 2024.
    ScopedTimeZone santiago("America/Santiago");
    auto skipped = window("2024-09-08", "2024-09-08");
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->start, 1725768000.0);  // 04:00Z, 01:00 local
    // The day begins at 01:00 local time and ends at the next midnight, which leaves 23 hours.
    EXPECT_EQ(skipped->end, 1725768000.0 + 23 * 3600);
    EXPECT_EQ(localTime(1725768000).dayName, "2024-09-08");
    EXPECT_EQ(localTime(1725768000).hour, 1);
    // One second earlier is still the 7th, so the two days meet without a gap or an overlap.
    EXPECT_EQ(localTime(1725767999).dayName, "2024-09-07");
}

// New York is five hours behind UTC in winter, so 1740891600, which is 05:00Z, is local midnight
// on 2 March. On 9 March the clock goes from 01:59 straight to 03:00. The last case shows that
// times before 1970 are read as well.
TEST(LocalTimeTest, DayHourAndMinute) {
    ScopedTimeZone zone("America/New_York");
    struct Case {
        int64_t t;
        const char* day;
        int hour, minute;
    };
    const std::vector<Case> cases = {
        {1740891599, "2025-03-01", 23, 59},  // 04:59:59Z on the 2nd
        {1740891600, "2025-03-02", 0, 0},
        {1741503600, "2025-03-09", 3, 0},    // just after the spring change
        {1741503599, "2025-03-09", 1, 59},
        {-1, "1969-12-31", 18, 59},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        LocalTime local = localTime(c.t);
        EXPECT_EQ(local.dayName, c.day);
        EXPECT_EQ(local.hour, c.hour);
        EXPECT_EQ(local.minute, c.minute);
    }
}

// Gives each test its own temporary home and a window of one UTC day, with one file time inside
// the window and one just before it.
class SelectFilesTest : public ::testing::Test {
protected:
    // Must be declared before the window: members are initialised in order of declaration, and the
    // window's limits depend on the time zone in force.
    ScopedTimeZone utc{"UTC"};
    TempHome home;
    // The result is used without a check, so the date has to be a readable one.
    Window day = *window("2025-03-01", "2025-03-01");
    const std::time_t inWindow = 1740787200 + 3600;
    // The last second before the window opens, the nearest time that must still be left out.
    const std::time_t beforeWindow = 1740787200 - 1;

    // Cuts the home folder off each path, since its location is temporary, and puts the project
    // name in front. Every path has to lie under the home folder for this to work.
    std::vector<std::string> names(const std::vector<SelectedFile>& files) {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.project + " " + f.path.substr(home.path().size()));
        return out;
    }
};

TEST_F(SelectFilesTest, KeepsTranscriptsChangedSinceTheWindowBegan) {
    home.writeTranscript("-tmp-b", "2.jsonl", {}, inWindow);
    home.writeTranscript("-tmp-b", "1.jsonl", {}, inWindow);
    // Last changed before the window began, so it can't hold anything written during it.
    home.writeTranscript("-tmp-a", "old.jsonl", {}, beforeWindow);
    home.writeTranscript("-tmp-a", "new.jsonl", {}, inWindow);
    // The ending is matched with its case, so ".JSONL" is not taken for a transcript.
    home.writeTranscript("-tmp-a", "session.JSONL", {}, inWindow);
    home.writeTranscript("-tmp-a", "notes.txt", {}, inWindow);
    home.writeTranscript("-tmp-a", ".hidden.jsonl", {}, inWindow);
    // Only files directly inside a project folder are taken, not those in its subfolders.
    home.writeTranscript("-tmp-a/deeper", "x.jsonl", {}, inWindow);
    home.writeTranscript(".hidden-folder", "x.jsonl", {}, inWindow);
    home.writeTranscript("-tmp-only-subfolders/sub", "x.jsonl", {}, inWindow);
    home.writeFile(".claude/projects/stray.jsonl", "", inWindow);
    // A pipe has a fitting name but is not a regular file, and opening one for reading would
    // normally wait until something opens it for writing.
    mkfifo((home.projectsRoot() + "/-tmp-a/pipe.jsonl").c_str(), 0600);

    auto selected = selectFiles(day, {}, {home.projectsRoot()});
    // The result is sorted by project and then by file name, although "2.jsonl" was written before
    // "1.jsonl". The project name is the folder name without its leading dash.
    EXPECT_EQ(names(selected), (std::vector<std::string>{
                                   "tmp-a /.claude/projects/-tmp-a/new.jsonl",
                                   "tmp-b /.claude/projects/-tmp-b/1.jsonl",
                                   "tmp-b /.claude/projects/-tmp-b/2.jsonl",
                               }));
}

TEST_F(SelectFilesTest, SkipsHiddenProjectsAndMissingRoots) {
    home.writeTranscript("-tmp-code-shop", "a.jsonl", {}, inWindow);
    home.writeTranscript("-tmp-code-shop-api", "a.jsonl", {}, inWindow);
    home.writeTranscript("-tmp-code-shopping", "a.jsonl", {}, inWindow);
    // Hiding "tmp-code-shop" also hides "tmp-code-shop-api", where a dash follows the name, but
    // not "tmp-code-shopping", which merely begins with the same letters. The missing root adds
    // nothing and doesn't stop the other from being read.
    auto selected = selectFiles(day, {"tmp-code-shop"}, {home.projectsRoot(), home.path() + "/nowhere"});
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].project, "tmp-code-shopping");
    EXPECT_TRUE(selectFiles(day, {}, {home.path() + "/nowhere"}).empty());
}

TEST_F(SelectFilesTest, SymbolicLinksAreFollowedButLoopsEndQuietly) {
    home.writeTranscript("-tmp-real", "a.jsonl", {}, inWindow);
    std::string root = home.projectsRoot();
    // A linked folder counts as a project under the link's own name, so the same transcript is
    // selected twice.
    ASSERT_EQ(symlink((root + "/-tmp-real").c_str(), (root + "/-tmp-linked").c_str()), 0);
    // These two links point at each other and never reach a folder; resolving them fails, and the
    // entry is passed over.
    ASSERT_EQ(symlink((root + "/loop-b").c_str(), (root + "/loop-a").c_str()), 0);
    ASSERT_EQ(symlink((root + "/loop-a").c_str(), (root + "/loop-b").c_str()), 0);
    // This link leads from a project back to the root, so a search that went down into subfolders
    // would come round again and again.
    ASSERT_EQ(symlink(root.c_str(), (root + "/-tmp-real/self").c_str()), 0);
    auto selected = selectFiles(day, {}, {root});
    EXPECT_EQ(names(selected), (std::vector<std::string>{
                                   "tmp-linked /.claude/projects/-tmp-linked/a.jsonl",
                                   "tmp-real /.claude/projects/-tmp-real/a.jsonl",
                               }));
}

TEST_F(SelectFilesTest, LinkedTranscriptsAreJudgedByWhatTheyPointTo) {
    const std::string root = home.projectsRoot();
    // The links themselves are created while the test runs, so only the target's date can tell the
    // old one from the new one.
    const std::string oldTarget = home.writeFile("elsewhere/old.jsonl", "old", beforeWindow);
    const std::string newTarget = home.writeFile("elsewhere/new.jsonl", "newer", inWindow);
    // Writing a file below it turns "folder.jsonl" into a folder that bears a transcript's name.
    home.writeFile("elsewhere/folder.jsonl/x", "", inWindow);
    home.writeTranscript("-tmp-a", "real.jsonl", {}, inWindow);
    struct Link {
        const char* name;
        std::string target;
    };
    for (const Link& link : std::vector<Link>{
             {"to-old.jsonl", oldTarget},
             {"to-new.jsonl", newTarget},
             {"dangling.jsonl", home.path() + "/elsewhere/missing.jsonl"},
             {"to-folder.jsonl", home.path() + "/elsewhere/folder.jsonl"},
         }) {
        ASSERT_EQ(symlink(link.target.c_str(), (root + "/-tmp-a/" + link.name).c_str()), 0) << link.name;
    }
    // Entries of the root that are not folders, linked or not.
    ASSERT_EQ(symlink(newTarget.c_str(), (root + "/-tmp-file-link").c_str()), 0);
    ASSERT_EQ(symlink((root + "/missing").c_str(), (root + "/-tmp-dangling").c_str()), 0);
    home.writeFile(".claude/projects/-tmp-plain-file", "", inWindow);

    // A link counts with its target's date and size; one whose target cannot
    // be read is read anyway (and gives nothing); one to a folder is not read.
    const auto selected = selectFiles(day, {}, {root});
    EXPECT_EQ(names(selected), (std::vector<std::string>{
                                   "tmp-a /.claude/projects/-tmp-a/dangling.jsonl",
                                   "tmp-a /.claude/projects/-tmp-a/real.jsonl",
                                   "tmp-a /.claude/projects/-tmp-a/to-new.jsonl",
                               }));
    // Stops the test here if the count is wrong, as the lines below index into the result.
    ASSERT_EQ(selected.size(), 3u);
    EXPECT_EQ(selected[0].size, 0u);
    // Five bytes is the length of "newer"; the link's own size would be the length of the path it
    // holds.
    EXPECT_EQ(selected[2].size, 5u);
}

TEST_F(SelectFilesTest, ManyOldTranscriptsBesideNewOnesInSeveralFolders) {
    // Folders large enough for their stats to be shared among threads, with
    // old and new files interleaved by name and told apart by their sizes,
    // and a small folder between them.
    struct Folder {
        std::string name;
        int files;
        int newEvery;  // every n-th file is new
    };
    // Listed in name order, so the expected files can be collected in the order the selection
    // returns them. Every seventh of 700 gives 100 new files, the small folder gives two, numbers
    // 0 and 2, and the wide one gives all 300.
    const std::vector<Folder> folders = {{"-tmp-big", 700, 7}, {"-tmp-small", 3, 2}, {"-tmp-wide", 300, 1}};
    std::vector<std::string> expected;
    std::vector<uint64_t> expectedSizes;
    for (const auto& folder : folders) {
        for (int i = 0; i < folder.files; ++i) {
            char name[32];
            // Padding to four digits makes name order equal number order; without it "s10" would
            // sort before "s2".
            std::snprintf(name, sizeof name, "s%04d.jsonl", i);
            const bool isNew = i % folder.newEvery == 0;
            const std::string content(static_cast<size_t>(i % 50), 'x');
            home.writeTranscript(folder.name, name, {content}, isNew ? inWindow : beforeWindow);
            // Puts subfolders without the ending among the transcripts; they must not turn up in
            // the result.
            if (i % 3 == 0) home.writeFile(".claude/projects/" + folder.name + "/s" + std::to_string(i) + "/x", "");
            if (!isNew) continue;
            expected.push_back(folder.name.substr(1) + " /.claude/projects/" + folder.name + "/" + name);
            // The written line ends with a newline, hence one byte more than the content: file 7
            // holds seven letters and has size 8.
            expectedSizes.push_back(content.size() + 1);
        }
    }
    const auto selected = selectFiles(day, {}, {home.projectsRoot()});
    EXPECT_EQ(names(selected), expected);
    std::vector<uint64_t> sizes;
    for (const auto& file : selected) sizes.push_back(file.size);
    // Neighbouring new files differ in size, so a size that ended up with the wrong file would
    // show here even if all the names were right.
    EXPECT_EQ(sizes, expectedSizes);
}

}  // namespace
}  // namespace tovik::extract
