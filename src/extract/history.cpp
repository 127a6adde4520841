/*
 * Answers a window of time with buckets per session, drawn from the live transcripts and from the
 * copies in the history store, and brings the store up to date on the way. readThroughHistory()
 * matches both sides by root, folder and file, reads the live sessions that changed, merges their
 * lines with the stored ones, puts the result and computes the other sessions from copies. Around
 * it, the settings functions decide whether and where a history is kept, and the last functions
 * describe the history or delete from it. The listing must come first, since the later steps pair
 * live files and answers by index.
 */
#include "extract/history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "extract/cleanup.h"
#include "extract/day_names.h"
#include "extract/environment.h"
#include "extract/file_descriptor.h"
#include "extract/projects.h"
#include "extract/prompt_history.h"
#include "extract/text.h"
#include "history/history_store.h"

namespace tovik::extract {

namespace {

// A live file as listed.
struct LiveFile {
    std::string path;
    std::string file;  // below the project folder
    // While this is false the fields below stay 0; such a file counts as changed and as inside the
    // window, so that the attempt to read it decides.
    bool statOk = false;
    double modifiedAt = 0;
    uint64_t size = 0;
    // Whole nanoseconds for sameFile(): a double holding present-day seconds resolves only about a
    // quarter of a microsecond. The tests against the window use modifiedAt instead.
    int64_t mtimeNs = 0;
    uint64_t inode = 0;
};

struct LiveSession {
    size_t rootIndex = 0;
    std::string root;
    std::string folder;
    std::string project;
    LiveFile session;
    std::vector<LiveFile> subagents;  // sorted by path
};

// Returns whether the file stays in the listing: false is for something that could be looked up
// and is not a regular file. The name is resolved relative to dirFd, and symbolic links are
// followed.
bool statFile(int dirFd, const char* name, LiveFile& file) {
    struct stat info;
    file.statOk = fstatat(dirFd, name, &info, 0) == 0;
    if (!file.statOk) return true;  // read anyway: the read will tell
    if (!S_ISREG(info.st_mode)) return false;
    file.modifiedAt = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    file.mtimeNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    file.size = static_cast<uint64_t>(info.st_size);
    file.inode = static_cast<uint64_t>(info.st_ino);
    return true;
}


// The transcripts at any depth below a session's subagents folder, as the
// file selection finds them.
void listSubagents(const std::string& folder, const std::string& relative, std::vector<LiveFile>& out) {
    // The stored name becomes "<id>/subagents/...", and its slash is what later tells a subagent's
    // file from a session's own, whose name has none.
    forEachSubagentTranscript(folder, [&](int fd, const char* name, const std::string& path, const std::string& below) {
        LiveFile file;
        file.path = path;
        file.file = relative + "/" + below;
        if (statFile(fd, name, file)) out.push_back(std::move(file));
    });
}

// Every live session of the roots that is not hidden, in listing order.
std::vector<LiveSession> listEverything(const std::vector<std::string>& roots, const std::set<std::string>& hidden) {
    // Each folder has its own list of sessions, so the parallel loop writes without a lock, and
    // joining the lists in folder order afterwards gives the same sequence whichever worker
    // finishes first.
    struct Folder {
        size_t rootIndex;
        std::string root, name, path, project;
        std::vector<LiveSession> sessions;
    };
    std::vector<Folder> folders;
    for (size_t r = 0; r < roots.size(); ++r) {
        std::vector<std::string> names = listProjectFolders(roots[r]);
        for (auto& name : names) {
            std::string path = roots[r] + "/" + name;
            std::string project = projectName(path + "/.jsonl");
            // Dropped before the folder is opened, so nothing is listed or looked up for a hidden
            // project.
            if (isHidden(project, hidden)) continue;
            // name and path may be moved from here because project was computed from them above.
            folders.push_back({r, roots[r], std::move(name), std::move(path), std::move(project), {}});
        }
    }
    tbb::parallel_for(size_t{0}, folders.size(), [&](size_t i) {
        Folder& folder = folders[i];
        DIR* dir = openFolder(folder.path);
        if (!dir) return;
        // The descriptor belongs to the directory stream. statFile() needs it for each name, so
        // closedir comes after the loop over the names.
        const int fd = dirfd(dir);
        std::vector<std::string> names;
        // The names are gathered first and then sorted, because readdir gives them in no fixed
        // order.
        while (struct dirent* item = readdir(dir))
            if (item->d_name[0] != '.' && namedLikeTranscript(item->d_name)) names.emplace_back(item->d_name);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            LiveSession session;
            session.rootIndex = folder.rootIndex;
            session.root = folder.root;
            session.folder = folder.name;
            session.project = folder.project;
            session.session.path = folder.path + "/" + name;
            session.session.file = name;
            if (!statFile(fd, name.c_str(), session.session)) continue;
            const std::string id = name.substr(0, name.size() - kTranscriptExtension.size());
            listSubagents(folder.path + "/" + id + "/subagents", id + "/subagents", session.subagents);
            std::sort(session.subagents.begin(), session.subagents.end(),
                      [](const LiveFile& a, const LiveFile& b) { return a.path < b.path; });
            folder.sessions.push_back(std::move(session));
        }
        closedir(dir);
    });
    std::vector<LiveSession> out;
    for (auto& folder : folders)
        for (auto& session : folder.sessions) out.push_back(std::move(session));
    return out;
}

// The separator keeps the three parts apart: without it "a" with "bc" and "ab" with "c" would give
// the same key.
std::string keyOf(const std::string& root, const std::string& folder, const std::string& file) {
    std::string key = root;
    key.push_back('\x1f');
    key.append(folder);
    key.push_back('\x1f');
    key.append(file);
    return key;
}

// All the facts must agree for a stored copy to count as current. A new value of kReduction
// therefore makes each copy stored under another value count as changed, and its live file is read
// again. A file that could not be looked up is not taken as unchanged.
bool sameFile(const history::Source& stored, const LiveFile& live) {
    return live.statOk && stored.reduction == kReduction && stored.size == live.size &&
           stored.mtimeNs == live.mtimeNs && stored.inode == live.inode;
}

// The session a stored source belongs to: its own file for a session's
// transcript, "<id>.jsonl" for "<id>/subagents/...".
std::string sessionFileOf(const std::string& file) {
    const size_t slash = file.find('/');
    if (slash == std::string::npos) return file;
    return file.substr(0, slash) + std::string(kTranscriptExtension);
}

// first > last marks a copy without instants, which touches no window. The window's start is
// inside and its end outside: for 100 to 200, a copy spanning 50 to 100 overlaps and one spanning
// 200 to 250 does not.
bool overlaps(int64_t first, int64_t last, const Window& window) {
    return first <= last && static_cast<double>(first) < window.end && static_cast<double>(last) >= window.start;
}

// A copy in memory with its facts, for one file of a session.
struct Copy {
    history::Source source;
    std::string lines;
    bool fromStore = false;  // unchanged since stored
    bool loaded = false;     // `lines` holds the copy
    // Kept apart from source, which is replaced by the facts of a fresh read while this still
    // tells where the older copy lies.
    std::optional<history::Stored> stored;  // where to fetch it from when not loaded
};

// One session as it will be answered.
struct Answer {
    std::string machine;  // empty for this machine
    // Position in the list of roots given, or the length of that list for a root not in it and for
    // other machines, which sorts those after the known roots.
    size_t rootIndex = 0;
    std::string root, folder, file, project;
    Copy session;
    // For a live session the first entries match the live listing's subagents index by index;
    // stored subagents whose files are gone are appended behind them.
    std::vector<Copy> subagents;
    bool readLive = false;        // its buckets come from the live read
    BucketMap buckets;
};

// Size, time and inode come from the copy and not from the listing, which was made before the read
// and may be older than what was read.
history::Source sourceFor(const LiveSession& live, const LiveFile& file, const ReducedCopy& copy,
                          const std::string& home) {
    history::Source source;
    source.root = live.root;
    source.folder = live.folder;
    source.file = file.file;
    source.home = home;
    source.size = copy.size;
    source.mtimeNs = copy.mtimeNs;
    source.inode = copy.inode;
    source.reduction = kReduction;
    source.firstInstant = copy.firstInstant;
    source.lastInstant = copy.lastInstant;
    return source;
}

}  // namespace

