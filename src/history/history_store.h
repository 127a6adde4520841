#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The history store: Tovik's own copy of what it has read, kept after Claude
// Code has deleted, cut or rewritten a transcript.
//
// One SQLite database per machine, `<machine>.sqlite3`, in one folder (the
// caller's choice: $TOVIK_HISTORY_DIR, or the program's data folder's
// "history"). Each machine writes only its own file; every `*.sqlite3` of
// the folder is read, so a folder that a file-sync tool keeps in step merges
// a user's machines. A stored source is an opaque blob, compressed with
// zstd, beside the facts of the file it was made from. This library knows
// nothing of transcripts: what goes into a blob, and how it is read back, is
// the reader's business.
//
// Reliability: WAL, every write in one transaction (synchronous=FULL), a
// busy limit of `kBusyLimitMs`. The folder is made 0700, the file 0600.
// Nothing here throws or blocks on a bad file: a damaged store of this
// machine is renamed aside (`<name>.damaged-<UTC time>`, never deleted) and
// a fresh one started; another machine's damaged file is left alone (its
// own machine, or the sync tool, will put it right) and skipped; a
// read-only file, a full disk or a store written by a newer version is
// still read where it can be, never written, and says so in `problem()`,
// one line for standard error. Callers carry on from the live files.
//
// Sync tools: another machine's file is read as it stands (no lock taken,
// no log or index made beside it), and each put (unless a reader holds an
// older view at that moment) and the closing of the last connection bring
// this machine's database file up to date, so the `*.sqlite3` files alone
// carry a store between machines; the `-wal` and `-shm` files need not travel.
//
// Threads: a Store or a Library may be used from several threads at once;
// the database work is serialised inside, decompression is not. A Store's
// ok(), writable() and problem() say how the last call went: read them
// when no other thread is in the middle of a call.
namespace tovik::history {

// The schema this version writes; a store of a higher version is read-only.
inline constexpr int kSchemaVersion = 1;
// How long a write waits for another process's write to finish.
inline constexpr int kBusyLimitMs = 2000;

// The facts of one stored source file (a session's transcript or a
// subagent's). (root, folder, file) is its key within a machine's store.
struct Source {
    std::string root;          // the transcript root it was read under, as that machine wrote it
    std::string folder;        // the project folder's name inside the root
    std::string file;          // path below the project folder ("<id>.jsonl", "<id>/subagents/agent-1.jsonl")
    std::string home;          // that machine's home folder (project names are made with it)
    uint64_t size = 0;         // of the live file when it was reduced
    int64_t mtimeNs = 0;       // its modification time, nanoseconds since 1970 UTC
    uint64_t inode = 0;
    int32_t reduction = 0;     // version of the reduction that made the blob
    int64_t firstInstant = 0;  // UTC seconds: the earliest and latest record instant in the blob;
    int64_t lastInstant = 0;   // a blob without records has first > last (or both 0): no range selects it
    uint64_t rawBytes = 0;     // the blob's size before compression (filled in by put)
    uint64_t storedBytes = 0;  // its size compressed (filled in by put)
    int64_t storedAt = 0;      // UTC seconds when it was put (filled in by put)
};

// A source as found in one machine's store; `id` fetches its blob.
struct Stored {
    std::string machine;  // the store's file name without ".sqlite3"
    Source source;
    int64_t id = 0;
};

// This machine's stable name: its host name (up to the first dot, reduced to
// letters, digits, '-' and '_') and "-" and 12 hex digits of an
// application-specific hash of /etc/machine-id (never the raw id).
std::string machineName();

// Makes a name safe as a store's file name (what machineName does to the host name).
std::string safeFileName(const std::string& name);

// A store's file name: <machine>.sqlite3.
std::string storeFileName(const std::string& machine);

// This machine's store, for writing and reading.
class Store {
public:
    // Opens (creating the folder and the file when missing) `<folder>/<machine>.sqlite3`.
    // Never fails by throwing: check ok(), writable() and problem().
    static Store open(const std::string& folder, const std::string& machine = machineName());
    // The same, except that a store that is not there yet appears only with
    // the first put, made whole with it (its tables and first entries reach
    // the disk in one flush); a Store dropped before any put leaves no file.
    static Store prepare(const std::string& folder, const std::string& machine = machineName());

    Store();
    ~Store();
    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;

