#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "extract/reader.h"
#include "extract/store.h"

// Reading days from the live transcripts and Tovik's own history together.
//
// Every transcript that is read leaves its reduced copy in this machine's
// store, in the same pass; every live transcript that is new or changed
// since it was stored (size, modification time or inode) is stored too, so
// that the history keeps up whatever days are asked for. A session is then
// answered from its copy: a copy made just now from the live file, the
// stored copy of a file that has not changed, or the stored copy alone once
// Claude Code has deleted the file. A live file that holds less than its
// stored copy (cut short, rewritten into a stub) never replaces it: the
// lines it lost are kept, and what it gained is added.
namespace tovik::extract {

// How an extraction uses the history, and what it found out.
struct HistoryUse {
    std::string folder;   // where the stores are (historyFolder())
    std::string machine;  // this machine's store; empty for machineName()
    // Set by the extraction: one line each for standard error (a damaged
    // store put aside, a store that could not be written...).
    std::vector<std::string> problems;
    // The earliest record instant stored (UTC seconds), over all machines.
    std::optional<int64_t> firstStoredInstant;
    // Sources written by this extraction.
    size_t stored = 0;
    // Called now and then while new or changed transcripts are stored:
    // (files done, files to do). May be empty.
    void (*progress)(size_t done, size_t total, void* context) = nullptr;
    void* progressContext = nullptr;
};

// The folder of the stores: $TOVIK_HISTORY_DIR when it is set and not
// empty, else `configured` when not empty, else supportFolder()/history.
std::string historyFolder(const std::string& configured = "");

// The two settings of the history, as the application's settings table
// names them; the command line reads them from the settings file without
// Qt (the file is Qt's INI form: a "[General]" section of key=value lines).
inline constexpr const char* kKeepHistoryKey = "tovik.keepHistory";      // "true" (default) or "false"
inline constexpr const char* kHistoryFolderKey = "tovik.historyFolder";  // empty: the default folder

// ${XDG_CONFIG_HOME:-~/.config}/tovik/tovik.conf
std::string settingsFilePath();

// A key's value in the settings file's "[General]" section, unquoted as Qt
// writes it; nothing when the file or the key is not there.
std::optional<std::string> readSetting(const std::string& path, const std::string& key);

// Sets one key in the settings file, keeping every other line as it is: a
// new file beside it, synced, then renamed over it. False when it could not
// be written.
bool writeSetting(const std::string& path, const std::string& key, const std::string& value);

// Whether the history is kept (the setting as Qt reads a boolean: anything
// but "false", "0" and the empty text is true), and its folder.
struct HistoryChoice {
    bool keep = true;
    std::string folder;  // historyFolder() of the setting
};
HistoryChoice historyChoice(const std::string& settingsPath = settingsFilePath());

// The note on standard error for a range that begins before Claude Code's
// clean-up horizon (cleanupNotice), now telling how far back the history
// reaches; nothing when the history reaches back to the range's start.
// `history` is null when the history is off.
std::optional<std::string> historyCleanupNotice(double windowStart, double now,
                                                const std::vector<std::string>& claudeFolders,
                                                const HistoryUse* history);

// What `tovik --history` prints: whether the history is kept, where, the
// machines in it with their sizes and days, the first stored day and the
// sessions kept only there. `machine` empty: machineName().
std::string historySummary(const HistoryChoice& choice, const std::vector<std::string>& roots,
                           const std::string& machine = "");

// This machine's stored transcripts of a project (by its name, as receipts
// show it) or of the days before an instant are removed; their count, or
// nothing with `problem` set.
std::optional<size_t> forgetProject(const std::string& folder, const std::string& project, std::string& problem,
                                    const std::string& machine = "");
std::optional<size_t> forgetBefore(const std::string& folder, double instant, std::string& problem,
                                   const std::string& machine = "");

// One session's buckets with its project, in the order of the listings.
struct SessionBuckets {
    std::string project;
    BucketMap buckets;
    std::string sessionId;  // the transcript's file name without ".jsonl"
};

// The sessions of the window, read through the history (see above).
std::vector<SessionBuckets> readThroughHistory(const Window& window, const std::set<std::string>& hidden,
                                               const std::vector<std::string>& roots, HistoryUse& history,
                                               const std::atomic<bool>* stop);

// The copy that keeps everything of both: `stored` whole, then the lines of
// `fresh` that `stored` does not hold (counting repeats). It is `fresh`
// itself when that holds every line of `stored`; `freshHoldsAll` says so.
std::string keepingEverything(const std::string& stored, const std::string& fresh, bool& freshHoldsAll);

}  // namespace tovik::extract
