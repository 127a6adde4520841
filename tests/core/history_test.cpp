// Days read through the history must print exactly as days read from the
// live transcripts, however the two are mixed: with an empty store, from the
// store alone once the transcripts are deleted, half and half, and after a
// change of time zone. And no day may show less because Claude Code cut,
// rewrote, touched or deleted a transcript.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "extract/day_names.h"
#include "extract/history.h"
#include "extract/pipeline.h"
#include "extract/projects.h"
#include "output/json_output.h"
#include "output/text_output.h"
#include "support/temp_home.h"

namespace tovik::extract {
namespace {

namespace fs = std::filesystem;
using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A home with transcripts and a history folder of its own.
struct Fixture {
    TempHome home;
    std::string historyFolder = home.path() + "/history";
    std::vector<std::string> roots{home.projectsRoot()};
    const std::set<std::string> hidden;

    DayMap read(const std::string& from, const std::string& to, Extraction extraction, bool withHistory) {
        HistoryUse history;
        history.folder = historyFolder;
        history.machine = "this-machine";
        DayMap out = days(from, to, &hidden, &roots, extraction, nullptr, withHistory ? &history : nullptr);
        EXPECT_TRUE(history.problems.empty()) << history.problems.front();
        return out;
    }

    std::vector<fs::path> transcripts() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::recursive_directory_iterator(home.projectsRoot()))
            if (entry.is_regular_file() && entry.path().extension() == ".jsonl") out.push_back(entry.path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The windows compared: the whole range, every active day and the 7-day
// windows that end on one.
std::vector<std::pair<std::string, std::string>> windowsOf(const DayMap& everything, const std::string& from,
                                                           const std::string& to) {
    std::vector<std::pair<std::string, std::string>> out{{from, to}};
    for (const auto& [name, day] : everything) {
        out.emplace_back(name, name);
        auto date = parseDayName(name);
        const int64_t n = daysFromCivil(date->year, date->month, date->day);
        out.emplace_back(formatDayName(civilFromDays(n - 6)), name);
    }
    return out;
}

// Every output of every window: the statement in text, Markdown and JSON,
// and each day's receipt in the three forms.
std::vector<std::string> outputs(Fixture& fixture, const std::vector<std::pair<std::string, std::string>>& windows,
                                 bool withHistory) {
    std::vector<std::string> out;
    for (const auto& [from, to] : windows) {
        for (Extraction extraction : {Extraction::whole, Extraction::textOnly}) {
            Statement statement;
            statement.from = from;
            statement.to = to;
            for (auto& [name, day] : fixture.read(from, to, extraction, withHistory)) {
                if (extraction == Extraction::whole) {
                    out.push_back(output::dayJson(day));
                } else {
                    out.push_back(output::dayText(day, false));
                    out.push_back(output::dayText(day, true));
                }
                statement.activity.mergeFrom(day.activity);
                statement.days.push_back(std::move(day));
            }
            if (extraction == Extraction::whole) {
                out.push_back(output::statementJson(statement));
            } else {
                out.push_back(output::statementText(statement, false));
                out.push_back(output::statementText(statement, true));
            }
        }
    }
    return out;
}

void expectSameOutputs(const std::vector<std::string>& expected, const std::vector<std::string>& got) {
    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i], got[i]) << "output " << i;
}

// A small history: two projects, sessions over several days (one across
// midnight), titles, tools, commits, usage repeated per reply, subagents.
void writeSmallCorpus(const TempHome& home) {
    using namespace tovik::testing;
    for (int d = 1; d <= 9; ++d) {
        const std::string day = "2026-03-0" + std::to_string(d);
        for (int s = 0; s < 2; ++s) {
            const std::string folder = s == 0 ? "-home-user-shop" : "-home-user-api";
            const std::string id = "s" + std::to_string(d) + "-" + std::to_string(s);
            const std::string hour = s == 0 ? "09" : "23";
            std::vector<std::string> lines = {
                userLine(day + "T" + hour + ":10:00.000Z", "Work on item " + std::to_string(d) + " of " + folder),
                toolUseLine(day + "T" + hour + ":11:00.000Z",
                            R"({"type":"tool_use","name":"Edit","input":{"file_path":"/src/f)" + std::to_string(d) +
                                R"(.go","old_string":"a","new_string":"b"}},{"type":"tool_use","name":"Bash","input":{"command":"git commit -m \"Change )" +
                                std::to_string(d) + R"(\"","description":"Commit the change"}})"),
                toolResultLine(day + "T" + hour + ":12:00.000Z", "lots of output"),
                usageLine(day + "T" + hour + ":13:00.000Z", "model-a", 100, 20 + d, "m" + id, "r" + id),
                usageLine(day + "T" + hour + ":13:01.000Z", "model-a", 100, 30 + d, "m" + id, "r" + id),
                userLine(day + "T" + hour + ":50:00.000Z", "And a second prompt today"),
                aiTitleLine("Session " + id),
            };
            if (s == 1) lines.push_back(userLine(day + "T23:59:30.000Z", "Right before midnight in UTC"));
            home.writeTranscript(folder, id + ".jsonl", lines, std::time(nullptr));
            if (d % 3 == 0)
                home.writeFile(".claude/projects/" + folder + "/" + id + "/subagents/agent-a.jsonl",
                               usageLine(day + "T" + hour + ":20:00.000Z", "model-sub", 5, 7 + d, "x" + id, "y") + "\n");
        }
    }
}

void copyTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The four ways of the issue, in one time zone pair: reference outputs from
// the live files; (a) through an empty store; (b) the store alone; (c) half
// of the sessions live, the rest stored; (d) stored in `storeZone`, read in
// `readZone`.
void expectExactEveryWay(const std::function<void(const TempHome&)>& write, const std::string& from,
                         const std::string& to, const char* storeZone, const char* readZone) {
    SCOPED_TRACE(std::string(storeZone) + " -> " + readZone);
    std::vector<std::pair<std::string, std::string>> windows;
    std::vector<std::string> expected;
    {
        Fixture fixture;
        write(fixture.home);
        ScopedTimeZone zone(readZone);
        windows = windowsOf(fixture.read(from, to, Extraction::whole, false), from, to);
        expected = outputs(fixture, windows, false);
        ASSERT_FALSE(expected.empty());
        // (a) the first run, through an empty store, and a warm second one.
        {
            SCOPED_TRACE("empty store");
            expectSameOutputs(expected, outputs(fixture, windows, true));
        }
        // (c) half of the sessions deleted.
        const auto files = fixture.transcripts();
        for (size_t i = 0; i < files.size(); i += 2) fs::remove(files[i]);
        {
            SCOPED_TRACE("half and half");
            expectSameOutputs(expected, outputs(fixture, windows, true));
        }
        // (b) all of them.
        fs::remove_all(fixture.home.projectsRoot());
        fs::create_directories(fixture.home.projectsRoot());
        {
            SCOPED_TRACE("store alone");
            expectSameOutputs(expected, outputs(fixture, windows, true));
        }
    }
    // (d) stored in one zone, the live files deleted, read in another.
    Fixture fixture;
    write(fixture.home);
    {
        ScopedTimeZone zone(storeZone);
        fixture.read(from, to, Extraction::textOnly, true);
    }
    fs::remove_all(fixture.home.projectsRoot());
    fs::create_directories(fixture.home.projectsRoot());
    ScopedTimeZone zone(readZone);
    SCOPED_TRACE("zone changed");
    expectSameOutputs(expected, outputs(fixture, windows, true));
}

TEST(History, ReadsExactlyAsTheLiveFilesEveryWay) {
    expectExactEveryWay(writeSmallCorpus, "2026-02-20", "2026-03-15", "UTC", "Asia/Kolkata");
    expectExactEveryWay(writeSmallCorpus, "2026-02-20", "2026-03-15", "America/New_York", "UTC");
}

TEST(History, SampleTranscriptsReadExactlyEveryWay) {
    const fs::path sample = fs::path(TOVIK_SHARED_DIR) / "fixtures" / "real-home" / ".claude" / "projects";
    if (access(sample.c_str(), R_OK) != 0) GTEST_SKIP() << "sample transcripts not present";
    auto write = [&](const TempHome& home) { copyTree(sample, home.projectsRoot()); };
    expectExactEveryWay(write, "2025-06-01", "2026-12-31", "UTC", "America/New_York");
    expectExactEveryWay(write, "2025-06-01", "2026-12-31", "America/New_York", "Asia/Kolkata");
}

