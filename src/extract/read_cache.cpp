/*
 * Lets an extraction reuse a file's earlier result: keyFor stamps the files, find compares that
 * key with the stored one, and keep stores a fresh result. Between begin and end, the used flags
 * mark entries found or stored, and end erases the rest.
 */
#include "extract/read_cache.h"

#include <sys/stat.h>

namespace tovik::extract {

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<uint64_t>(info.st_size);
    // Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
    stamp.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}

std::optional<ReadCache::Key> ReadCache::keyFor(const SelectedFile& file, const Window& window) {
    Key key;
    key.stamps.reserve(1 + file.subagents.size());
    auto own = stampOf(file.path);
    if (!own) return std::nullopt;
    key.stamps.push_back(*own);
    for (const auto& subagent : file.subagents) {
        auto stamp = stampOf(subagent);
        if (!stamp) return std::nullopt;
        key.stamps.push_back(*stamp);
    }
    key.subagents = file.subagents;
    key.firstDay = window.firstDayNumber;
    key.lastDay = window.lastDayNumber;
    key.start = window.start;
    key.end = window.end;
    key.extraction = window.extraction;
    return key;
}

const BucketMap* ReadCache::find(const std::string& path, const Key& key) {
    auto it = entries_.find(path);
    // A stale entry is not marked here, so end drops it unless keep replaces it first.
    if (it == entries_.end() || !(it->second.key == key)) return nullptr;
    it->second.used = true;
    // Points into the map: the result lasts until keep overwrites this entry or end erases it.
    return &it->second.result;
}

void ReadCache::keep(const std::string& path, Key key, BucketMap result) {
    // Stored as used, or the end of this same extraction would drop it.
    entries_[path] = Entry{std::move(key), std::move(result), true};
}

void ReadCache::begin() {
    for (auto& [path, entry] : entries_) entry.used = false;
}

void ReadCache::end() {
    std::erase_if(entries_, [](const auto& item) { return !item.second.used; });
}

}  // namespace tovik::extract
