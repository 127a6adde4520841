// The history store: what goes in comes out, the queries select what they
// say, and a file that is not a usable store never stops the caller.
#include "history/history_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <atomic>

#include <gtest/gtest.h>

#include "history/machine_id.h"
#include "history/sha256.h"
#include "history_fixture.h"

namespace tovik::history {
namespace {

using testing::blobFor;
using testing::namesIn;
using testing::PrivateTmpfs;
using testing::readFile;
using testing::sourceNumber;
using testing::TempFolder;
using testing::writeFile;

// Puts sources first .. first+count-1 in one transaction.
bool putSources(Store& store, int first, int count, int version = 0) {
    std::vector<std::pair<Source, std::string>> entries;
    for (int n = first; n < first + count; ++n) entries.emplace_back(sourceNumber(n), blobFor(sourceNumber(n), version));
    return store.put(entries);
}

// Runs SQL on a store file directly, as another program would.
void runSql(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Fails the test (instead of hanging it) when an open blocks.
class Deadline {
public:
    explicit Deadline(unsigned seconds) { alarm(seconds); }
    ~Deadline() { alarm(0); }
};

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
    // The same entries compressed ahead (as the reader does while it reads)
    // and put in a store of their own come back the same.
    TempFolder packedFolder;
    Store packedStore = Store::open(packedFolder.path(), "box-1");
    std::vector<Store::Packed> packed;
    for (const auto& [source, blob] : entries) {
        auto one = Store::pack(source, blob);
        ASSERT_TRUE(one);
        packed.push_back(std::move(*one));
    }
    ASSERT_TRUE(packedStore.putPacked(packed)) << packedStore.problem();

    for (const Store* from : {&store, &packedStore}) {
        auto stored = from->sources();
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
            EXPECT_GT(back.storedBytes, 0u);
            EXPECT_EQ(from->blob(found->id), blob);
        }
        EXPECT_EQ(from->blob(123456), std::nullopt);
    }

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

// A put of many megabytes is compressed on several threads: every blob
// must still land with its own source.
TEST(HistoryStoreTest, ALargePutKeepsEachBlobWithItsSource) {
    TempFolder folder;
    Store store = Store::open(folder.path(), "box-1");
    std::vector<std::pair<Source, std::string>> entries;
    for (int n = 0; n < 24; ++n) {
        std::string blob;
        while (blob.size() < 400 * 1024) blob += blobFor(sourceNumber(n), int(blob.size()));
        entries.emplace_back(sourceNumber(n), blob);
    }
    ASSERT_TRUE(store.put(entries)) << store.problem();
    auto stored = store.sources();
    ASSERT_EQ(stored.size(), entries.size());
    for (const auto& s : stored) {
        const std::string& file = s.source.file;
        int n = std::stoi(file.substr(8, file.size() - 8 - 6));
        EXPECT_EQ(store.blob(s.id), entries[size_t(n)].second) << file;
        EXPECT_LT(s.source.storedBytes, s.source.rawBytes / 4);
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

TEST(HistoryStoreTest, ForgettingGivesTheSpaceBack) {
    TempFolder folder;
    std::mt19937 random(5);
    {
        Store store = Store::open(folder.path(), "box-1");
        std::vector<std::pair<Source, std::string>> entries;
        for (int n = 0; n < 30; ++n) {
            std::string noise(50 * 1024, '\0');
            for (auto& b : noise) b = char(random());
            entries.emplace_back(sourceNumber(n), noise);
        }
        ASSERT_TRUE(store.put(entries));
    }
    const std::string path = folder / "box-1.sqlite3";
    const auto full = std::filesystem::file_size(path);
    {
        Store store = Store::open(folder.path(), "box-1");
        EXPECT_EQ(store.forgetBefore(sourceNumber(28).lastInstant), 28u);
    }
    EXPECT_LT(std::filesystem::file_size(path), full / 4);
}

// The history folder is the user's choice (a synced folder, say): when it
// is something else than a folder, that is said, and it is left alone.
TEST(HistoryStoreTest, AHistoryFolderThatIsNoFolderIsSaidAndLeftAlone) {
    TempFolder folder;
    const std::string file = folder / "history";
    writeFile(file, "my notes");
    Store store = Store::open(file, "box-1");
    EXPECT_FALSE(store.ok());
    EXPECT_FALSE(store.put({{sourceNumber(0), blobFor(sourceNumber(0))}}));
    EXPECT_NE(store.problem().find("is not a folder"), std::string::npos) << store.problem();
    EXPECT_TRUE(store.sources().empty());
    Library library = Library::open(file, "box-1");
    EXPECT_TRUE(library.sources().empty());
    EXPECT_EQ(library.problems().size(), 1u);
    EXPECT_EQ(readFile(file), "my notes");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"history"});

    // A folder that does not exist yet is made, this user's alone.
    Store made = Store::open(folder / "deeper/still/history", "box-1");
    ASSERT_TRUE(made.writable()) << made.problem();
    struct stat info;
    ASSERT_EQ(stat((folder / "deeper/still/history").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // And a missing folder is an empty library, without a word.
    Library none = Library::open(folder / "nowhere", "box-1");
    EXPECT_TRUE(none.sources().empty());
    EXPECT_TRUE(none.problems().empty());
}

// What one machine has just stored is in its database file at once, even
// while that machine's store is still open (the app keeps it open): another
// machine, which reads the file alone, sees it.
TEST(HistoryStoreTest, AnotherMachineSeesWhatWasJustStored) {
    TempFolder folder;
    Store laptop = Store::open(folder.path(), "laptop-1");
    ASSERT_TRUE(putSources(laptop, 0, 2));
    Library desk = Library::open(folder.path(), "desk-2");
    EXPECT_EQ(desk.sources().size(), 2u);
    ASSERT_TRUE(putSources(laptop, 2, 3, 1));
    Library later = Library::open(folder.path(), "desk-2");
    ASSERT_EQ(later.sources().size(), 5u);
    for (const auto& s : later.sources()) {
        const std::string& file = s.source.file;
        int n = std::stoi(file.substr(8, file.size() - 8 - 6));
        EXPECT_EQ(later.blob(s), blobFor(s.source, n >= 2 ? 1 : 0)) << file;
    }
}

TEST(HistoryStoreTest, AFileReplacedAfterItWasListedStillGivesTheBlobsListed) {
    // A sync tool replaces another machine's file by renaming a new one over
    // it. A library that listed the old file gives the old file's blobs,
    // never what the new file keeps under the same ids.
    TempFolder folder;
    TempFolder elsewhere;
    {
        Store laptop = Store::open(folder.path(), "laptop-1");
        ASSERT_TRUE(putSources(laptop, 0, 3));
    }
    {
        Store replacement = Store::open(elsewhere.path(), "laptop-1");
        ASSERT_TRUE(putSources(replacement, 3, 3, 1));  // the same ids, other sources
    }
    Library desk = Library::open(folder.path(), "desk-2");
    const auto listed = desk.sources();
    ASSERT_EQ(listed.size(), 3u);
    ASSERT_EQ(std::rename((elsewhere / "laptop-1.sqlite3").c_str(), (folder / "laptop-1.sqlite3").c_str()), 0);
    for (const auto& s : listed) EXPECT_EQ(desk.blob(s), blobFor(s.source)) << s.source.file;
    EXPECT_TRUE(desk.problems().empty());
}

TEST(HistoryStoreTest, ClosedBlobReadersAreOpenedAgainWhenNeeded) {
    // Threads reading at once each take a connection of their own; closing
    // the idle ones (from several threads at once) leaves a library that
    // still gives every blob.
    TempFolder folder;
    {
        Store store = Store::open(folder.path(), "box-1");
        ASSERT_TRUE(putSources(store, 0, 16));
    }
    Library library = Library::open(folder.path(), "box-1");
    const auto listed = library.sources();
    ASSERT_EQ(listed.size(), 16u);
    auto readAll = [&] {
        std::vector<std::thread> threads;
        std::atomic<int> wrong{0};
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                std::string raw;
                for (size_t i = size_t(t); i < listed.size(); i += 4)
                    if (!library.blobInto(listed[i], raw) || raw != blobFor(listed[i].source)) ++wrong;
            });
        for (auto& thread : threads) thread.join();
        return wrong.load();
    };
    EXPECT_EQ(readAll(), 0);
    std::atomic<int> closed{0};
    {
        std::vector<std::thread> closers;
        for (int t = 0; t < 3; ++t)
            closers.emplace_back([&] {
                while (library.closeIdleReader()) ++closed;
            });
        for (auto& closer : closers) closer.join();
    }
    EXPECT_GE(closed.load(), 1);
    EXPECT_LE(closed.load(), 4);
    EXPECT_FALSE(library.closeIdleReader());
    EXPECT_EQ(readAll(), 0);
    EXPECT_TRUE(library.closeIdleReader());
    EXPECT_TRUE(library.problems().empty());
}

// What is at this machine's file name when the store is opened. Each case
// must leave the caller a working store, say once what was wrong, and keep
// the bad file aside unchanged.
TEST(HistoryStoreTest, ABadFileAtItsNameIsKeptAsideAndANewStoreStarted) {
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        const char* said;
    };
    const std::vector<Case> cases = {
        {"garbage",
         [](const std::string& path) {
             std::mt19937 random(7);
             std::string bytes(20000, '\0');
             for (auto& b : bytes) b = char(random());
             writeFile(path, bytes);
         },
         "was damaged"},
        {"a text file", [](const std::string& path) { writeFile(path, "these are not the pages you are looking for\n"); },
         "was damaged"},
        {"a truncated store",
         [](const std::string& path) {
             {
                 Store full = Store::open(path.substr(0, path.rfind('/')), "box-1");
                 std::vector<std::pair<Source, std::string>> entries;
                 for (int n = 0; n < 60; ++n) {
                     std::string blob;
                     for (int v = 0; v < 30; ++v) blob += blobFor(sourceNumber(n), v);
                     entries.emplace_back(sourceNumber(n), blob);
                 }
                 ASSERT_TRUE(full.put(entries));
             }
             std::string bytes = readFile(path);
             ASSERT_GT(bytes.size(), 40000u);
             writeFile(path, bytes.substr(0, bytes.size() * 2 / 3));
         },
         "was damaged"},
        {"another program's database",
         [](const std::string& path) { runSql(path, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine');"); },
         "was not Tovik's"},
        {"a folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, "was not a file"},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "was not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder / "box-1.sqlite3";
        c.make(path);
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        std::string bytes = S_ISREG(before.st_mode) ? readFile(path) : std::string();

        Deadline deadline(20);
        Store store = Store::open(folder.path(), "box-1");
        ASSERT_TRUE(store.writable()) << store.problem();
        EXPECT_NE(store.problem().find(c.said), std::string::npos) << store.problem();
        EXPECT_NE(store.problem().find("kept it as"), std::string::npos) << store.problem();
        EXPECT_EQ(store.problem().find('\n'), std::string::npos) << store.problem();
        EXPECT_TRUE(putSources(store, 0, 2)) << store.problem();
        EXPECT_EQ(store.sources().size(), 2u);

        // The bad file is there under its new name, as it was.
        auto names = namesIn(folder.path());
        auto aside = std::find_if(names.begin(), names.end(),
                                  [](const std::string& n) { return n.rfind("box-1.sqlite3.damaged-", 0) == 0; });
        ASSERT_NE(aside, names.end());
        struct stat after;
        ASSERT_EQ(lstat((folder / *aside).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(readFile(folder / *aside), bytes);
        }

        // The library reads the new store and not the one kept aside.
        Library library = Library::open(folder.path(), "box-1");
        EXPECT_EQ(library.machines(), std::vector<std::string>{"box-1"});
        EXPECT_EQ(library.sources().size(), 2u);
    }
}

TEST(HistoryStoreTest, AnEmptyFileBecomesAStoreWithoutComplaint) {
    TempFolder folder;
    writeFile(folder / "box-1.sqlite3", "");
    Store store = Store::open(folder.path(), "box-1");
    ASSERT_TRUE(store.writable()) << store.problem();
    EXPECT_EQ(store.problem(), "");
    EXPECT_TRUE(putSources(store, 0, 1));
    auto names = namesIn(folder.path());
    EXPECT_EQ(names.front(), "box-1.sqlite3");
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.find("damaged") != std::string::npos; }),
              0);
}

// The names in a folder without the log and index files SQLite keeps beside a store.
std::vector<std::string> namesBesideLogs(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& name : namesIn(folder))
        if (!name.ends_with("-wal") && !name.ends_with("-shm")) names.push_back(name);
    return names;
}

// A store that is not there yet is made aside and appears at its name with
// its first put, whole: until then the folder shows no store (and a store
// dropped without a put leaves nothing), and afterwards it is an ordinary
// store in WAL mode that takes further puts and is read by others.
TEST(HistoryStoreTest, APreparedStoreAppearsWholeWithItsFirstPut) {
    TempFolder folder;
    {
        Store unused = Store::prepare(folder.path(), "box-1");
        ASSERT_TRUE(unused.writable()) << unused.problem();
        EXPECT_TRUE(Library::open(folder.path(), "box-1").machines().empty());
    }
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{});

