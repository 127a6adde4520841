// Claude Code's clean-up period, read from each Claude folder's settings,
// and the notice of a range that reaches back past it.
#include "extract/cleanup.h"

#include <gtest/gtest.h>

#include "extract/day_names.h"
#include "support/temp_home.h"

namespace tovik::extract {
namespace {

using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;

TEST(CleanupTest, ThePeriodIsTheSettingOrElseThirtyDays) {
    TempHome home;
    struct Case {
        const char* what;
        std::optional<std::string> settings;  // nothing: no file
        double days;
    };
    const std::vector<Case> cases = {
        {"no settings file", std::nullopt, 30},
        {"an empty object", "{}", 30},
        {"a whole number", R"({"model":"opus","cleanupPeriodDays":7})", 7},
        {"a fraction", R"({"cleanupPeriodDays": 1.5})", 1.5},
        {"zero", R"({"cleanupPeriodDays": 0})", 0},
        {"a very long period", R"({"cleanupPeriodDays": 99999999})", 99999999},
        {"beyond 64 bits", R"({"cleanupPeriodDays": 18446744073709551615})", 18446744073709551615.0},
        {"negative", R"({"cleanupPeriodDays": -5})", 30},
        {"a text", R"({"cleanupPeriodDays": "7"})", 30},
        {"null", R"({"cleanupPeriodDays": null})", 30},
        {"nested elsewhere", R"({"env":{"cleanupPeriodDays": 7}})", 30},
        {"malformed", R"({"cleanupPeriodDays": 7)", 30},
        {"not an object", "[7]", 30},
        {"empty file", "", 30},
        {"binary", std::string("\xFF\xFE\x00{", 4), 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = home.path() + "/c" + std::to_string(&c - cases.data());
        if (c.settings) home.writeFile("c" + std::to_string(&c - cases.data()) + "/settings.json", *c.settings);
        EXPECT_EQ(cleanupPeriodDays(folder), c.days);
    }
    // A folder where the file should be, or a file that cannot be read.
    home.writeFile("d/settings.json/x", "");
    EXPECT_EQ(cleanupPeriodDays(home.path() + "/d"), 30);
}

TEST(CleanupTest, OneLineWhenTheRangeBeginsBeforeTheLatestHorizon) {
    ScopedTimeZone zone("UTC");
    TempHome home;
    home.writeFile("week/settings.json", R"({"cleanupPeriodDays": 7})");
    home.writeFile("forever/settings.json", R"({"cleanupPeriodDays": 100000000})");
    const std::string week = home.path() + "/week";
    const std::string month = home.path() + "/month";  // no settings: 30 days
    const std::string forever = home.path() + "/forever";
    const double now = 1797552000;  // 2026-12-18 00:00 UTC
    const double day = 86400;

    // Before the horizon of 30 days: named with the day it falls on.
    EXPECT_EQ(cleanupNotice(now - 31 * day, now, {month}),
              "tovik: Claude Code deletes transcripts inactive for 30 days, so this range may miss work before "
              "2026-11-18; to keep more, raise cleanupPeriodDays in " + month + "/settings.json");
    EXPECT_EQ(cleanupNotice(now - 30 * day, now, {month}), std::nullopt);  // exactly at it
    EXPECT_EQ(cleanupNotice(now - 20 * day, now, {month}), std::nullopt);
    // Of several folders the latest horizon is named, the order aside.
    for (const auto& folders : {std::vector<std::string>{month, week, forever}, {forever, week, month}}) {
        auto notice = cleanupNotice(now - 10 * day, now, folders);
        ASSERT_TRUE(notice);
        EXPECT_NE(notice->find("inactive for 7 days"), std::string::npos) << *notice;
        EXPECT_NE(notice->find(week + "/settings.json"), std::string::npos) << *notice;
    }
    // A period that keeps everything says nothing, even for year 1.
    const double yearOne = static_cast<double>(daysFromCivil(1, 1, 1)) * day;
    EXPECT_EQ(cleanupNotice(yearOne, now, {forever}), std::nullopt);
    EXPECT_EQ(cleanupNotice(now - 10 * day, now, {}), std::nullopt);
}

}  // namespace
}  // namespace tovik::extract
