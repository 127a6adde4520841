#include "history/history_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "history/database.h"
#include "history/machine_id.h"
#include "history/sha256.h"

namespace tovik::history {

using detail::Connection;
using detail::Statement;

namespace {

// "Tovk": the database header's application id, so a database of some other
// program under our name is told apart from ours.
constexpr int32_t kApplicationId = 0x546f766b;
// A blob larger than this when decompressed is taken for damage.
constexpr uint64_t kLargestBlob = uint64_t(1) << 31;
// zstd's fastest level but for the negative ones: on reduced copies some
// 5 % larger than level 3 (the default), and its small tables mean a few
// pages to clear per worker instead of half a megabyte, which a first run on
// many cores paid for in page faults; reading is as fast either way.
constexpr int kCompressionLevel = 1;
// Above this much raw data a put compresses on several threads.
constexpr uint64_t kParallelFrom = uint64_t(4) << 20;

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY NOT NULL, value);
CREATE TABLE IF NOT EXISTS sources(
  id INTEGER PRIMARY KEY,
  root TEXT NOT NULL, folder TEXT NOT NULL, file TEXT NOT NULL, home TEXT NOT NULL,
  size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, inode INTEGER NOT NULL,
  reduction INTEGER NOT NULL, first_instant INTEGER NOT NULL, last_instant INTEGER NOT NULL,
  raw_bytes INTEGER NOT NULL, stored_bytes INTEGER NOT NULL, stored_at INTEGER NOT NULL,
  UNIQUE(root, folder, file));
CREATE INDEX IF NOT EXISTS sources_by_last_instant ON sources(last_instant);
CREATE TABLE IF NOT EXISTS blobs(id INTEGER PRIMARY KEY, data BLOB NOT NULL);
)sql";

const char* const kSourceColumns =
    "id, root, folder, file, home, size, mtime_ns, inode, reduction, first_instant, last_instant, raw_bytes, "
    "stored_bytes, stored_at";

Stored storedFrom(const Statement& row, const std::string& machine) {
    Stored stored;
    stored.machine = machine;
    stored.id = row.integer(0);
    Source& s = stored.source;
    s.root = row.text(1);
    s.folder = row.text(2);
    s.file = row.text(3);
    s.home = row.text(4);
    s.size = uint64_t(row.integer(5));
    s.mtimeNs = row.integer(6);
    s.inode = uint64_t(row.integer(7));
    s.reduction = int32_t(row.integer(8));
    s.firstInstant = row.integer(9);
    s.lastInstant = row.integer(10);
    s.rawBytes = uint64_t(row.integer(11));
    s.storedBytes = uint64_t(row.integer(12));
    s.storedAt = row.integer(13);
    return stored;
}

std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Which file a path named when it was looked at.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

Identity identityOf(const struct stat& info) { return Identity{info.st_dev, info.st_ino, true}; }

// Moves a damaged file (and its write-ahead log and index) to
// <path>.damaged-<UTC time>, never over an existing file, and only while
// the path still names the file that was found damaged: another process
// may have put it aside already and started a new store there, which must
// not follow it. The processes that put aside one file take turns through
// a lock on that file, and each moves the log and index before the file
// itself, so no new store (and no log of one) can appear at the path while
// they are moved. The new name; empty when it could not be moved, with
// `*gone` set when the path names another file (or none) by now.
std::string putAside(const std::string& path, const Identity& damaged, bool* gone) {
    *gone = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *gone = errno == ENOENT;
        return {};
    }
    flock(fd, LOCK_EX);  // held for a few renames at most
    struct stat held, now;
    bool same = fstat(fd, &held) == 0 && stat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
                now.st_ino == held.st_ino &&
                (!damaged.known || (held.st_dev == damaged.device && held.st_ino == damaged.inode));
    if (!same) {
        ::close(fd);
        *gone = true;
        return {};
    }
    std::string base = path + ".damaged-" + utcStamp();
    std::string aside = base;
    for (int n = 2; exists(aside) || exists(aside + "-wal") || exists(aside + "-shm"); ++n) {
        if (n > 1000) {
            ::close(fd);
            return {};
        }
        aside = base + "-" + std::to_string(n);
    }
    for (const char* suffix : {"-wal", "-shm"})
        if (exists(path + suffix)) rename((path + suffix).c_str(), (aside + suffix).c_str());
    bool moved = rename(path.c_str(), aside.c_str()) == 0;
    ::close(fd);
    if (!moved) return {};
    return aside;
}

std::string errnoText(int error) { return std::strerror(error); }

