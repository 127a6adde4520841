#include "extract/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "extract/day_names.h"
#include "extract/environment.h"
#include "extract/file_descriptor.h"
#include "extract/projects.h"

namespace tovik::extract {

namespace {

struct Transcript {
    std::string name;
    bool statOk = false;
    bool isRegular = false;
    double modifiedAt = 0;
    uint64_t size = 0;
};

// Below this many transcripts a folder's stats run on one thread: handing
// work to another costs more than a few dozen stats.
constexpr size_t kStatsPerTask = 64;

// The non-hidden entries of a project folder named like transcripts, sorted
// by name, each with its attributes (symbolic links followed). The folder
// also holds a folder per session, which would cost a stat each if it were
// not skipped by its name. The stats of a large folder are spread over the
// workers: on a virtual machine each takes microseconds, and transcripts
// accumulate by the thousand. An unreadable folder gives nothing.
std::vector<Transcript> listTranscripts(const std::string& path) {
    std::vector<Transcript> transcripts;
    DIR* dir = openFolder(path);
    if (!dir) return transcripts;
    const int fd = dirfd(dir);
    while (struct dirent* item = readdir(dir)) {
        if (item->d_name[0] == '.' || !namedLikeTranscript(item->d_name)) continue;
        transcripts.push_back({item->d_name});
    }
    std::sort(transcripts.begin(), transcripts.end(),
              [](const Transcript& a, const Transcript& b) { return a.name < b.name; });
    const auto statRange = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            Transcript& file = transcripts[i];
            struct stat info;
            file.statOk = fstatat(fd, file.name.c_str(), &info, 0) == 0;
            if (!file.statOk) continue;
            file.isRegular = S_ISREG(info.st_mode);
            file.modifiedAt = static_cast<double>(info.st_mtim.tv_sec) +
                              static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
            file.size = static_cast<uint64_t>(info.st_size);
        }
    };
    if (transcripts.size() <= kStatsPerTask) {
        statRange(0, transcripts.size());
    } else {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, transcripts.size(), kStatsPerTask),
                          [&](const tbb::blocked_range<size_t>& r) { statRange(r.begin(), r.end()); });
    }
    closedir(dir);
    return transcripts;
}

// Folders below a session's subagents folder are followed this deep.
constexpr int kSubagentDepth = 16;

void walkSubagents(
    const std::string& folder, const std::string& relative, int depth,
    const std::function<void(int folderFd, const char* name, const std::string& path, const std::string& relative)>& use) {
    if (depth > kSubagentDepth) return;
    DIR* dir = openFolder(folder);
    if (!dir) return;
    const int fd = dirfd(dir);
    std::vector<std::string> folders;
    while (struct dirent* item = readdir(dir)) {
        if (item->d_name[0] == '.') continue;
        struct stat info;
        if (item->d_type == DT_DIR ||
            (item->d_type == DT_UNKNOWN && fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISDIR(info.st_mode))) {
            folders.emplace_back(item->d_name);
            continue;
        }
        if (!namedLikeTranscript(item->d_name)) continue;
        use(fd, item->d_name, joined(folder, item->d_name),
            relative.empty() ? std::string(item->d_name) : relative + "/" + item->d_name);
    }
    closedir(dir);
    for (const auto& name : folders)
        walkSubagents(joined(folder, name.c_str()), relative.empty() ? name : relative + "/" + name, depth + 1, use);
}

// Appends the subagents' transcripts below `folder` that were modified at
// or after `since` (or whose date cannot be read).
void listSubagentFiles(const std::string& folder, double since, std::vector<std::string>& out) {
    forEachSubagentTranscript(folder, [&](int fd, const char* name, const std::string& path, const std::string&) {
        struct stat info;
        if (fstatat(fd, name, &info, 0) == 0) {
            if (!S_ISREG(info.st_mode)) return;
            const double modified = static_cast<double>(info.st_mtim.tv_sec) +
                                    static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
            if (modified < since) return;
        }
        out.push_back(path);
    });
}

}  // namespace

