// The history store under crashes and concurrent processes: a writer killed
// at any moment leaves a store that opens with every committed source, and
// several processes writing and reading at once neither corrupt it nor wait
// past the busy limit nor report a failed write as done.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "history/history_store.h"
#include "history_fixture.h"

extern char** environ;

namespace tovik::history {
namespace {

using testing::blobFor;
using testing::namesIn;
using testing::sourceNumber;
using testing::TempFolder;

// The worker's blob for source n and a version, as it writes it.
std::string workerBlob(int n, int version) {
    Source s = sourceNumber(n);
    std::string blob = blobFor(s, version);
    for (int pad = 0; pad < 20; ++pad) blob += blob.substr(0, 4000) + std::to_string(pad);
    return blob;
}

// A worker process with its standard output and error on pipes.
class Worker {
public:
    explicit Worker(const std::vector<std::string>& args) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::string> copy = args;
        copy.insert(copy.begin(), HISTORY_WORKER);
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, HISTORY_WORKER, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
        fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ~Worker() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool started() const { return pid_ > 0; }
    void killNow() { kill(pid_, SIGKILL); }
    // Waits for the end (killing it after `limit`); its wait status.
    int wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            drain();
            if (std::chrono::steady_clock::now() > deadline) killNow();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        reaped_ = true;
        drain();
        return status;
    }
    const std::string& out() const { return outText_; }
    const std::string& err() const { return errText_; }

private:
    void drain() {
        char buffer[4096];
        ssize_t got;
        while ((got = read(out_, buffer, sizeof buffer)) > 0) outText_.append(buffer, size_t(got));
        while ((got = read(err_, buffer, sizeof buffer)) > 0) errText_.append(buffer, size_t(got));
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool reaped_ = false;
    std::string outText_, errText_;
};

// The highest source number a writer reported committed, or first - 1.
int lastCommitted(const std::string& out, int first) {
    int last = first - 1;
    size_t at = 0;
    while ((at = out.find("committed ", at)) != std::string::npos) {
        at += 10;
        size_t end = out.find('\n', at);
        if (end == std::string::npos) break;  // a line cut by the kill is no acknowledgement
        last = std::max(last, std::stoi(out.substr(at, end - at)));
    }
    return last;
}

std::string integrityOf(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

TEST(HistoryReliabilityTest, AWriterKilledAtAnyMomentLosesNoCommittedSource) {
    TempFolder folder;
    std::mt19937 random(2027);
    std::set<int> committed;               // every source a writer acknowledged, over all rounds
    std::map<int, std::set<int>> versions;  // the versions each may hold now
    int killedMidway = 0;
    const int rounds = 24, perRound = 300, perTransaction = 3;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Every other round rewrites the same sources, so a kill also lands
        // in the middle of a replacement.
        const int first = round % 2 == 0 ? 0 : 1000 + round * perRound;
        Worker writer({"write", folder.path(), "box-1", std::to_string(first), std::to_string(perRound),
                       std::to_string(round)});
        ASSERT_TRUE(writer.started());
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random)));
        writer.killNow();
        int status = writer.wait();
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << writer.err();
        }
        int last = lastCommitted(writer.out(), first);
        if (WIFSIGNALED(status) && last >= first) ++killedMidway;
        for (int n = first; n <= last; ++n) {
            committed.insert(n);
            versions[n] = {round};
        }
        // The transaction in flight when the kill came may have committed
        // without being acknowledged.
        for (int n = last + 1; n <= last + perTransaction && n < first + perRound; ++n) versions[n].insert(round);

        // The store opens for writing, undamaged, with all that was ever
        // acknowledged, each in a version it may hold.
        Store store = Store::open(folder.path(), "box-1");
        ASSERT_TRUE(store.writable()) << store.problem();
        ASSERT_EQ(store.problem(), "");
        std::map<int, Stored> byNumber;
        for (auto& s : store.sources()) {
            const std::string& file = s.source.file;
            byNumber[std::stoi(file.substr(8, file.size() - 8 - 6))] = s;
        }
        for (int n : committed) {
            auto found = byNumber.find(n);
            ASSERT_NE(found, byNumber.end()) << "source " << n << " was committed and is gone";
            auto blob = store.blob(found->second.id);
            ASSERT_TRUE(blob) << store.problem();
            bool known = false;
            for (int version : versions[n]) known = known || *blob == workerBlob(n, version);
            EXPECT_TRUE(known) << "source " << n << " holds a blob it was never given";
        }
    }
    // The kills must have come in the middle of the work for this to show anything.
    EXPECT_GE(killedMidway, rounds / 3);
    for (const auto& name : namesIn(folder.path())) EXPECT_EQ(name.find("damaged"), std::string::npos) << name;
    EXPECT_EQ(integrityOf(folder / "box-1.sqlite3"), "ok");
}

// A writer killed while it is still making a new store, made at its name
// or (prepared) aside until the first put: the half-made store is taken up
// where it was left, never taken for damage.
TEST(HistoryReliabilityTest, AStoreKilledWhileBeingMadeIsNotTakenForDamaged) {
    std::mt19937 random(99);
    for (int round = 0; round < 24; ++round) {
        const bool prepared = round % 2 == 1;
        SCOPED_TRACE("round " + std::to_string(round) + (prepared ? ", prepared" : ""));
        TempFolder folder;
        std::vector<std::string> arguments{"write", folder.path(), "box-1", "0", "30", "0"};
        if (prepared) arguments.push_back("prepared");
        Worker writer(arguments);
        ASSERT_TRUE(writer.started());
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
        writer.killNow();
        writer.wait();
        int last = lastCommitted(writer.out(), 0);
        Store store = Store::open(folder.path(), "box-1");
        ASSERT_TRUE(store.writable()) << store.problem();
        EXPECT_EQ(store.problem(), "");
        EXPECT_GE(store.sources().size(), size_t(last + 1));
        EXPECT_TRUE(store.put({{sourceNumber(500), blobFor(sourceNumber(500))}})) << store.problem();
        // Nothing put aside, and no scratch file of the killed writer left.
        for (const auto& name : namesIn(folder.path())) {
            EXPECT_EQ(name.find("damaged"), std::string::npos) << name;
            EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
        }
    }
}