// A text as one line for standard error: line breaks become spaces, and the
// spaces at either end go.
std::string oneLine(std::string text) {
    for (auto& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Makes the folder and its parents; the last one 0700 when it is made here.
std::string prepareFolder(const std::string& folder) {
    if (folder.empty()) return "no folder was given";
    struct stat info;
    if (stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
        return {};
    }
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        std::string parent = folder.substr(0, slash);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return "cannot make " + parent + ": " + errnoText(errno);
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "cannot make " + folder + ": " + errnoText(errno);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return folder + " is not a folder";
    return {};
}

// Removes the scratch files of stores of this name that a process which has
// ended left behind (a crash while a new store was made): they never held a
// committed source, and a sync tool would carry them to every machine.
void removeLeftScratch(const std::string& folder, const std::string& name) {
    DIR* listing = opendir(folder.c_str());
    if (!listing) return;
    const std::string prefix = "." + name + ".new-";
    std::vector<std::string> left;
    while (dirent* entry = readdir(listing)) {
        const std::string file = entry->d_name;
        if (file.compare(0, prefix.size(), prefix) != 0) continue;
        const long pid = std::strtol(file.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) left.push_back(file);
    }
    closedir(listing);
    for (const auto& file : left) ::unlink((folder + "/" + file).c_str());
}

// What is at a store's path before SQLite is let near it: SQLite would block
// on a FIFO and fail obscurely on a folder.
enum class FileKind { missing, regular, other, unreadable };

FileKind probe(const std::string& path, int* error, Identity* identity) {
    *identity = Identity();
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        if (errno == ENOENT) return FileKind::missing;
        if (errno == EISDIR) return FileKind::other;
        if (errno == ELOOP) return FileKind::other;
        return FileKind::unreadable;
    }
    struct stat info;
    bool known = fstat(fd, &info) == 0;
    if (known) *identity = identityOf(info);
    bool regular = known && S_ISREG(info.st_mode);
    ::close(fd);
    return regular ? FileKind::regular : FileKind::other;
}

// What the content of an open database says about itself.
struct Check {
    enum Kind { empty, ours, foreign, damaged, failed } kind = failed;
    int schema = 0;
    int code = SQLITE_OK;
    std::string message;
};

Check checkContent(Connection& db, bool deep) {
    Check check;
    auto failedWith = [&](int code) {
        check.code = code;
        check.message = db.message();
        check.kind = detail::isDamage(code) ? Check::damaged : Check::failed;
        return check;
    };
    int code = SQLITE_OK;
    Statement tables = db.prepare("SELECT count(*) FROM sqlite_master", &code);
    if (!tables) return failedWith(code);
    code = tables.step();
    if (code != SQLITE_ROW) return failedWith(code);
    if (tables.integer(0) == 0) {
        check.kind = Check::empty;
        return check;
    }
    Statement appId = db.prepare("PRAGMA application_id", &code);
    if (!appId) return failedWith(code);
    if ((code = appId.step()) != SQLITE_ROW) return failedWith(code);
    if (appId.integer(0) != kApplicationId) {
        check.kind = Check::foreign;
        check.message = "it is not a Tovik history store";
        return check;
    }
    Statement schema = db.prepare("SELECT value FROM meta WHERE key = 'schema'", &code);
    if (!schema) {
        if (detail::isDamage(code)) return failedWith(code);
        check.kind = Check::damaged;
        check.message = "its table of facts is missing";
        return check;
    }
    code = schema.step();
    if (code != SQLITE_ROW) {
        if (code != SQLITE_DONE) return failedWith(code);
        check.kind = Check::damaged;
        check.message = "it holds no schema version";
        return check;
    }
    check.schema = int(schema.integer(0));
    // The facts of the sources are read on every run and are small: check
    // their pages now. The blobs are checked by their own checksums when read.
    Statement quick = db.prepare(deep ? "PRAGMA quick_check" : "PRAGMA quick_check(sources)", &code);
    if (!quick) return failedWith(code);
    code = quick.step();
    if (code != SQLITE_ROW) return failedWith(code);
    if (quick.text(0) != "ok") {
        std::string found = quick.text(0);
        const std::string preamble = "*** in database main ***";
        if (found.rfind(preamble, 0) == 0) found.erase(0, preamble.size());
        check.kind = Check::damaged;
        check.message = "its pages are broken: " + oneLine(found);
        return check;
    }
    check.kind = Check::ours;
    return check;
}

bool compress(std::string_view raw, std::string& out) {
    // One compression context per thread, kept: making one (and the tables
    // it clears) costs about as much as compressing a small blob.
    struct Context {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ~Context() { ZSTD_freeCCtx(context); }
    };
    thread_local Context local;
    if (!local.context) return false;
    ZSTD_CCtx* context = local.context;
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kCompressionLevel);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
    try {
        out.resize(ZSTD_compressBound(raw.size()));
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t written = ZSTD_compress2(context, out.data(), out.size(), raw.data(), raw.size());
    if (ZSTD_isError(written)) return false;
    out.resize(written);
    return true;
}

// Compresses every entry's blob, on several threads when there is much.
bool compressAll(const std::vector<std::pair<Source, std::string>>& entries, std::vector<std::string>& out) {
    uint64_t total = 0;
    for (const auto& entry : entries) total += entry.second.size();
    unsigned threads = std::min<unsigned>({std::max(1u, std::thread::hardware_concurrency()), 8u,
                                           unsigned(entries.size())});
    if (total < kParallelFrom || threads < 2) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (!compress(entries[i].second, out[i])) return false;
        return true;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (size_t i = next++; i < entries.size() && !failed; i = next++)
            if (!compress(entries[i].second, out[i])) failed = true;
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones started and this one do it all.
    }
    work();
    for (auto& thread : pool) thread.join();
    return !failed;
}

// Decompresses into `raw`, whose memory is reused (a caller that reads many
// blobs on one thread keeps one buffer); false when the blob is damaged.
bool decompress(std::string_view stored, uint64_t rawBytes, std::string& raw) {
    unsigned long long declared = ZSTD_getFrameContentSize(stored.data(), stored.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN || declared != rawBytes ||
        declared > kLargestBlob)
        return false;
    try {
        raw.resize(size_t(declared));
    } catch (const std::bad_alloc&) {
        raw.clear();
        return false;  // a damaged size, or too little memory: not this blob, not a crash
    }
    // One decompression context per thread, kept: making one costs more than
    // decompressing a small blob.
    struct Context {
        ZSTD_DCtx* context = ZSTD_createDCtx();
        ~Context() { ZSTD_freeDCtx(context); }
    };
    thread_local Context local;
    if (!local.context) return false;
    size_t got = ZSTD_decompressDCtx(local.context, raw.data(), raw.size(), stored.data(), stored.size());
    if (ZSTD_isError(got) || got != raw.size()) {
        raw.clear();
        return false;
    }
    return true;
}

std::string describe(const std::string& path) { return "history store " + path; }

std::vector<Stored> listSources(Connection& db, const std::string& machine, const char* where,
                                int64_t from, int64_t to, int* code) {
    std::vector<Stored> found;
    std::string sql = std::string("SELECT ") + kSourceColumns + " FROM sources" + where + " ORDER BY id";
    Statement query = db.prepare(sql.c_str(), code);
    if (!query) return found;
    if (std::strchr(where, '?')) {
        query.bind(1, to);
        query.bind(2, from);
    }
    int step;
    while ((step = query.step()) == SQLITE_ROW) found.push_back(storedFrom(query, machine));
    *code = step == SQLITE_DONE ? SQLITE_OK : step;
    return found;
}

