#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Watches the transcript roots and their project folders, and says which
// paths changed: transcripts written, created, removed or renamed, project
// folders that came, went or were renamed, and roots that were removed or
// came back. Where the system gives no notifications, or watching every
// folder would take more watches than a program should, it falls back to
// comparing the sizes and modification times of the whole tree every
// `kPollMs`.
//
// Not thread-safe: one thread uses it, waiting on `fd()` for reading (when
// it is not -1) and calling `poll()` every `kPollMs` in any case.
namespace tovik::watch {

class TreeWatch {
public:
    static constexpr int kPollMs = 10000;
    // inotify's watches are shared by all the user's programs (editors and
    // IDEs need many); Tovik takes at most this many, and polls beyond.
    static constexpr size_t kMaxWatches = 4096;

    explicit TreeWatch(std::vector<std::string> roots, size_t maxWatches = kMaxWatches);
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    // The descriptor that becomes readable when something changed, or -1
    // while polling.
    int fd() const;
    bool polling() const;
    // Why the watch polls, the first time it is asked after it began to:
    // the caller says it once, on standard error.
    std::optional<std::string> takeNotice();

    // What changed, once `fd()` is readable. Each path once.
    std::vector<std::string> readEvents();
    // What changed since the last poll while polling; while watching, the
    // roots that have come back (and are watched again).
    std::vector<std::string> poll();

    // Whether `poll()` has anything to do: while polling, or while a root
    // is missing. Otherwise the watch needs no timer at all.
    bool needsPoll() const;

    // How many folders are watched (0 while polling).
    size_t watchCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// --- The poll, shared by every platform ----------------------------------

struct Entry {
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    bool folder = false;
    bool operator==(const Entry&) const = default;
};
// Every root, its non-hidden project folders and their transcripts.
using Snapshot = std::map<std::string, Entry>;
Snapshot snapshotOf(const std::vector<std::string>& roots);
// The paths that differ between two snapshots (added, removed or changed).
std::vector<std::string> differences(const Snapshot& before, const Snapshot& after);

// Whether a file name is a transcript's.
bool isTranscriptName(const std::string& name);

}  // namespace tovik::watch

namespace tovik::watch {

// Whether a change to these paths may change the receipt of the day that
// began at `dayStart` (seconds since 1970): a transcript last modified
// before it cannot hold its records; a folder that came or went, a
// transcript that went, or anything that cannot be looked at may.
bool mayChangeDaySince(const std::vector<std::string>& paths, double dayStart);

}  // namespace tovik::watch
