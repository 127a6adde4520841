#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "records/records.h"

// The line Tovik prints in Claude Code's status line.
namespace tovik::status {

// What Claude Code writes on the status line command's standard input, as
// far as Tovik uses it. Every member is optional.
struct Input {
    std::optional<std::string> projectDir;  // workspace.project_dir
    std::optional<std::string> cwd;         // cwd, or workspace.current_dir
    std::optional<std::string> sessionId;
    std::optional<std::string> transcriptPath;
};

// Reads the JSON object; anything that is not one (empty, garbage, cut
// short) gives an empty input, and a member of another type is absent.
Input parseInput(std::string_view bytes);

// The project the session works in, by Claude Code's folder naming: from
// the project folder, else the working folder, else the transcript's folder.
std::optional<std::string> currentProject(const Input& input);

// At most this many bytes of standard input are read, within this long in
// all: Claude Code writes a few kilobytes at once.
inline constexpr size_t kInputLimit = 64 * 1024;
inline constexpr int kInputTimeoutMs = 300;
// Reads what the descriptor holds, up to the limits above. A closed or
// unreadable descriptor gives nothing.
std::string readBounded(int fd, size_t limit = kInputLimit, int timeoutMs = kInputTimeoutMs);

// One short line about the day, no line feed: the current project first
// with its lines and commits, then the day's totals. A project the day does
// not show (hidden, or without work today) is not named.
//   today: shop 3 items, 2 commits · 7 items in 4 projects
std::string lineFor(const Day& day, const std::optional<std::string>& project);

}  // namespace tovik::status