// A blob by id into `raw`; `cache` keeps the prepared query between calls
// (both guarded by `lock` when one is given: the blob is then copied out
// and decompressed after the lock is let go; without, it is decompressed
// straight from the row). With `expected`, a row whose source is not that
// one (a connection opened on a file that replaced the one listed) gives
// SQLITE_MISMATCH and nothing.
bool fetchBlob(Connection& db, Statement& cache, std::mutex* lock, int64_t id, std::string& raw, int* code,
               const Source* expected = nullptr) {
    std::string compressed;
    uint64_t rawBytes = 0;
    bool decompressed = false;
    {
        std::unique_lock<std::mutex> guard;
        if (lock) guard = std::unique_lock<std::mutex>(*lock);
        if (!cache)
            cache = db.prepare(
                "SELECT blobs.data, sources.raw_bytes, sources.root, sources.folder, sources.file, "
                "sources.stored_at FROM blobs JOIN sources ON sources.id = blobs.id WHERE blobs.id = ?",
                code);
        if (!cache) return false;
        cache.bind(1, id);
        int step = cache.step();
        if (step == SQLITE_ROW && expected &&
            (uint64_t(cache.integer(1)) != expected->rawBytes || cache.bytes(2) != expected->root ||
             cache.bytes(3) != expected->folder || cache.bytes(4) != expected->file ||
             cache.integer(5) != expected->storedAt)) {
            cache.reset();
            *code = SQLITE_MISMATCH;
            return false;
        }
        if (step == SQLITE_ROW) {
            rawBytes = uint64_t(cache.integer(1));
            if (lock) {
                compressed = std::string(cache.bytes(0));
            } else {
                decompressed = decompress(cache.bytes(0), rawBytes, raw);
                *code = decompressed ? SQLITE_OK : SQLITE_CORRUPT;
            }
        }
        cache.reset();
        if (step != SQLITE_ROW) {
            *code = step == SQLITE_DONE ? SQLITE_NOTFOUND : step;
            return false;
        }
        if (!lock) return decompressed;
    }
    decompressed = decompress(compressed, rawBytes, raw);
    *code = decompressed ? SQLITE_OK : SQLITE_CORRUPT;
    return decompressed;
}

}  // namespace

// --- Names ---------------------------------------------------------------------

std::string safeFileName(const std::string& name) {
    std::string safe;
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        safe += plain ? c : '_';
    }
    if (safe.empty()) safe = "machine";
    return safe;
}

std::string machineName() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::string name = host;
    if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    name = safeFileName(name);
    std::string id = systemMachineId();
    // An application-specific key, so the hash matches no other program's
    // view of the id (the practice systemd recommends for machine ids).
    Digest digest = hmacSha256("tovik history store machine name", id.empty() ? name : id);
    static const char* hex = "0123456789abcdef";
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        suffix += hex[digest[i] >> 4];
        suffix += hex[digest[i] & 15];
    }
    return name + "-" + suffix;
}

std::string storeFileName(const std::string& machine) { return machine + ".sqlite3"; }

// --- Store -----------------------------------------------------------------------

struct Store::Impl {
    mutable std::mutex lock;
    Connection db;
    std::string folder;
    std::string path;
    std::string machine;
    mutable std::string problem;
    bool writable = false;
    Identity identity;  // the file opened
    Statement blobQuery;  // kept between blob() calls; guarded by `lock`

    // Closes the connection, with what was prepared on it.
    void closeDb() {
        blobQuery = Statement();
        db.close();
    }
    void openFile();
    // A store made whole beside its place, flushed, then linked to its
    // name: the name never shows a half-made store, and the making costs
    // two flushes instead of the eight of SQLite's switch of a new file to
    // WAL. `taken`: another process made it first; `failed`: this file
    // system would not have it (no hard links, say): make it in place.
    enum class Made { made, taken, failed };
    Made makeWhole();
    // The parts of it: the store made under its scratch name (the
    // connection open on it), and then linked to its name.
    bool makeScratch();
    Made publish();
    void dropScratch();
    // The rows of a put in one transaction (no rollback on failure); the result code.
    template <typename SourceAt, typename RawAt, typename CompressedAt>
    int writeRows(size_t count, SourceAt sourceAt, RawAt rawAt, CompressedAt compressedAt);
    // Whether a store that is not there yet is made at the first put (prepare()).
    bool deferred = false;
    // Set while the store is made aside: where it is (the connection is open on it).
    std::string scratch;
    // The connection has yet to be told to flush every commit.
    bool fullSyncPending = false;
    void beforeWrite() {
        if (!fullSyncPending) return;
        db.exec("PRAGMA synchronous = FULL");
        fullSyncPending = false;
    }

    ~Impl() { dropScratch(); }
    // The tables of a store made in place (an empty file at its name).
    bool createSchema();
    // After the content turned out damaged during use: set aside, start anew.
    void recover(const std::string& what);
    // The database work of a put, under `lock`: `count` sources, the i-th
    // given by sourceAt(i), its size before compression by rawAt(i) and its
    // compressed blob by compressedAt(i).
    template <typename SourceAt, typename RawAt, typename CompressedAt>
    bool writeSources(size_t count, SourceAt sourceAt, RawAt rawAt, CompressedAt compressedAt);
    void fail(int code, const std::string& doing) const {
        problem = describe(path) + ": " + doing + ": " + detail::reason(code, db ? db.message() : std::string());
    }
};

