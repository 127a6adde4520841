// Transcript trees in a temporary home, through to days and statements.
#include "extract/pipeline.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <cstdlib>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "extract/environment.h"
#include "extract/reader.h"
#include "extract/store.h"
#include "output/text_output.h"
#include "support/temp_home.h"

namespace tovik::extract {
namespace {

using tovik::testing::aiTitleLine;
using tovik::testing::ScopedTimeZone;
using tovik::testing::TempHome;
using tovik::testing::toolUseLine;
using tovik::testing::usageLine;
using tovik::testing::userLine;

// Gives a timestamp in UTC from a date and a time as HH:MM, so at("2025-03-01", "09:00") is
// 2025-03-01T09:00:00.000Z.
std::string at(const char* day, const char* time) { return std::string(day) + "T" + time + ":00.000Z"; }

// Makes one prompt record for each time, in the order given. The number in the text keeps the
// prompts of one call distinct.
std::vector<std::string> prompts(const char* day, std::vector<const char*> times) {
    std::vector<std::string> lines;
    int n = 0;
    for (const char* time : times) lines.push_back(userLine(at(day, time), "Prompt number " + std::to_string(++n)));
    return lines;
}

class PipelineTest : public ::testing::Test {
protected:
    // In UTC the hour and the date written in a record are also the local ones, so the tests can
    // state them directly. A test that needs another zone sets its own inside.
    ScopedTimeZone utc{"UTC"};
    TempHome home;
};

TEST(PipelineYearsTest, DaysPastYear9999FollowTheirDatesNotTheirText) {
    // A record late on 31 December 9999 (UTC) falls on 1 January 10000 two
    // hours east of Greenwich.
    ScopedTimeZone zone("EET-2");
    TempHome home;
    // In a POSIX zone string the sign is reversed, so EET-2 is two hours ahead of UTC. 23:30 on 31
    // December becomes 01:30 on 1 January 10000, while 12:00 on the 30th is 14:00 on the same
    // date.
    home.writeTranscript("-tmp-alpha", "s.jsonl",
                         {aiTitleLine("Year turn"), userLine("9999-12-30T12:00:00.000Z", "Before the turn"),
                          userLine("9999-12-31T23:30:00.000Z", "After the turn")});
    home.writeTranscript("-tmp-beta", "s.jsonl", {userLine("2026-12-15T12:00:00.000Z", "An ordinary day")});

    // Compared as text, "10000-01-01" comes before "2026-12-15" because 1 is before 2. The pairs
    // give the range forwards, backwards and with a year of six digits, and all must find the same
    // three days.
    for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{
             {"2026-12-15", "10000-01-01"}, {"10000-01-01", "2026-12-15"}, {"2026-12-15", "100000-12-31"}}) {
        SCOPED_TRACE(std::string(from) + " .. " + to);
        Statement s = statement(from, to);
        std::vector<std::string> dates;
        for (const Day& d : s.days) dates.push_back(d.date);
        // The order is by date too: sorted as text, the year 10000 would come first.
        EXPECT_EQ(dates, (std::vector<std::string>{"2026-12-15", "9999-12-30", "10000-01-01"}));
        ASSERT_EQ(s.days.size(), 3u);
        EXPECT_EQ(output::dayText(s.days.back(), false), "Sat, Jan 1 10000\n\ntmp-alpha\n  \u2022 Year turn\n");
    }
    // A day on its own is looked for only in files changed since it began,
    // and no file system here holds a date that late: day("10000-01-01")
    // finds nothing, which is right.
}

TEST_F(PipelineTest, SessionsGroupIntoProjectsOrderedByTotal) {
    const char* d = "2025-03-01";
    home.writeTranscript("-tmp-alpha", "a1.jsonl", prompts(d, {"09:00", "09:30"}));
    home.writeTranscript("-tmp-alpha", "a2.jsonl", prompts(d, {"14:00", "14:10", "14:20"}));
    home.writeTranscript("-tmp-beta", "b.jsonl", prompts(d, {"08:15", "08:20", "08:25", "08:30", "16:45"}));
    // Seven prompts within the hour from 10:00, and no other transcript has one there, which gives
    // the 7 in the hours at the end.
    home.writeTranscript("-tmp-gamma", "g.jsonl", prompts(d, {"10:00", "10:01", "10:02", "10:03", "10:04", "10:05", "10:06"}));
    // A worktree of alpha joins alpha.
    home.writeTranscript("-tmp-alpha--claude-worktrees-fix", "w.jsonl", prompts(d, {"11:00"}));

    Day day = extract::day(d);
    EXPECT_EQ(day.date, d);
    // Five folders become three projects: the worktree folder counts as alpha, adding its one
    // prompt to 2 + 3.
    ASSERT_EQ(day.projects.size(), 3u);
    EXPECT_EQ(day.projects[0].name, "tmp-gamma");  // 7
    EXPECT_EQ(day.projects[1].name, "tmp-alpha");  // 6, before beta by name
    EXPECT_EQ(day.projects[2].name, "tmp-beta");   // 5
    const Project& alpha = day.projects[1];
    EXPECT_EQ(alpha.total, 6);
    // The sessions of a project are ordered by their start, so the worktree's session of 11:00
    // falls between the two of alpha's own folder.
    ASSERT_EQ(alpha.sessions.size(), 3u);
    EXPECT_EQ(alpha.sessions[0].start, "09:00");
    EXPECT_EQ(alpha.sessions[1].start, "11:00");
    EXPECT_EQ(alpha.sessions[2].start, "14:00");
    EXPECT_EQ(alpha.sessions[2].end, "14:20");
    // 3 sessions of alpha and one each of beta and gamma.
    EXPECT_EQ(day.sessionCount, 5);
    // The day runs from the earliest start to the latest end over all its projects; here both come
    // from beta, which is last in the list.
    EXPECT_EQ(day.from, "08:15");
    EXPECT_EQ(day.to, "16:45");
    EXPECT_EQ(day.activity.hours[10], 7);
}

TEST_F(PipelineTest, DaysWithoutPromptsGiveNoSession) {
    const char* d = "2025-03-01";
    home.writeTranscript("-tmp-tools", "t.jsonl",
                         {toolUseLine(at(d, "09:00"), R"({"type":"tool_use","name":"Edit","input":{"file_path":"/a.go"}})"),
                          usageLine(at(d, "09:01"), "m", 5, 5),
                          userLine(at("2025-03-02", "09:00"), "A prompt on the next day")});
    Day day = extract::day(d);
    EXPECT_TRUE(day.projects.empty());
    // Without a session there is no time to show, and the dashes stand in for it.
    EXPECT_EQ(day.from, "--:--");
    EXPECT_EQ(day.to, "--:--");
    EXPECT_EQ(day.activity.edits, 0);  // the tool use belongs to no session

    // Activity around the prompts still belongs to the session.
    home.writeTranscript("-tmp-tools", "t.jsonl",
                         {toolUseLine(at(d, "08:00"), R"({"type":"tool_use","name":"Edit","input":{"file_path":"/a.go"}})"),
                          userLine(at(d, "09:00"), "Now a real prompt"),
                          usageLine(at(d, "22:00"), "m", 5, 7)});
    // The transcript was rewritten under the same name, and the new content is seen at once: this
    // call uses no read cache.
    day = extract::day(d);
    ASSERT_EQ(day.projects.size(), 1u);
    // The edit at 08:00 comes before the only prompt and the reply at 22:00 long after it. One
    // prompt on the day is enough for both to count.
    EXPECT_EQ(day.activity.edits, 1);
    EXPECT_EQ(day.activity.tokensOut, 7);
    EXPECT_EQ(day.projects[0].items.size(), 1u);
}

TEST_F(PipelineTest, AcrossMidnightAndTitles) {
    // The title record stands at the end and carries no date, yet it has to name the session on
    // both days.
    std::vector<std::string> lines = {userLine(at("2025-03-01", "09:00"), "Start the migration"),
                                      userLine(at("2025-03-01", "23:50"), "Keep migrating tables"),
                                      userLine(at("2025-03-02", "00:10"), "Finish the migration"),
                                      aiTitleLine("Database migration")};
    home.writeTranscript("-tmp-db", "s.jsonl", lines);
    // The ends are given in reverse: the statement repeats them as they came, while its days still
    // run forward.
    Statement st = extract::statement("2025-03-02", "2025-03-01");
    EXPECT_EQ(st.from, "2025-03-02");
    EXPECT_EQ(st.to, "2025-03-01");
    ASSERT_EQ(st.days.size(), 2u);
    EXPECT_EQ(st.days[0].date, "2025-03-01");
    EXPECT_EQ(st.days[0].from, "09:00");
    // The session is cut at midnight: its first day ends with the prompt of 23:50 and the second
    // starts with that of 00:10.
    EXPECT_EQ(st.days[0].to, "23:50");
    EXPECT_EQ(st.days[1].from, "00:10");
    EXPECT_EQ(st.days[1].projects[0].sessions[0].title, "Database migration");
    EXPECT_EQ(st.days[0].projects[0].items[0].title, "Database migration");
    // One prompt in each of the hours 9, 23 and 0, so the statement's hours add up both days.
    EXPECT_EQ(st.activity.hours[9] + st.activity.hours[23] + st.activity.hours[0], 3);
}

TEST_F(PipelineTest, StatementKeepsOnlyDaysWithActivity) {
    for (const char* d : {"2025-03-01", "2025-03-04", "2025-03-07"})
        home.writeTranscript("-tmp-p", std::string(d) + ".jsonl", prompts(d, {"12:00"}));
    // The range spans seven dates, of which three have a transcript. The four quiet ones are left
    // out, not listed as empty days.
    Statement st = extract::statement("2025-03-01", "2025-03-07");
    ASSERT_EQ(st.days.size(), 3u);
    EXPECT_EQ(st.days[0].date, "2025-03-01");
    EXPECT_EQ(st.days[2].date, "2025-03-07");
    Statement quiet = extract::statement("2025-04-01", "2025-04-07");
    EXPECT_TRUE(quiet.days.empty());
    EXPECT_EQ(quiet.activity.hours[12], 0);
    // 30 February is not a date. The range is refused as a whole, although the transcripts of 4
    // and 7 March would lie within it had the start been moved to a real day.
    EXPECT_TRUE(extract::statement("2025-02-30", "2025-03-07").days.empty());
}

TEST_F(PipelineTest, DayNamesAreLookedUpExactly) {
    home.writeTranscript("-tmp-p", "s.jsonl", prompts("2025-03-01", {"12:00"}));
    EXPECT_EQ(extract::day("2025-03-01").projects.size(), 1u);
    // Names without leading zeros, an empty one, a date that does not exist, and well-formed dates
    // far from the transcript's.
    for (const char* name : {"2025-3-1", "", "2025-02-30", "2199-01-01", "1999-01-01", "99999-01-01"}) {
        SCOPED_TRACE(name);
        Day day = extract::day(name);
        // The name comes back as it was asked for, even when it is no date, so the caller can show
        // what was looked up.
        EXPECT_EQ(day.date, name);
        EXPECT_TRUE(day.projects.empty());
    }
}

TEST_F(PipelineTest, HiddenProjectsLeaveNoTrace) {
    const char* d = "2025-03-01";
    home.writeTranscript("-tmp-secret", "s.jsonl", prompts(d, {"10:00"}));
    home.writeTranscript("-tmp-secret-api", "s.jsonl", prompts(d, {"10:00"}));
    home.writeTranscript("-tmp-open", "s.jsonl", prompts(d, {"11:00"}));
    // The entry is found despite the spaces and the tab around it and the carriage return of its
    // line ending. It also hides tmp-secret-api, a project whose name continues the entry after a
    // dash.
    home.writeFile(".local/share/Tovik/exclude.txt", "# comment\r\n  tmp-secret\t\r\n");
    Day day = extract::day(d);
    ASSERT_EQ(day.projects.size(), 1u);
    EXPECT_EQ(day.projects[0].name, "tmp-open");
    // Both hidden projects had a prompt at 10:00, so a count here would betray them even with
    // their names gone.
    EXPECT_EQ(day.activity.hours[10], 0);
}

TEST_F(PipelineTest, SubagentsAddTheirTokensAndModelsToTheirSessionOnly) {
    const std::string dir = ".claude/projects/-tmp-alpha/";
    // Each record gets its own newline, since writeFile, unlike writeTranscript, is given the text
    // of the whole file.
    auto lines = [](std::vector<std::string> list) {
        std::string text;
        for (const auto& line : list) text += line + "\n";
        return text;
    };
    home.writeTranscript("-tmp-alpha", "s.jsonl",
                         {userLine(at("2025-03-01", "09:00"), "Split the parser into modules"),
                          usageLine(at("2025-03-01", "09:01"), "m-main", 10, 100, "a"),
                          // The next day the session has replies but no prompt.
                          usageLine(at("2025-03-02", "09:00"), "m-main", 1, 1, "b")});
    home.writeFile(dir + "s/subagents/agent-1.jsonl",
                   lines({userLine(at("2025-03-01", "10:00"), "Search the code for every caller"),
                          toolUseLine(at("2025-03-01", "10:00"),
                                      R"({"type":"tool_use","name":"Edit","input":{"file_path":"/x/sub.go"}})"),
                          usageLine(at("2025-03-01", "10:01"), "m-sub", 3, 7, "x"),
                          usageLine(at("2025-03-01", "10:02"), "m-sub", 3, 9, "x"),  // the same reply, its last line
                          usageLine(at("2025-03-01", "10:03"), "m-main", 10, 100, "a"),  // the session's own reply
                          usageLine(at("2025-03-02", "10:00"), "m-sub", 1, 1000, "y")}));
    // Any depth below subagents/; ids are not required.
    home.writeFile(dir + "s/subagents/deeper/still/agent-2.jsonl",
                   lines({usageLine(at("2025-03-01", "11:00"), "m-sub", 2, 5)}));
    // Not subagents of the session: another folder, another extension, a
    // hidden file, a session folder without its transcript.
    home.writeFile(dir + "s/other/agent-3.jsonl", lines({usageLine(at("2025-03-01", "11:00"), "m-x", 1, 1000)}));
    // These decoys carry 1000 output tokens and a model of their own, so a single one read by
    // mistake shows in the totals and in the list of models.
    home.writeFile(dir + "s/subagents/agent-4.json", lines({usageLine(at("2025-03-01", "11:00"), "m-x", 1, 1000)}));
    home.writeFile(dir + "s/subagents/.agent-5.jsonl", lines({usageLine(at("2025-03-01", "11:00"), "m-x", 1, 1000)}));
    home.writeFile(dir + "gone/subagents/agent-6.jsonl", lines({usageLine(at("2025-03-01", "11:00"), "m-x", 1, 1000)}));
    // A session of a hidden project keeps its subagents hidden too.
    home.writeTranscript("-tmp-secret", "h.jsonl", {userLine(at("2025-03-01", "12:00"), "Rotate the keys")});
    home.writeFile(".claude/projects/-tmp-secret/h/subagents/agent-7.jsonl",
                   lines({usageLine(at("2025-03-01", "12:01"), "m-x", 1, 1000)}));
    // Written before the first extraction, so the secret project and the subagent under its
    // session are hidden from each check below.
    home.writeFile(".local/share/Tovik/exclude.txt", "tmp-secret\n");

    const Day whole = extract::day("2025-03-01");
    ASSERT_EQ(whole.projects.size(), 1u);
    const Activity& a = whole.activity;
    // 100 from the session's reply a, 9 from reply x and 5 from the deeper file. Reply x has two
    // lines, of which the later, with 9, replaces the 7; reply a, repeated by the subagent, is not
    // counted again.
    EXPECT_EQ(a.tokensOut, 100 + 9 + 5);
    // The same three replies: the input of x counts once as 3, not twice.
    EXPECT_EQ(a.tokensIn, 10 + 3 + 2);
    // Models count replies, not lines: x is one reply of m-sub and the deeper file holds the
    // other.
    EXPECT_EQ(a.models, (std::map<std::string, int64_t>{{"m-main", 1}, {"m-sub", 2}}));
    // Nothing else of the subagents counts.
    EXPECT_EQ(whole.projects[0].total, 1);
    EXPECT_TRUE(a.files.empty());
    EXPECT_EQ(a.edits, 0);
    std::array<int64_t, 24> hours{};
    // The session's own prompt at 09:00 and reply at 09:01. The subagents' records at 10:00 and
    // 11:00 leave the hours alone.
    hours[9] = 2;
    EXPECT_EQ(a.hours, hours);
    // No prompt of the session that day: no session, whatever its subagents did.
    EXPECT_TRUE(extract::day("2025-03-02").projects.empty());
    // 100 + 9 + 5 again: the second day has no prompt, so neither its reply of 1 nor the
    // subagent's 1000 is added.
    EXPECT_EQ(extract::statement("2025-03-01", "2025-03-02").activity.tokensOut, 114);
    // The text is the same either way; it does not read the subagents.
    const Day text = extract::day("2025-03-01", Extraction::textOnly);
    // Reading for text only may skip the subagents because the receipt's text shows nothing that
    // comes from them.
    EXPECT_EQ(output::dayText(text, false), output::dayText(whole, false));
}

TEST_F(PipelineTest, ReadsEveryConfiguredRootAndJoinsByProjectName) {
    const char* d = "2025-03-01";
    // The same folder name is used under both roots, so the two transcripts must end up as two
    // sessions of one project.
    home.writeFile("one/projects/-tmp-shared/a.jsonl", prompts(d, {"09:00"})[0] + "\n");
    home.writeFile("two/projects/-tmp-shared/b.jsonl", prompts(d, {"10:00"})[0] + "\n");
    home.writeTranscript("-tmp-default", "c.jsonl", prompts(d, {"11:00"}));
    // A list separated by commas, with a space after the comma that must not become part of the
    // path. The projects folder is looked for under each entry.
    setenv("CLAUDE_CONFIG_DIR", (home.path() + "/one, " + home.path() + "/two").c_str(), 1);
    Day day = extract::day(d);
    ASSERT_EQ(day.projects.size(), 1u);  // the default root is not read
    EXPECT_EQ(day.projects[0].name, "tmp-shared");
    EXPECT_EQ(day.projects[0].sessions.size(), 2u);
    // The variable belongs to the whole process, so it is cleared for the defaults tested below
    // and for the tests that follow.
    unsetenv("CLAUDE_CONFIG_DIR");

    // Without the variable: ~/.claude/projects and ~/.config/claude/projects.
    home.writeFile(".config/claude/projects/-tmp-default/d.jsonl", prompts(d, {"12:00"})[0] + "\n");
    day = extract::day(d);
    ASSERT_EQ(day.projects.size(), 1u);
    // One session comes from each of the two default roots, joined under the one project name.
    EXPECT_EQ(day.projects[0].sessions.size(), 2u);
}

TEST_F(PipelineTest, SameMinuteSessionsComeInFileNameOrder) {
    const char* d = "2025-03-01";
    // Written neither in the order of their names nor in reverse, so the expected order cannot
    // come from the order of creation.
    const char* files[] = {"c.jsonl", "a.jsonl", "b.jsonl"};
    for (const char* file : files) {
        home.writeTranscript("-tmp-p", file,
                             {userLine(at(d, "09:00"), std::string("Work in ") + file), aiTitleLine(file)});
    }
    // The sessions tie on their start, and repeated runs make it likelier that an order left to
    // chance would show itself.
    for (int run = 0; run < 3; ++run) {
        Day day = extract::day(d);
        ASSERT_EQ(day.projects.size(), 1u);
        const auto& sessions = day.projects[0].sessions;
        ASSERT_EQ(sessions.size(), 3u);
        EXPECT_EQ(sessions[0].title, "a.jsonl");
        EXPECT_EQ(sessions[1].title, "b.jsonl");
        EXPECT_EQ(sessions[2].title, "c.jsonl");
    }
}

// The modification time is set to 60 seconds before 00:00 UTC on 1 March 2025, just outside the
// day, which makes this a close test of the boundary.
TEST_F(PipelineTest, OldFilesAreNotOpened) {
    // The file holds a record of the day but was last changed before it:
    // it is not read at all.
    home.writeTranscript("-tmp-p", "old.jsonl", prompts("2025-03-01", {"12:00"}), 1740787200 - 60);
    EXPECT_TRUE(extract::day("2025-03-01").projects.empty());
}

TEST_F(PipelineTest, SkippedMidnightDoesNotLeakTheNextDay) {
    ScopedTimeZone santiago("America/Santiago");
    // 00:30 local on 9 September 2024, the day after Chile's skipped midnight.
    home.writeTranscript("-tmp-p", "s.jsonl",
                         {userLine("2024-09-09T03:30:00.000Z", "Early prompt on the ninth"),
                          userLine("2024-09-08T12:00:00.000Z", "Midday prompt on the eighth")});
    // The local day starts at 01:00 and lasts 23 hours. Counting 24 hours from its start would
    // reach 01:00 on the ninth and take in the prompt of 00:30.
    Day eighth = extract::day("2024-09-08");
    ASSERT_EQ(eighth.projects.size(), 1u);
    EXPECT_EQ(eighth.projects[0].total, 1);
    // Asked for as a range, the single day must keep the same end, with no second day appearing
    // for the ninth.
    Statement st = extract::statement("2024-09-08", "2024-09-08");
    ASSERT_EQ(st.days.size(), 1u);
    EXPECT_EQ(st.days[0].date, "2024-09-08");
}

// Bytes this process has read through read(2) and the like.
uint64_t bytesRead() {
    // The file holds pairs of a name and a number. rchar counts the bytes returned by read calls
    // even when they come from the page cache, so it measures what was asked for, not the disk's
    // work.
    std::ifstream io("/proc/self/io");
    std::string name;
    uint64_t value = 0;
    while (io >> name >> value)
        if (name == "rchar:") return value;
    // Zero stands for a count that could not be found, and the test below skips itself on it.
    return 0;
}

// A load that is no longer wanted (the program quits) stops within the file
// it is reading, at the next piece, not at the file's end: a large
// transcript does not hold up the quit.
TEST_F(PipelineTest, AStopEndsTheReadOfAFileAtItsNextPiece) {
    // The figure is the only evidence of how far the file was read, so without it there is nothing
    // to check.
    if (bytesRead() == 0) GTEST_SKIP() << "no /proc/self/io here";
    const std::string line = userLine(at("2025-03-01", "09:00"), std::string(4000, 'a')) + "\n";
    const std::string path = home.projectsRoot() + "/-tmp-big/big.jsonl";
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary);
        std::string chunk;
        while (chunk.size() < (4u << 20)) chunk += line;
        // The chunk is made of whole lines and is at least 4 MiB; repeating it until 64 MiB are
        // written keeps the file valid line by line without holding it all in memory.
        for (size_t written = 0; written < (64u << 20); written += chunk.size()) out << chunk;
    }
    std::optional<Window> span = window("2025-03-01", "2025-03-01");
    ASSERT_TRUE(span);
    // Read whole while wanted.
    const uint64_t first = bytesRead();
    const BucketMap all = readTranscript(path, *span);
    // rchar is a running total of the process, so the difference around the call is what counts.
    // It must cover at least the 64 MiB of the file, which shows that the measure works before the
    // stop is tested with it.
    EXPECT_GE(bytesRead() - first, 64u << 20);
    ASSERT_TRUE(all.contains("2025-03-01"));
    EXPECT_GE(all.at("2025-03-01").promptCount, 1);
    const std::atomic<bool> stop{true};
    // The window keeps a pointer to the flag, so the flag must live as long as the window is read
    // with.
    span->stop = &stop;
    const uint64_t before = bytesRead();
    const BucketMap read = readTranscript(path, *span);
    // A read that went on would pass 64 MiB. The bound of 1 MiB leaves room for the piece at hand
    // and for reading the counter itself.
    EXPECT_LT(bytesRead() - before, 1u << 20) << "bytes read once stopped";
    // A stopped read may return nothing or a bucket without prompts; both are accepted, since the
    // result of a stopped load is not used.
    EXPECT_TRUE(read.empty() || read.begin()->second.promptCount == 0);
    // And a load stopped before it began reads nothing at all.
    const std::set<std::string> hidden;
    const std::vector<std::string> roots = {home.projectsRoot()};
    EXPECT_TRUE(days("2025-03-01", "2025-03-01", &hidden, &roots, Extraction::whole, &stop).empty());
}

