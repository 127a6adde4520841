#pragma once

#include <optional>
#include <string>
#include <vector>

// Where the transcripts and the program's own files live.
namespace tovik::extract {

// The value of an environment variable, empty when it is not set.
std::string envValue(const char* name);

// `folder` + "/" + `child`, without doubling a trailing slash.
std::string joined(const std::string& folder, const char* child);

// $HOME, or the password database's entry for this user.
std::string homeFolder();

// The Claude folders: each entry of $CLAUDE_CONFIG_DIR (comma-separated,
// trimmed, each once; an entry that names a "projects" folder with no
// "projects" folder inside stands for its parent); without it ~/.claude
// and, where its projects folder exists, ${XDG_CONFIG_HOME:-~/.config}/claude.
std::vector<std::string> claudeFolders();

// The transcript roots: each entry of $CLAUDE_CONFIG_DIR (comma-separated)
// joined with "projects"; without it ~/.claude/projects and, where it
// exists, ${XDG_CONFIG_HOME:-~/.config}/claude/projects.
std::vector<std::string> projectsRoots();

// When none of the roots is a folder, a line for standard error that says
// where Tovik looked and how to point it elsewhere; nothing otherwise.
std::optional<std::string> missingRootsNotice(const std::vector<std::string>& roots);

// The program's own folder: $XDG_DATA_HOME/Tovik (~/.local/share/Tovik) on
// Linux, ~/Library/Application Support/Tovik on macOS.
std::string supportFolder();

// supportFolder() + "/exclude.txt".
std::string excludeFilePath();

}  // namespace tovik::extract