void Store::Impl::openFile() {
    std::string folderProblem = prepareFolder(folder);
    if (!folderProblem.empty()) {
        problem = "history folder: " + folderProblem;
        return;
    }
    removeLeftScratch(folder, storeFileName(machine));
    std::string note;  // what was put right on the way, reported once
    // A second round after a damaged file was put aside; more when another
    // process was putting right the same file at the same time.
    int rounds = 0;
    // Whether the path names another file (or none) than the one looked at:
    // another process put it aside meanwhile.
    auto movedMeanwhile = [this] {
        struct stat now;
        return stat(path.c_str(), &now) != 0 ||
               (identity.known && (now.st_dev != identity.device || now.st_ino != identity.inode));
    };
    for (int attempt = 0; attempt < 2 && rounds < 6; ++attempt, ++rounds) {
        int error = 0;
        FileKind kind = probe(path, &error, &identity);
        if (kind == FileKind::unreadable) {
            problem = describe(path) + " cannot be read (" + errnoText(error) + ")";
            return;
        }
        if (kind == FileKind::other) {
            bool gone = false;
            std::string aside = putAside(path, identity, &gone);
            if (gone) {
                --attempt;
                continue;
            }
            if (aside.empty()) {
                problem = describe(path) + " is not a file and cannot be moved aside";
                return;
            }
            note = describe(path) + " was not a file; kept it as " + aside + " and started a new one";
            kind = FileKind::missing;
        }
        if (kind == FileKind::missing && deferred) {
            // Made at the first put, with what it puts.
            if (makeScratch()) {
                writable = true;
                problem = note;
                return;
            }
        }
        if (kind == FileKind::missing) {
            const Made made = makeWhole();
            if (made == Made::taken) {
                --attempt;  // made by another process just now: look at it again
                continue;
            }
            if (made == Made::made) {
                struct stat info;
                if (stat(path.c_str(), &info) == 0) identity = identityOf(info);
                kind = FileKind::regular;
            }
        }
        if (kind == FileKind::missing) {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) {
                problem = describe(path) + " cannot be made (" + errnoText(errno) + ")";
                return;
            }
            if (fd < 0) {
                --attempt;  // made by another process just now: look at it again
                continue;
            }
            struct stat info;
            if (fstat(fd, &info) == 0) identity = identityOf(info);
            ::close(fd);
        }

        bool canWrite = access(path.c_str(), W_OK) == 0;
        if (!canWrite && errno == ENOENT) {
            --attempt;  // put aside by another process just now
            continue;
        }
        int code = db.open(detail::fileUri(path, canWrite ? "" : "mode=ro"),
                           canWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, kBusyLimitMs);
        if (code != SQLITE_OK && !canWrite)
            code = db.open(detail::fileUri(path, "mode=ro&immutable=1"), SQLITE_OPEN_READONLY, kBusyLimitMs);
        if (code != SQLITE_OK) {
            closeDb();
            if (movedMeanwhile()) {
                --attempt;
                continue;
            }
            problem = describe(path) + " cannot be opened (" + sqlite3_errstr(code) + ")";
            return;
        }
        // Our own file: only this user may read it.
        struct stat info;
        if (canWrite && stat(path.c_str(), &info) == 0 && (info.st_mode & 077) && info.st_uid == geteuid())
            chmod(path.c_str(), 0600);

        Check check = checkContent(db, false);
        if (check.kind == Check::failed && !canWrite &&
            ((check.code & 0xff) == SQLITE_CANTOPEN || (check.code & 0xff) == SQLITE_READONLY)) {
            // A read-only folder where the log's index cannot be made: read
            // the file as it stands.
            code = db.open(detail::fileUri(path, "mode=ro&immutable=1"), SQLITE_OPEN_READONLY, kBusyLimitMs);
            if (code == SQLITE_OK) check = checkContent(db, false);
        }
        if (check.kind == Check::failed) {
            closeDb();
            if (movedMeanwhile()) {
                --attempt;
                continue;
            }
            problem = describe(path) + " cannot be read (" + detail::reason(check.code, check.message) + ")";
            return;
        }
        if (check.kind == Check::damaged || check.kind == Check::foreign) {
            closeDb();
            if (attempt > 0) {
                problem = describe(path) + " is damaged (" + check.message + ") and no new one could be started";
                return;
            }
            bool gone = false;
            std::string aside = putAside(path, identity, &gone);
            if (gone) {
                // Another process put it right meanwhile: open what is there now.
                --attempt;
                continue;
            }
            if (aside.empty()) {
                problem = describe(path) + " is damaged (" + check.message + ") and cannot be moved aside";
                return;
            }
            note = describe(path) + (check.kind == Check::foreign ? " was not Tovik's (" : " was damaged (") +
                   check.message + "); kept it as " + aside + " and started a new one";
            continue;
        }
        if (check.kind == Check::empty) {
            if (!canWrite) {
                problem = describe(path) + " is empty and read-only; nothing is stored";
                closeDb();
                return;
            }
            if (!createSchema()) {
                closeDb();
                if (movedMeanwhile()) {
                    --attempt;
                    continue;
                }
                return;
            }
            check.schema = kSchemaVersion;
        }
        if (check.schema > kSchemaVersion) {
            // Read through a read-only connection, so that not even a checkpoint is ours.
            if (canWrite) {
                code = db.open(detail::fileUri(path, "mode=ro"), SQLITE_OPEN_READONLY, kBusyLimitMs);
                if (code != SQLITE_OK) {
                    problem = describe(path) + " cannot be opened (" + sqlite3_errstr(code) + ")";
                    closeDb();
                    return;
                }
            }
            problem = describe(path) + " was written by a newer Tovik (schema " + std::to_string(check.schema) +
                      "); it is read, not written";
            writable = false;
            return;
        }
        if (movedMeanwhile()) {
            // Put aside by another process while this one looked at it.
            closeDb();
            --attempt;
            continue;
        }
        writable = canWrite;
        if (!canWrite) {
            problem = describe(path) + " is read-only; what it holds is read, nothing new is stored";
            return;
        }
        db.exec("PRAGMA synchronous = FULL");
        problem = note;
        return;
    }
    if (problem.empty()) problem = note.empty() ? describe(path) + " cannot be used" : note;
}

namespace {

// The tables and the facts of a new store, in one transaction.
int writeTables(Connection& db, const std::string& machine) {
    int code = db.exec("BEGIN IMMEDIATE");
    if (code != SQLITE_OK) return code;
    code = db.exec(kSchema);
    if (code == SQLITE_OK) {
        Statement meta = db.prepare("INSERT OR IGNORE INTO meta(key, value) VALUES ('schema', ?), ('machine', ?), "
                                    "('created', ?)",
                                    &code);
        if (meta) {
            meta.bind(1, int64_t(kSchemaVersion));
            meta.bind(2, machine);
            meta.bind(3, int64_t(std::time(nullptr)));
            code = meta.step();
            if (code == SQLITE_DONE) code = SQLITE_OK;
        }
    }
    if (code == SQLITE_OK) code = db.exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    if (code == SQLITE_OK) code = db.exec("COMMIT");
    return code;  // on failure the caller rolls back, once it has the message
}

// Switches a connection's file to WAL; SQLITE_OK when it is.
int switchToWal(Connection& db) {
    int code = SQLITE_OK;
    Statement wal = db.prepare("PRAGMA journal_mode = WAL", &code);
    if (wal) {
        code = wal.step();
        if (code == SQLITE_ROW) code = wal.text(0) == "wal" ? SQLITE_OK : SQLITE_ERROR;
    }
    return code;
}

bool flushed(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool done = (flags & O_DIRECTORY) ? ::fsync(fd) == 0 : ::fdatasync(fd) == 0;
    ::close(fd);
    return done;
}

}  // namespace

