#pragma once

#include <functional>
#include <optional>
#include <string>

// Status lines that run at the same time share one reading of the
// transcripts. Claude Code starts the status line command on every update
// of every open session; when one is already reading, the others print the
// line it wrote last instead of reading too.
//
// Beside the tray application's channel, in the user's runtime folder
// (mode 0700, checked): "status-line.lock", held (flock) by the one that
// reads, and "status-line.last", the day name and the last line written,
// replaced whole (a new file renamed into place).
namespace tovik::status {

struct SharedLine {
    std::string folder;        // the runtime folder; made when missing
    std::string today;         // a last line of another day is not used
    int waitMs = 3000;         // how long to wait for a first line
};

// What `sharedLine` did, for the tests and the benchmark.
enum class Answer {
    made,      // this process read the transcripts
    shared,    // another was reading: its last line
    waited,    // another was reading and had no line of today: its new one
    fallback,  // nothing could be had in time: `fallbackLine`
};

inline constexpr const char* kFallbackLine = "today: \u2026";

// The line of today: `make()` runs when no other status line is reading
// (and its line is kept for the others), else the last line is read. When
// the folder cannot be used safely, `make()` runs without sharing.
std::string sharedLine(const SharedLine& place, const std::function<std::string()>& make,
                       Answer* answer = nullptr);

// The kept line of `today`, or nothing.
std::optional<std::string> lastLine(const std::string& folder, const std::string& today);

}  // namespace tovik::status
