/*
 * Builds a throw-away home folder and environment for a test, plus transcript lines to put in it.
 * The TempHome constructor saves the variables it is about to change, points them into a fresh
 * folder and writes a settings file there; the destructor deletes the folder and puts the
 * variables back. Environment and time zone belong to the whole process, so these objects must be
 * destroyed in reverse order of creation. The line builders return one JSON object without a line
 * feed, which writeTranscript adds.
 */
#include "support/temp_home.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tovik::testing {

namespace {

// An unset variable gives nullopt and an empty one gives "", so restoreEnv can bring back either
// state exactly. The value is copied because a later setenv may invalidate getenv's pointer.
std::optional<std::string> getEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

void restoreEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

void setModified(const std::string& path, std::time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    utimes(path.c_str(), times);
}

}  // namespace

TempHome::TempHome() {
    std::string pattern = (fs::temp_directory_path() / "tovik-home-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern must be a writable string and holds the
    // real path afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Saved before the first change below; a variable newly set or cleared here must be added to
    // this list too, or it stays changed after the test.
    for (const char* name : {"HOME", "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TOVIK_HISTORY_DIR"})
        savedEnv_.emplace_back(name, getEnv(name));
    setenv("HOME", path_.c_str(), 1);
    // A runtime folder of its own: the application's one-instance lock and
    // command socket never meet a real session's or another test's.
    const std::string runtime = path_ + "/.run";
    fs::create_directories(runtime);
    // create_directories follows the umask, so the owner-only mode is set explicitly.
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("CLAUDE_CONFIG_DIR");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("TOVIK_HISTORY_DIR");
    fs::create_directories(projectsRoot());
    writeFile(".claude/settings.json", "{\"cleanupPeriodDays\": 100000000}\n");
}

TempHome::~TempHome() {
    std::error_code ignored;
    // Tests may take permissions away; give them back so the tree can go.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Rights are added before increment() descends into the folder. is_directory follows
        // symbolic links, so links are left out to keep folders outside the tree unchanged.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    chmod(path_.c_str(), 0700);
    fs::remove_all(path_, ignored);
    for (const auto& [name, value] : savedEnv_) restoreEnv(name, value);
}

std::string TempHome::writeTranscript(const std::string& folder, const std::string& file,
                                      const std::vector<std::string>& lines,
                                      std::optional<std::time_t> modified) const {
    std::string content;
    for (const auto& line : lines) content += line + "\n";
    return writeFile(".claude/projects/" + folder + "/" + file, content, modified);
}

std::string TempHome::writeFile(const std::string& relativePath, const std::string& content,
                                std::optional<std::time_t> modified) const {
    // The path must be relative: joining an absolute one would drop the home folder.
    fs::path full = fs::path(path_) / relativePath;
    fs::create_directories(full.parent_path());
    {
        // The inner scope closes the file before its time is set; a later flush would move the
        // time to now.
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out << content;
    }
    if (modified) setModified(full.string(), *modified);
    return full.string();
}

ScopedTimeZone::ScopedTimeZone(const char* zone) : saved_(getEnv("TZ")) {
    setenv("TZ", zone, 1);
    // Makes the C library take up the changed TZ.
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    restoreEnv("TZ", saved_);
    tzset();
}

std::string jsonEscape(const std::string& text) {
    std::string out;
    // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative, pass the test for control
    // characters and get escaped.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out;
}

std::string userLine(const std::string& timestamp, const std::string& prompt) {
    return R"({"type":"user","message":{"role":"user","content":")" + jsonEscape(prompt) +
           R"("},"timestamp":")" + timestamp + R"("})";
}

std::string toolResultLine(const std::string& timestamp, const std::string& result) {
    return R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":")" +
           jsonEscape(result) + R"("}]},"timestamp":")" + timestamp + R"("})";
}

// The items go in unescaped, so they must be valid JSON, separated by commas; an empty string
// gives an empty list.
std::string toolUseLine(const std::string& timestamp, const std::string& toolUsesJson) {
    return R"({"type":"assistant","message":{"role":"assistant","content":[)" + toolUsesJson +
           R"(]},"timestamp":")" + timestamp + R"("})";
}

// An empty model or id leaves its key out altogether. The message id goes inside the message
// object, the request id beside it.
std::string usageLine(const std::string& timestamp, const std::string& model, long long in,
                      long long out, const std::string& messageId, const std::string& requestId) {
    std::string message = R"({"role":"assistant")";
    if (!messageId.empty()) message += R"(,"id":")" + messageId + "\"";
    if (!model.empty()) message += R"(,"model":")" + model + "\"";
    message += R"(,"content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":)" +
               std::to_string(in) + R"(,"output_tokens":)" + std::to_string(out) + "}}";
    std::string line = R"({"type":"assistant","message":)" + message;
    if (!requestId.empty()) line += R"(,"requestId":")" + requestId + "\"";
    return line + R"(,"timestamp":")" + timestamp + R"("})";
}

std::string aiTitleLine(const std::string& title) {
    return R"({"type":"ai-title","aiTitle":")" + jsonEscape(title) + R"("})";
}

std::string customTitleLine(const std::string& title) {
    return R"({"type":"custom-title","customTitle":")" + jsonEscape(title) + R"("})";
}

}  // namespace tovik::testing
