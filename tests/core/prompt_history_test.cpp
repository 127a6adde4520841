// Claude Code's prompt history (history.jsonl): the sessions whose
// transcripts are gone, and what it must never add to the ones that remain.
#include "extract/prompt_history.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "extract/environment.h"
#include "extract/history.h"
#include "extract/pipeline.h"
#include "extract/projects.h"
#include "output/json_output.h"
#include "output/text_output.h"
#include "support/temp_home.h"

namespace tovik::extract {
namespace {

using tovik::testing::aiTitleLine;
using tovik::testing::jsonEscape;
using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;
using tovik::testing::toolUseLine;
using tovik::testing::userLine;

// Milliseconds since 1970 of a UTC day and clock time ("2025-03-01", "09:05").
int64_t ms(const std::string& day, const std::string& clock, int seconds = 0) {
    const int64_t days = daysFromCivil(std::stoi(day.substr(0, 4)), std::stoi(day.substr(5, 2)),
                                       std::stoi(day.substr(8, 2)));
    return ((days * 86400) + std::stoi(clock.substr(0, 2)) * 3600 + std::stoi(clock.substr(3, 2)) * 60 + seconds) *
           1000;
}

// A line of the prompt history as Claude Code writes it; without a session
// id when `session` is empty.
std::string historyLine(const std::string& display, int64_t at, const std::string& project,
                        const std::string& session = "", const std::string& pastedJson = "{}") {
    std::string line = R"({"display":")" + jsonEscape(display) + R"(","pastedContents":)" + pastedJson +
                       R"(,"timestamp":)" + std::to_string(at) + R"(,"project":")" + jsonEscape(project) + "\"";
    if (!session.empty()) line += R"(,"sessionId":")" + session + "\"";
    return line + "}";
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// Everything a user reads of a range: each day's text, Markdown and JSON,
// and the statement's.
std::string everyOutput(const std::string& from, const std::string& to) {
    std::string out;
    const Statement s = statement(from, to);
    for (const Day& d : s.days) {
        const Day alone = day(d.date);
        out += output::dayText(alone, false) + output::dayText(alone, true) + output::dayJson(alone);
    }
    out += output::statementText(s, false) + output::statementText(s, true) + output::statementJson(s);
    return out;
}

std::vector<std::string> clocksOf(const HistoryDay& day) {
    std::vector<std::string> clocks;
    for (const auto& [key, prompt] : day.prompts) clocks.push_back(prompt.clock);
    std::sort(clocks.begin(), clocks.end());
    return clocks;
}

class PromptHistoryTest : public ::testing::Test {
protected:
    ScopedTimeZone utc{"UTC"};
    TempHome home;

