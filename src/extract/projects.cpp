#include "extract/projects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <unicode/utf8.h>

#include "extract/environment.h"
#include "extract/file_descriptor.h"
#include "extract/text.h"

namespace tovik::extract {

namespace {

// A list of project names is a few hundred bytes; anything larger than this
// is not such a list (a binary dropped in its place, say) and hides nothing.
constexpr size_t kHiddenFileCap = 1 << 20;

bool isAsciiLetterOrDigit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Replaces every non-overlapping occurrence of `what`, left to right, in one
// pass: removing "Documents-" from "DocDocuments-uments-x" leaves
// "Documents-x", as a single replace-all does.
void removeAll(std::string& s, std::string_view what) {
    std::string out;
    size_t from = 0;
    bool changed = false;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, from)) {
        out.append(s, from, at - from);
        from = at + what.size();
        changed = true;
    }
    if (!changed) return;
    out.append(s, from, std::string::npos);
    s = std::move(out);
}

// The folder part of a path: what lies before its last component, without
// the slashes that end it ("/" for a component right below the root).
std::string_view withoutLastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    while (slash > 0 && path[slash - 1] == '/') --slash;
    return path.substr(0, slash == 0 ? 1 : slash);
}

// Reads a regular file of at most kHiddenFileCap bytes. Anything else (no
// file, a folder, a pipe that would block, a device, a giant) reads as
// nothing.
std::optional<std::string> readSmallFile(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::optional<std::string> result;
    struct stat info;
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<unsigned long long>(info.st_size) <= kHiddenFileCap) {
        std::string content;
        // One byte more than the cap tells a file that grew past it.
        content.resize(kHiddenFileCap + 1);
        size_t filled = 0;
        bool failed = false;
        while (filled < content.size()) {
            const ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) failed = true;
            if (got <= 0) break;
            filled += static_cast<size_t>(got);
        }
        if (!failed && filled <= kHiddenFileCap) {
            content.resize(filled);
            result = std::move(content);
        }
    }
    return result;
}

}  // namespace

std::string_view lastPathComponent(std::string_view path) {
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string encodePath(std::string_view path) {
    // Claude Code encodes the path as UTF-16 text, so a character outside the
    // Basic Multilingual Plane (an emoji) becomes two dashes. An ill-formed
    // byte sequence reads as U+FFFD, one dash.
    std::string encoded;
    encoded.reserve(path.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(path.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(path.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            encoded.push_back(isAsciiLetterOrDigit(bytes[i]) ? static_cast<char>(bytes[i]) : '-');
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        encoded.append(c > 0xFFFF ? "--" : "-");
    }
    return encoded;
}

const std::string& encodedHome() {
    static const std::string home = [] {
        std::string folder = homeFolder();
        // HOME=/Users/ann/ names the same folder as /Users/ann.
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return encodePath(folder);
    }();
    return home;
}

std::string projectName(std::string_view transcriptPath) {
    return projectName(transcriptPath, encodedHome());
}

std::string projectName(std::string_view transcriptPath, std::string_view home) {
    std::string name(lastPathComponent(withoutLastComponent(transcriptPath)));
    if (name == "/") name.clear();

    // The home is removed only where a path component ends: with home
    // -Users-ann, the folder -Users-anna-notes is not below it.
    if (!home.empty() && name.starts_with(home) &&
        (name.size() == home.size() || name[home.size()] == '-'))
        name.erase(0, home.size());

    // Worktrees below a project's .claude/worktrees fold into the project:
    // "-?-claude-worktrees", the optional dash being the one of ".claude".
    if (const size_t at = name.find("-claude-worktrees"); at != std::string::npos)
        name.resize(at > 0 && name[at - 1] == '-' ? at - 1 : at);

    removeAll(name, "Downloads-");
    removeAll(name, "Documents-");

    const size_t first = name.find_first_not_of('-');
    if (first == std::string::npos) return "(root)";
    const size_t last = name.find_last_not_of('-');
    // The name is shown as the folder spells it; only bytes that are not
    // UTF-8 become U+FFFD.
    return wellFormed(std::string_view(name).substr(first, last - first + 1));
}

std::set<std::string> hiddenProjects(const std::string& path) {
    std::set<std::string> names;
    const std::optional<std::string> content = readSmallFile(path);
    if (!content || !isValidUtf8(*content)) return names;

    std::string_view rest = *content;
    // Editors on some systems start UTF-8 files with a byte-order mark.
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    while (true) {
        const size_t lineFeed = rest.find('\n');
        std::string_view line = trimSpacesAndTabs(rest.substr(0, lineFeed));
        // Lines saved with CR LF keep a carriage return after the split.
        if (line.ends_with('\r')) line = trimSpacesAndTabs(line.substr(0, line.size() - 1));
        if (!line.empty() && line.front() != '#') names.insert(nfc(line));
        if (lineFeed == std::string_view::npos) break;
        rest.remove_prefix(lineFeed + 1);
    }
    return names;
}

bool isHidden(std::string_view heldName, const std::set<std::string>& hidden) {
    if (hidden.empty()) return false;
    // The hidden names are in NFC; so is what is looked up.
    const std::string composed = nfc(heldName);
    const std::string_view name = composed;
    // A hidden name hides itself and every name it starts followed by "-",
    // so only the prefixes that end before a "-" need looking up.
    if (hidden.contains(std::string(name))) return true;
    for (size_t dash = name.find('-'); dash != std::string_view::npos;
         dash = name.find('-', dash + 1)) {
        if (hidden.contains(std::string(name.substr(0, dash)))) return true;
    }
    return false;
}

const char* const kExcludeTemplate =
    "# One project name per line. Matches a project exactly, or any\n"
    "# sub-folder of it. Lines starting with # are ignored.\n"
    "#\n"
    "# Note: this hides that project's lines. It cannot hide a sentence you\n"
    "# typed about that work inside a different project.";

}  // namespace tovik::extract
