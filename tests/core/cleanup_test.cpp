// Claude Code's clean-up period, read from each Claude folder's settings,
// and the notice of a range that reaches back past it.
#include "extract/cleanup.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "extract/day_names.h"
#include "support/temp_home.h"

namespace tovik::extract {
namespace {

using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;

TEST(CleanupTest, ThePeriodIsTheSettingOrElseThirtyDays) {
    TempHome home;
    const double infinity = std::numeric_limits<double>::infinity();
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
        {"the smallest double", R"({"cleanupPeriodDays": 5e-324})", 5e-324},
        {"below the smallest double", R"({"cleanupPeriodDays": 1e-400})", 0},
        {"a very long period", R"({"cleanupPeriodDays": 99999999})", 99999999},
        {"beyond 64 bits", R"({"cleanupPeriodDays": 18446744073709551615})", 18446744073709551615.0},
        {"one past 64 bits", R"({"cleanupPeriodDays": 18446744073709551616})", 18446744073709551616.0},
        {"the largest double", R"({"cleanupPeriodDays": 1e308})", 1e308},
        {"past the largest double", R"({"cleanupPeriodDays": 1e400})", infinity},
        {"a huge number elsewhere", R"({"x": 1e400, "cleanupPeriodDays": 3})", 3},
        {"negative", R"({"cleanupPeriodDays": -5})", 30},
        {"a text", R"({"cleanupPeriodDays": "7"})", 30},
        {"null", R"({"cleanupPeriodDays": null})", 30},
        {"nested elsewhere", R"({"env":{"cleanupPeriodDays": 7}})", 30},
        // Of a repeated key the last value counts, as in JavaScript.
        {"repeated", R"({"cleanupPeriodDays": 7, "model": "opus", "cleanupPeriodDays": 14})", 14},
        {"repeated, the last no number", R"({"cleanupPeriodDays": 7, "cleanupPeriodDays": "14"})", 30},
        {"malformed", R"({"cleanupPeriodDays": 7)", 30},
        {"malformed after the key", R"({"cleanupPeriodDays": 7, "x": [1,,2]})", 30},
        {"a bad number after the key", R"({"cleanupPeriodDays": 7, "x": 1.e5})", 30},
        {"not an object", "[7]", 30},
        {"empty file", "", 30},
        {"binary", std::string("\xFF\xFE\x00{", 4), 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "c" + std::to_string(&c - cases.data());
        if (c.settings) home.writeFile(name + "/settings.json", *c.settings);
        const CleanupPeriod period = cleanupPeriod(home.path() + "/" + name);
        EXPECT_EQ(period.days, c.days);
        EXPECT_EQ(period.problem, std::nullopt);
    }
}

// What is there but is not a settings file is not read (a pipe with no
// writer would block for ever, a device never ends): its period is not
// known, and the problem says why.
TEST(CleanupTest, WhatIsNoSettingsFileIsNotReadAndSaysWhy) {
    TempHome home;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"a folder", [](const std::string& path) { std::filesystem::create_directories(path); }, "it is a folder"},
        {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"an endless device", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "it is not a regular file"},
        {"over a MiB",
         [](const std::string& path) {
             std::ofstream(path) << R"({"cleanupPeriodDays": 7, "pad": ")" << std::string(1u << 20, 'x') << "\"}";
         },
         "it is larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = home.path() + "/c" + std::to_string(&c - cases.data());
        std::filesystem::create_directories(folder);
        c.make(folder + "/settings.json");
        const CleanupPeriod period = cleanupPeriod(folder);
        EXPECT_EQ(period.days, 30);
        EXPECT_EQ(period.problem, c.problem);
    }
    // A link to a settings file is followed.
    home.writeFile("real/settings.json", R"({"cleanupPeriodDays": 9})");
    std::filesystem::create_directories(home.path() + "/linked");
    std::filesystem::create_symlink(home.path() + "/real/settings.json", home.path() + "/linked/settings.json");
    EXPECT_EQ(cleanupPeriod(home.path() + "/linked").days, 9);
}

TEST(CleanupTest, PeriodsAreWrittenAsDaysToTwoPlaces) {
    const std::vector<std::pair<double, std::string>> cases = {
        {30, "30"}, {1, "1"}, {0, "0"}, {1.5, "1.5"}, {0.25, "0.25"}, {2.126, "2.13"},
        {1.999, "2"}, {5e-324, "0"}, {0.004, "0"}, {99999999, "99999999"}, {123456789012, "123456789012"},
    };
    for (const auto& [days, text] : cases) EXPECT_EQ(periodText(days), text) << days;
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

    // A fraction of a day, and one day, as the notice writes them.
    home.writeFile("half/settings.json", R"({"cleanupPeriodDays": 0.5})");
    home.writeFile("one/settings.json", R"({"cleanupPeriodDays": 1})");
    EXPECT_NE(cleanupNotice(now - day, now, {home.path() + "/half"})->find("inactive for 0.5 days,"), std::string::npos);
    EXPECT_NE(cleanupNotice(now - 2 * day, now, {home.path() + "/one"})->find("inactive for 1 day,"), std::string::npos);

    // A file that was not read does not stand for 30 days of its own: the
    // default is named as the default.
    const std::string huge = home.path() + "/huge";
    home.writeFile("huge/settings.json", std::string(2u << 20, ' ') + R"({"cleanupPeriodDays": 7})");
    EXPECT_EQ(cleanupNotice(now - 31 * day, now, {huge}),
              "tovik: Claude Code deletes transcripts inactive for 30 days unless " + huge +
                  "/settings.json says otherwise (it was not read: it is larger than 1 MiB), so this range may "
                  "miss work before 2026-11-18; to keep more, raise cleanupPeriodDays in " + huge + "/settings.json");
}

}  // namespace
}  // namespace tovik::extract