bool Store::Impl::makeScratch() {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string place = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string made = place + "." + name + ".new-" + std::to_string(getpid()) + "-" +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    int fd = ::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    scratch = std::move(made);
    int code = db.open(detail::fileUri(scratch, ""), SQLITE_OPEN_READWRITE, kBusyLimitMs);
    // No other process knows this file: it needs no journal, no lock file
    // and no flush until it is whole.
    if (code == SQLITE_OK) code = db.exec("PRAGMA locking_mode = EXCLUSIVE");
    if (code == SQLITE_OK) code = db.exec("PRAGMA synchronous = OFF");
    if (code == SQLITE_OK) code = db.exec("PRAGMA journal_mode = OFF");
    // auto_vacuum must be chosen before the first table.
    if (code == SQLITE_OK) code = db.exec("PRAGMA auto_vacuum = INCREMENTAL");
    if (code == SQLITE_OK) code = writeTables(db, machine);
    if (code != SQLITE_OK) {
        dropScratch();
        return false;
    }
    return true;
}

void Store::Impl::dropScratch() {
    if (scratch.empty()) return;
    closeDb();
    for (const char* suffix : {"-wal", "-shm", "-journal", ""}) ::unlink((scratch + suffix).c_str());
    scratch.clear();
}

Store::Impl::Made Store::Impl::publish() {
    // The file as a store in WAL mode says in its header; there is no log.
    int code = switchToWal(db);
    closeDb();
    struct stat info;
    const bool whole = code == SQLITE_OK && lstat((scratch + "-wal").c_str(), &info) != 0 && errno == ENOENT &&
                       flushed(scratch, O_RDONLY);
    if (!whole) {
        dropScratch();
        return Made::failed;
    }
    if (::link(scratch.c_str(), path.c_str()) != 0) {
        const int error = errno;
        dropScratch();
        return error == EEXIST ? Made::taken : Made::failed;
    }
    ::unlink(scratch.c_str());
    scratch.clear();
    // The new name (and the scratch name's going) on the disk.
    const size_t slash = path.rfind('/');
    flushed(slash == std::string::npos ? "." : path.substr(0, slash + 1), O_RDONLY | O_DIRECTORY);
    if (stat(path.c_str(), &info) == 0) identity = identityOf(info);
    return Made::made;
}

Store::Impl::Made Store::Impl::makeWhole() {
    if (!makeScratch()) return Made::failed;
    return publish();
}

bool Store::Impl::createSchema() {
    // auto_vacuum must be chosen before the first table; WAL outside a transaction.
    db.exec("PRAGMA auto_vacuum = INCREMENTAL");
    // The switch to WAL needs the file to itself, and SQLite does not wait
    // for that: wait here, up to the busy limit, for the other process that
    // is setting up the same new store.
    int code = SQLITE_OK;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyLimitMs);
    for (;;) {
        code = switchToWal(db);
        int primary = code & 0xff;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (code == SQLITE_OK) {
        code = writeTables(db, machine);
        if (code != SQLITE_OK) {
            fail(code, "cannot be set up");
            db.exec("ROLLBACK");
            return false;
        }
    }
    if (code != SQLITE_OK) {
        fail(code, "cannot be set up");
        return false;
    }
    return true;
}

void Store::Impl::recover(const std::string& what) {
    closeDb();
    writable = false;
    bool gone = false;
    std::string aside = putAside(path, identity, &gone);
    if (aside.empty()) {
        if (gone) {
            openFile();
            return;
        }
        problem = describe(path) + " is damaged (" + what + ") and cannot be moved aside";
        return;
    }
    openFile();
    std::string note = describe(path) + " was damaged (" + what + "); kept it as " + aside + " and started a new one";
    problem = problem.empty() ? note : note + "; " + problem;
}

Store::Store() = default;
Store::~Store() = default;
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;

Store Store::open(const std::string& folder, const std::string& machine) {
    Store store;
    store.impl_ = std::make_unique<Impl>();
    Impl& impl = *store.impl_;
    impl.folder = folder;
    impl.machine = machine;
    std::string file = storeFileName(machine);
    impl.path = !folder.empty() && folder.back() == '/' ? folder + file : folder + "/" + file;
    impl.openFile();
    return store;
}

Store Store::prepare(const std::string& folder, const std::string& machine) {
    Store store;
    store.impl_ = std::make_unique<Impl>();
    Impl& impl = *store.impl_;
    impl.folder = folder;
    impl.machine = machine;
    impl.deferred = true;
    std::string file = storeFileName(machine);
    impl.path = !folder.empty() && folder.back() == '/' ? folder + file : folder + "/" + file;
    impl.openFile();
    return store;
}

bool Store::ok() const { return impl_ && bool(impl_->db); }
bool Store::writable() const { return ok() && impl_->writable; }

const std::string& Store::problem() const {
    static const std::string none = "history store was not opened";
    if (!impl_) return none;
    // Paths and SQLite's texts may hold line breaks; the problem is one line.
    impl_->problem = oneLine(impl_->problem);
    return impl_->problem;
}
const std::string& Store::path() const {
    static const std::string none;
    return impl_ ? impl_->path : none;
}
const std::string& Store::machine() const {
    static const std::string none;
    return impl_ ? impl_->machine : none;
}

template <typename SourceAt, typename RawAt, typename CompressedAt>
int Store::Impl::writeRows(size_t count, SourceAt sourceAt, RawAt rawAt, CompressedAt compressedAt) {
    beforeWrite();
    int64_t now = int64_t(std::time(nullptr));
    int code = db.exec("BEGIN IMMEDIATE");
    if (code != SQLITE_OK) return code;
    Statement upsert = db.prepare(
        "INSERT INTO sources(root, folder, file, home, size, mtime_ns, inode, reduction, first_instant, "
        "last_instant, raw_bytes, stored_bytes, stored_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?) "
        "ON CONFLICT(root, folder, file) DO UPDATE SET home = excluded.home, size = excluded.size, "
        "mtime_ns = excluded.mtime_ns, inode = excluded.inode, reduction = excluded.reduction, "
        "first_instant = excluded.first_instant, last_instant = excluded.last_instant, "
        "raw_bytes = excluded.raw_bytes, stored_bytes = excluded.stored_bytes, stored_at = excluded.stored_at "
        "RETURNING id",
        &code);
    Statement blob = upsert ? db.prepare("INSERT OR REPLACE INTO blobs(id, data) VALUES (?, ?)", &code) : Statement();
    for (size_t i = 0; blob && code == SQLITE_OK && i < count; ++i) {
        const Source& s = sourceAt(i);
        upsert.bind(1, s.root);
        upsert.bind(2, s.folder);
        upsert.bind(3, s.file);
        upsert.bind(4, s.home);
        upsert.bind(5, int64_t(s.size));
        upsert.bind(6, s.mtimeNs);
        upsert.bind(7, int64_t(s.inode));
        upsert.bind(8, int64_t(s.reduction));
        upsert.bind(9, s.firstInstant);
        upsert.bind(10, s.lastInstant);
        upsert.bind(11, int64_t(rawAt(i)));
        upsert.bind(12, int64_t(compressedAt(i).size()));
        upsert.bind(13, now);
        code = upsert.step();
        if (code != SQLITE_ROW) break;
        int64_t id = upsert.integer(0);
        code = upsert.step();  // finishes the statement
        if (code != SQLITE_DONE) break;
        upsert.reset();
        blob.bind(1, id);
        blob.bindBlob(2, compressedAt(i));
        code = blob.step();
        if (code != SQLITE_DONE) break;
        blob.reset();
        code = SQLITE_OK;
    }
    if (code == SQLITE_OK) code = db.exec("COMMIT");
    return code;
}

