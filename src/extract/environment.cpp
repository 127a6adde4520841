/*
 * Turns environment variables and the password database into the folders to look for transcripts
 * in, plus the exclude file's path. claudeFolders uses either the configured list or the defaults,
 * never both, and projectsRoots appends "projects" to each result in the same order. Nothing is
 * cached here, so a later change to the environment shows in the next call.
 */
#include "extract/environment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <unordered_set>

namespace tovik::extract {

// A variable set to nothing gives the same result as an unset one, so callers test only for empty.
std::string envValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

namespace {

bool isFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::string joined(const std::string& folder, const char* child) {
    if (!folder.empty() && folder.back() == '/') return folder + child;
    return folder + "/" + child;
}

std::string homeFolder() {
    std::string home = envValue("HOME");
    if (!home.empty()) return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    // The strings of `entry` point into this buffer, so pw_dir has to be copied into the returned
    // string before the function ends.
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::vector<std::string> claudeFolders() {
    std::vector<std::string> folders;
    std::string configured = envValue("CLAUDE_CONFIG_DIR");
    if (!trimmed(configured).empty()) {
        // Claude Code accepts a comma-separated list of configuration folders.
        std::unordered_set<std::string> known;
        size_t begin = 0;
        // With "a, b" (4 bytes) `begin` goes 0, 2, 5: the last entry has no comma, so it ends at 4
        // and `begin` lands past the size.
        while (begin <= configured.size()) {
            size_t comma = configured.find(',', begin);
            if (comma == std::string::npos) comma = configured.size();
            std::string entry = trimmed(std::string_view(configured).substr(begin, comma - begin));
            // A set of the folders so far keeps a list of tens of thousands
            // of entries linear. "a" and "a/" are one folder.
            if (!entry.empty() && known.insert(joined(entry, "projects")).second) folders.push_back(std::move(entry));
            begin = comma + 1;
        }
        // A value of only commas gives an empty list here, not the defaults.
        return folders;
    }
    std::string home = homeFolder();
    // Added whether or not it exists, unlike the alternative below.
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

std::string excludeFilePath() { return supportFolder() + "/exclude.txt"; }

}  // namespace tovik::extract
