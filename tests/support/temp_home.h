#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tovik::testing {

// A throw-away home folder. While it lives, HOME points at it and the
// variables that move Claude Code's or Tovik's folders are cleared, so a
// test never reads the real user's transcripts. Its Claude folder keeps
// every transcript (its settings.json sets a clean-up period longer than
// any calendar), so that the notice of Claude Code's clean-up appears only
// where a test writes settings of its own.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }
    std::string projectsRoot() const { return path_ + "/.claude/projects"; }

    // Writes <projectsRoot>/<folder>/<file> with the lines joined by line
    // feeds (and one after the last). Returns the file's path.
    std::string writeTranscript(const std::string& folder, const std::string& file,
                                const std::vector<std::string>& lines,
                                std::optional<std::time_t> modified = std::nullopt) const;

    // Writes any file below the home, creating folders on the way.
    std::string writeFile(const std::string& relativePath, const std::string& content,
                          std::optional<std::time_t> modified = std::nullopt) const;

private:
    std::string path_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

// Sets TZ for the scope of a test and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();

private:
    std::optional<std::string> saved_;
};

// Escapes a text for a JSON string literal (without the quotes).
std::string jsonEscape(const std::string& text);

// Transcript lines in the shape Claude Code writes them.
std::string userLine(const std::string& timestamp, const std::string& prompt);
std::string toolResultLine(const std::string& timestamp, const std::string& result);
// A reply with tool uses; `toolUsesJson` is the JSON of the content list's
// items, e.g. {"type":"tool_use","name":"Edit","input":{"file_path":"/a/b.go"}}.
std::string toolUseLine(const std::string& timestamp, const std::string& toolUsesJson);
std::string usageLine(const std::string& timestamp, const std::string& model, long long in,
                      long long out, const std::string& messageId = "",
                      const std::string& requestId = "");
std::string aiTitleLine(const std::string& title);
std::string customTitleLine(const std::string& title);

}  // namespace tovik::testing
