/*
 * Pins the built-in sample day and the sample statement down to single numbers, so a change to the
 * sample data has to be matched here. The tests first check the sessions, then the project and day
 * totals merged from them, and last the statement made of four copies of the day, including its
 * printed text. Each test builds its own data. The day carries the current date, so tests that
 * build it twice skip themselves when midnight falls between the two calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "demo/demo_data.h"
#include "extract/day_names.h"
#include "output/text_output.h"

namespace tovik {
namespace {

// Returns a tuple of references, so the activity must outlive it. A member that is not listed here
// is compared by none of the tests that use this helper.
auto fields(const Activity& a) {
    return std::tie(a.files, a.readFiles, a.edits, a.writes, a.reads, a.commands, a.commits, a.notes,
                    a.tokensIn, a.tokensOut, a.models, a.hours);
}

// Everything of a day except the line identifiers, which are fresh on
// every call.
void expectSameContent(const Day& a, const Day& b) {
    EXPECT_EQ(a.date, b.date);
    EXPECT_EQ(a.sessionCount, b.sessionCount);
    EXPECT_EQ(a.from, b.from);
    EXPECT_EQ(a.to, b.to);
    EXPECT_EQ(fields(a.activity), fields(b.activity));
    // The loops below index both sides by the size of the first, so the sizes must agree. A failed
    // ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(a.projects.size(), b.projects.size());
    for (size_t p = 0; p < a.projects.size(); ++p) {
        const Project& x = a.projects[p];
        const Project& y = b.projects[p];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.total, y.total);
        EXPECT_EQ(fields(x.activity), fields(y.activity));
        ASSERT_EQ(x.sessions.size(), y.sessions.size());
        for (size_t s = 0; s < x.sessions.size(); ++s) {
            EXPECT_EQ(x.sessions[s].title, y.sessions[s].title);
            EXPECT_EQ(x.sessions[s].start, y.sessions[s].start);
            EXPECT_EQ(x.sessions[s].end, y.sessions[s].end);
            EXPECT_EQ(x.sessions[s].promptCount, y.sessions[s].promptCount);
            EXPECT_EQ(fields(x.sessions[s].activity), fields(y.sessions[s].activity));
        }
        ASSERT_EQ(x.items.size(), y.items.size());
        for (size_t i = 0; i < x.items.size(); ++i) {
            EXPECT_EQ(x.items[i].title, y.items[i].title);
            EXPECT_EQ(x.items[i].start, y.items[i].start);
            EXPECT_EQ(x.items[i].occurrences, y.items[i].occurrences);
            EXPECT_EQ(fields(x.items[i].activity), fields(y.items[i].activity));
        }
    }
}

TEST(DemoDay, IsTodayWithFourProjectsInTheirFixedOrder) {
    const Day day = demo::demoDay();
    EXPECT_EQ(day.date, extract::todayName());
    std::vector<std::string> names;
    std::vector<int64_t> totals;
    std::vector<size_t> sessions;
    for (const auto& p : day.projects) {
        names.push_back(p.name);
        totals.push_back(p.total);
        sessions.push_back(p.sessions.size());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"api-gateway", "checkout-flow", "docs-site", "infra"}));
    // Each total is the sum of the prompt counts of the project's sessions: 31, 19 and 27 commands
    // give 3 + 2 + 3 = 8 for the first project.
    EXPECT_EQ(totals, (std::vector<int64_t>{8, 11, 2, 7}));
    EXPECT_EQ(sessions, (std::vector<size_t>{3, 2, 1, 1}));
    EXPECT_EQ(day.sessionCount, 7);
    EXPECT_EQ(day.itemCount(), 7);
    EXPECT_EQ(day.from, "09:14");
    EXPECT_EQ(day.to, "17:22");
}

TEST(DemoDay, PromptCountsFollowTheCommands) {
    const Day day = demo::demoDay();
    for (const auto& project : day.projects) {
        for (const auto& s : project.sessions) {
            // Whole-number division for each session, with at least one prompt. Rounding happens
            // per session, so the totals cannot be worked out from merged commands: the day's 252
            // commands would give 31, while its sessions add up to 28.
            const int64_t expected = s.activity.commands < 8 ? 1 : s.activity.commands / 8;
            EXPECT_EQ(s.promptCount, expected) << project.name << " " << s.start;
        }
    }
    // Spot checks against the table: 31 commands give 3, 63 give 7.
    EXPECT_EQ(day.projects[0].sessions[0].promptCount, 3);
    EXPECT_EQ(day.projects[3].sessions[0].promptCount, 7);
}

TEST(DemoDay, SessionsKeepTableOrderNotStartOrder) {
    const Day day = demo::demoDay();
    const Project& api = day.projects[0];
    std::vector<std::string> starts, ends;
    for (const auto& s : api.sessions) {
        starts.push_back(s.start);
        ends.push_back(s.end);
    }
    EXPECT_EQ(starts, (std::vector<std::string>{"09:14", "11:26", "15:41"}));
    EXPECT_EQ(ends, (std::vector<std::string>{"10:02", "12:05", "16:18"}));
    EXPECT_EQ(api.sessions[0].title, "Add rate limiting to the public endpoints");
    // A session may lack a title; the statement then names its work by files, as in the errors.go
    // line of the last test.
    EXPECT_FALSE(api.sessions[1].title.has_value());

    const Project& checkout = day.projects[1];
    EXPECT_EQ(checkout.sessions[1].activity.files,
              (NameSet{"cart.tsx", "useCheckout.ts", "Summary.tsx", "totals.ts", "money.ts",
                                     "cart.test.tsx"}));
    EXPECT_EQ(checkout.sessions[1].activity.writes, 2);
}

TEST(DemoDay, EverySessionHasTwoBusyHoursAndNothingElseSet) {
    const Day day = demo::demoDay();
    for (const auto& project : day.projects) {
        for (const auto& s : project.sessions) {
            int busy = 0;
            for (int64_t count : s.activity.hours) busy += count > 0 ? 1 : 0;
            EXPECT_EQ(busy, 2) << project.name << " " << s.start;
            EXPECT_TRUE(s.activity.commits.empty());
            EXPECT_TRUE(s.activity.notes.empty());
            EXPECT_TRUE(s.activity.models.empty());
            EXPECT_EQ(s.activity.tokensIn, 0);
        }
    }
}

TEST(DemoDay, MergedDayIsBusyFromNineToFive) {
    // Binding to a member of the returned temporary keeps the whole Day alive to the end of the
    // test. A function call in between that returned a reference would not.
    const Activity& a = demo::demoDay().activity;
    // Checks both directions: hours 9 to 17 must have a count, and the others must be zero.
    for (int h = 0; h < 24; ++h) EXPECT_EQ(a.hours[h] > 0, h >= 9 && h <= 17) << "hour " << h;
    EXPECT_EQ(a.hours[9], 140);
    // Two sessions share this hour, so their counts add up; the same holds for hour 16.
    EXPECT_EQ(a.hours[10], 90 + 120);
    EXPECT_EQ(a.hours[16], 70 + 70);
    EXPECT_EQ(a.tokensOut, 412000 + 233000 + 188000 + 356000 + 501000 + 174000 + 96000);
    EXPECT_EQ(a.edits, 22 + 14 + 9 + 17 + 38 + 11);
    EXPECT_EQ(a.writes, 4);
    EXPECT_EQ(a.reads, 41);
    EXPECT_EQ(a.commands, 31 + 19 + 27 + 44 + 52 + 16 + 63);
    // The sizes add up only while no two sessions touch a file of the same name, since a shared
    // name would be held once.
    EXPECT_EQ(a.files.size(), 3u + 4 + 1 + 2 + 6 + 2);
    EXPECT_EQ(a.readFiles.size(), 7u);
}

TEST(DemoDay, ProjectActivityIsTheMergeOfItsSessions) {
    const Day day = demo::demoDay();
    for (const auto& project : day.projects) {
        Activity merged = Activity::empty();
        int64_t total = 0;
        for (const auto& s : project.sessions) {
            merged.mergeFrom(s.activity);
            total += s.promptCount;
        }
        EXPECT_EQ(fields(project.activity), fields(merged)) << project.name;
        EXPECT_EQ(project.total, total) << project.name;
    }
}

TEST(DemoDay, TwoCallsDifferOnlyInLineIds) {
    const Day first = demo::demoDay();
    const Day second = demo::demoDay();
    if (first.date != second.date) GTEST_SKIP() << "midnight passed between the calls";
    expectSameContent(first, second);
    // Identical content must still get a new identifier on each call.
    EXPECT_FALSE(first.projects[0].items[0].id == second.projects[0].items[0].id);
}

TEST(DemoStatement, FourCopiesOfTheDayEveryOtherDayEndingToday) {
    const Statement s = demo::demoStatement();
    const Day day = demo::demoDay();
    if (s.to != day.date) GTEST_SKIP() << "midnight passed between the calls";
    const std::string today = day.date;

    std::vector<std::string> dates;
    for (const auto& d : s.days) dates.push_back(d.date);
    // Oldest first: for a today of 2026-12-15 the dates are December 9, 11, 13 and 15.
    EXPECT_EQ(dates, (std::vector<std::string>{*extract::addDays(today, -6), *extract::addDays(today, -4), *extract::addDays(today, -2),
                                              today}));
    EXPECT_EQ(s.from, *extract::addDays(today, -6));
    EXPECT_EQ(s.to, today);

    for (const auto& copy : s.days) {
        // The date is the only content in which a copy may differ from the sample day, so it is
        // taken over before comparing.
        Day expected = day;
        expected.date = copy.date;
        expectSameContent(copy, expected);
    }

    Activity merged = Activity::empty();
    // Merging the same day again multiplies the counters but adds no new file names.
    for (int i = 0; i < 4; ++i) merged.mergeFrom(day.activity);
    EXPECT_EQ(fields(s.activity), fields(merged));
    EXPECT_EQ(s.activity.tokensOut, 4 * day.activity.tokensOut);
}

TEST(DemoStatement, PrintsOneBlockPerProjectWithRepeatCounts) {
    Statement s = demo::demoStatement();
    // The range is overwritten because the heading is printed from it and would otherwise change
    // daily. The days inside keep their real dates, which do not appear in the text.
    s.from = "2026-12-09";
    s.to = "2026-12-15";
    // Titled work is joined across the four days and marked ×4, while lines made of file names
    // carry no repeat count. Those show three names and the number left over, so six files end in
    // +3, with capitals sorted first. A session that only read files shows two names, so seven end
    // in +5.
    EXPECT_EQ(output::statementText(s, false),
              "Wed, Dec 9 2026 to Tue, Dec 15 2026\n"
              "\n"
              "api-gateway\n"
              "  \u2022 Add rate limiting to the public endpoints \u00D74\n"
              "  \u2022 Fix the flaky auth integration test \u00D74\n"
              "  \u2022 errors.go, gateway_test.go, handlers.go +1\n"
              "\n"
              "checkout-flow\n"
              "  \u2022 Debug the failed webhook retry \u00D74\n"
              "  \u2022 Summary.tsx, cart.test.tsx, cart.tsx +3\n"
              "\n"
              "docs-site\n"
              "  \u2022 Rewrite the getting-started guide \u00D74\n"
              "\n"
              "infra\n"
              "  \u2022 read backend.tf, iam.tf +5\n");
}

}  // namespace
}  // namespace tovik
