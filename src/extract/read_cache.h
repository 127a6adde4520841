#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "extract/reader.h"
#include "extract/store.h"

// What the files of the last extraction gave, kept for the next one: a
// program that follows the transcripts as they are written (the tray
// application, --today --watch, the status line) reads again only the
// files that changed since. A file counts as unchanged while its device,
// inode, size and modification time (to the nanosecond) are those it had
// just before it was read, for the same window; the same holds for each
// of its subagents' files, whose list must be the same too. Anything else
// is read afresh, so the days made from the cache are those a fresh read
// would make.
namespace tovik::extract {

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a file by its path (links followed), or nothing when it
// cannot be looked at.
std::optional<FileStamp> stampOf(const std::string& path);

// Not shared between threads: one extraction uses it at a time, and looks
// it up and fills it on its calling thread only.
class ReadCache {
public:
    struct Key {
        std::vector<FileStamp> stamps;  // the file's, then its subagents' in order
        std::vector<std::string> subagents;
        int64_t firstDay = 0;
        int64_t lastDay = 0;
        double start = 0;
        double end = 0;
        Extraction extraction = Extraction::whole;
        bool operator==(const Key&) const = default;
    };

    // The key a file would have now, or nothing when one of its files
    // cannot be looked at (it is then read and not kept).
    static std::optional<Key> keyFor(const SelectedFile& file, const Window& window);

    // The kept result of `path` when its key is `key`.
    const BucketMap* find(const std::string& path, const Key& key);
    void keep(const std::string& path, Key key, BucketMap result);

    // An extraction begins and ends: files that it did not look up are
    // dropped at its end, so that the cache holds no more than the last
    // extraction's files.
    void begin();
    void end();

    // How many files the extractions since the cache was made read, and
    // how many they took from it.
    uint64_t filesRead() const { return filesRead_; }
    uint64_t filesReused() const { return filesReused_; }
    void countRead() { ++filesRead_; }
    void countReused() { ++filesReused_; }
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Key key;
        BucketMap result;
        bool used = false;
    };
    std::map<std::string, Entry> entries_;
    uint64_t filesRead_ = 0;
    uint64_t filesReused_ = 0;
};

}  // namespace tovik::extract