// What Claude Code does to a transcript it has read, each of which must
// change no output once the history holds the file.
TEST(History, NoDayShowsLessAfterAFileIsCutRewrittenOrTouched) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    };
    const Case cases[] = {
        {"cut to half its bytes", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }},
        {"cut to nothing", [](const fs::path& file) { fs::resize_file(file, 0); }},
        {"rewritten into a stub",
         [](const fs::path& file) {
             const std::string content = contentOf(file);
             std::ofstream(file, std::ios::trunc) << content.substr(0, content.find('\n') + 1)
                                                  << R"({"type":"summary","summary":"Resumed","leafUuid":"u"})"
                                                  << "\n";
         }},
        {"touched into the past",
         [](const fs::path& file) {
             struct utimbuf times{1000000000, 1000000000};  // 2001
             utime(file.c_str(), &times);
         }},
        {"replaced by another file of the same size",
         [](const fs::path& file) {
             const std::string content = contentOf(file);
             fs::remove(file);
             std::ofstream(file) << std::string(content.size() - 1, ' ') << "\n";
         }},
    };
    ScopedTimeZone zone("Europe/Berlin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        writeSmallCorpus(fixture.home);
        const auto windows = windowsOf(fixture.read("2026-02-20", "2026-03-15", Extraction::whole, false),
                                       "2026-02-20", "2026-03-15");
        const auto expected = outputs(fixture, windows, false);
        fixture.read("2026-03-09", "2026-03-09", Extraction::textOnly, true);  // today's receipt stores all
        for (const auto& file : fixture.transcripts()) c.damage(file);
        expectSameOutputs(expected, outputs(fixture, windows, true));
    }
}

TEST(History, WhatALiveFileGainsAfterItWasCutIsAdded) {
    using namespace tovik::testing;
    ScopedTimeZone zone("UTC");
    Fixture fixture;
    const std::string path = fixture.home.writeTranscript(
        "-home-user-shop", "s.jsonl",
        {userLine("2026-03-01T09:00:00.000Z", "The first prompt of the day"),
         userLine("2026-03-01T10:00:00.000Z", "The second prompt of the day")});
    EXPECT_EQ(fixture.read("2026-03-01", "2026-03-02", Extraction::whole, true).at("2026-03-01").projects.at(0).total,
              2);
    // Resumed: the file is rewritten with the first prompt only, and a new one.
    fixture.home.writeTranscript("-home-user-shop", "s.jsonl",
                                 {userLine("2026-03-01T09:00:00.000Z", "The first prompt of the day"),
                                  userLine("2026-03-02T08:00:00.000Z", "A prompt on the next day")});
    const DayMap after = fixture.read("2026-03-01", "2026-03-02", Extraction::whole, true);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after.at("2026-03-01").projects.at(0).total, 2);
    EXPECT_EQ(after.at("2026-03-02").projects.at(0).total, 1);
    // And again, from the copy that holds both, once the file is gone.
    fs::remove(path);
    const DayMap gone = fixture.read("2026-03-01", "2026-03-02", Extraction::whole, true);
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone.at("2026-03-01").projects.at(0).total, 2);
}

TEST(History, MachinesSharingAFolderAddUpAndASessionOfBothCountsOnce) {
    using namespace tovik::testing;
    ScopedTimeZone zone("UTC");
    TempHome shared;
    const std::string folder = shared.path() + "/synced";
    const std::set<std::string> none;
    auto readAs = [&](const TempHome& home, const std::string& machine) {
        HistoryUse history;
        history.folder = folder;
        history.machine = machine;
        const std::vector<std::string> roots{home.projectsRoot()};
        DayMap out = days("2026-03-01", "2026-03-01", &none, &roots, Extraction::whole, nullptr, &history);
        EXPECT_TRUE(history.problems.empty());
        return out;
    };
    auto writeSessions = [](const TempHome& home, const std::vector<std::string>& names) {
        // The project folder as Claude Code names it on that machine.
        const std::string projectFolder = encodePath(home.path()) + "-shop";
        for (const auto& name : names)
            home.writeTranscript(projectFolder, name + ".jsonl",
                                 {userLine("2026-03-01T09:00:00.000Z", "Prompt of session " + name)});
    };
    {
        TempHome laptop;
        writeSessions(laptop, {"a1", "both"});
        EXPECT_EQ(readAs(laptop, "laptop").at("2026-03-01").sessionCount, 2);
    }
    TempHome desk;
    writeSessions(desk, {"d1", "both"});
    EXPECT_EQ(readAs(desk, "desk").at("2026-03-01").sessionCount, 3) << "the laptop's a1 is added, both once";
    // With the desk's transcripts gone, every session comes from a store,
    // named with its own machine's home. (Live folders are named with the
    // home this process saw first, which the temporary homes change.)
    fs::remove_all(desk.projectsRoot());
    fs::create_directories(desk.projectsRoot());
    const DayMap merged = readAs(desk, "desk");
    ASSERT_EQ(merged.count("2026-03-01"), 1u);
    const Day& day = merged.at("2026-03-01");
    ASSERT_EQ(day.projects.size(), 1u);
    EXPECT_EQ(day.projects[0].name, "shop");
    EXPECT_EQ(day.sessionCount, 3);
    EXPECT_EQ(day.projects[0].total, 3);
    size_t stores = 0;
    for (const auto& entry : fs::directory_iterator(folder)) stores += entry.path().extension() == ".sqlite3";
    EXPECT_EQ(stores, 2u) << "each machine writes only its own file";
}