    Store store = Store::prepare(folder.path(), "box-1");
    ASSERT_TRUE(store.writable()) << store.problem();
    ASSERT_TRUE(putSources(store, 0, 3));
    EXPECT_EQ(store.problem(), "");
    EXPECT_EQ(namesBesideLogs(folder.path()), std::vector<std::string>{"box-1.sqlite3"});
    {
        Library library = Library::open(folder.path(), "box-1");
        ASSERT_EQ(library.sources().size(), 3u);
        for (const auto& stored : library.sources())
            EXPECT_EQ(library.blob(stored), blobFor(stored.source)) << stored.source.file;
        const auto summaries = library.summaries();
        ASSERT_EQ(summaries.size(), 1u);
        EXPECT_EQ(summaries[0].schemaVersion, kSchemaVersion);
        EXPECT_TRUE(summaries[0].writable);
    }
    // WAL mode, file 0600, as a store made in place is.
    EXPECT_EQ(readFile(folder / "box-1.sqlite3").substr(18, 2), std::string("\2\2"));
    struct stat info;
    ASSERT_EQ(stat((folder / "box-1.sqlite3").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The same Store goes on as an ordinary one.
    ASSERT_TRUE(putSources(store, 3, 2, 1)) << store.problem();
    EXPECT_EQ(store.sources().size(), 5u);
    Store reopened = Store::open(folder.path(), "box-1");
    ASSERT_TRUE(reopened.writable()) << reopened.problem();
    EXPECT_EQ(reopened.problem(), "");
    EXPECT_EQ(reopened.sources().size(), 5u);
}

// Two processes (here two Stores) that make the same new store at once:
// the first put names it, the second one's entries join it; none is lost.
TEST(HistoryStoreTest, TwoPreparedStoresOfOneMachineMakeOneStore) {
    TempFolder folder;
    Store first = Store::prepare(folder.path(), "box-1");
    Store second = Store::prepare(folder.path(), "box-1");
    ASSERT_TRUE(first.writable() && second.writable());
    ASSERT_TRUE(putSources(first, 0, 2));
    ASSERT_TRUE(putSources(second, 2, 2)) << second.problem();
    EXPECT_EQ(second.problem(), "");
    EXPECT_EQ(namesBesideLogs(folder.path()), std::vector<std::string>{"box-1.sqlite3"});
    Library library = Library::open(folder.path(), "box-1");
    EXPECT_EQ(library.sources().size(), 4u);
    for (const auto& stored : library.sources()) EXPECT_EQ(library.blob(stored), blobFor(stored.source));
}

// Another machine's file is never moved, locked or given files beside it:
// only skipped when it cannot be read, and read as it stands when it can.
TEST(HistoryStoreTest, OtherMachinesFilesAreReadAsTheyStandOrSkipped) {
    TempFolder folder;
    {
        Store laptop = Store::open(folder.path(), "laptop-1");
        ASSERT_TRUE(putSources(laptop, 0, 3));
        Store desk = Store::open(folder.path(), "desk-2");
        ASSERT_TRUE(putSources(desk, 10, 2));
    }
    writeFile(folder / "broken-3.sqlite3", std::string(5000, 'x'));
    runSql(folder / "foreign-4.sqlite3", "CREATE TABLE t(x)");
    ASSERT_EQ(mkfifo((folder / "pipe-5.sqlite3").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((folder / "folder-6.sqlite3").c_str(), 0700), 0);
    writeFile(folder / "notes.txt", "not a store");
    writeFile(folder / "laptop-1.sqlite3.damaged-20260101T000000Z", "old");
    auto namesBefore = namesIn(folder.path());

    Deadline deadline(20);
    Library library = Library::open(folder.path(), "desk-2");
    EXPECT_EQ(library.machines(), (std::vector<std::string>{"desk-2", "laptop-1"}));
    EXPECT_EQ(library.sources().size(), 5u);
    for (const auto& s : library.sources()) EXPECT_EQ(library.blob(s), blobFor(s.source)) << s.machine;
    auto problems = library.problems();
    EXPECT_EQ(problems.size(), 4u);
    for (const char* name : {"broken-3", "foreign-4", "pipe-5", "folder-6"}) {
        EXPECT_EQ(std::count_if(problems.begin(), problems.end(),
                                [&](const std::string& p) { return p.find(name) != std::string::npos; }),
                  1)
            << name;
    }
    for (const auto& p : problems) EXPECT_EQ(p.find('\n'), std::string::npos);
    // Nothing was moved, and nothing was made beside another machine's file
    // (a log or index there would travel to that machine through the sync tool).
    auto namesAfter = namesIn(folder.path());
    std::erase_if(namesAfter, [](const std::string& n) { return n == "desk-2.sqlite3-wal" || n == "desk-2.sqlite3-shm"; });
    EXPECT_EQ(namesAfter, namesBefore);

    auto summaries = library.summaries();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_TRUE(summaries[0].ours);
    EXPECT_TRUE(summaries[0].writable);
    EXPECT_EQ(summaries[0].sources, 2u);
    EXPECT_FALSE(summaries[1].ours);
    EXPECT_FALSE(summaries[1].writable);
    EXPECT_EQ(summaries[1].sources, 3u);
    EXPECT_EQ(summaries[1].firstInstant, sourceNumber(0).firstInstant);
    EXPECT_EQ(summaries[1].lastInstant, sourceNumber(2).lastInstant);
    EXPECT_EQ(summaries[1].rawBytes, blobFor(sourceNumber(0)).size() * 3);
    EXPECT_GT(summaries[1].fileBytes, 0u);
    EXPECT_GT(summaries[1].storedBytes, 0u);
    EXPECT_LT(summaries[1].storedBytes, summaries[1].rawBytes);
}

TEST(HistoryStoreTest, ANewerSchemaIsReadButNeverWritten) {
    TempFolder folder;
    const std::string path = folder / "box-1.sqlite3";
    {
        Store store = Store::open(folder.path(), "box-1");
        ASSERT_TRUE(putSources(store, 0, 3));
    }
    runSql(path, "UPDATE meta SET value = 2 WHERE key = 'schema'; ALTER TABLE sources ADD COLUMN later TEXT;");
    std::string bytes = readFile(path);

    Store store = Store::open(folder.path(), "box-1");
    EXPECT_TRUE(store.ok());
    EXPECT_FALSE(store.writable());
    EXPECT_NE(store.problem().find("newer"), std::string::npos) << store.problem();
    ASSERT_EQ(store.sources().size(), 3u);
    for (const auto& s : store.sources()) EXPECT_EQ(store.blob(s.id), blobFor(s.source));
    EXPECT_FALSE(putSources(store, 5, 1));
    EXPECT_EQ(store.forgetBefore(int64_t(1) << 40), std::nullopt);
    EXPECT_EQ(store.forgetFolder(sourceNumber(0).folder), std::nullopt);
    EXPECT_EQ(store.sources().size(), 3u);

    Library library = Library::open(folder.path(), "box-1");
    EXPECT_EQ(library.sources().size(), 3u);
    ASSERT_EQ(library.summaries().size(), 1u);
    EXPECT_EQ(library.summaries()[0].schemaVersion, 2);
    EXPECT_FALSE(library.summaries()[0].writable);
    store = Store();
    library = Library();
    // Not a byte was written: the file is as it was, and any log beside it is empty.
    EXPECT_EQ(readFile(path), bytes);
    for (const auto& name : namesIn(folder.path())) {
        EXPECT_TRUE(name == "box-1.sqlite3" || name == "box-1.sqlite3-shm" || name == "box-1.sqlite3-wal") << name;
    }
    EXPECT_EQ(readFile(path + "-wal"), "");
}

// A blob whose bytes changed on disk is refused by its checksum, not
// handed back altered; the other sources are still read.
TEST(HistoryStoreTest, AnAlteredBlobIsRefused) {
    TempFolder folder;
    // The second blob does not compress, so it is stored as a raw block in
    // which a changed byte would decode without an error: only the
    // checksum tells.
    std::mt19937 random(11);
    std::string noise(5000, '\0');
    for (auto& b : noise) b = char(random());
    {
        Store store = Store::open(folder.path(), "box-1");
        ASSERT_TRUE(store.put({{sourceNumber(0), blobFor(sourceNumber(0))},
                               {sourceNumber(1), noise},
                               {sourceNumber(2), blobFor(sourceNumber(2))}}));
    }
    // Flip one byte in the middle of the second source's compressed blob.
    runSql(folder / "box-1.sqlite3",
           "UPDATE blobs SET data = substr(data, 1, length(data) / 2) || "
           "CAST(char((unicode(substr(CAST(data AS TEXT), length(data) / 2 + 1, 1)) + 1) % 128) AS BLOB) || "
           "substr(data, length(data) / 2 + 2) WHERE id = 2");
    Library library = Library::open(folder.path(), "box-1");
    int refused = 0;
    for (const auto& s : library.sources()) {
        auto blob = library.blob(s);
        if (s.id == 2) {
            EXPECT_EQ(blob, std::nullopt) << (blob && *blob != noise ? "altered bytes handed back" : "");
            refused += !blob;
        } else {
            EXPECT_EQ(blob, blobFor(s.source));
        }
    }
    EXPECT_EQ(refused, 1);
    ASSERT_EQ(library.problems().size(), 1u);
    EXPECT_NE(library.problems()[0].find("cannot be read"), std::string::npos) << library.problems()[0];
}

// Bytes changed anywhere in a store: opening it never crashes or hangs, and
// a blob it hands back is always the blob that was stored for that file
// (the checksum of each blob sees to that), whatever else was hit.
TEST(HistoryStoreTest, ChangedBytesNeverYieldAWrongBlob) {
    TempFolder pristine;
    std::map<std::string, std::string> blobs;
    {
        Store store = Store::open(pristine.path(), "box-1");
        std::vector<std::pair<Source, std::string>> entries;
        for (int n = 0; n < 12; ++n) {
            std::string blob;
            for (int v = 0; v < 1 + n % 4; ++v) blob += blobFor(sourceNumber(n), v);
            blobs[sourceNumber(n).file] = blob;
            entries.emplace_back(sourceNumber(n), blob);
        }
        ASSERT_TRUE(store.put(entries));
    }
    const std::string bytes = readFile(pristine / "box-1.sqlite3");
    ASSERT_GT(bytes.size(), 8192u);
    std::mt19937 random(2026);
    Deadline deadline(60);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string changed = bytes;
        int flips = 1 + int(random() % 4);
        for (int f = 0; f < flips; ++f) changed[random() % changed.size()] ^= char(1 + random() % 255);
        TempFolder folder;
        writeFile(folder / "box-1.sqlite3", changed);
        Store store = Store::open(folder.path(), "box-1");
        EXPECT_EQ(store.problem().find('\n'), std::string::npos) << store.problem();
        for (const auto& s : store.sources()) {
            auto blob = store.blob(s.id);
            auto original = blobs.find(s.source.file);
            if (blob && original != blobs.end()) {
                EXPECT_EQ(*blob, original->second) << s.source.file;
            }
        }
        Library library = Library::open(folder.path(), "box-1");
        for (const auto& s : library.sources()) {
            auto blob = library.blob(s);
            auto original = blobs.find(s.source.file);
            if (blob && original != blobs.end()) {
                EXPECT_EQ(*blob, original->second) << s.source.file;
            }
        }
    }
}

// With the right to mount a small file system: a store on a full disk and
// on a read-only one. Both keep what was stored and say why nothing new is.
TEST(HistoryStoreTest, AFullDiskKeepsWhatWasStored) {
    TempFolder folder;
    PrivateTmpfs disk(folder / "disk", "size=256k,mode=0700");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const std::string history = folder / "disk/history";
    Store store = Store::open(history, "box-1");
    ASSERT_TRUE(store.writable()) << store.problem();
    ASSERT_TRUE(putSources(store, 0, 2));

    // Blobs that do not compress fill the disk within a few puts.
    std::mt19937 random(3);
    bool full = false;
    for (int round = 0; round < 20 && !full; ++round) {
        Source s = sourceNumber(100 + round);
        std::string noise(64 * 1024, '\0');
        for (auto& b : noise) b = char(random());
        full = !store.put({{s, noise}});
    }
    ASSERT_TRUE(full);
    EXPECT_NE(store.problem().find("the disk is full"), std::string::npos) << store.problem();
    // What was committed before is all there, and nothing was put aside.
    auto before = store.sources();
    Store again = Store::open(history, "box-1");
    ASSERT_TRUE(again.ok()) << again.problem();
    EXPECT_EQ(again.sources().size(), before.size());
    for (const auto& s : again.sources()) {
        if (s.source.file == sourceNumber(0).file || s.source.file == sourceNumber(1).file) {
            EXPECT_EQ(again.blob(s.id), blobFor(s.source));
        }
    }
    EXPECT_EQ(namesIn(history).front(), "box-1.sqlite3");
    for (const auto& name : namesIn(history)) EXPECT_EQ(name.find("damaged"), std::string::npos);

    // Another store on the full disk either cannot be made or cannot be
    // written, and says which; it never claims to hold what it could not store.
    Store other = Store::open(history, "box-2");
    bool stored = other.writable() && putSources(other, 0, 1);
    EXPECT_FALSE(stored);
    EXPECT_NE(other.problem(), "");
    Library library = Library::open(history, "box-1");
    EXPECT_EQ(library.sources().size(), before.size());
}

TEST(HistoryStoreTest, AReadOnlyStoreIsReadAndNotWritten) {
    TempFolder folder;
    const bool root = geteuid() == 0;
    PrivateTmpfs disk(folder / "disk", "size=1m,mode=0700");
    if (root && !disk.mounted()) GTEST_SKIP() << "as root, only a read-only mount makes a file read-only";
    const std::string history = root ? folder / "disk/history" : folder / "history";
    {
        Store store = Store::open(history, "box-1");
        ASSERT_TRUE(putSources(store, 0, 3));
    }
    if (root) {
        ASSERT_TRUE(disk.remountReadOnly());
    } else {
        ASSERT_EQ(chmod((history + "/box-1.sqlite3").c_str(), 0400), 0);
        ASSERT_EQ(chmod(history.c_str(), 0500), 0);
    }
    auto names = namesIn(history);

    Store store = Store::open(history, "box-1");
    EXPECT_TRUE(store.ok()) << store.problem();
    EXPECT_FALSE(store.writable());
    EXPECT_NE(store.problem().find("read-only"), std::string::npos) << store.problem();
    EXPECT_EQ(store.sources().size(), 3u);
    EXPECT_FALSE(putSources(store, 5, 1));
    Library library = Library::open(history, "box-1");
    ASSERT_EQ(library.sources().size(), 3u);
    for (const auto& s : library.sources()) EXPECT_EQ(library.blob(s), blobFor(s.source));
    EXPECT_EQ(namesIn(history), names);
}

std::string hex(const Digest& digest) {
    std::string text;
    for (uint8_t b : digest) {
        text += "0123456789abcdef"[b >> 4];
        text += "0123456789abcdef"[b & 15];
    }
    return text;
}

// The key and the message reach the library in their places.
TEST(MachineNameTest, HashesMatchTheirPublishedVectors) {
    // RFC 4231, cases 2 and 6 (a key longer than a block).
    EXPECT_EQ(hex(hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex(hmacSha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(MachineNameTest, NamesTheHostAndHidesTheMachineId) {
    std::string name = machineName();
    EXPECT_EQ(name, machineName());  // stable
    ASSERT_GT(name.size(), 13u);
    EXPECT_EQ(name[name.size() - 13], '-');
    EXPECT_EQ(safeFileName(name), name);
    std::string id = systemMachineId();
    if (!id.empty()) {
        EXPECT_EQ(name.find(id), std::string::npos);
        EXPECT_EQ(name.find(id.substr(0, 12)), std::string::npos);
        // The keyed hash of the id, not the id's own or an unkeyed one.
        EXPECT_EQ(name.substr(name.size() - 12), hex(hmacSha256("tovik history store machine name", id)).substr(0, 12));
        EXPECT_NE(name.substr(name.size() - 12), hex(hmacSha256("", id)).substr(0, 12));
    }
    struct Case {
        const char* given;
        const char* safe;
    };
    for (const Case& c : std::vector<Case>{{"ann-laptop", "ann-laptop"},
                                           {"ann laptop/../x", "ann_laptop____x"},
                                           {"", "machine"},
                                           {"Ünïcode", "__n__code"}}) {
        EXPECT_EQ(safeFileName(c.given), c.safe) << c.given;
    }
    EXPECT_EQ(storeFileName("box-1"), "box-1.sqlite3");
}

TEST(HistoryStoreTest, AnUnreadableStoreIsSaidAndLeftAlone) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempFolder folder;
    {
        Store store = Store::open(folder.path(), "box-1");
        ASSERT_TRUE(putSources(store, 0, 2));
    }
    const std::string path = folder / "box-1.sqlite3";
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    Store store = Store::open(folder.path(), "box-1");
    EXPECT_FALSE(store.ok());
    EXPECT_NE(store.problem().find("cannot be read"), std::string::npos) << store.problem();
    Library library = Library::open(folder.path(), "box-1");
    EXPECT_TRUE(library.sources().empty());
    EXPECT_EQ(library.problems().size(), 1u);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"box-1.sqlite3"});
    chmod(path.c_str(), 0600);
}

}  // namespace
}  // namespace tovik::history
