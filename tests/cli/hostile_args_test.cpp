// Day names that are no days, or days far outside any calendar in use,
// through the real executable: a day no transcript reaches prints the empty
// day or range and exits 0, a name that is no day is rejected with status 2,
// and a range reaching back to year 1 or on to year 99999 still finds the
// day that has records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "extract/pipeline.h"
#include "extract/day_names.h"
#include "output/text_output.h"
#include "support/temp_home.h"

namespace {

using tovik::testing::runChild;
using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;

class HostileArgs : public ::testing::Test {
protected:
    ScopedTimeZone utc{"UTC"};  // passed on to the child through TZ
    TempHome home;

    tovik::testing::ChildResult tovik(std::vector<std::string> args) {
        args.insert(args.begin(), TOVIK_BINARY);
        auto result = runChild(args);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0) << result.err;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return result;
    }
};

// A day of the calendar that no transcript can reach prints its empty day;
// a name that is no day of the calendar is rejected with status 2.
TEST_F(HostileArgs, DatesOutsideTheCalendarAreEmptyDaysOrRejected) {
    home.writeTranscript("-tmp-alpha", "s.jsonl",
                         {tovik::testing::userLine("2025-03-01T09:00:00.000Z", "Fix the login redirect")});
    const std::string hint = ": write it as YYYY-MM-DD, such as " + tovik::extract::todayName() + "\n";
    const struct {
        const char* date;
        bool namesADay;
    } cases[] = {
        {"99999-01-01", true},    {"100000-01-01", true},       {"999999-12-31", true},
        {"2025-02-30", false},    {"0000-01-01", false},        {"2025-13-01", false},
        {"2025-00-10", false},    {"2025-02-29", false},        {"0000-00-00", false},
        {"99999999999999999999-01-01", false}, {"-1-01-01", false}, {"2025-03-01T00:00", false},
        {"1000000-01-01", false},
    };
    for (const auto& c : cases) {
        for (bool markdown : {false, true}) {
            SCOPED_TRACE(std::string(c.date) + (markdown ? " markdown" : ""));
            std::vector<std::string> args = {TOVIK_BINARY, std::string("--date=") + c.date};
            if (markdown) args.push_back("--markdown");
            auto result = runChild(args);
            EXPECT_FALSE(result.timedOut);
            EXPECT_EQ(result.signal, 0) << result.err;
            if (c.namesADay) {
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(result.err, "");
                EXPECT_EQ(result.out, tovik::output::dayText(tovik::Day::empty(c.date), markdown) + "\n");
            } else {
                EXPECT_EQ(result.status, 2);
                EXPECT_EQ(result.err, std::string("tovik: --date=") + c.date + " is not a day" + hint);
                EXPECT_EQ(result.out, "");
            }
        }
    }
}

TEST_F(HostileArgs, RangesOfDaysNoTranscriptReachesPrintTheEmptyStatement) {
    home.writeTranscript("-tmp-alpha", "s.jsonl",
                         {tovik::testing::userLine("2025-03-01T09:00:00.000Z", "Fix the login redirect")});
    const std::vector<std::pair<std::string, std::string>> ranges = {
        {"99999-12-31", "99999-01-01"}, {"99999-01-01", "99999-01-01"}, {"100000-01-01", "999999-12-31"},
    };
    for (const auto& [from, to] : ranges) {
        SCOPED_TRACE(from + " .. " + to);
        auto result = tovik({"--from=" + from, "--to=" + to});
        tovik::Statement empty;
        empty.from = from;
        empty.to = to;
        EXPECT_EQ(result.out, tovik::output::statementText(empty, false) + "\n");
    }
}

TEST_F(HostileArgs, RangesReachingYearOneOrYear99999KeepTheRealDay) {
    home.writeTranscript("-tmp-alpha", "s.jsonl",
                         {tovik::testing::userLine("2025-03-01T09:00:00.000Z", "Fix the login redirect"),
                          tovik::testing::userLine("2025-03-01T11:00:00.000Z", "Write the release notes")});
    const std::vector<std::pair<std::string, std::string>> ranges = {
        {"0001-01-01", "2025-03-01"}, {"2025-03-01", "99999-12-31"}, {"99999-12-31", "0001-01-01"},
        {"1970-01-01", "9999-12-31"},
        // Five-digit years sort before four-digit ones as text.
        {"2025-03-01", "10000-01-01"}, {"10000-01-01", "2025-02-28"},
        // Five- and six-digit years, up to the last one that is read.
        {"2025-03-01", "100000-12-31"}, {"999999-12-31", "2025-03-01"},
    };
    for (const auto& [from, to] : ranges) {
        SCOPED_TRACE(from + " .. " + to);
        tovik::Statement expected = tovik::extract::statement(from, to);
        ASSERT_EQ(expected.days.size(), 1u);
        EXPECT_EQ(expected.days.front().date, "2025-03-01");
        ASSERT_EQ(expected.days.front().projects.size(), 1u);
        EXPECT_EQ(expected.days.front().projects.front().total, 2);
        auto result = tovik({"--from=" + from, "--to=" + to});
        EXPECT_EQ(result.out, tovik::output::statementText(expected, false) + "\n");
    }
}

}  // namespace
