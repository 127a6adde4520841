#include "extract/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "extract/day_names.h"
#include "extract/file_descriptor.h"
#include "extract/projects.h"

namespace tovik::extract {

namespace {

struct Entry {
    std::string name;
    struct stat info;
    bool statOk;
};

bool hasTranscriptExtension(std::string_view name) {
    constexpr std::string_view ext = ".jsonl";
    return name.size() > ext.size() && name.ends_with(ext);
}

// The direct, non-hidden entries of a folder, sorted by name, each with its
// attributes (symbolic links followed). With `transcriptsOnly`, only the
// entries named like transcripts (a project folder also holds a folder per
// session, which would cost a stat each). An unreadable folder gives nothing.
std::vector<Entry> listFolder(const std::string& path, bool transcriptsOnly) {
    std::vector<Entry> entries;
    FileDescriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return entries;
    DIR* dir = fdopendir(folder.get());
    if (!dir) return entries;
    // The stream owns the descriptor from here on; closedir closes it.
    const int fd = folder.release();
    while (struct dirent* item = readdir(dir)) {
        if (item->d_name[0] == '.') continue;
        if (transcriptsOnly && !hasTranscriptExtension(item->d_name)) continue;
        Entry entry;
        entry.name = item->d_name;
        entry.statOk = fstatat(fd, item->d_name, &entry.info, 0) == 0;
        entries.push_back(std::move(entry));
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

double modifiedAt(const struct stat& info) {
    return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

}  // namespace

std::optional<Window> window(std::string_view from, std::string_view to) {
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
    std::vector<SelectedFile> selected;
    for (const auto& root : roots) {
        for (const auto& folder : listFolder(root, false)) {
            if (!folder.statOk || !S_ISDIR(folder.info.st_mode)) continue;
            const std::string folderPath = root + "/" + folder.name;
            std::vector<Entry> transcripts;
            for (auto& child : listFolder(folderPath, true)) {
                // Only regular files: a FIFO named like a transcript would
                // block the read forever.
                if (child.statOk && !S_ISREG(child.info.st_mode)) continue;
                transcripts.push_back(std::move(child));
            }
            if (transcripts.empty()) continue;
            const std::string project = projectName(folderPath + "/" + transcripts.front().name);
            if (isHidden(project, hidden)) continue;
            for (const auto& file : transcripts) {
                // A file last changed before the window cannot hold records of
                // it. When the date is unknown, read the file anyway.
                if (file.statOk && modifiedAt(file.info) < window.start) continue;
                const uint64_t size = file.statOk ? static_cast<uint64_t>(file.info.st_size) : 0;
                selected.push_back({project, folderPath + "/" + file.name, size});
            }
        }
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
