// Following the transcripts as they are written: the debounce of reloads,
// the read cache, the folder watch, and Claude Code's status line (its
// input, its text, and the sharing of one reading between status lines).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "extract/pipeline.h"
#include "extract/read_cache.h"
#include "instance/instance_channel.h"
#include "output/json_output.h"
#include "output/text_output.h"
#include "status/shared_line.h"
#include "status/status_line.h"
#include "support/record_builders.h"
#include "support/temp_home.h"
#include "watch/debounce.h"
#include "watch/tree_watch.h"

namespace tovik {
namespace {

using testing::ScopedTimeZone;
using testing::TempHome;
using testing::toolUseLine;
using testing::userLine;

// --- Debounce ----------------------------------------------------------------

// Loads started over a run in 10 ms steps: `changes` are the times of
// writes; a load takes `busyMs` during which another cannot start.
std::vector<int64_t> loadsFor(const std::vector<int64_t>& changes, int64_t until, int64_t busyMs = 0) {
    // Writes are replayed against a simulated clock, so the result depends on the arithmetic of
    // the debounce alone and not on how fast the machine runs the test.
    watch::Debounce debounce;
    std::vector<int64_t> loads;
    size_t next = 0;
    // Time moves in steps of 10, so a load can be recorded only at a multiple of 10; the expected
    // times in a case must be multiples of 10 as well.
    for (int64_t now = 0; now <= until; now += 10) {
        // Every write up to this instant is handed over before the debounce is asked whether a
        // load is due. The index only moves forward, so `changes` must be in ascending order.
        while (next < changes.size() && changes[next] <= now) {
            debounce.changed(now);
            ++next;
        }
        if (!debounce.isDue(now)) continue;
        // The previous load counts as running until its start plus `busyMs`. A load that falls due
        // in that span is postponed, not dropped: with loads of 3000 ms, one started at 250 blocks
        // the write of 2500 until 3250.
        if (!loads.empty() && now < loads.back() + busyMs) {
            debounce.postpone(now);
            continue;
        }
        // The debounce hears of a start only when the load really begins, since the distance to
        // the next load is counted from here.
        debounce.started(now);
        loads.push_back(now);
    }
    return loads;
}

// Both ends are included: every(100, 0, 5000) gives 51 times, from 0 to 5000. The step must be
// positive, or the loop would not end.
std::vector<int64_t> every(int64_t step, int64_t from, int64_t to) {
    std::vector<int64_t> times;
    for (int64_t t = from; t <= to; t += step) times.push_back(t);
    return times;
}

TEST(DebounceTest, LoadsFollowWritesAtMostEveryTwoSecondsAndNeverWhenIdle) {
    struct Case {
        const char* what;
        std::vector<int64_t> changes;
        int64_t busyMs;
        std::vector<int64_t> loads;
    };
    // A lone write is loaded 250 ms later, so 1000 gives 1250. Under steady writing from 0 to 5000
    // the first load is at 250 and the next ones follow 2000 apart; the one at 6250 picks up what
    // was written after 4250.
    const Case cases[] = {
        {"nothing written", {}, 0, {}},
        {"one write", {1000}, 0, {1250}},
        {"a burst is one load", {1000, 1010, 1100, 1200}, 0, {1250}},
        // Claude Code writing several lines a second for five seconds.
        {"steady writing", every(100, 0, 5000), 0, {250, 2250, 4250, 6250}},
        {"two writes far apart", {0, 10000}, 0, {250, 10250}},
        // A load still running when the next is due: it waits for it.
        {"a slow load", {0, 2500}, 3000, {250, 3250}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The run goes on to 20000, far beyond the last write of any case, so a load too many
        // after the writing has ended would show up in the list.
        const auto loads = loadsFor(c.changes, 20000, c.busyMs);
        EXPECT_EQ(loads, c.loads);
        // Checked apart from the expected lists, so that a case added later with loads too close
        // together fails even if its own list says so.
        for (size_t i = 1; i < loads.size(); ++i) EXPECT_GE(loads[i] - loads[i - 1], 2000);
        if (!c.changes.empty()) {
            // The last write is in a load started at most 2 s later.
            ASSERT_FALSE(loads.empty());
            EXPECT_GE(loads.back(), c.changes.back());
            // With loads that take time, the delay also depends on how long the running one lasts,
            // so the bound is held only against loads that take none. The steady case comes to
            // 6250 - 5000 = 1250.
            if (c.busyMs == 0) {
                EXPECT_LE(loads.back() - c.changes.back(), 2000);
            }
        }
    }
}

// --- Read cache ----------------------------------------------------------------

class ReadCacheTest : public ::testing::Test {
protected:
    // The zone is fixed so that the UTC times in the records fall on the date `today` wherever the
    // test runs.
    ScopedTimeZone utc{"UTC"};
    TempHome home;
    const std::string today = "2026-12-15";
    // Passed by address as the set of hidden projects: empty, so none of the transcripts written
    // here is left out.
    std::set<std::string> none;

    std::string at(const char* time) { return today + "T" + time + ":00.000Z"; }

    // The day as a fresh read makes it, and as one through the cache does,
    // in the forms that show everything read.
    std::pair<std::string, std::string> both(extract::ReadCache& cache) {
        // The fresh extraction gets no cache, so one call of this helper moves the cache's
        // counters by one extraction only. The exact counts in the tests below rely on that.
        const std::vector<std::string> roots{home.projectsRoot()};
        auto fresh = extract::days(today, today, &none, &roots, extract::Extraction::whole);
        auto cached = extract::days(today, today, &none, &roots, extract::Extraction::whole, nullptr, nullptr, &cache);
        // A day missing from the map is shown as an empty day, so two results without the day
        // compare equal instead of failing on the lookup. Text and JSON are joined because either
        // alone could hide a difference.
        auto form = [&](extract::DayMap& days) {
            auto it = days.find(today);
            const Day day = it == days.end() ? Day::empty(today) : it->second;
            return output::dayText(day, false) + output::dayJson(day);
        };
        return {form(fresh), form(cached)};
    }
};

TEST_F(ReadCacheTest, ReadsOnlyChangedFilesAndGivesWhatAFreshReadGives) {
    const auto shop = home.writeTranscript("-srv-shop", "a.jsonl", {userLine(at("09:00"), "Add the coupon field")});
    home.writeTranscript("-srv-blog", "b.jsonl", {userLine(at("10:00"), "Write the launch post")});
    extract::ReadCache cache;

    auto [fresh, cached] = both(cache);
    EXPECT_EQ(cached, fresh);
    EXPECT_EQ(cache.filesRead(), 2u);

    // Nothing changed: nothing is read.
    std::tie(fresh, cached) = both(cache);
    EXPECT_EQ(cached, fresh);
    // The counters are running totals over the life of the cache: still 2 read, and the 2 files of
    // this second extraction now counted as reused.
    EXPECT_EQ(cache.filesRead(), 2u);
    EXPECT_EQ(cache.filesReused(), 2u);

    // One transcript grows: only it is read.
    {
        // Appending keeps the file itself and makes it longer, as a transcript grows while a
        // session runs. The record ends with a newline so that it is a complete line.
        FILE* file = std::fopen(shop.c_str(), "a");
        const std::string more = toolUseLine(at("09:05"), R"({"type":"tool_use","name":"Bash","input":{"command":"go test","description":"Run the cart tests"}})") + "\n";
        std::fputs(more.c_str(), file);
        std::fclose(file);
    }
    std::tie(fresh, cached) = both(cache);
    EXPECT_EQ(cached, fresh);
    // Equality alone would also hold if both ways of reading missed the new record, so the note is
    // looked for by its text.
    EXPECT_NE(cached.find("Run the cart tests"), std::string::npos);
    EXPECT_EQ(cache.filesRead(), 3u);
    // Two reused in the second extraction and one in the third, the untouched blog transcript,
    // make 3.
    EXPECT_EQ(cache.filesReused(), 3u);
}

TEST_F(ReadCacheTest, AFileReplacedWithTheSameSizeAndTimeIsReadAgain) {
    // The two titles, "Add the coupon field" and "Fix the coupon field", are both 20 characters
    // long, and the rest of the content is the same; that is what makes the two files equal in
    // size.
    const auto path = home.writeTranscript("-srv-shop", "a.jsonl",
                                           {testing::aiTitleLine("Add the coupon field"), userLine(at("09:00"), "Make the field optional")});
    extract::ReadCache cache;
    // Run for its effect on the cache alone: it leaves an entry for the first file, which the
    // replacement must not be mistaken for.
    both(cache);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Same length, same modification time, another file (another inode).
    const auto other = home.writeFile(
        "elsewhere.jsonl", testing::aiTitleLine("Fix the coupon field") + "\n" + userLine(at("09:00"), "Make the field optional") + "\n");
    // utimensat takes the access time first and the modification time second. Copying the full
    // timespec keeps the nanoseconds too, so the times do not differ even in their finest part.
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
    // The rename puts the other file in the place of the first under the same path. Both are in
    // the temporary home, which keeps the rename within one file system.
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);

    auto [fresh, cached] = both(cache);
    EXPECT_EQ(cached, fresh);
    // An entry served by path, size and time alone would still give the old title here.
    EXPECT_NE(cached.find("Fix the coupon field"), std::string::npos);
}

TEST_F(ReadCacheTest, KeepsOnlyTheLastExtractionsFilesAndNothingOfAStoppedOne) {
    home.writeTranscript("-srv-shop", "a.jsonl", {userLine(at("09:00"), "Add the coupon field")});
    home.writeTranscript("-srv-shop", "old.jsonl", {userLine("2026-12-01T09:00:00.000Z", "Old work")},
                         1764579600);  // 2025-12-01, before both days asked for
    extract::ReadCache cache;
    const std::vector<std::string> roots{home.projectsRoot()};
    extract::days(today, today, &none, &roots, extract::Extraction::whole, nullptr, nullptr, &cache);
    // Only a.jsonl is held; old.jsonl was last changed before the day began and takes no place in
    // the cache.
    EXPECT_EQ(cache.size(), 1u);
    // Another window: the files of today's are not reused for it.
    extract::days("2026-12-14", "2026-12-15", &none, &roots, extract::Extraction::whole, nullptr, nullptr, &cache);
    // What was kept for one day cannot stand for a window of two, so a.jsonl is read a second time
    // and its entry replaced: the size stays 1.
    EXPECT_EQ(cache.filesReused(), 0u);
    EXPECT_EQ(cache.size(), 1u);
    // A stopped extraction keeps nothing new and reuses nothing wrongly.
    const std::atomic<bool> stop{true};
    extract::days(today, today, &none, &roots, extract::Extraction::whole, &stop, nullptr, &cache);
    // The two reads are those of the two extractions before. The flag was set before this one
    // started, so it adds none.
    EXPECT_EQ(cache.filesRead(), 2u);
}

// --- Folder watch ----------------------------------------------------------------

class TreeWatchTest : public ::testing::Test {
protected:
    // Declared before `root`, whose initializer calls it: members are initialized in the order of
    // their declaration.
    TempHome home;
    std::string root = home.projectsRoot();