template <typename SourceAt, typename RawAt, typename CompressedAt>
bool Store::Impl::writeSources(size_t count, SourceAt sourceAt, RawAt rawAt, CompressedAt compressedAt) {
    std::lock_guard<std::mutex> guard(lock);
    if (!db) return false;
    if (!writable) {
        if (problem.empty()) problem = describe(path) + " is not written";
        return false;
    }
    if (!scratch.empty()) {
        // A store made aside gets its first entries there, and then its name:
        // the tables and the entries reach the disk with one flush.
        const Made made = writeRows(count, sourceAt, rawAt, compressedAt) == SQLITE_OK ? publish() : Made::failed;
        dropScratch();
        if (made == Made::made) {
            // Open again at its name, for what comes next; nothing is read
            // (or made beside it) until something is asked.
            if (db.open(detail::fileUri(path, ""), SQLITE_OPEN_READWRITE, kBusyLimitMs) == SQLITE_OK)
                fullSyncPending = true;
            else
                closeDb();
            return true;
        }
        // Another process made the store meanwhile, or this one could not be
        // made aside: the entries go into the store at its name.
        deferred = false;
        writable = false;
        problem.clear();
        openFile();
        if (!db || !writable) {
            if (problem.empty()) problem = describe(path) + " is not written";
            return false;
        }
    }
    int code = writeRows(count, sourceAt, rawAt, compressedAt);
    if (code != SQLITE_OK) {
        std::string message = db.message();
        db.exec("ROLLBACK");
        if (detail::isDamage(code)) {
            recover(message);
        } else {
            problem = describe(path) + ": nothing new was stored: " + detail::reason(code, message);
        }
        return false;
    }
    // Bring the database file up to date, so that a sync tool that copies it
    // alone (and another machine, which reads it without its log) sees what
    // was just stored. Passive: it waits for no one.
    sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return true;
}


bool Store::put(const std::vector<std::pair<Source, std::string>>& entries) {
    if (!impl_) return false;
    // Compress first, outside the lock and the transaction: the write lock
    // is held only for the database work.
    std::vector<std::string> compressed(entries.size());
    if (!compressAll(entries, compressed)) {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->problem = describe(impl_->path) + ": a blob could not be compressed; nothing was stored";
        return false;
    }
    return impl_->writeSources(
        entries.size(), [&](size_t i) -> const Source& { return entries[i].first; },
        [&](size_t i) { return uint64_t(entries[i].second.size()); },
        [&](size_t i) -> std::string_view { return compressed[i]; });
}

std::optional<Store::Packed> Store::pack(const Source& source, std::string_view blob) {
    Packed packed;
    if (!compress(blob, packed.compressed)) return std::nullopt;
    packed.source = source;
    packed.raw = blob.size();
    return packed;
}

bool Store::putPacked(const std::vector<Packed>& entries) {
    if (!impl_) return false;
    return impl_->writeSources(
        entries.size(), [&](size_t i) -> const Source& { return entries[i].source; },
        [&](size_t i) { return entries[i].raw; },
        [&](size_t i) -> std::string_view { return entries[i].compressed; });
}

std::vector<Stored> Store::sources() const {
    if (!ok()) return {};
    std::lock_guard<std::mutex> guard(impl_->lock);
    int code = SQLITE_OK;
    auto found = listSources(impl_->db, impl_->machine, "", 0, 0, &code);
    if (code != SQLITE_OK) {
        impl_->fail(code, "cannot be listed");
        return {};
    }
    return found;
}

std::optional<std::string> Store::blob(int64_t id) const {
    if (!ok()) return std::nullopt;
    int code = SQLITE_OK;
    std::string raw;
    if (fetchBlob(impl_->db, impl_->blobQuery, &impl_->lock, id, raw, &code)) return raw;
    if (code != SQLITE_NOTFOUND) {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->fail(code, "a stored source cannot be read");
    }
    return std::nullopt;
}

namespace {

// Deletes the sources a WHERE clause selects, with their blobs, in one
// transaction, then gives the freed pages back to the file system.
std::optional<std::size_t> forgetWhere(Connection& db, const char* where,
                                       const std::function<void(Statement&)>& bind, int* code) {
    *code = db.exec("BEGIN IMMEDIATE");
    if (*code != SQLITE_OK) return std::nullopt;
    std::string deleteBlobs = std::string("DELETE FROM blobs WHERE id IN (SELECT id FROM sources WHERE ") + where + ")";
    std::string deleteSources = std::string("DELETE FROM sources WHERE ") + where;
    std::size_t count = 0;
    for (const std::string* sql : {&deleteBlobs, &deleteSources}) {
        Statement statement = db.prepare(sql->c_str(), code);
        if (!statement) break;
        bind(statement);
        *code = statement.step();
        if (*code != SQLITE_DONE) break;
        *code = SQLITE_OK;
        count = size_t(sqlite3_changes(db.get()));
    }
    if (*code == SQLITE_OK) *code = db.exec("COMMIT");
    if (*code != SQLITE_OK) {
        db.exec("ROLLBACK");
        return std::nullopt;
    }
    db.exec("PRAGMA incremental_vacuum(0)");
    return count;
}

}  // namespace

std::optional<std::size_t> Store::forgetFolder(const std::string& folder) {
    if (!writable()) return std::nullopt;
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->beforeWrite();
    int code = SQLITE_OK;
    auto count = forgetWhere(impl_->db, "folder = ?", [&](Statement& s) { s.bind(1, folder); }, &code);
    if (!count) impl_->fail(code, "nothing was forgotten");
    return count;
}