TEST(RealTranscriptsTest, ReadsTheSampleHomeWithoutSurprises) {
    std::string sample = std::string(TOVIK_SHARED_DIR) + "/fixtures/real-home/.claude/projects";
    // The sample transcripts are optional, so the test skips itself where they cannot be read.
    if (access(sample.c_str(), R_OK) != 0) GTEST_SKIP() << "sample transcripts not present";
    ScopedTimeZone utc("UTC");
    std::vector<std::string> roots{sample};
    std::set<std::string> hidden;
    // The root and the empty set of hidden projects are passed in, so neither the home folder nor
    // an exclusion list of the user running the test plays a part.
    auto all = days("2025-01-01", "2026-12-31", &hidden, &roots);
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(all.count("2026-02-12"));
    for (const auto& [name, day] : all) {
        SCOPED_TRACE(name);
        EXPECT_EQ(day.date, name);
        // A day is in the map only if it has something to show, and each project on it has prompts
        // and at least one item.
        EXPECT_FALSE(day.projects.empty());
        for (const auto& project : day.projects) {
            EXPECT_FALSE(project.name.empty());
            EXPECT_GT(project.total, 0);
            EXPECT_FALSE(project.items.empty());
        }
    }
    // Asserted, not just expected, because at() below throws for a date that is missing.
    ASSERT_TRUE(all.count("2026-02-10"));
    bool found = false;
    for (const auto& project : all.at("2026-02-10").projects)
        found = found || project.name == "home-marco-projects-spotter";
    EXPECT_TRUE(found);
}