    // The root has to exist before a test builds its watch, or the watch would begin with a
    // missing root.
    void SetUp() override { std::filesystem::create_directories(root); }

    // What the watch reports within a second.
    static std::vector<std::string> events(watch::TreeWatch& tree) {
        std::vector<std::string> all;
        // Twenty waits of 50 ms make up the second. Once something has come, the first quiet 50 ms
        // end the loop, so a check that expects events is quick and one that expects none takes
        // the whole second.
        for (int i = 0; i < 20; ++i) {
            struct pollfd waiting = {tree.fd(), POLLIN, 0};
            if (::poll(&waiting, 1, 50) > 0) {
                auto got = tree.readEvents();
                all.insert(all.end(), got.begin(), got.end());
            } else if (!all.empty()) {
                break;
            }
        }
        return all;
    }
    // Paths are compared as whole strings, so the tests must build them from `root` just as the
    // watch reports them.
    static bool has(const std::vector<std::string>& paths, const std::string& path) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
    // Creates the file if it is not there, which the tests use for new transcripts too. The helper
    // returns void because ASSERT_NE leaves the function with a plain return.
    static void append(const std::string& path, const std::string& text) {
        FILE* file = std::fopen(path.c_str(), "a");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
};

TEST_F(TreeWatchTest, NewFoldersJoinRenamedFoldersFollowAndAReturningRootIsWatchedAgain) {
    home.writeTranscript("-srv-shop", "a.jsonl", {"{}"});
    watch::TreeWatch tree({root});
    ASSERT_FALSE(tree.polling());
    EXPECT_FALSE(tree.needsPoll());  // nothing wakes an idle watch
    EXPECT_EQ(tree.watchCount(), 2u);  // the root and its folder

    // Earlier events are read out before the next change in each step below, so what a check finds
    // was caused by the change just above it.
    append(root + "/-srv-shop/a.jsonl", "{}\n");
    EXPECT_TRUE(has(events(tree), root + "/-srv-shop/a.jsonl"));
    // Not a transcript: not reported.
    append(root + "/-srv-shop/notes.txt", "x\n");
    EXPECT_TRUE(events(tree).empty());

    // A new project folder joins, and its transcripts are followed.
    std::filesystem::create_directory(root + "/-srv-blog");
    // The new folder's own event is read before anything is written in it. The transcript below is
    // then reported through the folder's watch, not by the folder's arrival.
    EXPECT_TRUE(has(events(tree), root + "/-srv-blog"));
    append(root + "/-srv-blog/b.jsonl", "{}\n");
    EXPECT_TRUE(has(events(tree), root + "/-srv-blog/b.jsonl"));

    // Renamed: both names are reported, and the new name is followed.
    std::filesystem::rename(root + "/-srv-blog", root + "/-srv-journal");
    auto renamed = events(tree);
    EXPECT_TRUE(has(renamed, root + "/-srv-blog"));
    EXPECT_TRUE(has(renamed, root + "/-srv-journal"));
    append(root + "/-srv-journal/b.jsonl", "{}\n");
    EXPECT_TRUE(has(events(tree), root + "/-srv-journal/b.jsonl"));
    // The root, the shop folder and the renamed folder. A fourth would mean that the old name had
    // kept a watch of its own beside the new one.
    EXPECT_EQ(tree.watchCount(), 3u);

    // The root deleted and made again, with a folder and a transcript.
    std::filesystem::remove_all(root);
    EXPECT_TRUE(has(events(tree), root));
    // With the root gone no watch is left that could tell of its return, which is why the tree now
    // asks to be polled.
    EXPECT_EQ(tree.watchCount(), 0u);
    EXPECT_TRUE(tree.needsPoll());
    std::filesystem::create_directories(root + "/-srv-shop");
    auto back = events(tree);
    // The return may be noticed by events or only by the poll, so both are collected before the
    // check.
    auto polled = tree.poll();
    back.insert(back.end(), polled.begin(), polled.end());
    EXPECT_TRUE(has(back, root));
    // Once the root is found again and watched, the need to poll ends, as it was at the start.
    EXPECT_FALSE(tree.needsPoll());
    append(root + "/-srv-shop/c.jsonl", "{}\n");
    EXPECT_TRUE(has(events(tree), root + "/-srv-shop/c.jsonl"));
    // Losing a root and finding it again is ordinary and gives the user no message.
    EXPECT_FALSE(tree.takeNotice().has_value());
}

TEST_F(TreeWatchTest, BeyondItsShareOfWatchesItPollsAndSaysSoOnce) {
    for (const char* folder : {"-a", "-b", "-c"}) home.writeTranscript(folder, "s.jsonl", {"{}"});
    // The root and its three folders need four watches, one more than the limit of 3 given here.
    watch::TreeWatch tree({root}, 3);
    ASSERT_TRUE(tree.polling());
    EXPECT_TRUE(tree.needsPoll());
    // poll(2) ignores a negative descriptor, so a caller that waits on this one is not woken by it
    // and has to call poll() on its own schedule.
    EXPECT_EQ(tree.fd(), -1);
    auto notice = tree.takeNotice();
    ASSERT_TRUE(notice.has_value());
    EXPECT_NE(notice->find("every 10 s"), std::string::npos);
    // Taking the notice clears it, so a caller may ask after every round without repeating the
    // message.
    EXPECT_FALSE(tree.takeNotice().has_value());

    // The state found at construction is the baseline: the first poll reports only what changed
    // since, not the files that were already there.
    EXPECT_TRUE(tree.poll().empty());
    append(root + "/-b/s.jsonl", "{}\n");
    std::filesystem::create_directory(root + "/-d");
    // The comparison covers the order as well: the grown transcript comes before the new folder.
    // Nothing else, such as the two unchanged transcripts, may be in the list.
    EXPECT_EQ(tree.poll(), (std::vector<std::string>{root + "/-b/s.jsonl", root + "/-d"}));
    // Each poll moves the baseline forward, so a change is reported a single time.
    EXPECT_TRUE(tree.poll().empty());
    EXPECT_FALSE(tree.takeNotice().has_value());
}

TEST_F(TreeWatchTest, OnlyTranscriptsWrittenSinceTheDayBeganMayChangeIt) {
    // The last argument sets the modification time: one file lies after the start of the day at
    // 1500000000 and the other before it.
    const auto recent = home.writeTranscript("-srv-shop", "new.jsonl", {"{}"}, 2000000000);
    const auto old = home.writeTranscript("-srv-shop", "old.jsonl", {"{}"}, 1000000000);
    const double dayStart = 1500000000;
    EXPECT_TRUE(watch::mayChangeDaySince({recent}, dayStart));
    EXPECT_FALSE(watch::mayChangeDaySince({old}, dayStart));
    // One path that may matter is enough for the whole list; the old transcript alone gave no just
    // above.
    EXPECT_TRUE(watch::mayChangeDaySince({old, root + "/-srv-shop"}, dayStart));  // a folder
    // A path that no longer exists has no time to compare, and its removal may itself change the
    // day, so the answer is yes.
    EXPECT_TRUE(watch::mayChangeDaySince({root + "/-srv-shop/gone.jsonl"}, dayStart));
}

// --- Status line: input and text ----------------------------------------------

TEST(StatusLineTest, InputOfEveryShapeGivesWhatItHolds) {
    // Absent is kept apart from empty: the optionals must be without a value, not hold an empty
    // string.
    struct Case {
        const char* input;
        std::optional<std::string> project;
        std::optional<std::string> session;
    };
    // A folder becomes a project name by turning slashes into dashes without the leading one:
    // /srv/shop/web gives srv-shop-web. In the first case the transcript's folder and project_dir
    // both give srv-shop, so cwd, which would give srv-shop-web, is not what decides when they are
    // present.
    const Case cases[] = {
        {R"({"session_id":"abc","transcript_path":"/h/.claude/projects/-srv-shop/abc.jsonl","cwd":"/srv/shop/web","workspace":{"current_dir":"/srv/shop/web","project_dir":"/srv/shop"}})",
         "srv-shop", "abc"},
        {R"({"cwd":"/srv/shop/web"})", "srv-shop-web", std::nullopt},
        {R"({"transcript_path":"/h/.claude/projects/-srv-blog/x.jsonl"})", "srv-blog", std::nullopt},
        {R"({"workspace":{"current_dir":"/srv/notes"}})", "srv-notes", std::nullopt},
        // Members of another type are absent; an empty folder names nothing.
        {R"({"cwd":5,"session_id":["x"],"workspace":"shop"})", std::nullopt, std::nullopt},
        {R"({"cwd":""})", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"not json at all \x01\xff", std::nullopt, std::nullopt},
        {R"({"cwd":"/srv/sh)", std::nullopt, std::nullopt},  // cut short
        {R"(["cwd","/srv/shop"])", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const status::Input input = status::parseInput(c.input);
        EXPECT_EQ(status::currentProject(input), c.project);
        EXPECT_EQ(input.sessionId, c.session);
    }
}

// Only the numbers of items and commits matter to the status line; the numbered texts just keep
// the entries distinct.
Project projectOf(const std::string& name, int items, int commits) {
    std::vector<WorkItem> lines;
    for (int i = 0; i < items; ++i) lines.push_back(testing::makeItem("Line " + std::to_string(i)));
    Activity activity;
    for (int i = 0; i < commits; ++i) activity.commits.push_back("Commit " + std::to_string(i));
    return testing::makeProject(name, std::move(lines), std::move(activity));
}

TEST(StatusLineTest, TheCurrentProjectComesFirstAndOnlyShownProjectsAreNamed) {
    Day day = Day::empty("2026-12-15");
    // Copied before the projects are filled in below, so it stays a day without any.
    const Day nothing = day;
    // 4 + 3 + 1 gives the 8 items in 3 projects of the expected lines. The shop stands in the
    // middle so that putting it first takes a lookup by name.
    day.projects = {projectOf("blog", 4, 0), projectOf("shop", 3, 2), projectOf("infra", 1, 1)};
    Day one = Day::empty("2026-12-15");
    one.projects = {projectOf("shop", 1, 1)};
    Day odd = Day::empty("2026-12-15");
    odd.projects = {projectOf("a\x1b]0;owned\x07-very-long-project-name-indeed", 2, 0)};
    struct Case {
        // Points at the days above, which must stay alive and in place while the cases run.
        const Day* day;
        std::optional<std::string> project;
        const char* line;
    };
    // The totals are left out when the named project is the only one of the day. The long name is
    // looked up as it is held and changed only for display: each control becomes a question mark,
    // then 24 characters are kept and an ellipsis follows.
    const Case cases[] = {
        {&day, "shop", "today: shop 3 items, 2 commits \u00B7 8 items in 3 projects"},
        {&day, "blog", "today: blog 4 items \u00B7 8 items in 3 projects"},
        // Not on the receipt (hidden, or idle today): not named.
        {&day, "secret-client", "today: 8 items in 3 projects"},
        {&day, std::nullopt, "today: 8 items in 3 projects"},
        {&one, "shop", "today: shop 1 item, 1 commit"},
        {&one, std::nullopt, "today: 1 item in 1 project"},
        {&nothing, "shop", "today: nothing yet"},
        // Controls never reach the terminal; a long name is cut.
        {&odd, "a\x1b]0;owned\x07-very-long-project-name-indeed",
         "today: a?]0;owned?-very-long-pr\u2026 2 items"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(status::lineFor(*c.day, c.project), c.line);
    }
}

TEST(StatusLineTest, StandardInputIsReadWithinItsBounds) {
    int fds[2];
    // Closed before it is read.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Reading from a closed descriptor fails, and the failure gives an empty text, which the
    // parser takes as input that names nothing.
    EXPECT_EQ(status::readBounded(fds[0]), "");
    ::close(fds[1]);
    // Written and closed: all of it.
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "{\"cwd\":\"/a\"}", 12), 12);
    ::close(fds[1]);
    // The writer's end is closed, so the end of the input stops the read and the default time
    // limit need not run out.
    EXPECT_EQ(status::readBounded(fds[0]), "{\"cwd\":\"/a\"}");
    ::close(fds[0]);
    // Left open by the writer: what came within the time, and no more than
    // the limit.
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "0123456789", 10), 10);
    const auto started = std::chrono::steady_clock::now();
    // The limit of 4 ends this call, and the bytes beyond it stay in the pipe: the next call
    // starts at the 4.
    EXPECT_EQ(status::readBounded(fds[0], 4, 100), "0123");
    // Here the limit is not reached and the input does not end, so only the 100 ms stop the wait.
    EXPECT_EQ(status::readBounded(fds[0], 1024, 100), "456789");
    // The waits add up to a fraction of a second; the wide margin lets a busy machine pass while a
    // read that hangs for long still fails.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ::close(fds[0]);
    ::close(fds[1]);
}

// --- Status line: one reading shared ------------------------------------------

class SharedLineTest : public ::testing::Test {
protected:
    TempHome home;
    // Used by the initializer of `place`, so it must stay declared between it and `home`. The
    // folder itself is not made here, only its parent in SetUp.
    std::string folder = home.path() + "/run/tovik";
    // The folder, the day the line is for, and how many milliseconds to wait for another reader.
    status::SharedLine place{folder, "2026-12-15", 3000};

