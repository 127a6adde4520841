#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/history_store.h"

// What the history store's tests share: a throw-away folder and sources
// whose blobs say which source and which version they belong to.
namespace tovik::history::testing {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovik-history-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // Give back what a test made read-only, so it can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored)) chmod(it->path().c_str(), 0700);
        chmod(path_.c_str(), 0700);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& child) const { return path_ + "/" + child; }

private:
    std::string path_;
};

// The n-th source of a project folder, with instants one hour apart.
inline Source sourceNumber(int n, const std::string& folder = "-home-ann-shop") {
    Source s;
    s.root = "/home/ann/.claude/projects";
    s.folder = folder;
    s.file = "session-" + std::to_string(n) + ".jsonl";
    s.home = "/home/ann";
    s.size = 1000 + uint64_t(n);
    s.mtimeNs = 1'760'000'000'000'000'000 + int64_t(n);
    s.inode = 4242 + uint64_t(n);
    s.reduction = 1;
    s.firstInstant = 1'760'000'000 + int64_t(n) * 3600;
    s.lastInstant = s.firstInstant + 1800;
    return s;
}

// A blob that names its source and version, long enough to be compressed
// and varied enough that a mix-up of two blobs shows.
inline std::string blobFor(const Source& s, int version = 0) {
    std::string blob;
    for (int line = 0; line < 40; ++line)
        blob += "{\"file\":\"" + s.file + "\",\"version\":" + std::to_string(version) + ",\"line\":" +
                std::to_string(line) + "}\n";
    return blob;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A small tmpfs in a mount namespace of this process alone, so nothing is
// left mounted whatever happens to the test. Needs the right to mount
// (root in a container that allows it); `mounted()` says whether it worked.
class PrivateTmpfs {
public:
    PrivateTmpfs(const std::string& where, const char* options) : where_(where) {
        if (unshare(CLONE_NEWNS) != 0) return;
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        std::filesystem::create_directories(where_);
        mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
    }
    ~PrivateTmpfs() {
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    bool remountReadOnly() {
        return mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

private:
    std::string where_;
    bool mounted_ = false;
};

}  // namespace tovik::history::testing