std::optional<std::size_t> Store::forgetBefore(int64_t instant) {
    if (!writable()) return std::nullopt;
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->beforeWrite();
    int code = SQLITE_OK;
    auto count = forgetWhere(impl_->db, "last_instant < ?", [&](Statement& s) { s.bind(1, instant); }, &code);
    if (!count) impl_->fail(code, "nothing was forgotten");
    return count;
}

std::optional<std::size_t> Store::forget(const std::vector<Source>& keys) {
    if (!writable()) return std::nullopt;
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->beforeWrite();
    Connection& db = impl_->db;
    int code = db.exec("BEGIN IMMEDIATE");
    std::size_t count = 0;
    if (code == SQLITE_OK) {
        Statement blobs = db.prepare(
            "DELETE FROM blobs WHERE id IN (SELECT id FROM sources WHERE root = ? AND folder = ? AND file = ?)", &code);
        Statement sources =
            blobs ? db.prepare("DELETE FROM sources WHERE root = ? AND folder = ? AND file = ?", &code) : Statement();
        for (size_t i = 0; sources && code == SQLITE_OK && i < keys.size(); ++i) {
            for (Statement* s : {&blobs, &sources}) {
                s->bind(1, keys[i].root);
                s->bind(2, keys[i].folder);
                s->bind(3, keys[i].file);
                code = s->step();
                s->reset();
                if (code != SQLITE_DONE) break;
                code = SQLITE_OK;
            }
            if (code == SQLITE_OK) count += size_t(sqlite3_changes(db.get()));
        }
        if (code == SQLITE_OK) code = db.exec("COMMIT");
    }
    if (code != SQLITE_OK) {
        impl_->fail(code, "nothing was forgotten");
        db.exec("ROLLBACK");
        return std::nullopt;
    }
    db.exec("PRAGMA incremental_vacuum(0)");
    return count;
}

// --- Library ----------------------------------------------------------------------

namespace {

// A connection of its own for reading blobs on one thread at a time, with
// its kept query.
struct BlobReader {
    Connection db;
    Statement query;  // after db: finalised before it is closed
};

struct Shelf {
    std::string machine;
    std::string path;
    std::string uri;  // as `db` was opened: blob readers open the same
    bool ours = false;
    int schema = 0;
    Connection db;
    mutable Statement blobQuery;  // after db: finalised before it is closed
    std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
    // Idle blob readers (guarded by `lock`): threads fetching blobs at once
    // each take one, so that no fetch waits for another's.
    mutable std::vector<std::unique_ptr<BlobReader>> readers;
};

uint64_t fileBytes(const std::string& path) {
    uint64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        struct stat info;
        if (stat((path + suffix).c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += uint64_t(info.st_size);
    }
    return total;
}

}  // namespace

struct Library::Impl {
    std::vector<Shelf> shelves;
    mutable std::mutex problemLock;
    mutable std::vector<std::string> problems;