    void SetUp() override {
        std::filesystem::create_directories(home.path() + "/run");
        ::chmod((home.path() + "/run").c_str(), 0700);
    }
    // Holds the readers' lock as another status line would.
    int holdLock() {
        // A test may take the lock before any status line has run, so the folder has to be made
        // before the lock file can be opened in it.
        instance::prepareFolder(folder, ::getuid());
        const int fd = ::open((folder + "/status-line.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // flock belongs to the open file description, not to the process, so this separate open
        // competes with the one sharedLine makes; that lets one test process play two status
        // lines. LOCK_NB makes a lock already held fail the check instead of hanging.
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        // The caller owns the descriptor, and closing it is what releases the lock.
        return fd;
    }
};

TEST_F(SharedLineTest, TheOneThatReadsKeepsItsLineForTheOthers) {
    // Counts the readings really made. A returned text could come from either source, so the count
    // is what shows that the callback did not run.
    int made = 0;
    status::Answer answer;
    EXPECT_EQ(status::sharedLine(place, [&] { ++made; return std::string("today: first"); }, &answer), "today: first");
    EXPECT_EQ(answer, status::Answer::made);
    EXPECT_EQ(status::lastLine(folder, "2026-12-15"), "today: first");
    EXPECT_FALSE(status::lastLine(folder, "2026-12-16").has_value());  // another day's line is not used

    // Another is reading: its last line, without a reading of our own.
    const int lock = holdLock();
    // The lock is held and a line of the day exists, so that line is returned at once and the
    // callback stays uncalled.
    EXPECT_EQ(status::sharedLine(place, [&] { ++made; return std::string("today: second"); }, &answer), "today: first");
    EXPECT_EQ(answer, status::Answer::shared);
    EXPECT_EQ(made, 1);
    ::close(lock);

    // Nobody reading: a fresh line, kept.
    EXPECT_EQ(status::sharedLine(place, [&] { ++made; return std::string("today: third"); }, &answer), "today: third");
    // The free lock leads to a new reading although a line of the day was there: a kept line
    // serves only while another is reading.
    EXPECT_EQ(made, 2);
    EXPECT_EQ(status::lastLine(folder, "2026-12-15"), "today: third");
}

TEST_F(SharedLineTest, WithoutALineOfTodayTheOthersWaitForTheOneBeingMade) {
    std::string first;
    std::thread reader([&] {
        // The callback sleeps while the lock is held, which leaves a window in which another
        // status line finds a reader at work and no line to show yet.
        first = status::sharedLine(place, [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return std::string("today: made once");
        });
    });
    // Gives the thread time to take the lock first. Its reading then has about 200 ms to go, well
    // within the 3000 ms that `place` allows for waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int made = 0;
    status::Answer answer;
    const std::string second = status::sharedLine(place, [&] { ++made; return std::string("today: again"); }, &answer);
    // `first` is written by the thread, so it may be read only after the join.
    reader.join();
    EXPECT_EQ(first, "today: made once");
    EXPECT_EQ(second, "today: made once");
    EXPECT_EQ(answer, status::Answer::waited);
    EXPECT_EQ(made, 0);
}

TEST_F(SharedLineTest, AStuckReaderOrAnUnsafeFolderStillGivesALine) {
    // Nothing has written a line in this home yet, so there is neither a line to share nor a lock
    // to take.
    const int lock = holdLock();
    status::SharedLine impatient = place;
    // Only the wait is shortened, to keep the test quick; the folder is the same, so the lock held
    // above is the one it meets.
    impatient.waitMs = 100;
    status::Answer answer;
    EXPECT_EQ(status::sharedLine(impatient, [] { return std::string("today: never"); }, &answer),
              status::kFallbackLine);
    EXPECT_EQ(answer, status::Answer::fallback);
    ::close(lock);

    // A folder others may enter is not used: the line is made, not kept.
    const std::string open = home.path() + "/open";
    std::filesystem::create_directories(open);
    ::chmod(open.c_str(), 0755);
    status::SharedLine unsafe{open, "2026-12-15", 100};
    EXPECT_EQ(status::sharedLine(unsafe, [] { return std::string("today: alone"); }, &answer), "today: alone");
    EXPECT_EQ(answer, status::Answer::made);
    // The line was returned to its caller but not stored, so a later status line finds none there.
    EXPECT_FALSE(status::lastLine(open, "2026-12-15").has_value());
}

}  // namespace
}  // namespace tovik