    bool ok() const;        // open and readable
    bool writable() const;  // puts and forgets may succeed
    // The last problem, one line without a line feed, or empty. Also set when
    // the store opened but something was wrong (a damaged file put aside).
    const std::string& problem() const;
    const std::string& path() const;
    const std::string& machine() const;

    // Writes or replaces the sources with their (uncompressed) blobs, all in
    // ONE transaction: either every entry is stored or none is. False, with
    // problem(), when nothing was stored. The blobs are compressed before the
    // write lock is taken (on several threads for a large put); a first run
    // over a large history does best to put in batches of some tens of
    // megabytes, so that neither its memory nor another process's wait grows
    // with the history.
    bool put(const std::vector<std::pair<Source, std::string>>& entries);

    // A blob compressed ahead of its put, by a caller that has many cores
    // busy anyway (compressing while it reads); `raw` is the blob's size
    // before compression.
    struct Packed {
        Source source;
        std::string compressed;
        uint64_t raw = 0;
    };
    // Compresses one blob for put(); nothing when it cannot be. Any thread.
    static std::optional<Packed> pack(const Source& source, std::string_view blob);
    // Writes or replaces packed sources, all in ONE transaction, as put() does.
    bool putPacked(const std::vector<Packed>& entries);

    // Everything stored, without the blobs (cheap: the facts sit in their own table).
    std::vector<Stored> sources() const;
    // One stored blob, decompressed; nothing when it is gone or damaged.
    std::optional<std::string> blob(int64_t id) const;

    // Removes the sources of these project folders (every root); their count,
    // or nothing on failure.
    std::optional<std::size_t> forgetFolder(const std::string& folder);
    // Removes the sources whose lastInstant < instant; their count, or nothing.
    std::optional<std::size_t> forgetBefore(int64_t instant);
    // Removes sources by key (root, folder, file); their count, or nothing.
    std::optional<std::size_t> forget(const std::vector<Source>& keys);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The facts of one machine's store, for `tovik --history`.
struct MachineSummary {
    std::string machine;
    std::string path;
    uint64_t fileBytes = 0;       // the database with its write-ahead log
    std::size_t sources = 0;
    uint64_t rawBytes = 0;        // of all blobs before compression
    uint64_t storedBytes = 0;     // of all blobs compressed
    std::optional<int64_t> firstInstant;  // the earliest record instant stored
    std::optional<int64_t> lastInstant;
    std::optional<int64_t> firstStoredAt;  // when the first source still kept was put
    int schemaVersion = 0;
    bool ours = false;           // this machine's file
    bool writable = false;       // this process may write it (ours, not newer, not read-only)
};

// Every store of the folder, read-only: this machine's and the others'.
class Library {
public:
    // Opens every `*.sqlite3` of the folder. A file that cannot be read is
    // skipped and named in problems(); this machine's damaged file is renamed
    // aside (as Store::open does). A missing folder is an empty library.
    static Library open(const std::string& folder, const std::string& machine = machineName());

    Library();
    ~Library();
    Library(Library&&) noexcept;
    Library& operator=(Library&&) noexcept;

    // Names of the machines whose stores could be read, this machine's first.
    std::vector<std::string> machines() const;
    // The schema version of a machine's store, 0 when it was not read.
    int schemaOf(const std::string& machine) const;
    // Every stored source of every machine.
    std::vector<Stored> sources() const;
    // The sources whose records can touch [from, to): firstInstant < to && lastInstant >= from.
    std::vector<Stored> overlapping(int64_t from, int64_t to) const;
    // A source's blob, decompressed; nothing when it is gone or damaged (the
    // reason lands in problems()).
    std::optional<std::string> blob(const Stored& stored) const;
    // The same into `raw`, whose memory is reused; false (`raw` empty) when
    // the blob is gone or damaged.
    bool blobInto(const Stored& stored, std::string& raw) const;
    // Closes one idle connection kept for reading blobs (blob() and
    // blobInto() open more as they need them); false when none is left.
    // Threads may call it at once, so a caller done with the blobs of a
    // large read closes them on several cores: closing one frees its page
    // cache, and closing them all on one core took a millisecond.
    bool closeIdleReader() const;
    // Per machine, for `tovik --history`.
    std::vector<MachineSummary> summaries() const;
    // One line each, for standard error; empty when all was well.
    std::vector<std::string> problems() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik::history