TEST(HistoryReliabilityTest, ProcessesWritingAndReadingAtOnceNeitherCorruptNorFail) {
    TempFolder folder;
    // A fresh folder: the writers also race to make the store.
    const int writers = 3, perWriter = 45;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int w = 0; w < writers; ++w)
        workers.push_back(std::make_unique<Worker>(std::vector<std::string>{
            "write", folder.path(), "box-1", std::to_string(w * 1000), std::to_string(perWriter), "7"}));
    for (int r = 0; r < 2; ++r)
        workers.push_back(std::make_unique<Worker>(std::vector<std::string>{"read", folder.path(), "box-1", "15"}));
    auto started = std::chrono::steady_clock::now();
    for (auto& worker : workers) {
        ASSERT_TRUE(worker->started());
        int status = worker->wait(std::chrono::seconds(60));
        // A write that found the store busy past the limit, or a read that
        // found a wrong blob, ends the worker with a failure.
        ASSERT_TRUE(WIFEXITED(status)) << worker->err();
        EXPECT_EQ(WEXITSTATUS(status), 0) << worker->err();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));

    Store store = Store::open(folder.path(), "box-1");
    ASSERT_TRUE(store.writable()) << store.problem();
    EXPECT_EQ(store.problem(), "");
    auto sources = store.sources();
    ASSERT_EQ(sources.size(), size_t(writers * perWriter));
    for (const auto& s : sources) {
        const std::string& file = s.source.file;
        EXPECT_EQ(store.blob(s.id), workerBlob(std::stoi(file.substr(8, file.size() - 8 - 6)), 7)) << file;
    }
    EXPECT_EQ(integrityOf(folder / "box-1.sqlite3"), "ok");
}

// A write that meets another's transaction waits for it up to the busy
// limit, then gives up and says so; it neither hangs nor claims success.
TEST(HistoryReliabilityTest, AWriteHeldUpPastTheBusyLimitFailsAndSaysSo) {
    TempFolder folder;
    Store store = Store::open(folder.path(), "box-1");
    ASSERT_TRUE(store.put({{sourceNumber(0), blobFor(sourceNumber(0))}}));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store.path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.put({{sourceNumber(1), blobFor(sourceNumber(1))}}));
    auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_NE(store.problem().find("another Tovik held it for too long"), std::string::npos) << store.problem();
    EXPECT_GE(waited, std::chrono::milliseconds(kBusyLimitMs - 100));
    EXPECT_LT(waited, std::chrono::milliseconds(kBusyLimitMs * 5));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // Once the other is done, writing works again, and nothing was half-stored.
    EXPECT_EQ(store.sources().size(), 1u);
    EXPECT_TRUE(store.put({{sourceNumber(1), blobFor(sourceNumber(1))}})) << store.problem();
    EXPECT_EQ(store.sources().size(), 2u);
}

// One store shared by the threads of one process (the app's loader and its
// worker pool): puts and reads at once keep every blob whole.
TEST(HistoryReliabilityTest, ThreadsShareOneStoreAndOneLibrary) {
    TempFolder folder;
    Store store = Store::open(folder.path(), "box-1");
    ASSERT_TRUE(store.put({{sourceNumber(0), blobFor(sourceNumber(0))}}));
    Library library = Library::open(folder.path(), "box-1");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                int n = 100 * (t + 1) + i;
                if (!store.put({{sourceNumber(n), blobFor(sourceNumber(n))}})) ++failures;
                for (const auto& s : store.sources())
                    if (store.blob(s.id) != blobFor(s.source)) ++failures;
                for (const auto& s : library.sources())
                    if (library.blob(s) != blobFor(s.source)) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0) << store.problem();
    EXPECT_EQ(store.sources().size(), 81u);
}

// Several processes that find the same damaged store at once: it is put
// aside once, and no process puts aside the new store another one started
// (with what that one stored in it).
TEST(HistoryReliabilityTest, ADamagedStoreFoundByManyAtOnceIsPutAsideOnce) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempFolder folder;
        testing::writeFile(folder / "box-1.sqlite3", std::string(70000, 'g'));
        const int writers = 4, perWriter = 6;
        std::vector<std::unique_ptr<Worker>> workers;
        for (int w = 0; w < writers; ++w)
            workers.push_back(std::make_unique<Worker>(std::vector<std::string>{
                "write", folder.path(), "box-1", std::to_string(w * 100), std::to_string(perWriter), "1"}));
        for (auto& worker : workers) {
            int status = worker->wait(std::chrono::seconds(60));
            ASSERT_TRUE(WIFEXITED(status)) << worker->err();
            EXPECT_EQ(WEXITSTATUS(status), 0) << worker->err();
        }
        auto names = namesIn(folder.path());
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [](const std::string& n) {
                                    return n.find(".damaged-") != std::string::npos && n.find("-wal") == std::string::npos &&
                                           n.find("-shm") == std::string::npos;
                                }),
                  1);
        Store store = Store::open(folder.path(), "box-1");
        EXPECT_EQ(store.problem(), "");
        EXPECT_EQ(store.sources().size(), size_t(writers * perWriter));
    }
}

}  // namespace
}  // namespace tovik::history