// The environment variable wins over the configured folder, so a single run can use another
// history without a change to the settings file.
std::string historyFolder(const std::string& configured) {
    std::string fromEnvironment = envValue("TOVIK_HISTORY_DIR");
    if (!fromEnvironment.empty()) return fromEnvironment;
    if (!configured.empty()) return configured;
    return supportFolder() + "/history";
}

std::string settingsFilePath() {
    std::string config = envValue("XDG_CONFIG_HOME");
    if (config.empty()) config = homeFolder() + "/.config";
    return config + "/tovik/tovik.conf";
}

namespace {

// The file's text, when it is a regular file that can be read.
std::optional<std::string> settingsText(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a pipe; the check
    // for a regular file below then turns it away.
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct stat info;
    // The checks use the open descriptor, so they concern the very file that is read. Up to and
    // including 1 MiB (1 << 20 bytes) is accepted.
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > (1 << 20)) return std::nullopt;
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(file.get(), text.data() + got, text.size() - got);
        // A file that became shorter after fstat ends the loop early, and the resize below cuts
        // off the zero bytes that were not filled.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
}

// Also drops a carriage return at the end, so files with CRLF line ends read the same. The result
// is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Text without a quote at both ends is returned as it is. Inside quotes a backslash gives newline,
// tab or carriage return for n, t and r, and otherwise the next character itself, so "a\"b" reads
// as a"b. A lone backslash at the end is kept.
std::string unquoted(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        const char c = value[++i];
        out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
    }
    // Undoes the doubling in quotedSetting(): "@home" is written as "@@home" and loses one sign
    // here.
    if (out.starts_with("@@")) out.erase(0, 1);
    return out;
}

// The counterpart of unquoted(). true and false stay bare; other text is quoted, with backslashes
// and quotes escaped. Control characters become spaces, because a newline would split the setting
// over two lines, so these do not survive a round trip.
std::string quotedSetting(const std::string& value) {
    if (value == "true" || value == "false") return value;
    std::string out = "\"";
    if (value.starts_with('@')) out.push_back('@');
    for (char c : value) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    }
    return out + "\"";
}

}  // namespace