TEST(HistorySettings, ReadsAndWritesOneKeyOfTheSettingsFileAsQtWritesIt) {
    TempHome home;
    const std::string path = home.path() + "/.config/tovik/tovik.conf";
    EXPECT_EQ(readSetting(path, kKeepHistoryKey), std::nullopt) << "no file";
    EXPECT_TRUE(historyChoice(path).keep) << "on by default";
    EXPECT_EQ(historyChoice(path).folder, home.path() + "/.local/share/Tovik/history");

    // Written by the application: other keys and sections stay as they are.
    const std::string original =
        "[General]\n"
        "tovik.lastPrintedDay=\"2026-12-15\"\n"
        "tovik.panel.topLeft=\"{10, 20}\"\n"
        "\n"
        "[Other]\n"
        "tovik.keepHistory=true\n";
    home.writeFile(".config/tovik/tovik.conf", original);
    EXPECT_EQ(readSetting(path, "tovik.lastPrintedDay"), "2026-12-15");
    EXPECT_EQ(readSetting(path, kKeepHistoryKey), std::nullopt) << "only [General] is read";
    ASSERT_TRUE(writeSetting(path, kKeepHistoryKey, "false"));
    EXPECT_FALSE(historyChoice(path).keep);
    ASSERT_TRUE(writeSetting(path, kKeepHistoryKey, "true"));
    EXPECT_TRUE(historyChoice(path).keep);
    const std::string folder = R"(/data/my "synced" \ history)";
    ASSERT_TRUE(writeSetting(path, kHistoryFolderKey, folder));
    EXPECT_EQ(historyChoice(path).folder, folder);
    std::ifstream in(path);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text,
              "[General]\n"
              "tovik.lastPrintedDay=\"2026-12-15\"\n"
              "tovik.panel.topLeft=\"{10, 20}\"\n"
              "tovik.keepHistory=true\n"
              "tovik.historyFolder=\"/data/my \\\"synced\\\" \\\\ history\"\n"
              "\n"
              "[Other]\n"
              "tovik.keepHistory=true\n");

    // Values as Qt reads a boolean.
    struct Case {
        const char* value;
        bool keep;
    };
    for (const Case& c : {Case{"false", false}, Case{"FALSE", false}, Case{"0", false}, Case{"", false},
                          Case{"true", true}, Case{"1", true}, Case{"yes", true}}) {
        home.writeFile(".config/tovik/tovik.conf", std::string("[General]\ntovik.keepHistory=") + c.value + "\n");
        EXPECT_EQ(historyChoice(path).keep, c.keep) << c.value;
    }
    // The variable outranks the setting.
    setenv("TOVIK_HISTORY_DIR", "/elsewhere", 1);
    EXPECT_EQ(historyChoice(path).folder, "/elsewhere");
    unsetenv("TOVIK_HISTORY_DIR");
}

TEST(History, KeepingEverythingCountsRepeatedLines) {
    struct Case {
        const char* stored;
        const char* fresh;
        const char* merged;
        bool freshHoldsAll;
    };
    const Case cases[] = {
        {"", "a\nb\n", "a\nb\n", true},
        {"a\nb\n", "a\nb\nc\n", "a\nb\nc\n", true},      // grown
        {"a\nb\nc\n", "a\n", "a\nb\nc\n", false},         // cut
        {"a\nb\n", "a\nx\n", "a\nb\nx\n", false},         // rewritten
        {"a\na\nb\n", "a\nb\n", "a\na\nb\n", false},      // a repeat lost
        {"a\nb\n", "b\na\na\n", "b\na\na\n", true},       // repeats kept
    };
    for (const Case& c : cases) {
        bool holdsAll = false;
        EXPECT_EQ(keepingEverything(c.stored, c.fresh, holdsAll), c.merged) << c.stored << "|" << c.fresh;
        EXPECT_EQ(holdsAll, c.freshHoldsAll) << c.stored << "|" << c.fresh;
    }
}

}  // namespace
}  // namespace tovik::extract