// Texts go out exactly as the transcripts and folders hold them; only
// comparing and ordering look at their composed (NFC) forms. "é" below is
// written as "e" and a combining acute (U+0301), or composed (U+00E9).
TEST(ActivityInOrder, IsWhatMergingThePartsOneAfterAnotherGives) {
    // Enough parts for the unions to be taken in halves; names and notes
    // recur across parts in two spellings of "é", so that which spelling is
    // kept and where a note first stands tell a wrong grouping apart.
    const std::string composed = "\xC3\xA9";
    const std::string decomposed = "e\xCC\x81";
    std::vector<Activity> parts(41);
    for (size_t i = 0; i < parts.size(); ++i) {
        Activity& part = parts[i];
        // Every third part uses the composed form. The period of 3 shares no factor with the 7 and
        // the 5 used for the file names, so parts 0 and 7 name the same file in different
        // spellings.
        const std::string accent = i % 3 == 0 ? composed : decomposed;
        part.files = {"caf" + accent + std::to_string(i % 7) + ".go", "main.go", "f" + std::to_string(i) + ".go"};
        part.readFiles = {"r" + accent + std::to_string(i % 5)};
        part.notes = {"Run the " + accent + " tests " + std::to_string(i % 6), "Build " + std::to_string(i)};
        part.commits = {"commit " + std::to_string(i)};
        part.edits = int64_t(i);
        // Part 20 already holds the largest value, so any addition after it would overflow if the
        // sum were not held at that limit.
        part.tokensIn = i == 20 ? std::numeric_limits<int64_t>::max() : int64_t(i) * 1000;  // stops at the largest
        part.models["model-" + std::to_string(i % 2)] = int64_t(i);
        // With 41 parts the hours wrap round: parts 0 and 24 both fall on hour 0 and add up to 1 +
        // 25 = 26.
        part.hours[i % 24] = int64_t(i) + 1;
        part.promptHistorySessions = int64_t(i % 2);
    }
    // No part at all, a single one, a few, and all of them. The first two are the ends where there
    // is nothing to merge with, and only the last reaches the part with the largest token count.
    for (size_t count : {size_t(0), size_t(1), size_t(9), parts.size()}) {
        SCOPED_TRACE(count);
        Activity expected;
        std::vector<const Activity*> pointers;
        for (size_t i = 0; i < count; ++i) {
            // Merging one part after another defines the right result; the function under test may
            // group them as it likes but must arrive at the same.
            expected.mergeFrom(parts[i]);
            pointers.push_back(&parts[i]);
        }
        const Activity got = activityInOrder(pointers);
        // Copied into plain strings so that the comparison is byte by byte and in order. It then
        // tells which spelling was kept, which a comparison of composed forms would hide.
        EXPECT_EQ(std::vector<std::string>(got.files.begin(), got.files.end()),
                  std::vector<std::string>(expected.files.begin(), expected.files.end()));
        EXPECT_EQ(std::vector<std::string>(got.readFiles.begin(), got.readFiles.end()),
                  std::vector<std::string>(expected.readFiles.begin(), expected.readFiles.end()));
        EXPECT_EQ(got.notes, expected.notes);
        EXPECT_EQ(got.commits, expected.commits);
        EXPECT_EQ(got.edits, expected.edits);
        EXPECT_EQ(got.tokensIn, expected.tokensIn);
        EXPECT_EQ(got.models, expected.models);
        EXPECT_EQ(got.hours, expected.hours);
        EXPECT_EQ(got.promptHistorySessions, expected.promptHistorySessions);
    }
}