std::optional<std::string> readSetting(const std::string& path, const std::string& key) {
    const std::optional<std::string> text = settingsText(path);
    if (!text) return std::nullopt;
    // Lines before the first section header, or under another header than exactly [General], are
    // passed over.
    bool general = false;
    size_t at = 0;
    while (at <= text->size()) {
        size_t end = text->find('\n', at);
        if (end == std::string::npos) end = text->size();
        const std::string_view line = trimmed(std::string_view(*text).substr(at, end - at));
        at = end + 1;
        if (line.starts_with('[')) {
            general = line == "[General]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!general || equals == std::string_view::npos) continue;
        // The first line with the key wins. Blanks around the key and the value do not count, so
        // "key = x" and "key=x" read alike. An unreadable file and a missing key both end in
        // nothing.
        if (trimmed(line.substr(0, equals)) == key) return unquoted(trimmed(line.substr(equals + 1)));
    }
    return std::nullopt;
}

// Rebuilds the whole text in out, with the key's first line in [General] replaced, or a line added
// where there is none, and then swaps the file in by a rename. Other lines keep their bytes, and a
// later duplicate of the key stays, which does not matter to readSetting() as it takes the first.
bool writeSetting(const std::string& path, const std::string& key, const std::string& value) {
    std::string text = settingsText(path).value_or("");
    std::string out;
    bool general = false, sawGeneral = false, written = false;
    const std::string line = key + "=" + quotedSetting(value) + "\n";
    size_t endOfGeneral = 0;  // in `out`: after the section's last line that is not blank
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view current = std::string_view(text).substr(at, end - at);
        at = end + 1;
        const std::string_view bare = trimmed(current);
        if (bare.starts_with('[')) {
            if (general && !written) {
                // At the end of the section, before the blank lines that
                // part it from the next one.
                out.insert(endOfGeneral, line);
                written = true;
            }
            general = bare == "[General]";
            sawGeneral = sawGeneral || general;
            // The header is not in out yet, so its length and newline are added. For "[General]",
            // "a=1", a blank line and "[X]" the offset is 0 + 9 + 1 = 10, then 14 after "a=1"; the
            // blank line leaves it at 14, and there a new key goes in.
            if (general) endOfGeneral = out.size() + current.size() + 1;
        } else if (general && !written) {
            const size_t equals = bare.find('=');
            if (equals != std::string_view::npos && trimmed(bare.substr(0, equals)) == key) {
                out += line;
                written = true;
                continue;
            }
        }
        // A last line without a newline gains one here, so that a line added behind it starts on
        // its own.
        out.append(current);
        out.push_back('\n');
        if (general && !bare.empty()) endOfGeneral = out.size();
    }
    // If [General] was seen and the key is still not written, no header followed it, since the
    // next header would have caused the insertion above.
    if (!written) {
        if (!sawGeneral) out = "[General]\n" + line + out;
        else out += line;  // [General] was the last section
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        const std::string folder = path.substr(0, slash);
        const size_t parent = folder.rfind('/');
        // Makes up to two levels, such as ~/.config and ~/.config/tovik. The results are not
        // looked at: an existing folder fails here too, and a missing one shows when the temporary
        // file is opened.
        if (parent != std::string::npos) ::mkdir(folder.substr(0, parent).c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
    }
    // Beside the target, because rename works only within one file system. The process id keeps
    // two running processes from writing to the same temporary file.
    const std::string temporary = path + ".new-" + std::to_string(::getpid());
    FileDescriptor file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file) return false;
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(file.get(), out.data() + done, out.size() - done);
        if (n <= 0) {
            ::unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename; otherwise a crash could leave the settings' name on a
    // file whose content had not reached the disk.
    if (::fsync(file.get()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    file.reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Without the setting, keep stays as HistoryChoice initialises it. An empty value, "0" and "false"
// in any letter case turn it off, and any other text turns it on.
HistoryChoice historyChoice(const std::string& settingsPath) {
    HistoryChoice choice;
    if (auto keep = readSetting(settingsPath, kKeepHistoryKey)) {
        std::string lower = *keep;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        choice.keep = !(lower.empty() || lower == "0" || lower == "false");
    }
    choice.folder = historyFolder(readSetting(settingsPath, kHistoryFolderKey).value_or(""));
    return choice;
}

std::optional<std::string> historyCleanupNotice(double windowStart, double now,
                                                const std::vector<std::string>& claudeFolders,
                                                const HistoryUse* history) {
    // Four outcomes follow: nothing to warn of, the notice with a hint that the history is off,
    // the plain notice while no stored instant is known, and the notice with the day the history
    // reaches back to, unless the window starts on or after that day.
    auto notice = cleanupNotice(windowStart, now, claudeFolders);
    if (!notice) return std::nullopt;
    if (!history) return *notice + "; Tovik's own history is off (tovik --history=on keeps what it reads)";
    if (!history->firstStoredInstant) return notice;
    auto localTimeOf = localTime(*history->firstStoredInstant);
    // The history holds the whole first day it reaches.
    auto firstDay = parseDayName(localTimeOf.dayName);
    if (firstDay) {
        // The comparison uses the day's first instant, not the stored one. With a first record at
        // 15:00 on 3 March, a window from midnight of that day is covered, and one from 2 March
        // gets the notice.
        auto dayStart = startOfLocalDay(*firstDay);
        if (dayStart && windowStart >= *dayStart) return std::nullopt;
    }
    return *notice + "; Tovik's history reaches back to " + localTimeOf.dayName;
}

// Joins two texts line by line, with repeats counted, so nothing in either is lost. Stored "a a b"
// and fresh "a c" give "a a b c": the stored lines keep their order and the new ones follow. When
// fresh has each stored line at least as often, it is returned unchanged and freshHoldsAll is
// true.
std::string keepingEverything(const std::string& stored, const std::string& fresh, bool& freshHoldsAll) {
    auto eachLine = [](std::string_view text, auto&& use) {
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            use(text.substr(at, end - at));
            at = end + 1;
        }
    };
    // The keys are views into stored and fresh, which both outlive the maps.
    std::unordered_map<std::string_view, int64_t> freshCount;
    eachLine(fresh, [&](std::string_view line) { ++freshCount[line]; });
    std::unordered_map<std::string_view, int64_t> storedCount;
    freshHoldsAll = true;
    eachLine(stored, [&](std::string_view line) {
        // The loop goes on after the first shortfall, because the merge below needs the complete
        // counts in storedCount.
        if (++storedCount[line] > freshCount[line]) freshHoldsAll = false;
    });
    if (freshHoldsAll) return fresh;
    std::string merged = stored;
    if (!merged.empty() && merged.back() != '\n') merged.push_back('\n');
    eachLine(fresh, [&](std::string_view line) {
        auto it = storedCount.find(line);
        // Each stored occurrence cancels one fresh occurrence; what is left over is new and gets
        // appended.
        if (it != storedCount.end() && it->second > 0) {
            --it->second;
            return;
        }
        merged.append(line);
        merged.push_back('\n');
    });
    return merged;
}

// Runs in phases: list, match, read what changed, put, compute the rest from copies, sort. Once
// stop is set, the result is an empty list. It is tested between phases and before each session,
// and a stop seen before the put leaves the copies just read unstored. history is also an output:
// problems, the number of copies stored and the first stored instant are set on it.
std::vector<SessionBuckets> readThroughHistory(const Window& window, const std::set<std::string>& hidden,
                                               const std::vector<std::string>& roots, HistoryUse& history,
                                               const std::atomic<bool>* stop) {
    // Relaxed order is enough, because the flag announces no other data.
    auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    const std::string machine = history.machine.empty() ? history::machineName() : history.machine;
    // The stores and the live files are listed at the same time.
    history::Library library;
    std::unordered_map<std::string, history::Stored> ours;  // what is stored, by key
    std::map<std::string, std::vector<history::Stored>> others;  // by machine
    std::vector<LiveSession> live;
    // The two tasks share no variable that either changes: the first fills library, ours, others
    // and history, the second only live. So neither needs a lock.
    tbb::parallel_invoke(
        [&] {
            library = history::Library::open(history.folder, machine);
            for (const auto& problem : library.problems()) history.problems.push_back(problem);
            for (auto& stored : library.sources()) {
                const history::Source& s = stored.source;
                // Copies without instants (first > last) are passed over. The minimum is taken
                // over the sources of all machines, not just this one.
                if (s.firstInstant <= s.lastInstant &&
                    (!history.firstStoredInstant || s.firstInstant < *history.firstStoredInstant))
                    history.firstStoredInstant = s.firstInstant;
                if (stored.machine == machine)
                    ours.emplace(keyOf(s.root, s.folder, s.file), std::move(stored));
                else
                    others[stored.machine].push_back(std::move(stored));
            }
        },
        [&] { live = listEverything(roots, hidden); });
    // This machine's store is opened (and made, with its folder) only when
    // something is to be written into it: a run that finds no transcript
    // leaves no trace, and one that finds nothing changed opens no more
    // than the library. A new store appears with its first put, made whole
    // with it.
    std::optional<history::Store> store;
    // Has no lock of its own and changes store and history.problems, so two threads must not call
    // it at once. The background thread started below is joined before the next call, and the
    // reading workers touch neither variable.
    auto openStore = [&]() -> history::Store& {
        if (!store) {
            store.emplace(history::Store::prepare(history.folder, machine));
            // The library has told of a folder it could not read already.
            if (!store->problem().empty() && history.problems.empty()) history.problems.push_back(store->problem());
        }
        return *store;
    };
    const std::string home = homeFolder();
    if (stopped()) return {};

    // This machine's sessions: live ones first, each with its subagents.
    std::vector<Answer> answers;
    std::unordered_set<std::string> liveKeys;
    for (const auto& session : live) {
        Answer answer;
        answer.rootIndex = session.rootIndex;
        answer.root = session.root;
        answer.folder = session.folder;
        answer.file = session.session.file;
        answer.project = session.project;
        // Notes the file as live and attaches what is stored under its key. A changed file keeps
        // its stored copy too, with fromStore false, because the read merges the old lines into
        // the new ones.
        auto withStored = [&](const LiveFile& file, Copy& copy) {
            const std::string key = keyOf(session.root, session.folder, file.file);
            liveKeys.insert(key);
            auto it = ours.find(key);
            if (it != ours.end()) {
                copy.stored = it->second;
                copy.source = copy.stored->source;
                copy.fromStore = sameFile(copy.source, file);
            }
        };
        withStored(session.session, answer.session);
        for (const auto& subagent : session.subagents) {
            answer.subagents.emplace_back();
            withStored(subagent, answer.subagents.back());
        }
        answers.push_back(std::move(answer));
    }
    // Below this index answers[i] and live[i] are the same session, and the reading phase relies
    // on it. Answers added from here on have no entry in live.
    const size_t liveCount = answers.size();

    // Stored sessions of this machine whose files are gone, and stored
    // subagents' files that are gone from live sessions.
    {
        std::unordered_map<std::string, size_t> answerOf;  // key of the session's file -> index
        for (size_t i = 0; i < answers.size(); ++i)
            answerOf[keyOf(answers[i].root, answers[i].folder, answers[i].file)] = i;
        std::vector<const history::Stored*> gone;
        for (const auto& [key, stored] : ours)
            if (!liveKeys.count(key)) gone.push_back(&stored);
        // Sessions before their subagents, each in path order.
        std::sort(gone.begin(), gone.end(), [](const history::Stored* a, const history::Stored* b) {
            // false sorts before true, so a session's answer exists by the time its subagents look
            // it up. The flags are named variables because std::tie takes references.
            const bool aSub = a->source.file.find('/') != std::string::npos;
            const bool bSub = b->source.file.find('/') != std::string::npos;
            return std::tie(aSub, a->source.root, a->source.folder, a->source.file) <
                   std::tie(bSub, b->source.root, b->source.folder, b->source.file);
        });
        for (const history::Stored* stored : gone) {
            const history::Source& s = stored->source;
            const std::string sessionKey = keyOf(s.root, s.folder, sessionFileOf(s.file));
            Copy copy;
            copy.source = s;
            copy.stored = *stored;
            copy.fromStore = true;
            if (s.file.find('/') != std::string::npos) {
                auto it = answerOf.find(sessionKey);
                if (it == answerOf.end()) continue;  // a subagent whose session was never stored
                answers[it->second].subagents.push_back(std::move(copy));
                continue;
            }
            const std::string project = projectName("/" + s.folder + "/.jsonl", encodePath(s.home));
            // Live files of hidden projects were not listed, so their stored copies turn up among
            // those that seem gone and have to pass the same test here.
            if (isHidden(project, hidden)) continue;
            Answer answer;
            auto root = std::find(roots.begin(), roots.end(), s.root);
            answer.rootIndex = root == roots.end() ? roots.size() : static_cast<size_t>(root - roots.begin());
            answer.root = s.root;
            answer.folder = s.folder;
            answer.file = s.file;
            answer.project = project;
            answer.session = std::move(copy);
            // Registers the session for its subagents, which come later in the sort; the size
            // before the push is the index it is about to get.
            answerOf[sessionKey] = answers.size();
            answers.push_back(std::move(answer));
        }
    }

    // Other machines' sessions, once each: one that this machine has, or
    // that an earlier machine gave, is left out.
    std::unordered_set<std::string> sessionNames;
    // Compared by file name alone, since roots and folders can differ from machine to machine.
    for (const auto& answer : answers) sessionNames.insert(answer.file);
    // The map goes through the machines in order of name, so of two that hold the same session the
    // first by name provides it.
    for (auto& [name, sources] : others) {
        std::sort(sources.begin(), sources.end(), [](const history::Stored& a, const history::Stored& b) {
            const bool aSub = a.source.file.find('/') != std::string::npos;
            const bool bSub = b.source.file.find('/') != std::string::npos;
            return std::tie(aSub, a.source.root, a.source.folder, a.source.file) <
                   std::tie(bSub, b.source.root, b.source.folder, b.source.file);
        });
        std::unordered_map<std::string, size_t> answerOf;
        // Names taken from this machine join sessionNames only when it is finished, so that two of
        // its sessions with equal file names in different folders do not shut each other out.
        std::vector<std::string> taken;
        for (auto& stored : sources) {
            const history::Source& s = stored.source;
            Copy copy;
            copy.source = s;
            copy.stored = stored;
            copy.fromStore = true;
            const std::string sessionKey = keyOf(s.root, s.folder, sessionFileOf(s.file));
            if (s.file.find('/') != std::string::npos) {
                // When the session itself was left out there is no answer to attach to, and its
                // subagents are left out with it.
                auto it = answerOf.find(sessionKey);
                if (it != answerOf.end()) answers[it->second].subagents.push_back(std::move(copy));
                continue;
            }
            if (sessionNames.count(s.file)) continue;
            const std::string project = projectName("/" + s.folder + "/.jsonl", encodePath(s.home));
            if (isHidden(project, hidden)) continue;
            taken.push_back(s.file);
            Answer answer;
            answer.machine = name;
            answer.rootIndex = roots.size();
            answer.root = s.root;
            answer.folder = s.folder;
            answer.file = s.file;
            answer.project = project;
            answer.session = std::move(copy);
            answerOf[sessionKey] = answers.size();
            answers.push_back(std::move(answer));
        }
        sessionNames.insert(taken.begin(), taken.end());
    }

    // Read every live session that is new or changed (the ones the window
    // selects with the window's buckets kept), and load the stored copies
    // that can touch the window.
    std::vector<size_t> changed;
    for (size_t i = 0; i < liveCount; ++i) {
        const Answer& answer = answers[i];
        // Stored subagents whose files are gone carry fromStore = true, so they alone do not cause
        // a session to be read again.
        bool differs = !answer.session.fromStore;
        for (const auto& subagent : answer.subagents) differs = differs || !subagent.fromStore;
        if (differs) changed.push_back(i);
    }
    // A store of this machine that the library found is opened to be
    // written, and a missing one made, when there is something to put; and
    // when it cannot be written, so that the run says so.
    if (const int schema = library.schemaOf(machine); schema > 0) {
        const std::string path =
            (!history.folder.empty() && history.folder.back() == '/' ? history.folder : history.folder + "/") +
            history::storeFileName(machine);
        if (!changed.empty() || schema > history::kSchemaVersion || access(path.c_str(), W_OK) != 0) openStore();
    }
    // With no store opened so far, writing is assumed to be possible; the answer is asked for once
    // more just before the put.
    const bool writable = !store || store->writable();
    std::vector<size_t> toRead;
    for (size_t i : changed) {
        // Without a store to write, only what the window selects is read.
        const LiveFile& file = live[i].session;
        // A session changed before the window's start could only have been read to store it.
        // Without a store to write, its older copy, if there is one, is left to answer.
        if (writable || !file.statOk || file.modifiedAt >= window.start) toRead.push_back(i);
    }
    std::mutex progressLock;
    size_t done = 0;
    // Each copy to store is compressed by the worker that made it, while
    // the other workers still read.
    std::vector<history::Store::Packed> entries;
    bool packFailed = false;
    std::mutex entriesLock;
    // A store that is not there yet is set up while the files are read,
    // when there is something to write into it; the put waits for it.
    std::thread opener;
    if (!store && writable && !toRead.empty()) {
        try {
            opener = std::thread([&openStore] { openStore(); });
        } catch (const std::system_error&) {
            // No thread to be had: it is opened before the put instead.
        }
    }
    // Destroying a std::thread that is still joinable ends the program. This guard is declared
    // after opener and therefore goes first, joining it on an early return or an exception as
    // well, while store still exists.
    struct Joined {
        std::thread& thread;
        ~Joined() {
            if (thread.joinable()) thread.join();
        }
    } joined{opener};

    // Whichever worker is free next takes the largest session not yet
    // taken, so that a large one is begun at once and not left to the end.
    std::vector<uint64_t> readBytes(toRead.size(), 0);
    // Sizes come from the listing; a file that could not be looked up counts as 0 and drifts
    // towards the end.
    for (size_t n = 0; n < toRead.size(); ++n) {
        const LiveSession& session = live[toRead[n]];
        readBytes[n] = session.session.size;
        for (const auto& file : session.subagents) readBytes[n] += file.size;
    }
    std::vector<size_t> readOrder(toRead.size());
    for (size_t n = 0; n < readOrder.size(); ++n) readOrder[n] = n;
    std::stable_sort(readOrder.begin(), readOrder.end(),
                     [&](size_t a, size_t b) { return readBytes[a] > readBytes[b]; });
    std::atomic<size_t> nextRead{0};
    tbb::parallel_for(size_t{0}, toRead.size(), [&](size_t) {
        if (stopped()) return;
        // The loop's own index is ignored, and each call takes the next place in readOrder. With
        // sizes 5, 90 and 20 the order is 1, 2, 0. There are as many calls as sessions, so no
        // place is taken twice or beyond the end.
        const size_t n = readOrder[nextRead.fetch_add(1, std::memory_order_relaxed)];
        Answer& answer = answers[toRead[n]];
        const LiveSession& session = live[toRead[n]];
        std::vector<std::string> subagentPaths;
        for (const auto& file : session.subagents) subagentPaths.push_back(file.path);
        SessionCopies copies;
        // The live read's buckets are those of the plain reading only where
        // the file selection would pick the same files for the window.
        BucketMap buckets = readSession(session.session.path, subagentPaths, window, &copies);
        // Stays true while the copies hold nothing that the live read lacked; only then may the
        // live read's buckets be the answer.
        bool sameAsLive = true;
        // Settles one file after the read: returns the facts and lines to be stored, or nothing
        // when the read was incomplete. On the way it clears sameAsLive where stored lines were
        // missing from the live file.
        auto settle = [&](Copy& copy, const LiveFile& file, ReducedCopy& fresh) {
            if (fresh.incomplete) {
                // Not kept: the stored copy (if any) stays as it is.
                sameAsLive = sameAsLive && !copy.stored;
                copy.lines = std::move(fresh.lines);
                copy.loaded = true;
                return std::optional<std::pair<history::Source, std::string>>{};
            }
            history::Source source = sourceFor(session, file, fresh, home);
            std::string lines = std::move(fresh.lines);
            // Lines are compared only with a copy made by the same reduction; beside one made by
            // another, the fresh lines are taken alone.
            if (copy.stored && copy.stored->source.reduction == kReduction) {
                std::optional<std::string> old = library.blob(*copy.stored);
                if (old) {
                    bool holdsAll = true;
                    std::string merged = keepingEverything(*old, lines, holdsAll);
                    if (!holdsAll) {
                        sameAsLive = false;
                        lines = std::move(merged);
                        // The merged copy spans both: stored 100 to 300 and fresh 200 to 400
                        // become 100 to 400.
                        source.firstInstant = std::min(source.firstInstant, copy.stored->source.firstInstant);
                        source.lastInstant = std::max(source.lastInstant, copy.stored->source.lastInstant);
                    }
                }
            }
            copy.source = source;
            copy.loaded = true;  // its lines once it is known whether they answer
            return std::optional<std::pair<history::Source, std::string>>{std::make_pair(source, std::move(lines))};
        };
        // The pointers stay valid because answer.subagents does not change its size in this loop.
        // All files are settled before sameAsLive is looked at, since any one of them can clear
        // it.
        std::vector<std::pair<Copy*, std::pair<history::Source, std::string>>> mine;
        if (auto entry = settle(answer.session, session.session, copies.session))
            mine.emplace_back(&answer.session, std::move(*entry));
        for (size_t s = 0; s < session.subagents.size(); ++s)
            if (auto entry = settle(answer.subagents[s], session.subagents[s], copies.subagents[s]))
                mine.emplace_back(&answer.subagents[s], std::move(*entry));
        // Stored subagents' files that are gone live: the live read lacked them.
        if (answer.subagents.size() > session.subagents.size()) sameAsLive = false;
        // The live read left out subagents' files changed before the window:
        // the copies hold them all, so the copies answer.
        for (const auto& file : session.subagents)
            if (file.statOk && file.modifiedAt < window.start) sameAsLive = false;
        // A session last changed before the window is read here just to be stored; if it still
        // touches the window, the copies answer for it.
        const bool selected = !session.session.statOk || session.session.modifiedAt >= window.start;
        if (selected && sameAsLive) {
            answer.readLive = true;
            answer.buckets = std::move(buckets);
        }
        std::vector<history::Store::Packed> packed;
        bool failed = false;
        // Compression comes first, as the lines may be moved into the copy right after it.
        for (auto& [copy, entry] : mine) {
            if (writable) {
                if (auto one = history::Store::pack(entry.first, entry.second))
                    packed.push_back(std::move(*one));
                else
                    failed = true;
            }
            // The copy answers for the session unless the live read does.
            if (!answer.readLive) copy->lines = std::move(entry.second);
        }
        if (writable) {
            // Held only while finished blobs are moved over; the compression above runs outside
            // it, in parallel.
            std::lock_guard<std::mutex> lock(entriesLock);
            for (auto& entry : packed) entries.push_back(std::move(entry));
            packFailed = packFailed || failed;
        }
        if (history.progress) {
            // The callback runs under the lock, so calls come one at a time with a rising count. A
            // slow callback holds up the workers.
            std::lock_guard<std::mutex> lock(progressLock);
            history.progress(++done, toRead.size(), history.progressContext);
        }
    }, tbb::simple_partitioner());
    if (stopped()) return {};

    // Until this join the background thread may be changing store and history.problems; from here
    // on this thread uses them alone.
    if (opener.joinable()) opener.join();
    if (packFailed && !entries.empty()) {
        // As a put whose compression failed: all or nothing.
        history.problems.push_back("history store " + openStore().path() +
                                   ": a blob could not be compressed; nothing was stored");
        entries.clear();
    }
    // Opens the store now if no background thread could be started, and asks whether it can be
    // written, which was only assumed until here.
    if (!entries.empty() && openStore().writable()) {
        // The number stored counts copies, so a session with two changed subagents can add three.
        // A failed put becomes a problem to report and not an error: the lines needed for the
        // answer are still in memory.
        if (store->putPacked(entries)) {
            history.stored = entries.size();
            for (const auto& entry : entries) {
                const history::Source& source = entry.source;
                if (source.firstInstant <= source.lastInstant &&
                    (!history.firstStoredInstant || source.firstInstant < *history.firstStoredInstant))
                    history.firstStoredInstant = source.firstInstant;
            }
        } else if (!store->problem().empty()) {
            history.problems.push_back(store->problem());
        }
    }
    // Lets go of the compressed blobs before the copies are loaded.
    entries.clear();

    // The largest copies first, each taken by whichever worker is free
    // next, so that no worker is left reading a large one alone at the end.
    std::vector<size_t> fromCopies;
    std::vector<uint64_t> copyBytes(answers.size(), 0);
    for (size_t i = 0; i < answers.size(); ++i) {
        const Answer& answer = answers[i];
        // Sessions answered by the live read already have their buckets and need no copy.
        if (answer.readLive) continue;
        if (!overlaps(answer.session.source.firstInstant, answer.session.source.lastInstant, window)) continue;
        copyBytes[i] = answer.session.source.rawBytes;
        for (const auto& subagent : answer.subagents) copyBytes[i] += subagent.source.rawBytes;
        fromCopies.push_back(i);
    }
    std::stable_sort(fromCopies.begin(), fromCopies.end(),
                     [&](size_t a, size_t b) { return copyBytes[a] > copyBytes[b]; });
    std::atomic<size_t> nextCopy{0};
    // Each worker decompresses into buffers of its own, kept until the read
    // is done: fresh memory for every copy cost more in page faults than the
    // decompression itself.
    tbb::enumerable_thread_specific<std::vector<std::string>> buffers;
    tbb::parallel_for(size_t{0}, fromCopies.size(), [&](size_t) {
        if (stopped()) return;
        // The same scheme as for the live reads: the counter hands out places in the order of
        // size, whichever index the loop passes in.
        Answer& answer = answers[fromCopies[nextCopy.fetch_add(1, std::memory_order_relaxed)]];
        std::vector<std::string>& mine = buffers.local();
        // Sized before the first load, because load() returns views into these strings and a
        // vector that grew in between would move them. It is not shrunk for a smaller session, so
        // the memory is used again.
        if (mine.size() < answer.subagents.size() + 1) mine.resize(answer.subagents.size() + 1);
        size_t used = 0;
        auto load = [&](Copy& copy) -> std::string_view {
            // Takes a slot even for a copy whose lines are in memory already, which keeps the
            // count at one per copy and within the size set above.
            std::string& buffer = mine[used++];
            if (copy.loaded) return copy.lines;
            if (!copy.stored) return {};
            library.blobInto(*copy.stored, buffer);  // empty when it cannot be read
            return buffer;
        };
        const std::string_view session = load(answer.session);
        std::vector<std::string_view> subagents;
        for (auto& subagent : answer.subagents) subagents.push_back(load(subagent));
        answer.buckets = readReducedSession(session, subagents, window);
        // Cleared only now, since the views handed to readReducedSession may point into these
        // strings.
        answer.session.lines.clear();
        for (auto& subagent : answer.subagents) subagent.lines.clear();
    }, tbb::simple_partitioner());
    // The workers' buffers are freed, and the connections that read the
    // blobs closed, on several cores: on this one alone they took a
    // millisecond and more.
    tbb::parallel_for(buffers.range(1), [&](const auto& range) {
        for (auto& kept : range) {
            // Swapping with an empty vector gives the memory back, which clear() need not do.
            std::vector<std::string>().swap(kept);
            library.closeIdleReader();
        }
    }, tbb::simple_partitioner());
    // The call in the condition does the work: it repeats until no idle reader is left to close.
    while (library.closeIdleReader()) {
    }
    if (stopped()) return {};

    // In the order of the listings: this machine's roots as given, then
    // roots it no longer has, then other machines.
    std::vector<size_t> order(answers.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // This machine's name is empty and sorts first. With two roots given, rootIndex 0 and 1 come
    // next and a root no longer given has 2, where the root's text decides. Indexes are sorted so
    // that the answers themselves stay in place.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const Answer& x = answers[a];
        const Answer& y = answers[b];
        return std::tie(x.machine, x.rootIndex, x.root, x.folder, x.file) <
               std::tie(y.machine, y.rootIndex, y.root, y.folder, y.file);
    });
    std::vector<SessionBuckets> out;
    out.reserve(answers.size());
    for (size_t i : order) {
        // Sessions with nothing in the window end here, including those whose copies were not
        // loaded because their instants lie outside it.
        if (answers[i].buckets.empty()) continue;
        out.push_back({std::move(answers[i].project), std::move(answers[i].buckets),
                       std::string(sessionIdOfTranscript(answers[i].file))});
    }
    return out;
}

namespace {

// Decimal megabytes: 2500000 bytes give "2.5 MB". Even the largest 64-bit number needs 14 digits
// before the point, so 32 characters hold it.
std::string megabytesText(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string dayOf(int64_t instant) { return localTime(instant).dayName; }

}  // namespace

// Describes the history without changing it: the library is opened for its summaries and sources,
// and no store is opened for writing. An empty machineName means the name of this computer.
std::string historySummary(const HistoryChoice& choice, const std::vector<std::string>& roots,
                           const std::string& machineName) {
    const std::string machine = machineName.empty() ? history::machineName() : machineName;
    std::string text = std::string("History: ") + (choice.keep ? "on" : "off") +
                       (choice.keep ? " (tovik --history=off stops it)\n" : " (tovik --history=on starts it)\n");
    text += "Folder: " + choice.folder + "\n";
    text += "This machine: " + machine + "\n";
    history::Library library = history::Library::open(choice.folder, machine);
    const auto summaries = library.summaries();
    if (summaries.empty()) {
        text += "Nothing is stored yet.\n";
    } else {
        text += "Machines:\n";
        std::optional<int64_t> first;
        for (const auto& summary : summaries) {
            text += "  " + summary.machine + "  " + megabytesText(summary.fileBytes) + "  " +
                    std::to_string(summary.sources) + (summary.sources == 1 ? " transcript" : " transcripts");
            if (summary.firstInstant) text += "  from " + dayOf(*summary.firstInstant);
            if (summary.lastInstant) text += " to " + dayOf(*summary.lastInstant);
            if (summary.ours) text += "  (this machine)";
            if (!summary.writable && summary.ours) text += "  (read-only)";
            text += "\n    " + summary.path + "\n";
            // Keeps the earliest instant over all machines; a machine without instants does not
            // take part.
            if (summary.firstInstant && (!first || *summary.firstInstant < *first)) first = summary.firstInstant;
        }
        if (first) text += "First stored day: " + dayOf(*first) + "\n";
        // Sessions whose transcripts are gone here (or were never here).
        std::set<std::string> live;
        // Called with nothing hidden: otherwise the live sessions of hidden projects would be
        // counted as kept only in the history.
        for (const auto& session : listEverything(roots, {})) live.insert(session.session.file);
        size_t onlyStored = 0;
        std::set<std::string> counted;
        for (const auto& stored : library.sources()) {
            const std::string& file = stored.source.file;
            // Subagents' files, known by their slash, are not sessions. The insert comes last in
            // the condition, so it runs just for sessions that are not live, and one stored by
            // several machines counts once.
            if (file.find('/') != std::string::npos || live.count(file) || !counted.insert(file).second) continue;
            ++onlyStored;
        }
        text += "Sessions kept only in the history: " + std::to_string(onlyStored) + "\n";
    }
    for (const auto& problem : library.problems()) text += "Problem: " + problem + "\n";
    return text;
}

// Deletes the project's copies from the named machine's store and returns how many went; 0 means
// that no stored folder carries the project's name. On failure the result is nothing, and problem
// says why.
std::optional<size_t> forgetProject(const std::string& folder, const std::string& project, std::string& problem,
                                    const std::string& machineName) {
    const std::string machine = machineName.empty() ? history::machineName() : machineName;
    history::Store store = history::Store::open(folder, machine);
    if (!store.ok() || !store.writable()) {
        problem = store.problem().empty() ? "the history cannot be written" : store.problem();
        return std::nullopt;
    }
    std::set<std::string> folders;
    // Both names are brought to Unicode's composed form, so that an "é" typed as one character
    // matches one stored as "e" with a combining accent.
    const std::string wanted = nfc(project);
    for (const auto& stored : store.sources()) {
        const std::string name =
            projectName("/" + stored.source.folder + "/.jsonl", encodePath(stored.source.home));
        // A set, because many sources share a folder and each folder is to be forgotten once.
        if (nfc(name) == wanted) folders.insert(stored.source.folder);
    }
    size_t count = 0;
    for (const auto& name : folders) {
        auto removed = store.forgetFolder(name);
        if (!removed) {
            problem = store.problem();
            return std::nullopt;
        }
        count += *removed;
    }
    return count;
}

// Works on the named machine's store alone, and reports failure in the same way as
// forgetProject().
std::optional<size_t> forgetBefore(const std::string& folder, double instant, std::string& problem,
                                   const std::string& machineName) {
    const std::string machine = machineName.empty() ? history::machineName() : machineName;
    history::Store store = history::Store::open(folder, machine);
    if (!store.ok() || !store.writable()) {
        problem = store.problem().empty() ? "the history cannot be written" : store.problem();
        return std::nullopt;
    }
    // The cast drops the fraction of a second: 1000.9 becomes 1000.
    auto removed = store.forgetBefore(static_cast<int64_t>(instant));
    if (!removed) problem = store.problem();
    return removed;
}

}  // namespace tovik::extract
