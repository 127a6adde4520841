#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

// Project names from Claude Code's folder names, and hidden projects.
namespace tovik::extract {

// What follows the last "/" of a path, one trailing "/" ignored first:
// "/src/app/" gives "app", "/src/app//" and "/" give "".
std::string_view lastPathComponent(std::string_view path);

// Claude Code's encoding of a path: every character other than an ASCII
// letter or digit becomes "-" (/home/ann.lee -> -home-ann-lee).
std::string encodePath(std::string_view path);

// The encoded home folder of this process, computed once.
const std::string& encodedHome();

// The project name of a transcript file, from the name of its folder.
std::string projectName(std::string_view transcriptPath);
std::string projectName(std::string_view transcriptPath, std::string_view encodedHome);

// The hidden-projects file as read: the names listed in it, in NFC, or why
// the file could not be read. A missing file lists no names and is no
// problem; a file that is there and cannot be read (no permission, a folder
// or a pipe in its place, a read error) is one, since the user's hidden
// projects are then unknown.
struct HiddenList {
    std::set<std::string> names;
    std::optional<std::string> problem;  // e.g. "Permission denied"
};
HiddenList readHiddenList(const std::string& path);

// The names alone; empty when the file is missing or cannot be read.
std::set<std::string> hiddenProjects(const std::string& path);

// A name is hidden when a hidden name equals it or is a prefix of it
// followed by "-" (canonically equivalent texts being equal).
bool isHidden(std::string_view name, const std::set<std::string>& hidden);

// What "Edit hidden projects…" writes when the file does not exist yet.
extern const char* const kExcludeTemplate;

}  // namespace tovik::extract
