// The history store: what goes in comes out, the queries select what they
// say, and a file that is not a usable store never stops the caller.
#include "history/history_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "history_fixture.h"

namespace tovik::history {
namespace {

using testing::blobFor;
using testing::sourceNumber;
using testing::TempFolder;

std::vector<std::string> filesOf(const std::vector<Stored>& stored) {
    std::vector<std::string> files;
    for (const auto& s : stored) files.push_back(s.source.folder + "/" + s.source.file);
    std::sort(files.begin(), files.end());
    return files;
}

TEST(HistoryStoreTest, WhatIsPutComesBackWithItsFacts) {
    TempFolder folder;
    Store store = Store::open(folder.path(), "box-1");
    ASSERT_TRUE(store.ok()) << store.problem();
    ASSERT_TRUE(store.writable()) << store.problem();
    EXPECT_EQ(store.problem(), "");

    std::vector<std::pair<Source, std::string>> entries;
    for (int n = 0; n < 5; ++n) entries.emplace_back(sourceNumber(n), blobFor(sourceNumber(n)));
    entries.emplace_back(sourceNumber(9), std::string());  // an empty blob is a blob too
    Source subagent = sourceNumber(7);
    subagent.file = "abc/subagents/agent-1.jsonl";
    entries.emplace_back(subagent, std::string("\0binary\xff", 8));
    ASSERT_TRUE(store.put(entries)) << store.problem();

    auto stored = store.sources();
    ASSERT_EQ(stored.size(), entries.size());
    for (const auto& [source, blob] : entries) {
        auto found = std::find_if(stored.begin(), stored.end(), [&](const Stored& s) { return s.source.file == source.file; });
        ASSERT_NE(found, stored.end()) << source.file;
        EXPECT_EQ(found->machine, "box-1");
        const Source& back = found->source;
        EXPECT_EQ(back.root, source.root);
        EXPECT_EQ(back.folder, source.folder);
        EXPECT_EQ(back.home, source.home);
        EXPECT_EQ(back.size, source.size);
        EXPECT_EQ(back.mtimeNs, source.mtimeNs);
        EXPECT_EQ(back.inode, source.inode);
        EXPECT_EQ(back.reduction, source.reduction);
        EXPECT_EQ(back.firstInstant, source.firstInstant);
        EXPECT_EQ(back.lastInstant, source.lastInstant);
        EXPECT_EQ(back.rawBytes, blob.size());
        EXPECT_GT(back.storedAt, 0);
        EXPECT_EQ(store.blob(found->id), blob);
    }
    EXPECT_EQ(store.blob(123456), std::nullopt);

    // The file is this user's alone, in a folder of its own.
    struct stat info;
    ASSERT_EQ(stat(store.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(store.path(), folder / "box-1.sqlite3");
}

TEST(HistoryStoreTest, PutReplacesASourceByItsKeyAndSurvivesReopening) {
    TempFolder folder;
    {
        Store store = Store::open(folder.path(), "box-1");
        ASSERT_TRUE(store.put({{sourceNumber(1), blobFor(sourceNumber(1), 1)}, {sourceNumber(2), blobFor(sourceNumber(2), 1)}}));
        Source grown = sourceNumber(1);
        grown.size = 99999;
        grown.lastInstant += 7200;
        ASSERT_TRUE(store.put({{grown, blobFor(grown, 2)}}));
    }
    Store store = Store::open(folder.path(), "box-1");
    ASSERT_TRUE(store.writable()) << store.problem();
    auto stored = store.sources();
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& s : stored) {
        if (s.source.file == sourceNumber(1).file) {
            EXPECT_EQ(s.source.size, 99999u);
            EXPECT_EQ(store.blob(s.id), blobFor(s.source, 2));
        } else {
            EXPECT_EQ(store.blob(s.id), blobFor(s.source, 1));
        }
    }
}

TEST(HistoryStoreTest, RangesSelectEverySourceThatCanTouchThem) {
    TempFolder folder;
    Store store = Store::open(folder.path(), "box-1");
    // Source n covers [t0 + n h, t0 + n h + 30 min].
    std::vector<std::pair<Source, std::string>> entries;
    for (int n = 0; n < 6; ++n) entries.emplace_back(sourceNumber(n), blobFor(sourceNumber(n)));
    ASSERT_TRUE(store.put(entries));
    Library library = Library::open(folder.path(), "box-1");
    EXPECT_EQ(library.problems(), std::vector<std::string>());
    const int64_t t0 = sourceNumber(0).firstInstant, hour = 3600;
    struct Case {
        const char* what;
        int64_t from, to;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"everything", t0 - hour, t0 + 10 * hour, {0, 1, 2, 3, 4, 5}},
        {"one source inside", t0 + 2 * hour + 60, t0 + 2 * hour + 120, {2}},
        {"ends where a source begins (exclusive)", t0, t0 + hour, {0}},
        {"begins at a source's last instant (inclusive)", t0 + hour + 1800, t0 + 2 * hour, {1}},
        {"the gap between two sources", t0 + 1801, t0 + hour, {}},
        {"before all", t0 - 10 * hour, t0, {}},
        {"after all", t0 + 5 * hour + 1801, t0 + 20 * hour, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> expected;
        for (int n : c.expected) expected.push_back(sourceNumber(n).folder + "/" + sourceNumber(n).file);
        std::sort(expected.begin(), expected.end());
        auto found = library.overlapping(c.from, c.to);
        EXPECT_EQ(filesOf(found), expected);
        for (const auto& s : found) EXPECT_EQ(library.blob(s), blobFor(s.source));
    }
}

TEST(HistoryStoreTest, ForgetsByFolderAndByInstantAndByKey) {
    TempFolder folder;
    Store store = Store::open(folder.path(), "box-1");
    std::vector<std::pair<Source, std::string>> entries;
    for (int n = 0; n < 4; ++n) entries.emplace_back(sourceNumber(n, "-home-ann-shop"), blobFor(sourceNumber(n)));
    for (int n = 0; n < 3; ++n) entries.emplace_back(sourceNumber(n, "-home-ann-blog"), blobFor(sourceNumber(n)));
    ASSERT_TRUE(store.put(entries));

    EXPECT_EQ(store.forgetFolder("-home-ann-blog"), 3u);
    EXPECT_EQ(store.forgetFolder("-home-ann-nothing"), 0u);
    EXPECT_EQ(filesOf(store.sources()),
              (std::vector<std::string>{"-home-ann-shop/session-0.jsonl", "-home-ann-shop/session-1.jsonl",
                                        "-home-ann-shop/session-2.jsonl", "-home-ann-shop/session-3.jsonl"}));
    // Only source 0 ends before source 1's last instant; source 1 ends at it and stays.
    EXPECT_EQ(store.forgetBefore(sourceNumber(1).lastInstant), 1u);
    EXPECT_EQ(store.forget({sourceNumber(3, "-home-ann-shop"), sourceNumber(9)}), 1u);
    auto left = store.sources();
    EXPECT_EQ(filesOf(left), (std::vector<std::string>{"-home-ann-shop/session-1.jsonl", "-home-ann-shop/session-2.jsonl"}));
    for (const auto& s : left) EXPECT_EQ(store.blob(s.id), blobFor(s.source));

    // The blobs went with their sources: none is left without one.
    Library library = Library::open(folder.path(), "box-1");
    auto summaries = library.summaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].sources, 2u);
    EXPECT_EQ(summaries[0].rawBytes, 2 * blobFor(sourceNumber(1)).size());
}

}  // namespace
}  // namespace tovik::history