TEST(HeldTexts, GoOutAsHeldAndCompareComposed) {
    struct File {
        std::string folder;
        std::string name;
        std::vector<std::string> lines;
    };
    struct Case {
        const char* label;
        std::vector<File> files;
        std::string receipt;  // after the date line and a blank line
    };
    const char* d = "2025-03-01";
    // The two prompts are an hour apart, so in cases with two sessions the order on the receipt is
    // fixed by their start and not by the file names.
    const std::string prompt = userLine(at(d, "09:00"), "Fix the menu page");
    const std::string later = userLine(at(d, "10:00"), "Fix the menu page again");
    auto tools = [&](const std::string& json) { return toolUseLine(at(d, "09:01"), json); };
    // An unfinished piece of JSON: each use must add the command and close both braces.
    const std::string bash = R"({"type":"tool_use","name":"Bash","input":{"command":)";
    const std::string bullet = "  \u2022 ";
    const std::vector<Case> cases = {
        {"folder", {{"-tmp-cafe\xCC\x81-site", "a.jsonl", {aiTitleLine("Menu"), prompt}}},
         "tmp-cafe\xCC\x81-site\n" + bullet + "Menu\n"},
        {"title", {{"-tmp-web", "a.jsonl", {aiTitleLine("Cafe\xCC\x81 menu"), prompt}}},
         "tmp-web\n" + bullet + "Cafe\xCC\x81 menu\n"},
        {"file name",
         {{"-tmp-web", "a.jsonl",
           {tools(R"({"type":"tool_use","name":"Edit","input":{"file_path":"/src/cafe\u0301.go"}})"), prompt}}},
         "tmp-web\n" + bullet + "cafe\xCC\x81.go\n"},
        {"note",
         {{"-tmp-web", "a.jsonl", {tools(bash + R"("make","description":"Build the cafe\u0301 page"}})"), prompt}}},
         "tmp-web\n" + bullet + "Build the cafe\xCC\x81 page\n"},
        {"commit",
         {{"-tmp-web", "a.jsonl", {tools(bash + R"("git commit -m \"Cafe\u0301 fix\""}})"), prompt}}},
         "tmp-web\n" + bullet + "untitled session\n\nCommits\n" + bullet + "Cafe\xCC\x81 fix\n"},
        // Folders listed in byte order: the decomposed one comes first and
        // names the project.
        {"folders equal when composed",
         {{"-tmp-caf\xC3\xA9", "b.jsonl", {aiTitleLine("Two"), later}},
          {"-tmp-cafe\xCC\x81", "a.jsonl", {aiTitleLine("One"), prompt}}},
         "tmp-cafe\xCC\x81\n" + bullet + "One\n" + bullet + "Two\n"},
        {"titles equal when composed",
         {{"-tmp-web", "a.jsonl", {aiTitleLine("Cafe\xCC\x81 menu"), prompt}},
          {"-tmp-web", "b.jsonl", {aiTitleLine("Caf\xC3\xA9 menu"), later}}},
         "tmp-web\n" + bullet + "Cafe\xCC\x81 menu \u00D72\n"},
        // One name for the two spellings, and "caff.go" before "café.go",
        // though "cafe" + accent is before "caff" byte for byte.
        {"file names equal and ordered when composed",
         {{"-tmp-web", "a.jsonl",
           {tools(R"({"type":"tool_use","name":"Edit","input":{"file_path":"/a/cafe\u0301.go"}},)"
                  R"({"type":"tool_use","name":"Edit","input":{"file_path":"/b/caf\u00e9.go"}},)"
                  R"({"type":"tool_use","name":"Write","input":{"file_path":"/c/caff.go"}})"),
            prompt}}},
         "tmp-web\n" + bullet + "caff.go, cafe\xCC\x81.go\n"},
        {"notes equal when composed",
         {{"-tmp-web", "a.jsonl",
           {tools(bash + R"("make","description":"Build the cafe\u0301 page"}},)" + bash +
                  R"("make","description":"Build the caf\u00e9 page"}})"),
            prompt}}},
         "tmp-web\n" + bullet + "Build the cafe\xCC\x81 page\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTimeZone utc("UTC");
        // Made anew for each case, so that the transcripts of one do not appear on the receipt of
        // the next.
        TempHome home;
        for (const File& file : c.files) home.writeTranscript(file.folder, file.name, file.lines);
        // The whole receipt is compared byte for byte, so a text that was composed on its way out
        // would fail here even though it looks the same on a screen.
        EXPECT_EQ(output::dayText(extract::day(d), false), "Sat, Mar 1 2025\n\n" + c.receipt);
    }
}

}  // namespace
}  // namespace tovik::extract
