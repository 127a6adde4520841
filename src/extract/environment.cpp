/*
 * Works out from the environment, the password database and the disk where transcripts may lie,
 * and words the message for a search that found no folder. claudeFolders() builds the list, either
 * from CLAUDE_CONFIG_DIR or, when that is blank, from the home and XDG folders; projectsRoots()
 * puts "projects" behind each entry, and missingRootsNotice() takes such a list of roots. Nothing
 * is cached, so a changed variable counts from the next call.
 */
#include "extract/environment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace tovik::extract {

std::string envValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

namespace {

// stat follows symbolic links, so a link to a folder counts as one; a failure of any kind reads as
// "no folder".
bool isFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// A configured folder as a Claude folder: an entry that names the
// "projects" folder itself (…/.claude/projects) stands for the folder that
// holds it, unless it holds a "projects" folder of its own.
std::string claudeFolderOf(std::string entry) {
    // A view into entry, which has to stay unchanged while path, last and slash are in use. The
    // size test in the loop keeps "/" from becoming empty.
    std::string_view path = entry;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "/home/u/.claude/projects/" becomes "/home/u/.claude", since projectsRoots() adds "projects"
    // again. A folder that does not exist is returned as written.
    if (last != "projects" || !isFolder(entry) || isFolder(joined(entry, "projects"))) return entry;
    if (slash == std::string_view::npos) return ".";
    // For "/projects" the text before the slash is empty, which would not name the root folder.
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

}  // namespace

std::string joined(const std::string& folder, const char* child) {
    if (!folder.empty() && folder.back() == '/') return folder + child;
    return folder + "/" + child;
}

std::string homeFolder() {
    std::string home = envValue("HOME");
    // A HOME that is set but empty is treated like one that is not set.
    if (!home.empty()) return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r returns 0 also when the user has no entry, and then found stays null. pw_dir
    // points into buffer, so it is copied into the result before buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::vector<std::string> claudeFolders() {
    std::vector<std::string> folders;
    std::string configured = envValue("CLAUDE_CONFIG_DIR");
    // A value such as "," is not blank: it gives an empty list and not the default folders.
    if (!trimmed(configured).empty()) {
        // Claude Code accepts a comma-separated list of configuration folders.
        std::unordered_set<std::string> known;
        size_t begin = 0;
        // With "a,b" begin runs 0, 2, 4 and the loop ends at 4, past the size of 3.
        while (begin <= configured.size()) {
            size_t comma = configured.find(',', begin);
            if (comma == std::string::npos) comma = configured.size();
            std::string entry = trimmed(std::string_view(configured).substr(begin, comma - begin));
            if (!entry.empty()) entry = claudeFolderOf(std::move(entry));
            // A set of the folders so far keeps a list of tens of thousands
            // of entries linear. "a" and "a/" are one folder.
            if (!entry.empty() && known.insert(joined(entry, "projects")).second) folders.push_back(std::move(entry));
            begin = comma + 1;
        }
        return folders;
    }
    std::string home = homeFolder();
    // Listed whether or not it exists, so front() below has an element and the notice has a folder
    // to name.
    folders.push_back(joined(home, ".claude"));
    std::string xdgConfig = envValue("XDG_CONFIG_HOME");
    if (xdgConfig.empty()) xdgConfig = joined(home, ".config");
    std::string alternative = joined(xdgConfig, "claude");
    if (joined(alternative, "projects") != joined(folders.front(), "projects") &&
        isFolder(joined(alternative, "projects")))
        folders.push_back(alternative);
    return folders;
}

std::vector<std::string> projectsRoots() {
    std::vector<std::string> roots;
    for (const auto& folder : claudeFolders()) roots.push_back(joined(folder, "projects"));
    return roots;
}

std::optional<std::string> missingRootsNotice(const std::vector<std::string>& roots) {
    for (const auto& root : roots)
        if (isFolder(root)) return std::nullopt;
    std::string notice = "tovik: found no Claude Code transcripts: ";
    if (roots.empty()) {
        notice += "no folder to look in";
    } else {
        notice += roots.size() == 1 ? "there is no folder " : "there are no folders ";
        // With seven roots, five are named and " (and 2 more)" follows.
        for (size_t i = 0; i < roots.size() && i < 5; ++i) notice += (i ? ", " : "") + roots[i];
        if (roots.size() > 5) notice += " (and " + std::to_string(roots.size() - 5) + " more)";
    }
    const std::string configured = envValue("CLAUDE_CONFIG_DIR");
    if (configured.empty()) {
        notice += "; set CLAUDE_CONFIG_DIR to the Claude Code folder that holds projects/";
    } else {
        notice += " (from CLAUDE_CONFIG_DIR";
        if (configured.find(':') != std::string::npos && configured.find(',') == std::string::npos)
            notice += ", whose folders are separated by commas, not colons";
        notice += ")";
    }
    return notice;
}

std::string excludeFilePath() { return supportFolder() + "/exclude.txt"; }

}  // namespace tovik::extract
