/*
 * Reads the transcript tree through plain system calls and compares two readings of it.
 * snapshotOf() goes two levels down, from root to folder to transcript, and files what it finds by
 * full path in a sorted map; differences() walks two such maps side by side. mayChangeDaySince()
 * uses no snapshot: it looks at the given paths anew, so its answer holds for the moment of the
 * call.
 */
#include "watch/tree_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovik::watch {

bool isTranscriptName(const std::string& name) {
    constexpr std::string_view ext = ".jsonl";
    // The name must be longer than the extension: "a.jsonl" (7 > 6) passes, a bare ".jsonl" does
    // not.
    return name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

namespace {

Entry entryOf(const struct stat& info) {
    Entry entry;
    entry.size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
    entry.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    entry.folder = S_ISDIR(info.st_mode);
    return entry;
}

// Calls `each(name, stat)` for the non-hidden entries of a folder, links
// followed. A folder that cannot be read gives nothing.
template <typename Each>
void listFolder(const std::string& path, Each each) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // From here the stream owns the descriptor and closedir() closes it; only a failed fdopendir()
    // leaves it to be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (struct dirent* item = ::readdir(dir)) {
        if (item->d_name[0] == '.') continue;
        struct stat info;
        if (::fstatat(fd, item->d_name, &info, 0) != 0) continue;
        each(std::string(item->d_name), info);
    }
    ::closedir(dir);
}

}  // namespace

Snapshot snapshotOf(const std::vector<std::string>& roots) {
    Snapshot snapshot;
    for (const auto& root : roots) {
        struct stat info;
        // A missing root leaves no entries, so when one goes, differences() lists it and what was
        // below it.
        if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        Entry rootEntry;
        rootEntry.folder = true;  // its own time changes with every folder made; the folders say it
        snapshot[root] = rootEntry;
        listFolder(root, [&](const std::string& name, const struct stat& folderInfo) {
            if (!S_ISDIR(folderInfo.st_mode)) return;
            const std::string folder = root + "/" + name;
            Entry folderEntry;
            folderEntry.folder = true;
            snapshot[folder] = folderEntry;
            listFolder(folder, [&](const std::string& file, const struct stat& fileInfo) {
                if (!S_ISREG(fileInfo.st_mode) || !isTranscriptName(file)) return;
                snapshot[folder + "/" + file] = entryOf(fileInfo);
            });
        });
    }
    return snapshot;
}

// Both maps are sorted by path, so one merge pass is enough: from {a, b} to {b, c} it gives a,
// then b if its entry differs, then c.
std::vector<std::string> differences(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> changed;
    auto a = before.begin();
    auto b = after.begin();
    while (a != before.end() || b != after.end()) {
        if (b == after.end() || (a != before.end() && a->first < b->first)) {
            changed.push_back((a++)->first);
        } else if (a == before.end() || b->first < a->first) {
            changed.push_back((b++)->first);
        } else {
            if (!(a->second == b->second)) changed.push_back(a->first);
            ++a;
            ++b;
        }
    }
    return changed;
}

}  // namespace tovik::watch

namespace tovik::watch {

bool mayChangeDaySince(const std::vector<std::string>& paths, double dayStart) {
    for (const auto& path : paths) {
        struct stat info;
        // A folder, or a path that stat() fails on, answers true whatever its time; an empty list
        // gives false.
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
        const double modified =
            static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
        if (modified >= dayStart) return true;
    }
    return false;
}

}  // namespace tovik::watch