    void note(std::string problem) const {
        problem = oneLine(std::move(problem));
        std::lock_guard<std::mutex> guard(problemLock);
        if (std::find(problems.begin(), problems.end(), problem) == problems.end()) problems.push_back(std::move(problem));
    }
    const Shelf* shelf(const std::string& machine) const {
        for (const auto& s : shelves)
            if (s.machine == machine) return &s;
        return nullptr;
    }
};

Library::Library() = default;
Library::~Library() = default;
Library::Library(Library&&) noexcept = default;
Library& Library::operator=(Library&&) noexcept = default;

Library Library::open(const std::string& folder, const std::string& machine) {
    Library library;
    library.impl_ = std::make_unique<Impl>();
    Impl& impl = *library.impl_;
    DIR* listing = opendir(folder.c_str());
    if (!listing) {
        if (errno != ENOENT) impl.note("history folder " + folder + " cannot be read (" + errnoText(errno) + ")");
        return library;
    }
    std::vector<std::string> names;
    const std::string extension = ".sqlite3";
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || name.size() <= extension.size() ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    std::string ownName = storeFileName(machine);
    std::stable_partition(names.begin(), names.end(), [&](const std::string& n) { return n == ownName; });

    std::string base = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
    for (const auto& name : names) {
        Shelf shelf;
        shelf.path = base + name;
        shelf.machine = name.substr(0, name.size() - extension.size());
        shelf.ours = name == ownName;
        int error = 0;
        Identity identity;
        FileKind kind = probe(shelf.path, &error, &identity);
        if (kind == FileKind::missing) continue;
        if (kind == FileKind::unreadable) {
            impl.note(describe(shelf.path) + " cannot be read (" + errnoText(error) + ")");
            continue;
        }
        if (kind == FileKind::other) {
            // Our own name is put right when the store is next opened for
            // writing; here it is only skipped.
            impl.note(describe(shelf.path) + " is not a file; skipped");
            continue;
        }
        // Another machine's file is never locked, never given a log or an
        // index beside it (that would travel through the sync tool), and never
        // moved: it is read as it stands.
        std::string query = shelf.ours ? "mode=ro" : "mode=ro&immutable=1";
        shelf.uri = detail::fileUri(shelf.path, query);
        int code = shelf.db.open(shelf.uri, SQLITE_OPEN_READONLY, kBusyLimitMs);
        if (code != SQLITE_OK && shelf.ours) {
            shelf.uri = detail::fileUri(shelf.path, "mode=ro&immutable=1");
            code = shelf.db.open(shelf.uri, SQLITE_OPEN_READONLY, kBusyLimitMs);
        }
        if (code != SQLITE_OK) {
            impl.note(describe(shelf.path) + " cannot be opened (" + sqlite3_errstr(code) + "); skipped");
            continue;
        }
        Check check = checkContent(shelf.db, false);
        if (check.kind == Check::failed && shelf.ours &&
            ((check.code & 0xff) == SQLITE_CANTOPEN || (check.code & 0xff) == SQLITE_READONLY)) {
            // A read-only folder where the log's index cannot be made: read
            // the file as it stands.
            shelf.uri = detail::fileUri(shelf.path, "mode=ro&immutable=1");
            code = shelf.db.open(shelf.uri, SQLITE_OPEN_READONLY, kBusyLimitMs);
            if (code == SQLITE_OK) check = checkContent(shelf.db, false);
        }
        if (check.kind == Check::empty) continue;
        if (check.kind != Check::ours) {
            std::string why = check.kind == Check::failed ? detail::reason(check.code, check.message) : check.message;
            if (shelf.ours && check.kind != Check::failed) {
                shelf.db.close();
                bool gone = false;
                std::string aside = putAside(shelf.path, identity, &gone);
                if (gone) continue;  // another process put it right meanwhile
                impl.note(describe(shelf.path) + " was damaged (" + why + ")" +
                          (aside.empty() ? "; skipped" : "; kept it as " + aside));
            } else {
                impl.note(describe(shelf.path) + (check.kind == Check::failed ? " cannot be read (" : " is unusable (") +
                          why + "); skipped");
            }
            continue;
        }
        shelf.schema = check.schema;
        impl.shelves.push_back(std::move(shelf));
    }
    return library;
}

std::vector<std::string> Library::machines() const {
    std::vector<std::string> names;
    if (impl_)
        for (const auto& s : impl_->shelves) names.push_back(s.machine);
    return names;
}

int Library::schemaOf(const std::string& machine) const {
    if (!impl_) return 0;
    const Shelf* s = impl_->shelf(machine);
    return s ? s->schema : 0;
}

std::vector<Stored> Library::overlapping(int64_t from, int64_t to) const {
    std::vector<Stored> found;
    if (!impl_) return found;
    for (const auto& s : impl_->shelves) {
        std::lock_guard<std::mutex> guard(*s.lock);
        int code = SQLITE_OK;
        auto part = listSources(const_cast<Connection&>(s.db), s.machine,
                                " WHERE first_instant < ? AND last_instant >= ?", from, to, &code);
        if (code != SQLITE_OK) {
            impl_->note(describe(s.path) + " cannot be listed (" + detail::reason(code, s.db.message()) + ")");
            continue;
        }
        found.insert(found.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return found;
}

std::vector<Stored> Library::sources() const {
    std::vector<Stored> found;
    if (!impl_) return found;
    for (const auto& s : impl_->shelves) {
        std::lock_guard<std::mutex> guard(*s.lock);
        int code = SQLITE_OK;
        auto part = listSources(const_cast<Connection&>(s.db), s.machine, "", 0, 0, &code);
        if (code != SQLITE_OK) {
            impl_->note(describe(s.path) + " cannot be listed (" + detail::reason(code, s.db.message()) + ")");
            continue;
        }
        found.insert(found.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return found;
}

std::optional<std::string> Library::blob(const Stored& stored) const {
    std::string raw;
    if (!blobInto(stored, raw)) return std::nullopt;
    return raw;
}

bool Library::blobInto(const Stored& stored, std::string& raw) const {
    raw.clear();
    if (!impl_) return false;
    const Shelf* s = impl_->shelf(stored.machine);
    if (!s) return false;
    int code = SQLITE_OK;
    std::unique_ptr<BlobReader> reader;
    {
        std::lock_guard<std::mutex> guard(*s->lock);
        if (!s->readers.empty()) {
            reader = std::move(s->readers.back());
            s->readers.pop_back();
        }
    }
    if (!reader) {
        reader = std::make_unique<BlobReader>();
        if (reader->db.open(s->uri, SQLITE_OPEN_READONLY, kBusyLimitMs) != SQLITE_OK) reader.reset();
    }
    bool found = false;
    if (reader) {
        // The reader opened the file by its name, which may name another
        // file by now (put aside and started anew, or replaced by a sync
        // tool): only the blob of the very source listed is taken from it.
        found = fetchBlob(reader->db, reader->query, nullptr, stored.id, raw, &code, &stored.source);
        if (!found) {
            // Whatever the reason, the shelf's own connection, on the file
            // the sources were listed from, has the last word.
            reader.reset();
            code = SQLITE_OK;
        }
    }
    if (!reader) found = fetchBlob(const_cast<Connection&>(s->db), s->blobQuery, s->lock.get(), stored.id, raw, &code);
    if (reader) {
        std::lock_guard<std::mutex> guard(*s->lock);
        s->readers.push_back(std::move(reader));
    }
    if (!found && code != SQLITE_NOTFOUND)
        impl_->note(describe(s->path) + ": a stored source cannot be read (" +
                    detail::reason(code, code == SQLITE_CORRUPT ? "its blob is damaged" : s->db.message()) + ")");
    if (!found) raw.clear();
    return found;
}

bool Library::closeIdleReader() const {
    if (!impl_) return false;
    for (const auto& s : impl_->shelves) {
        std::unique_ptr<BlobReader> reader;
        {
            std::lock_guard<std::mutex> guard(*s.lock);
            if (s.readers.empty()) continue;
            reader = std::move(s.readers.back());
            s.readers.pop_back();
        }
        return true;  // closed here, outside the lock
    }
    return false;
}

std::vector<MachineSummary> Library::summaries() const {
    std::vector<MachineSummary> result;
    if (!impl_) return result;
    for (const auto& s : impl_->shelves) {
        MachineSummary summary;
        summary.machine = s.machine;
        summary.path = s.path;
        summary.fileBytes = fileBytes(s.path);
        summary.schemaVersion = s.schema;
        summary.ours = s.ours;
        summary.writable = s.ours && s.schema <= kSchemaVersion && access(s.path.c_str(), W_OK) == 0;
        std::lock_guard<std::mutex> guard(*s.lock);
        int code = SQLITE_OK;
        Statement query = const_cast<Connection&>(s.db).prepare(
            "SELECT count(*), total(raw_bytes), total(stored_bytes), "
            "min(CASE WHEN first_instant <= last_instant AND last_instant != 0 THEN first_instant END), "
            "max(CASE WHEN first_instant <= last_instant AND last_instant != 0 THEN last_instant END), "
            "min(stored_at) FROM sources",
            &code);
        if (query && (code = query.step()) == SQLITE_ROW) {
            summary.sources = size_t(query.integer(0));
            summary.rawBytes = uint64_t(sqlite3_column_double(query.get(), 1));
            summary.storedBytes = uint64_t(sqlite3_column_double(query.get(), 2));
            if (!query.isNull(3)) summary.firstInstant = query.integer(3);
            if (!query.isNull(4)) summary.lastInstant = query.integer(4);
            if (!query.isNull(5)) summary.firstStoredAt = query.integer(5);
        } else {
            impl_->note(describe(s.path) + " cannot be summed up (" + detail::reason(code, s.db.message()) + ")");
        }
        result.push_back(std::move(summary));
    }
    return result;
}

std::vector<std::string> Library::problems() const {
    if (!impl_) return {};
    std::lock_guard<std::mutex> guard(impl_->problemLock);
    return impl_->problems;
}

}  // namespace tovik::history
