#include "extract/projects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <unicode/utf8.h>

#include "extract/environment.h"
#include "extract/file_descriptor.h"
#include "extract/text.h"

namespace tovik::extract {

namespace {

// The file is read in pieces of this size; only a line that runs across
// pieces is kept whole, so memory follows the longest line, not the file.
constexpr size_t kHiddenReadPiece = 64 << 10;

// A project's name comes from a folder's name, which is at most 255 bytes
// (765 once bytes that are not UTF-8 read as U+FFFD). A line far longer than
// that names no project: it is skipped while it streams by, so a file of one
// endless line costs no more memory than a short one.
constexpr size_t kLongestHiddenLine = 4096;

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

// One line of the hidden-projects file: a name, or nothing for blank and
// comment lines. Bytes that are not UTF-8 read as U+FFFD, as in project
// names.
void addHiddenName(std::string_view line, std::set<std::string>& names) {
    line = trimSpacesAndTabs(line);
    // Lines saved with CR LF keep a carriage return after the split.
    if (line.ends_with('\r')) line = trimSpacesAndTabs(line.substr(0, line.size() - 1));
    if (line.empty() || line.front() == '#') return;
    names.insert(isValidUtf8(line) ? nfc(line) : nfc(wellFormed(line)));
}

std::string errorText(int error) {
    return std::string(std::strerror(error));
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

HiddenList readHiddenList(const std::string& path) {
    HiddenList list;
    // Never blocks: a pipe or a device in the file's place is not opened
    // for reading at all.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) list.problem = errorText(errno);
        return list;
    }
    if (S_ISDIR(info.st_mode)) {
        list.problem = "it is a folder";
        return list;
    }
    if (!S_ISREG(info.st_mode)) {
        list.problem = "it is not a regular file";
        return list;
    }
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT) list.problem = errorText(errno);
        return list;
    }
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {  // swapped after the check
        list.problem = "it is not a regular file";
        return list;
    }

    std::string piece(kHiddenReadPiece, '\0');
    std::string pending;  // the start of a line that runs on into the next piece
    bool skipping = false;  // inside a line too long to name a project
    bool first = true;
    while (true) {
        const ssize_t got = ::read(fd.get(), piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            list.problem = errorText(errno);
            list.names.clear();
            return list;
        }
        if (got == 0) break;
        std::string_view rest(piece.data(), static_cast<size_t>(got));
        if (first) {
            // Editors on some systems start UTF-8 files with a byte-order
            // mark (a file shorter than the mark is no list anyway).
            if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
            first = false;
        }
        for (size_t lineFeed = rest.find('\n'); lineFeed != std::string_view::npos; lineFeed = rest.find('\n')) {
            if (skipping) {
                skipping = false;
            } else if (pending.empty()) {
                if (lineFeed <= kLongestHiddenLine) addHiddenName(rest.substr(0, lineFeed), list.names);
            } else {
                if (pending.size() + lineFeed <= kLongestHiddenLine) {
                    pending.append(rest.substr(0, lineFeed));
                    addHiddenName(pending, list.names);
                }
                pending.clear();
            }
            rest.remove_prefix(lineFeed + 1);
        }
        if (skipping) continue;
        if (pending.size() + rest.size() > kLongestHiddenLine) {
            pending.clear();
            pending.shrink_to_fit();
            skipping = true;  // until the next line feed
            continue;
        }
        pending.append(rest);
    }
    if (!skipping) addHiddenName(pending, list.names);
    return list;
}

std::set<std::string> hiddenProjects(const std::string& path) {
    HiddenList list = readHiddenList(path);
    if (list.problem) return {};
    return std::move(list.names);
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
