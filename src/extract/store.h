#pragma once

#include <atomic>

#include <dirent.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Turning a range of day names into a time window, and choosing the
// transcript files that may hold records of it.
namespace tovik::extract {

// What the caller of an extraction uses of its result.
enum class Extraction {
    whole,     // everything: the application's views show hours, tokens and models
    textOnly,  // what the text forms print: a record that could add only to the
               // hours, tokens or models may be left unread, and the merged
               // activity of a project, a day and a range holds no file names
               // or notes (the text prints those of the lines alone)
};

// [start, end) in seconds since 1970 UTC. Records are placed in local days
// with the process's time zone.
struct Window {
    double start = 0;
    double end = 0;
    std::string firstDay;  // zero-padded names of the days asked for
    std::string lastDay;
    // The same days as numbers (days since 1970-01-01): the bounds are
    // compared as dates, since the names sort as dates only while years
    // have four digits.
    int64_t firstDayNumber = 0;
    int64_t lastDayNumber = 0;
    Extraction extraction = Extraction::whole;
    // Raised when what is read is no longer wanted (the program quits):
    // listing and reading stop at the next folder or piece, and what was
    // gathered is worth nothing.
    const std::atomic<bool>* stop = nullptr;

    bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
};

std::optional<Window> window(std::string_view from, std::string_view to);

struct SelectedFile {
    std::string project;
    std::string path;
    uint64_t size = 0;  // bytes when listed (0 when unknown); orders the reading only
    // The transcripts of the session's subagents: the files named like
    // transcripts at any depth below <session>/subagents/, beside the
    // session's own <session>.jsonl, last modified within or after the
    // window. Listed only for Extraction::whole (they add only tokens and
    // models), sorted by path.
    std::vector<std::string> subagents;
};

// A transcript's file name is something, then this.
inline constexpr std::string_view kTranscriptExtension = ".jsonl";
bool namedLikeTranscript(std::string_view name);

// Opens a folder for listing; an unreadable one gives a null stream. The
// stream owns the descriptor.
DIR* openFolder(const std::string& path);

// The non-hidden sub-folders of a root, sorted by name (symbolic links
// followed). The kind the listing reports is taken as it is; only links and
// entries of unknown kind cost a stat.
std::vector<std::string> listProjectFolders(const std::string& root);

// Calls `use` for every file named like a transcript at any depth below a
// session's subagents folder, with the descriptor of the folder it is in,
// its name there, its path, and its path below `folder`. Hidden entries are
// skipped; symbolic links are followed to files but not to folders, so a
// link cannot lead the walk in a circle, and the walk goes 16 folders deep
// at most (a deeper tree, or a loop of bind mounts, is not Claude Code's).
void forEachSubagentTranscript(
    const std::string& folder,
    const std::function<void(int folderFd, const char* name, const std::string& path, const std::string& relative)>& use);

// Lists every root, then each project folder, skipping hidden entries,
// folders of hidden projects and transcripts last modified before the
// window. Listings are sorted by name.
std::vector<SelectedFile> selectFiles(const Window& window, const std::set<std::string>& hidden,
                                      const std::vector<std::string>& roots);

// The local day name, hour and minute of a record instant.
struct LocalTime {
    std::string dayName;
    int64_t dayNumber = 0;  // days since 1970-01-01
    int hour = 0;
    int minute = 0;
};
LocalTime localTime(int64_t t);

// localTime for the records of one file, which come a few seconds apart:
// the UTC offset is looked up once per minute of UTC rather than once per
// record (the libc call takes a process-wide lock), and the day name is
// formatted once per day. A minute whose first and last second have the
// same offset is taken to have it throughout; a minute with a change in it
// is looked up second by second. Not shared between threads.
class LocalTimes {
public:
    const LocalTime& at(int64_t t);

private:
    int64_t minute_ = 0;   // first second of the cached UTC minute
    int64_t offset_ = 0;   // its UTC offset
    bool haveMinute_ = false;
    bool minuteIsEven_ = false;  // one offset for the whole minute
    int64_t day_ = 0;      // days since 1970 of `last_.dayName`
    bool haveDay_ = false;
    LocalTime last_;
};

}  // namespace tovik::extract