// The non-hidden sub-folders of a root, sorted by name (symbolic links
// followed). The kind the listing reports is taken as it is; only links and
// entries of unknown kind cost a stat.
std::vector<std::string> listProjectFolders(const std::string& root) {
    std::vector<std::string> folders;
    DIR* dir = openFolder(root);
    if (!dir) return folders;
    const int fd = dirfd(dir);
    while (struct dirent* item = readdir(dir)) {
        if (item->d_name[0] == '.') continue;
        bool isFolder = item->d_type == DT_DIR;
        if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
            struct stat info;
            isFolder = fstatat(fd, item->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        if (isFolder) folders.emplace_back(item->d_name);
    }
    closedir(dir);
    std::sort(folders.begin(), folders.end());
    return folders;
}

bool namedLikeTranscript(std::string_view name) {
    return name.size() > kTranscriptExtension.size() && name.ends_with(kTranscriptExtension);
}

DIR* openFolder(const std::string& path) {
    FileDescriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return nullptr;
    DIR* dir = fdopendir(folder.get());
    if (dir) folder.release();
    return dir;
}

void forEachSubagentTranscript(
    const std::string& folder,
    const std::function<void(int folderFd, const char* name, const std::string& path, const std::string& relative)>& use) {
    walkSubagents(folder, "", 0, use);
}

std::optional<Window> window(std::string_view from, std::string_view to) {
    freshLocalOffsets();
    auto a = parseDayName(from);
    auto b = parseDayName(to);
    if (!a || !b) return std::nullopt;
    int64_t da = daysFromCivil(a->year, a->month, a->day);
    int64_t db = daysFromCivil(b->year, b->month, b->day);
    CivilDate lo = da <= db ? *a : *b;
    CivilDate hi = da <= db ? *b : *a;
    CivilDate afterHi = civilFromDays(std::max(da, db) + 1);
    auto start = startOfLocalDay(lo);
    auto end = startOfLocalDay(afterHi);
    if (!start || !end || !(*start < *end)) return std::nullopt;
    return Window{*start, *end, formatDayName(lo), formatDayName(hi), std::min(da, db), std::max(da, db)};
}

std::vector<SelectedFile> selectFiles(const Window& window, const std::set<std::string>& hidden,
                                      const std::vector<std::string>& roots) {
    // The project folders in listing order. A project's name depends only
    // on its folder's name, so hidden projects are dropped before their
    // folders are listed.
    struct Folder {
        std::string path;
        std::string project;
        std::vector<Transcript> transcripts;
    };
    std::vector<Folder> folders;
    for (const auto& root : roots) {
        for (const auto& name : listProjectFolders(root)) {
            std::string path = root + "/" + name;
            std::string project = projectName(path + "/.jsonl");
            if (isHidden(project, hidden)) continue;
            folders.push_back({std::move(path), std::move(project), {}});
        }
    }

    // The folders are listed on all workers, each writing only its own slot.
    tbb::parallel_for(size_t{0}, folders.size(), [&](size_t i) {
        if (!window.stopped()) folders[i].transcripts = listTranscripts(folders[i].path);
    });
    if (window.stopped()) return {};

    std::vector<SelectedFile> selected;
    for (const auto& folder : folders) {
        for (const auto& file : folder.transcripts) {
            // Only regular files: a FIFO named like a transcript would block
            // the read forever.
            if (file.statOk && !file.isRegular) continue;
            // A file last changed before the window cannot hold records of
            // it. When the date is unknown, read the file anyway.
            if (file.statOk && file.modifiedAt < window.start) continue;
            selected.push_back({folder.project, folder.path + "/" + file.name, file.size, {}});
        }
    }
    if (window.extraction == Extraction::whole) {
        // <session>.jsonl has its subagents in <session>/subagents/.
        tbb::parallel_for(size_t{0}, selected.size(), [&](size_t i) {
            if (window.stopped()) return;
            SelectedFile& file = selected[i];
            const std::string folder =
                file.path.substr(0, file.path.size() - std::string_view(".jsonl").size()) + "/subagents";
            listSubagentFiles(folder, window.start, file.subagents);
            std::sort(file.subagents.begin(), file.subagents.end());
        });
    }
    return selected;
}

LocalTime localTime(int64_t t) {
    int64_t local = t + utcOffsetAt(t).value_or(0);
    int64_t days = floorDiv(local, 86400);
    int64_t seconds = local - days * 86400;
    LocalTime out;
    out.dayName = formatDayName(civilFromDays(days));
    out.dayNumber = days;
    out.hour = static_cast<int>(seconds / 3600);
    out.minute = static_cast<int>((seconds % 3600) / 60);
    return out;
}

const LocalTime& LocalTimes::at(int64_t t) {
    const int64_t minute = floorDiv(t, 60) * 60;
    if (!haveMinute_ || minute != minute_) {
        auto first = utcOffsetAt(minute);
        auto last = utcOffsetAt(minute + 59);
        minute_ = minute;
        haveMinute_ = true;
        minuteIsEven_ = first && last && *first == *last;
        offset_ = minuteIsEven_ ? *first : 0;
    }
    const int64_t offset = minuteIsEven_ ? offset_ : utcOffsetAt(t).value_or(0);
    const int64_t local = t + offset;
    const int64_t days = floorDiv(local, 86400);
    const int64_t seconds = local - days * 86400;
    if (!haveDay_ || days != day_) {
        last_.dayName = formatDayName(civilFromDays(days));
        last_.dayNumber = days;
        day_ = days;
        haveDay_ = true;
    }
    last_.hour = static_cast<int>(seconds / 3600);
    last_.minute = static_cast<int>((seconds % 3600) / 60);
    return last_;
}

}  // namespace tovik::extract
