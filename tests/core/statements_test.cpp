/*
 * Checks how the days of a statement are folded into one group per project name, and how lines
 * with the same title inside a project become one line. Small builders assemble days and
 * statements in memory, so no transcript is read. Each test passes such a statement to
 * projectGroups, projectLines or projectCount and compares names, titles and merged values with
 * fixed lists. The fuller projectGroups result also serves as the reference for projectLines and
 * for projectCount, so a change in grouping has to keep the three in step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extract/statements.h"
#include "extract/work_items.h"
#include "support/record_builders.h"

namespace tovik {
namespace {

using testing::makeItem;
using testing::makeProject;


Activity noted(std::vector<std::string> notes) {
    Activity a;
    a.notes = std::move(notes);
    return a;
}


// The session count, times and day-level activity stay as Day::empty leaves them, so what the
// tests expect has to come from the projects.
Day day(std::string date, std::vector<Project> projects) {
    Day d = Day::empty(date);
    d.projects = std::move(projects);
    return d;
}

// The range is read from the first and last day before the vector is moved away; callers therefore
// pass days in date order. With no days, front() and back() would be undefined, so a fixed range
// stands in.
Statement statement(std::vector<Day> days) {
    Statement s;
    s.from = days.empty() ? "2026-12-09" : days.front().date;
    s.to = days.empty() ? "2026-12-15" : days.back().date;
    s.days = std::move(days);
    return s;
}

// A missing title becomes a marker text, which lets the place of the untitled line be checked in
// the same list as the titled ones.
std::vector<std::string> titles(const extract::ProjectGroup& group) {
    std::vector<std::string> out;
    for (const auto& item : group.items) out.push_back(item.title ? *item.title : "<untitled>");
    return out;
}

std::vector<std::string> names(const std::vector<extract::ProjectGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& group : groups) out.push_back(group.name);
    return out;
}

// Titles restart at "task 0" on each call, so lines(1) given to one project on two days yields a
// single merged line, not two.
std::vector<WorkItem> lines(size_t count) {
    std::vector<WorkItem> out;
    for (size_t i = 0; i < count; ++i) out.push_back(makeItem("task " + std::to_string(i), "09:00"));
    return out;
}

TEST(ProjectGroups, NoDaysGiveNoGroups) {
    const Statement s = statement({});
    EXPECT_TRUE(extract::projectGroups(s).empty());
    EXPECT_EQ(extract::projectCount(s), 0);
}

TEST(ProjectGroups, SameTitleOnTwoDaysBecomesOneLineWhereFirstMet) {
    Activity monday;
    monday.edits = 2;
    monday.notes = {"deploy"};
    Activity wednesday;
    wednesday.edits = 5;
    wednesday.notes = {"rollback", "deploy"};

    const WorkItem mondayLine = makeItem("Deploy the worker", "15:00", 2, monday);
    const WorkItem mondayOther = makeItem("Write docs", "16:00");
    const WorkItem wednesdayLine = makeItem("Deploy the worker", "08:30", 1, wednesday);
    // Triage starts at 07:00 but is expected last: lines stand in the order they are first met
    // across the days, not by start time.
    const Statement s = statement({
        day("2026-12-07", {makeProject("api", {mondayLine, mondayOther})}),
        day("2026-12-09", {makeProject("api", {makeItem("Triage", "07:00"), wednesdayLine})}),
    });

    auto groups = extract::projectGroups(s);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(titles(groups[0]), (std::vector<std::string>{"Deploy the worker", "Write docs", "Triage"}));

    const WorkItem& merged = groups[0].items[0];
    // Occurrences add up (2 + 1), and so do the edits (2 + 5). The start is the earliest time of
    // day, even though 08:30 belongs to the later date.
    EXPECT_EQ(merged.occurrences, 3);
    EXPECT_EQ(merged.start, "08:30");
    EXPECT_EQ(merged.activity.edits, 7);
    EXPECT_EQ(merged.activity.notes, (std::vector<std::string>{"deploy", "rollback"}));
    // A merged line has an id of its own, equal to neither of the lines it was made from.
    EXPECT_FALSE(merged.id == mondayLine.id);
    EXPECT_FALSE(merged.id == wednesdayLine.id);

    // A line met once is carried over as it was.
    const WorkItem& kept = groups[0].items[1];
    EXPECT_TRUE(kept.id == mondayOther.id);
    EXPECT_EQ(kept.start, "16:00");
    EXPECT_EQ(kept.occurrences, 1);
}

TEST(ProjectGroups, UntitledLinesOfTheRangeBecomeOneLastLine) {
    Activity withFiles;
    withFiles.files = {"a.go"};
    const Statement s = statement({
        day("2026-12-07", {makeProject("api", {makeItem(std::nullopt, "11:00", 1, withFiles), makeItem("Fix", "12:00")})}),
        day("2026-12-08", {makeProject("api", {makeItem(std::nullopt, "10:00", 1, noted({"run tests"}))})}),
        day("2026-12-09", {makeProject("api", {makeItem(std::nullopt, "13:00", 2, noted({"lint", "run tests"})),
                                           makeItem("Ship", "14:00")})}),
    });

    auto groups = extract::projectGroups(s);
    ASSERT_EQ(groups.size(), 1u);
    // The untitled line is met first, on the first day, yet comes after both titled ones.
    EXPECT_EQ(titles(groups[0]), (std::vector<std::string>{"Fix", "Ship", "<untitled>"}));
    const WorkItem& untitled = groups[0].items.back();
    // 1 + 1 + 2 occurrences over the three days; the earliest start, 10:00, comes from the middle
    // one.
    EXPECT_EQ(untitled.occurrences, 4);
    EXPECT_EQ(untitled.start, "10:00");
    EXPECT_EQ(untitled.activity.files, (NameSet{"a.go"}));
    EXPECT_EQ(untitled.activity.notes, (std::vector<std::string>{"run tests", "lint"}));
    // The first day's line was named after its files; the merged line takes
    // its name from the first description it now holds.
    EXPECT_EQ(extract::lineName(untitled.activity), "run tests");
}

// The activity here is given to the project, not to its lines, and the group's activity is merged
// from it: commits follow day order and output tokens add up to 15. Both groups end with one line,
// as "task 0" repeats in api, so the name decides their order.
TEST(ProjectGroups, MergesEachProjectsActivityInDayOrder) {
    Activity first;
    first.commits = {"one"};
    first.tokensOut = 10;
    Activity second;
    second.commits = {"two"};
    second.tokensOut = 5;
    Activity elsewhere;
    elsewhere.commits = {"other"};
    const Statement s = statement({
        day("2026-12-07", {makeProject("api", lines(1), first), makeProject("web", lines(1), elsewhere)}),
        day("2026-12-08", {makeProject("api", lines(1), second)}),
    });
    auto groups = extract::projectGroups(s);
    ASSERT_EQ(names(groups), (std::vector<std::string>{"api", "web"}));
    EXPECT_EQ(groups[0].activity.commits, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(groups[0].activity.tokensOut, 15);
    EXPECT_EQ(groups[1].activity.commits, (std::vector<std::string>{"other"}));
}

TEST(ProjectGroups, MostLinesFirstThenByName) {
    // Met in the order zeta, alpha, big, Beta: the order of the result must
    // come from the line counts and names only.
    const Statement s = statement({
        day("2026-12-07", {makeProject("zeta", lines(3)), makeProject("alpha", lines(2))}),
        day("2026-12-08", {makeProject("alpha", {makeItem("extra", "09:00")}), makeProject("big", lines(4)),
                           makeProject("Beta", lines(1))}),
    });
    // Line counts after merging are big 4, alpha 2 + 1 = 3, zeta 3 and Beta 1. The name settles
    // the tie between alpha and zeta, while Beta's single line puts it last whatever its name.
    const std::vector<std::string> expected{"big", "alpha", "zeta", "Beta"};
    EXPECT_EQ(names(extract::projectGroups(s)), expected);

    // Only the order of projects within each day changes; the same lines are met, so the counts
    // and the expected order hold.
    Statement reordered = s;
    std::swap(reordered.days[0].projects[0], reordered.days[0].projects[1]);
    std::reverse(reordered.days[1].projects.begin(), reordered.days[1].projects.end());
    EXPECT_EQ(names(extract::projectGroups(reordered)), expected);
}

TEST(ProjectLines, GiveTheGroupsLinesAsTheTextShowsThem) {
    // projectLines leaves out what no line's text shows; what it keeps must
    // be what projectGroups gives: the groups in order, each line's title,
    // start and count, and the untitled line's whole activity (its name).
    Activity withFiles;
    withFiles.files = {"a.go", "b.go"};
    withFiles.readFiles = {"r.md"};
    Activity deploy;
    deploy.notes = {"deploy"};
    deploy.files = {"main.go"};
    const std::vector<Statement> statements = {
        statement({}),
        statement({
            day("2026-12-07", {makeProject("api", {makeItem("Deploy", "15:00", 2, deploy), makeItem(std::nullopt, "11:00", 1, withFiles)}),
                               makeProject("web", lines(3))}),
            day("2026-12-08", {makeProject("api", {makeItem(std::nullopt, "10:00", 1, noted({"run tests"})),
                                                   makeItem("Deploy", "08:30", 1, withFiles)}),
                               makeProject("Web", {makeItem("Cafe\u0301", "09:00"), makeItem("Caf\u00e9", "10:00")})}),
            day("2026-12-09", {makeProject("api", {makeItem(std::nullopt, "13:00", 2, Activity{}), makeItem("Ship", "14:00")}),
                               makeProject("web", {makeItem("task 1", "07:00"), makeItem(std::nullopt, "08:00", 1, withFiles)})}),
        }),
    };
    for (size_t n = 0; n < statements.size(); ++n) {
        SCOPED_TRACE(n);
        const auto groups = extract::projectGroups(statements[n]);
        const auto lite = extract::projectLines(statements[n]);
        // A mismatch has to end the test here, since the loops below index both results with the
        // same positions.
        ASSERT_EQ(names(lite), names(groups));
        for (size_t g = 0; g < groups.size(); ++g) {
            SCOPED_TRACE(groups[g].name);
            EXPECT_EQ(titles(lite[g]), titles(groups[g]));
            ASSERT_EQ(lite[g].items.size(), groups[g].items.size());
            for (size_t i = 0; i < groups[g].items.size(); ++i) {
                const WorkItem& full = groups[g].items[i];
                const WorkItem& kept = lite[g].items[i];
                EXPECT_EQ(kept.start, full.start);
                EXPECT_EQ(kept.occurrences, full.occurrences);
                // For titled lines the activity is not compared, because projectLines may drop it.
                // An untitled line is named from its notes or files, so those must survive.
                if (!full.title) {
                    EXPECT_EQ(extract::lineName(kept.activity), extract::lineName(full.activity));
                    EXPECT_EQ(kept.activity.files, full.activity.files);
                    EXPECT_EQ(kept.activity.notes, full.activity.notes);
                }
            }
        }
    }
    // The fixture merges lines and names its untitled lines from notes and files.
    const auto groups = extract::projectGroups(statements[1]);
    // Fixed values keep the comparison above from passing on a fixture that merges nothing. web
    // has 4 lines (three tasks, with "task 1" met again, plus the untitled one), api has 3 and Web
    // has 1.
    ASSERT_EQ(names(groups), (std::vector<std::string>{"web", "api", "Web"}));
    EXPECT_EQ(groups[1].items[0].occurrences, 3);
    EXPECT_EQ(extract::lineName(groups[1].items.back().activity), "run tests");
    EXPECT_EQ(extract::lineName(groups[0].items.back().activity), "a.go, b.go");
    // The two spellings of the accented title, one with a combining accent and one composed, count
    // as the same text and merge.
    EXPECT_EQ(groups[2].items.size(), 1u);
}

// Names are told apart by case, so api, web and Api make three, and api on the second day adds
// nothing.
TEST(ProjectCount, CountsDistinctNamesOverAllDays) {
    const Statement s = statement({
        day("2026-12-07", {makeProject("api", lines(1)), makeProject("web", lines(1))}),
        day("2026-12-08", {makeProject("api", lines(1)), makeProject("Api", lines(1))}),
    });
    EXPECT_EQ(extract::projectCount(s), 3);
    EXPECT_EQ(extract::projectGroups(s).size(), 3u);
}

}  // namespace
}  // namespace tovik