    std::string inHome(const std::string& relative) const { return home.path() + "/" + relative; }
    // The project name a transcript folder of that working folder gets.
    static std::string nameOf(const std::string& folder) { return projectName("/" + encodePath(folder) + "/.jsonl"); }
    void writeHistory(const std::vector<std::string>& lines) const {
        home.writeFile(".claude/history.jsonl", joinedLines(lines));
    }
};

TEST_F(PromptHistoryTest, AHomeWithOnlyThePromptHistoryGivesEachDaysSessionsTitlesAndTimes) {
    const std::string shop = inHome("code/shop");
    const std::string blog = inHome("code/blog");
    const std::string secret = inHome("code/secret");
    const std::string outside = "/srv/scratch";
    home.writeFile(".local/share/Tovik/exclude.txt", nameOf(secret) + "\n");
    const std::string d1 = "2025-03-01", d2 = "2025-03-02";
    writeHistory({
        // A session with an id: noise and a command are not counted, a
        // prompt typed twice counts once; the first counted prompt names it.
        historyLine("yes", ms(d1, "08:58"), shop, "s-1"),
        historyLine("/model opus", ms(d1, "08:59"), shop, "s-1"),
        historyLine("Fix the login redirect on the settings page", ms(d1, "09:00"), shop, "s-1"),
        historyLine("fix the login redirect on the settings page", ms(d1, "09:20"), shop, "s-1"),
        historyLine("Now add a test for the redirect", ms(d1, "10:40"), shop, "s-1"),
        // Pasted text: the mark leaves the title; what was pasted counts.
        historyLine("Explain this trace [Pasted text #1 +2 lines]", ms(d1, "11:00"), outside, "s-2",
                    R"({"1":{"id":1,"type":"text","content":"Traceback\nKeyError: 'user'"}})"),
        // Only pasted: the title is the pasted text's first line.
        historyLine("[Pasted text #1 +3 lines]", ms(d1, "11:30"), outside, "s-3",
                    R"({"1":{"id":1,"type":"text","content":"\nSegmentation fault in worker\nat 0x0\n"}})"),
        // A hidden project leaves no trace.
        historyLine("Rotate the production keys", ms(d1, "12:00"), secret, "s-4"),
        // Malformed lines are skipped, the rest still count.
        "{\"display\":\"Not closed\",\"timestamp\":" + std::to_string(ms(d1, "12:30")),
        "[1,2,3]",
        R"({"display":"A timestamp as text","timestamp":"2025-03-01T12:40:00Z","project":"/srv/scratch"})",
        R"({"display":42,"timestamp":)" + std::to_string(ms(d1, "12:41")) + R"(,"project":"/srv/scratch"})",
        // Lines without a session id: one session per folder and run.
        historyLine("Draft the post about the release", ms(d1, "14:00"), blog),
        historyLine("ok", ms(d1, "14:35"), blog),
        // A session across midnight gives a session on each day.
        historyLine("Write the migration for the orders table", ms(d1, "23:50"), shop, "s-5"),
        historyLine("Run it against the staging copy", ms(d2, "00:10"), shop, "s-5"),
    });

    EXPECT_EQ(output::dayText(day(d1), false),
              "Sat, Mar 1 2025\n"
              "Some of this day comes from Claude Code's prompt history only.\n\n" +
                  nameOf(shop) + "\n"
                  "  \u2022 Fix the login redirect on the settings page\n"
                  "  \u2022 Write the migration for the orders table\n\n"
                  "srv-scratch\n"
                  "  \u2022 Explain this trace\n"
                  "  \u2022 Segmentation fault in worker\n\n" +
                  nameOf(blog) + "\n"
                  "  \u2022 Draft the post about the release\n");

    const Day first = day(d1);
    ASSERT_EQ(first.projects.size(), 3u);
    const Project& shopBlock = first.projects[0];
    EXPECT_EQ(shopBlock.total, 3);
    ASSERT_EQ(shopBlock.sessions.size(), 2u);
    EXPECT_EQ(shopBlock.sessions[0].start, "09:00");
    EXPECT_EQ(shopBlock.sessions[0].end, "10:40");
    EXPECT_EQ(shopBlock.sessions[0].promptCount, 2);
    EXPECT_EQ(first.from, "09:00");
    EXPECT_EQ(first.to, "23:50");
    EXPECT_EQ(first.sessionCount, 5);
    EXPECT_EQ(first.activity.promptHistorySessions, 5);
    // Nothing else is made up.
    EXPECT_TRUE(first.activity.files.empty());
    EXPECT_TRUE(first.activity.commits.empty());
    EXPECT_TRUE(first.activity.models.empty());
    EXPECT_EQ(first.activity.tokensOut + first.activity.edits + first.activity.commands, 0);

    EXPECT_EQ(output::dayText(day(d2), true),
              "## Sun, Mar 2 2025\n"
              "_Some of this day comes from Claude Code's prompt history only._\n\n"
              "### " + nameOf(shop) + "\n"
              "- Run it against the staging copy\n");
    const std::string json = output::dayJson(day(d2));
    EXPECT_NE(json.find(R"("count":1,"files":[],"commits":[],"promptHistorySessions":1})"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("promptHistorySessions":1},"projects")"), std::string::npos) << json;

    const Statement both = statement(d1, d2);
    EXPECT_TRUE(output::statementText(both, false)
                    .starts_with("Sat, Mar 1 2025 to Sun, Mar 2 2025\n"
                                 "Some of this range comes from Claude Code's prompt history only.\n\n"));
    EXPECT_EQ(both.activity.promptHistorySessions, 6);
    const std::string statementJson = output::statementJson(both);
    EXPECT_NE(statementJson.find(R"({"date":"2025-03-01","from":"2025-03-01T09:00:00+00:00","to":"2025-03-01T23:50:00+00:00",)"
                                 R"("prompts":6,"sessions":5,"promptHistorySessions":5})"),
              std::string::npos)
        << statementJson;
}

TEST_F(PromptHistoryTest, DaysWithTranscriptsPrintAsBeforeBesideAHistoryThatRepeatsTheirPrompts) {
    const std::string shop = inHome("code/shop");
    const std::string folder = encodePath(shop);
    const std::string d1 = "2025-03-01", d2 = "2025-03-02";
    home.writeTranscript(folder, "s-1.jsonl",
                         {aiTitleLine("Fix the login redirect"),
                          userLine(d1 + "T09:00:00.000Z", "Fix the login redirect on the settings page"),
                          toolUseLine(d1 + "T09:01:00.000Z",
                                      R"({"type":"tool_use","name":"Edit","input":{"file_path":"/a/login.go"}})"),
                          userLine(d2 + "T10:00:00.000Z", "And the logout one")});
    home.writeTranscript(folder, "s-2.jsonl", {userLine(d2 + "T15:00:00.000Z", "Why does the build fail on arm64")});
    const std::string before = everyOutput(d1, d2);
    ASSERT_NE(before.find("login.go"), std::string::npos);

    // The same prompts in the history, with the transcripts' session ids
    // and, as older versions wrote them, without: some seconds apart from
    // the transcripts' records, and one typed just before midnight whose
    // record fell after it.
    writeHistory({
        historyLine("Fix the login redirect on the settings page", ms(d1, "08:59", 58), shop, "s-1"),
        historyLine("And the logout one", ms(d2, "09:59", 59), shop, "s-1"),
        historyLine("A prompt the transcript lost", ms(d1, "23:59", 59), shop, "s-1"),
        historyLine("Why does the build fail on arm64", ms(d2, "14:59", 59), shop),
        historyLine("Fix the login redirect on the settings page", ms(d1, "09:00", 1), shop),
    });
    EXPECT_EQ(everyOutput(d1, d2), before);

    // A swept session beside them is added, and only it is.
    writeHistory({
        historyLine("Fix the login redirect on the settings page", ms(d1, "08:59", 58), shop, "s-1"),
        historyLine("Why does the build fail on arm64", ms(d2, "14:59", 59), shop),
        historyLine("Profile the checkout page", ms(d2, "16:00"), shop, "s-gone"),
    });
    const Day second = day(d2);
    ASSERT_EQ(second.projects.size(), 1u);
    EXPECT_EQ(second.projects[0].total, 3);
    EXPECT_EQ(second.activity.promptHistorySessions, 1);
    EXPECT_EQ(output::dayText(second, false), "Sun, Mar 2 2025\n"
                                              "Some of this day comes from Claude Code's prompt history only.\n\n" +
                                                  nameOf(shop) + "\n"
                                                  "  \u2022 Fix the login redirect\n"
                                                  "  \u2022 untitled session\n"
                                                  "  \u2022 Profile the checkout page\n");
    EXPECT_EQ(output::dayText(day(d1), false), before.substr(0, output::dayText(day(d1), false).size()));
}

TEST_F(PromptHistoryTest, ASessionKeptInTheHistoryStoreIsNotAddedAgainOnceItsTranscriptIsGone) {
    // Outside the home: the store names a project with the home of the day
    // it was stored, and the process keeps the home it first saw.
    const std::string shop = "/srv/code/shop";
    const std::string d = "2025-03-01";
    const std::string transcript = home.writeTranscript(
        encodePath(shop), "kept.jsonl",
        {aiTitleLine("Fix the login redirect"), userLine(d + "T09:00:00.000Z", "Fix the login redirect on the settings page"),
         userLine(d + "T09:30:00.000Z", "And the logout one")});
    const std::set<std::string> hidden;
    const std::vector<std::string> roots{home.projectsRoot()};
    auto read = [&] {
        HistoryUse use;
        use.folder = home.path() + "/store";
        use.machine = "this-machine";
        DayMap out = days(d, d, &hidden, &roots, Extraction::whole, nullptr, &use);
        EXPECT_TRUE(use.problems.empty()) << use.problems.front();
        auto found = out.find(d);
        return found == out.end() ? std::string("(none)")
                                  : output::dayText(found->second, false) + output::dayJson(found->second);
    };
    const std::string stored = read();  // the store keeps the transcript
    ASSERT_NE(stored.find("Fix the login redirect"), std::string::npos);
    ASSERT_EQ(std::remove(transcript.c_str()), 0);
    ASSERT_EQ(read(), stored);  // now from the store alone

    // The prompt history repeats the stored session's prompts, with its id
    // and without: the day stays as it was. A session of neither is added.
    writeHistory({
        historyLine("Fix the login redirect on the settings page", ms(d, "08:59", 59), shop, "kept"),
        historyLine("And the logout one", ms(d, "09:29", 59), shop),
    });
    EXPECT_EQ(read(), stored);
    writeHistory({
        historyLine("Fix the login redirect on the settings page", ms(d, "08:59", 59), shop, "kept"),
        historyLine("Profile the checkout page", ms(d, "16:00"), shop, "gone"),
    });
    const std::string both = read();
    EXPECT_NE(both.find("Some of this day comes from Claude Code's prompt history only."), std::string::npos);
    EXPECT_NE(both.find("  \u2022 Fix the login redirect\n  \u2022 Profile the checkout page\n"), std::string::npos)
        << both;
    EXPECT_NE(both.find(R"("prompts":3,"sessions":2,)"), std::string::npos) << both;
}

TEST_F(PromptHistoryTest, LinesWithoutASessionIdMakeASessionPerFolderAndRun) {
    const std::string a = "/srv/alpha", b = "/srv/beta";
    const std::string d = "2025-03-01";
    writeHistory({
        historyLine("First piece of alpha work", ms(d, "09:00"), a),
        historyLine("Beta work meanwhile", ms(d, "09:05"), b),  // interleaved: alpha's run goes on
        historyLine("Still the first alpha piece", ms(d, "09:50"), a),
        historyLine("After lunch alpha work", ms(d, "11:00"), a),  // more than an hour later
        historyLine("/clear", ms(d, "11:10"), a),
        historyLine("A fresh alpha conversation", ms(d, "11:11"), a),
        historyLine("Second beta prompt", ms(d, "10:04"), b),  // 59 minutes after beta's first
    });
    const Day got = day(d);
    ASSERT_EQ(got.projects.size(), 2u);
    const Project& alpha = got.projects[0];
    EXPECT_EQ(alpha.name, "srv-alpha");
    ASSERT_EQ(alpha.sessions.size(), 3u);
    EXPECT_EQ(alpha.sessions[0].title, "First piece of alpha work");
    EXPECT_EQ(alpha.sessions[0].end, "09:50");
    EXPECT_EQ(alpha.sessions[1].title, "After lunch alpha work");
    EXPECT_EQ(alpha.sessions[2].title, "A fresh alpha conversation");
    const Project& beta = got.projects[1];
    ASSERT_EQ(beta.sessions.size(), 1u);
    EXPECT_EQ(beta.sessions[0].promptCount, 2);
    EXPECT_EQ(beta.sessions[0].end, "10:04");
}

TEST(PromptHistoryTextTest, WhatWasTypedAndTheTitleItGives) {
    simdjson::dom::parser parser;
    const simdjson::dom::element pasted =
        parser.parse(std::string(R"({"1":{"id":1,"type":"text","content":"pasted one"},)"
                                 R"("2":{"id":2,"type":"image","content":"iVBOR"},"3":{"id":3,"type":"text"}})"));
    struct Case {
        const char* display;
        const char* typed;
        const char* title;
    };
    const Case cases[] = {
        {"Plain prompt", "Plain prompt", "Plain prompt"},
        {"See [Pasted text #1 +4 lines] now", "See pasted one now", "See now"},
        {"[Pasted text #1]", "pasted one", "pasted one"},
        // An image, a paste whose text is not in the line, and a mark
        // without its number stay as they are.
        {"[Pasted text #2] and [Pasted text #3 +1 lines]", "[Pasted text #2] and [Pasted text #3 +1 lines]", "and"},
        {"[Pasted text #] x", "[Pasted text #] x", "[Pasted text #] x"},
        {"\n\n  Second line first  \nthird", "\n\n  Second line first  \nthird", "Second line first"},
        {"Refactor the payment module so that every provider goes through the same retry and logging path please",
         "Refactor the payment module so that every provider goes through the same retry and logging path please",
         "Refactor the payment module so that every provider goes through the same retry\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        const std::string typed = typedText(c.display, pasted);
        EXPECT_EQ(typed, c.typed);
        EXPECT_EQ(titleOfPrompt(c.display, typed), c.title);
    }
    for (const char* command : {"/clear", "/model opus", "  /compact keep the API notes", "/review-pr 12"})
        EXPECT_TRUE(isSlashCommand(command)) << command;
    for (const char* prompt : {"/home/ann/app.py fails", "/", "// why", "Use /clear"})
        EXPECT_FALSE(isSlashCommand(prompt)) << prompt;
}

TEST(PromptHistoryReaderTest, LongLinesAndABrokenTailNeitherCrashNorLoseGoodLines) {
    ScopedTimeZone utc("UTC");
    TempHome home;
    const std::string d = "2025-03-01";
    const auto span = window(d, d);
    ASSERT_TRUE(span);
    const std::string good = historyLine("A good prompt before", ms(d, "09:00"), "/srv/a", "s");
    const std::string huge = historyLine(std::string(3u << 20, 'x'), ms(d, "09:30"), "/srv/a", "s");
    std::string nul = historyLine("A line with a NUL", ms(d, "09:40"), "/srv/a", "s");
    nul[5] = '\0';
    const std::string after = historyLine("A good prompt after", ms(d, "10:00"), "/srv/a", "s");
    const std::string outside = historyLine("The day before", ms("2025-02-28", "10:00"), "/srv/a", "s");
    // The last line has no line feed and counts all the same.
    const std::string tail = historyLine("The last prompt", ms(d, "11:00"), "/srv/a", "s");
    const std::string path =
        home.writeFile(".claude/history.jsonl", good + "\n" + huge + "\n" + nul + "\n\n" + outside + "\n" + after +
                                                    "\n" + tail);
    for (const size_t largest : {size_t{1} << 20, kLargestLine}) {
        SCOPED_TRACE(largest);
        const std::set<std::string> hidden;
        PromptHistoryReader reader(*span, hidden, "-nowhere");
        reader.readFile(path, nullptr, largest);
        PromptHistory history = std::move(reader).take();
        ASSERT_EQ(history.sessions.size(), 1u);
        const HistoryDay& share = history.sessions.at("s").days.at(d);
        EXPECT_EQ(clocksOf(share), (largest == kLargestLine ? std::vector<std::string>{"09:00", "09:30", "10:00", "11:00"}
                                                             : std::vector<std::string>{"09:00", "10:00", "11:00"}));
        EXPECT_EQ(share.title, "A good prompt before");
    }
}

// The sessions of a prompt history as the days would show them.
std::string sessionsText(PromptHistory history) {
    SessionsByDay sessions;
    addPromptHistory(std::move(history), KnownSessions{}, sessions);
    std::string out;
    for (const auto& [day, projects] : sessions)
        for (const auto& [project, list] : projects)
            for (const Session& s : list) {
                out += day + " " + project + " " + s.title.value_or("-") + " " + s.start + "-" + s.end + " " +
                       std::to_string(s.promptCount) + " h";
                for (int64_t n : s.activity.hours) out += " " + std::to_string(n);
                out += "\n";
            }
    return out;
}

TEST(PromptHistoryReaderTest, AFileReadInPartsGivesWhatOneReaderGives) {
    ScopedTimeZone utc("UTC");
    TempHome home;
    const auto span = window("2025-03-01", "2025-06-30");
    ASSERT_TRUE(span);
    // About 24 MB, so six parts: runs without a session id across the
    // parts' edges (prompts a minute apart in each of three folders, a
    // pause of two hours now and then, /clear now and then), sessions with
    // ids spread over all parts, prompts repeated within a session's day.
    std::string content;
    int64_t at = ms("2025-03-01", "00:00");
    for (int n = 0; content.size() < (24u << 20); ++n) {
        at += n % 997 == 0 ? 2 * 3600 * 1000 : 60 * 1000;
        const std::string folder = "/srv/f" + std::to_string(n % 3);
        const std::string display = n % 211 == 0 ? "/clear" : "Prompt " + std::to_string(n % 1500) + std::string(120, '.');
        content += historyLine(display, at, folder, n % 4 == 0 ? "" : "s" + std::to_string(n / 5000)) + "\n";
    }
    const std::string path = home.writeFile(".claude/history.jsonl", content);
    const std::set<std::string> hidden;
    PromptHistoryReader one(*span, hidden, "-nowhere");
    one.readFile(path);
    const std::string expected = sessionsText(std::move(one).take());
    ASSERT_GT(std::count(expected.begin(), expected.end(), '\n'), 500);
    EXPECT_EQ(sessionsText(readPromptHistories({path}, *span, hidden, "-nowhere", nullptr, nullptr)), expected);
}

// AddressSanitizer keeps freed memory in quarantine: resident memory says
// nothing about the program's own under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Runs `body` in a child process and gives its peak resident memory above
// this process's at the fork, in megabytes, or -1 when it failed.
long childPeakMegabytes(const std::function<bool()>& body) {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    const long before = resident * (::sysconf(_SC_PAGESIZE) / 1024);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::max(0L, usage.ru_maxrss - before) / 1024;
}

TEST(PromptHistoryReaderTest, A200MegabyteHistoryIsReadInBoundedMemory) {
    ScopedTimeZone utc("UTC");
    TempHome home;
    const std::string d = "2025-03-01";
    const auto span = window(d, d);
    ASSERT_TRUE(span);
    // A year of prompts before the day (skipped by their bytes), the day's
    // prompts among them, and a 4 MB paste: 200 MB in all.
    const std::string path = home.path() + "/.claude/history.jsonl";
    home.writeFile(".claude/history.jsonl", "");
    {
        std::FILE* out = std::fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::string block;
        const int64_t start = ms("2024-03-01", "00:00");
        size_t written = 0, n = 0;
        while (written < (200u << 20)) {
            block.clear();
            for (int i = 0; i < 4096; ++i, ++n) {
                const bool inDay = n % 1000 == 0;
                const int64_t at = inDay ? ms(d, "09:00") + static_cast<int64_t>(n % 36000) * 1000
                                         : start + static_cast<int64_t>(n) * 20000;
                block += historyLine("Prompt number " + std::to_string(n) + " about the build and its tests",
                                     at, "/srv/project-" + std::to_string(n % 7), "session-" + std::to_string(n % 13));
                block += '\n';
            }
            if (n == 4096 * 8) {
                block += historyLine("A long paste", ms(d, "12:00"), "/srv/project-0", "session-0",
                                     R"({"1":{"id":1,"type":"text","content":")" + std::string(4u << 20, 'p') + "\"}}");
                block += '\n';
            }
            ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), out), block.size());
            written += block.size();
        }
        ASSERT_EQ(std::fclose(out), 0);
    }
    const long peak = childPeakMegabytes([&] {
        const std::set<std::string> hidden;
        PromptHistoryReader reader(*span, hidden, "-nowhere");
        reader.readFile(path);
        PromptHistory history = std::move(reader).take();
        size_t prompts = 0;
        for (const auto& [key, session] : history.sessions)
            for (const auto& [day, share] : session.days) prompts += share.prompts.size();
        return history.sessions.size() == 13 && prompts > 500;
    });
    ASSERT_GE(peak, 0) << "the child did not find the day's 13 sessions and their prompts";
    // The longest line (4 MB) and the parse of it, not the file.
    if (!kSanitized) {
        EXPECT_LE(peak, 48);
    }
}

}  // namespace
}  // namespace tovik::extract
