#include "extract/prompt_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <tbb/parallel_for.h>

#include "extract/environment.h"
#include "extract/file_descriptor.h"
#include "extract/projects.h"
#include "extract/prompts.h"
#include "extract/text.h"

namespace tovik::extract {

namespace {

using namespace std::string_view_literals;

// A pause longer than this between two prompts of one working folder ends
// a session of lines without a session id.
constexpr int64_t kRunPauseMs = 60 * 60 * 1000;
// Titles made of prompts are cut near this many characters.
constexpr size_t kTitleCharacters = 80;
// The file is read in pieces of this size.
constexpr size_t kPiece = 256u << 10;
// A prompt history is read in parts of at least this size, one per worker,
// and in at most this many.
constexpr uint64_t kPartBytes = 4u << 20;
constexpr int kMostParts = 16;
// Lines longer than this are parsed by a parser of their own.
constexpr size_t kSharedParserLimit = 1u << 20;

constexpr std::string_view kTimestampKey = "\"timestamp\":"sv;
constexpr std::string_view kPastedMark = "[Pasted text #"sv;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::string_view> textMember(simdjson::dom::object object, std::string_view key) {
    std::string_view value;
    if (object[key].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

// The instant of a line in milliseconds: an integer, or a number with a
// fraction (taken towards the past), within what the calendar can name.
std::optional<int64_t> millisecondsOf(simdjson::dom::element value) {
    int64_t whole = 0;
    if (value.get_int64().get(whole) == simdjson::SUCCESS) return whole;
    uint64_t unsignedWhole = 0;
    if (value.get_uint64().get(unsignedWhole) == simdjson::SUCCESS) return std::nullopt;  // beyond int64
    double real = 0;
    if (value.get_double().get(real) != simdjson::SUCCESS || !std::isfinite(real)) return std::nullopt;
    if (real < -9.2e18 || real > 9.2e18) return std::nullopt;
    return static_cast<int64_t>(std::floor(real));
}

// The line's "timestamp" read from its bytes, when the line can hold it
// only once (a second key of that name would lie in a nested object) and
// it is a plain run of digits. Only a line for which this gives an instant
// outside the window is skipped unparsed; every other line is parsed.
std::optional<int64_t> quickTimestamp(std::string_view line) {
    const void* found = ::memmem(line.data(), line.size(), kTimestampKey.data(), kTimestampKey.size());
    if (found == nullptr) return std::nullopt;
    const size_t at = static_cast<size_t>(static_cast<const char*>(found) - line.data()) + kTimestampKey.size();
    const std::string_view rest = line.substr(at);
    if (::memmem(rest.data(), rest.size(), kTimestampKey.data(), kTimestampKey.size()) != nullptr)
        return std::nullopt;
    size_t i = 0;
    while (i < rest.size() && rest[i] == ' ') ++i;
    const size_t begin = i;
    int64_t value = 0;
    while (i < rest.size() && isDigit(rest[i]) && i - begin < 18) value = value * 10 + (rest[i++] - '0');
    if (i == begin || i == rest.size()) return std::nullopt;
    if (rest[i] != ',' && rest[i] != '}' && rest[i] != ' ') return std::nullopt;
    return value;
}

// The command name of a text typed at the prompt that begins with "/"
// followed by a name and then white space or nothing: "/model opus" gives
// "model"; "/home/ann/x is broken" gives nothing.
std::optional<std::string_view> slashCommand(std::string_view text) {
    text = trim(text);
    if (text.size() < 2 || text[0] != '/') return std::nullopt;
    size_t i = 1;
    auto isNameByte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == '_' || c == ':' ||
               c == '.';
    };
    if (!((text[1] >= 'a' && text[1] <= 'z') || (text[1] >= 'A' && text[1] <= 'Z') || isDigit(text[1])))
        return std::nullopt;
    while (i < text.size() && isNameByte(text[i])) ++i;
    if (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        return std::nullopt;
    return text.substr(1, i - 1);
}

bool startsNewConversation(std::string_view text) {
    auto name = slashCommand(text);
    return name && (*name == "clear"sv || *name == "reset"sv || *name == "new"sv);
}

// The end of a "[Pasted text #N ...]" mark that starts at `at`, and N.
std::optional<std::pair<size_t, std::string_view>> pastedMarkAt(std::string_view text, size_t at) {
    size_t i = at + kPastedMark.size();
    const size_t digitsBegin = i;
    while (i < text.size() && isDigit(text[i]) && i - digitsBegin < 9) ++i;
    if (i == digitsBegin) return std::nullopt;
    const std::string_view number = text.substr(digitsBegin, i - digitsBegin);
    // "]" or " +12 lines]": a short tail on the same line.
    const size_t close = text.find(']', i);
    if (close == std::string_view::npos || close - i > 24) return std::nullopt;
    if (text.substr(i, close - i).find('\n') != std::string_view::npos) return std::nullopt;
    return std::make_pair(close + 1, number);
}

// The content of pasted text `number`, when the line holds it.
std::optional<std::string_view> pastedText(const std::optional<simdjson::dom::element>& pastedContents,
                                          std::string_view number) {
    if (!pastedContents) return std::nullopt;
    simdjson::dom::object contents;
    if (pastedContents->get_object().get(contents) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::object paste;
    if (contents[number].get_object().get(paste) != simdjson::SUCCESS) return std::nullopt;
    if (auto type = textMember(paste, "type"sv); type && *type != "text"sv) return std::nullopt;
    return textMember(paste, "content"sv);
}

// `text` without its pasted-text marks.
std::string withoutPastedMarks(std::string_view text) {
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(kPastedMark); at != std::string_view::npos; at = text.find(kPastedMark, at + 1)) {
        auto mark = pastedMarkAt(text, at);
        if (!mark) continue;
        out.append(text.substr(from, at - from));
        from = mark->first;
        at = mark->first - 1;
    }
    out.append(text.substr(from));
    return out;
}

// The first line of `text` that holds more than white space, collapsed.
std::string firstWords(std::string_view text) {
    while (!text.empty()) {
        const std::string_view line = firstLine(text);
        std::string collapsed = collapseWhiteSpace(line);
        if (!collapsed.empty()) return collapsed;
        if (line.size() >= text.size()) break;
        // Past the line and its break (one of several byte lengths).
        size_t next = line.size() + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        text.remove_prefix(std::min(next, text.size()));
    }
    return {};
}

// `line` cut near kTitleCharacters characters, at the last blank in its
// second half when there is one, with "…".
std::string cutTitle(std::string line) {
    if (graphemeCountUpTo(line, kTitleCharacters + 1) <= kTitleCharacters) return line;
    std::string_view head = graphemePrefix(line, kTitleCharacters);
    const size_t blank = head.rfind(' ');
    if (blank != std::string_view::npos && blank >= head.size() / 2) head = head.substr(0, blank);
    while (!head.empty() && (head.back() == ' ' || head.back() == ',' || head.back() == ';' || head.back() == ':'))
        head.remove_suffix(1);
    return std::string(head) + "\u2026";
}

// The key that tells a prompt from the others of its day, as for the
// transcripts' prompts: its first 64 characters, lower-cased. A prompt
// whose first 130 bytes are ASCII has those characters among them (a CR LF
// is one), and the byte after them, ASCII too, cannot join the last one,
// so only they are looked at: a long paste is not walked whole.
std::string promptKey(std::string_view prompt) {
    constexpr size_t kHead = 130;
    const std::string_view head = prompt.substr(0, kHead);
    if (!isAscii(head)) return lower(graphemePrefix(prompt, 64));
    size_t at = 0;
    for (size_t count = 0; at < head.size() && count < 64; ++count)
        at += head[at] == '\r' && at + 1 < head.size() && head[at + 1] == '\n' ? 2 : 1;
    if (at == head.size() && head.size() < prompt.size()) return lower(graphemePrefix(prompt, 64));
    std::string key(head.substr(0, at));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

bool isRegularFileSince(const std::string& path, double since) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return false;
    const double modified =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    return modified >= since;
}

}  // namespace

const LocalTime& HourlyLocalTimes::at(int64_t t) {
    const int64_t hour = floorDiv(t, 3600) * 3600;
    if (!haveHour_ || hour != hour_) {
        const auto first = utcOffsetAt(hour);
        const auto last = utcOffsetAt(hour + 3599);
        hour_ = hour;
        haveHour_ = true;
        hourIsEven_ = first && last && *first == *last;
        offset_ = hourIsEven_ ? *first : 0;
    }
    const int64_t local = t + (hourIsEven_ ? offset_ : utcOffsetAt(t).value_or(0));
    const int64_t days = floorDiv(local, 86400);
    const int64_t seconds = local - days * 86400;
    if (!haveDay_ || days != day_) {
        last_.dayName = formatDayName(civilFromDays(days));
        last_.dayNumber = days;
        day_ = days;
        haveDay_ = true;
    }
    last_.hour = static_cast<int>(seconds / 3600);
    last_.minute = static_cast<int>((seconds % 3600) / 60);
    return last_;
}

std::string typedText(std::string_view display, std::optional<simdjson::dom::element> pastedContents) {
    if (display.find(kPastedMark) == std::string_view::npos) return std::string(display);
    std::string out;
    size_t from = 0;
    for (size_t at = display.find(kPastedMark); at != std::string_view::npos;
         at = display.find(kPastedMark, at + 1)) {
        auto mark = pastedMarkAt(display, at);
        if (!mark) continue;
        auto content = pastedText(pastedContents, mark->second);
        if (!content) continue;
        out.append(display.substr(from, at - from));
        out.append(*content);
        from = mark->first;
        at = mark->first - 1;
    }
    out.append(display.substr(from));
    return out;
}

std::string titleOfPrompt(std::string_view display, std::string_view typed) {
    std::string words = firstWords(withoutPastedMarks(display));
    if (words.empty()) words = firstWords(typed);
    return cutTitle(std::move(words));
}

bool isSlashCommand(std::string_view text) { return slashCommand(text).has_value(); }

std::vector<std::string> promptHistoryFiles(const std::vector<std::string>& roots, const Window& window) {
    std::vector<std::string> files;
    for (const auto& root : roots) {
        std::string_view folder = root;
        while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
        if (!folder.ends_with("/projects"sv)) continue;
        folder.remove_suffix("projects"sv.size());
        std::string path = std::string(folder) + "history.jsonl";
        if (std::find(files.begin(), files.end(), path) != files.end()) continue;
        // A file last changed before the window holds no line of it.
        if (!isRegularFileSince(path, window.start)) continue;
        files.push_back(std::move(path));
    }
    return files;
}

PromptHistoryReader::PromptHistoryReader(const Window& window, const std::set<std::string>& hidden, std::string home,
                                         const TextSet* skipped, unsigned part)
    : window_(window), hidden_(hidden), home_(std::move(home)), skipped_(skipped), part_(part) {}

const PromptHistoryReader::Place& PromptHistoryReader::placeOf(std::string_view folder) {
    auto found = places_.find(folder);
    if (found != places_.end()) return found->second;
    // Named as the folder of its transcripts would be.
    Place place;
    place.name = projectName("/" + encodePath(folder) + "/.jsonl", home_);
    place.hidden = isHidden(place.name, hidden_);
    return places_.emplace(std::string(folder), std::move(place)).first->second;
}

// Whether the line names, once, a session whose lines are passed over. A
// session id is a plain text (no escapes) in every line Claude Code writes;
// any other line is parsed.
bool PromptHistoryReader::isSkipped(std::string_view line) const {
    if (skipped_ == nullptr || skipped_->empty()) return false;
    constexpr std::string_view key = "\"sessionId\":\""sv;
    const void* found = ::memmem(line.data(), line.size(), key.data(), key.size());
    if (found == nullptr) return false;
    const size_t at = static_cast<size_t>(static_cast<const char*>(found) - line.data()) + key.size();
    const std::string_view rest = line.substr(at);
    if (::memmem(rest.data(), rest.size(), key.data(), key.size()) != nullptr) return false;
    const size_t close = rest.find('"');
    if (close == std::string_view::npos) return false;
    const std::string_view id = rest.substr(0, close);
    if (id.find('\\') != std::string_view::npos) return false;
    return skipped_->contains(id);
}

void PromptHistoryReader::readLine(std::string_view line) { readLine(line, false); }

void PromptHistoryReader::readLine(std::string_view line, bool padded) {
    if (line.size() < 3) return;
    if (auto quick = quickTimestamp(line)) {
        const double t = static_cast<double>(floorDiv(*quick, 1000));
        if (!(window_.start <= t && t < window_.end)) return;
    }
    if (isSkipped(line)) return;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(line.data());
    if (!padded) {
        scratch_.assign(line);
        scratch_.append(simdjson::SIMDJSON_PADDING, '\0');
        bytes = reinterpret_cast<const uint8_t*>(scratch_.data());
    }
    auto parseWith = [&](simdjson::dom::parser& parser) {
        simdjson::dom::element root;
        if (parser.parse(bytes, line.size(), false).get(root) != simdjson::SUCCESS) return;
        simdjson::dom::object object;
        if (root.get_object().get(object) != simdjson::SUCCESS) return;
        readParsed(object);
    };
    if (line.size() <= kSharedParserLimit) {
        parseWith(parser_);
    } else {
        // A long line's parser goes with it, so that its memory is not kept
        // for the rest of the file.
        simdjson::dom::parser own;
        parseWith(own);
    }
    if (!padded && scratch_.capacity() > kSharedParserLimit) {
        scratch_.clear();
        scratch_.shrink_to_fit();
    }
}

void PromptHistoryReader::readParsed(simdjson::dom::object line) {
    simdjson::dom::element stamp;
    if (line["timestamp"sv].get(stamp) != simdjson::SUCCESS) return;
    const auto ms = millisecondsOf(stamp);
    if (!ms) return;
    const int64_t seconds = floorDiv(*ms, 1000);
    const double t = static_cast<double>(seconds);
    if (!(window_.start <= t && t < window_.end)) return;
    const auto display = textMember(line, "display"sv);
    const auto folder = textMember(line, "project"sv);
    if (!display || !folder) return;

    const Place& place = placeOf(*folder);
    const std::string_view id = textMember(line, "sessionId"sv).value_or(""sv);

    std::string runKey;
    if (id.empty()) {
        // The window holds whole local days, so a day's runs are the same
        // whichever range it is read for.
        auto [entry, isNew] = runs_.try_emplace(std::string(*folder));
        Run& run = entry->second;
        if (run.startsAnew || *ms - run.lastAt > kRunPauseMs) {
            char order[64];
            std::snprintf(order, sizeof order, "%020lld.%08u.%012llu", static_cast<long long>(*ms), part_,
                          static_cast<unsigned long long>(++runsMade_));
            run.key = "\x1f" + std::string(*folder) + "\x1f" + order;
            run.startsAnew = false;
            run.lastAt = *ms;
            if (isNew) {
                run.firstKey = run.key;
                run.firstAt = *ms;
            }
        }
        // The pause is measured from the folder's line before in the file,
        // so that a run ends where it would in any part of the file.
        run.lastAt = *ms;
        if (startsNewConversation(*display)) run.startsAnew = true;
        runKey = run.key;
    }
    if (place.hidden) return;

    const LocalTime& when = localTimes_.at(seconds);
    if (when.dayNumber < window_.firstDayNumber || when.dayNumber > window_.lastDayNumber) return;

    const std::string_view key = id.empty() ? std::string_view(runKey) : id;
    auto entry = history_.sessions.find(key);
    if (entry == history_.sessions.end()) {
        entry = history_.sessions.emplace(std::string(key), HistorySession{}).first;
        entry->second.sessionId = std::string(id);
        entry->second.project = place.name;
        if (id.empty()) history_.hasUnnamed = true;
    }
    HistoryDay& day = entry->second.days[when.dayName];
    ++day.hours[static_cast<size_t>(when.hour)];

    if (isSlashCommand(*display)) return;
    std::optional<simdjson::dom::element> pasted;
    if (simdjson::dom::element member; line["pastedContents"sv].get(member) == simdjson::SUCCESS) pasted = member;
    const std::string typed = typedText(*display, pasted);
    if (isNoise(typed)) return;
    const std::string_view prompt = trim(typed);
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", when.hour, when.minute);
    auto [counted, isNew] = day.prompts.try_emplace(promptKey(prompt), HistoryDay::Prompt{*ms, clock});
    if (!isNew && *ms < counted->second.at) counted->second = HistoryDay::Prompt{*ms, clock};
    if (!day.title || *ms < day.titleAt) {
        day.title = titleOfPrompt(*display, prompt);
        day.titleAt = *ms;
    }
}

void PromptHistoryReader::readFile(const std::string& path, const std::atomic<bool>* stop, size_t largestLine,
                                   uint64_t from, uint64_t to) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return;
    struct stat info;
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (from >= to) return;

    // Lines are parsed where they lie: the parser may read past a line's
    // end, into the next lines and the padding after the piece.
    std::string piece(kPiece + simdjson::SIMDJSON_PADDING, '\0');
    std::string pending;    // the start of a line that runs on into the next piece
    bool skipping = false;  // inside a line not to be read, up to its line feed
    // A part that begins inside a line leaves that line to the part before.
    uint64_t offset = from > 0 ? from - 1 : 0;  // of the next byte read
    if (from > 0) skipping = true;
    if (::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return;
    uint64_t lineStart = from;  // of the line that `pending` or the next byte begins
    while (lineStart < to || skipping || !pending.empty()) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
        const ssize_t got = ::read(file.get(), piece.data(), kPiece);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // what was read counts; the rest is unreadable
        std::string_view rest(piece.data(), static_cast<size_t>(got));
        const uint64_t pieceStart = offset;
        offset += static_cast<uint64_t>(got);
        while (!rest.empty()) {
            const size_t lineFeed = rest.find('\n');
            const std::string_view part = rest.substr(0, lineFeed);
            if (skipping) {
                // Nothing of an overlong line is held.
            } else if (pending.size() + part.size() > largestLine ||
                       std::memchr(part.data(), '\0', part.size()) != nullptr) {
                // Too long to be read, or holding a NUL byte, which no JSON
                // text does (a sparse file is one endless run of them).
                skipping = true;
                pending.clear();
                pending.shrink_to_fit();
            } else if (lineFeed != std::string_view::npos && pending.empty()) {
                readLine(part, true);
            } else {
                pending.append(part);
                if (lineFeed != std::string_view::npos) readPending(pending);
            }
            if (lineFeed == std::string_view::npos) break;
            skipping = false;
            rest.remove_prefix(lineFeed + 1);
            lineStart = pieceStart + static_cast<uint64_t>(rest.data() - piece.data());
            if (lineStart >= to) {
                rest = {};
                break;
            }
        }
        if (lineStart >= to && pending.empty() && !skipping) break;
    }
    if (!skipping && !pending.empty()) readPending(pending);
}

void PromptHistoryReader::readPending(std::string& pending) {
    const size_t size = pending.size();
    pending.append(simdjson::SIMDJSON_PADDING, '\0');
    readLine(std::string_view(pending.data(), size), true);
    pending.clear();
    if (pending.capacity() > 4 * kPiece) pending.shrink_to_fit();
}

namespace {

// Folds a later reader's share of a session's day into the earlier one's.
void appendDay(HistoryDay& day, HistoryDay&& later) {
    for (auto& [key, prompt] : later.prompts) {
        auto [held, isNew] = day.prompts.try_emplace(key, prompt);
        if (!isNew && prompt.at < held->second.at) held->second = std::move(prompt);
    }
    for (size_t h = 0; h < day.hours.size(); ++h) day.hours[h] += later.hours[h];
    if (later.title && (!day.title || later.titleAt < day.titleAt)) {
        day.title = std::move(later.title);
        day.titleAt = later.titleAt;
    }
}

void appendSession(HistorySession& session, HistorySession&& later) {
    for (auto& [name, day] : later.days) appendDay(session.days[name], std::move(day));
}

}  // namespace

void PromptHistoryReader::append(PromptHistoryReader&& later) {
    // A folder's first run in the later lines goes on with the run under
    // way here when no pause or new conversation lies between them.
    std::unordered_map<std::string, std::string> renamed;
    for (auto& [folder, run] : later.runs_) {
        auto mine = runs_.find(folder);
        if (mine == runs_.end()) {
            runs_.emplace(folder, run);
            continue;
        }
        Run& here = mine->second;
        const bool goesOn = !here.startsAnew && run.firstAt - here.lastAt <= kRunPauseMs;
        if (goesOn) renamed.emplace(run.firstKey, here.key);
        here.startsAnew = run.startsAnew;
        const bool sameRun = goesOn && run.key == run.firstKey;  // the later lines made no other
        here.lastAt = run.lastAt;
        if (!sameRun) here.key = run.key;
    }
    for (auto& [key, session] : later.history_.sessions) {
        auto name = renamed.find(key);
        const std::string& target = name != renamed.end() ? name->second : key;
        auto found = history_.sessions.find(target);
        if (found == history_.sessions.end())
            history_.sessions.emplace(target, std::move(session));
        else
            appendSession(found->second, std::move(session));
    }
    history_.hasUnnamed = history_.hasUnnamed || later.history_.hasUnnamed;
    runsMade_ += later.runsMade_;
}

PromptHistory PromptHistoryReader::take() && { return std::move(history_); }

PromptHistory readPromptHistories(const std::vector<std::string>& paths, const Window& window,
                                  const std::set<std::string>& hidden, const std::string& home,
                                  const TextSet* skipped, const std::atomic<bool>* stop) {
    PromptHistoryReader whole(window, hidden, home, skipped);
    for (const auto& path : paths) {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) continue;
        const uint64_t size = static_cast<uint64_t>(info.st_size);
        const uint64_t parts =
            std::clamp<uint64_t>(size / kPartBytes, 1, static_cast<uint64_t>(kMostParts));
        std::vector<std::unique_ptr<PromptHistoryReader>> readers;
        for (uint64_t i = 0; i < parts; ++i)
            readers.push_back(
                std::make_unique<PromptHistoryReader>(window, hidden, home, skipped, static_cast<unsigned>(i)));
        tbb::parallel_for(uint64_t{0}, parts, [&](uint64_t i) {
            const uint64_t from = size * i / parts;
            // The last part reads on to the end, also when the file grew.
            const uint64_t to = i + 1 == parts ? UINT64_MAX : size * (i + 1) / parts;
            readers[i]->readFile(path, stop, kLargestLine, from, to);
        });
        for (auto& reader : readers) whole.append(std::move(*reader));
    }
    return std::move(whole).take();
}

std::string_view sessionIdOfTranscript(std::string_view path) {
    std::string_view name = lastPathComponent(path);
    if (name.ends_with(".jsonl"sv)) name.remove_suffix(".jsonl"sv.size());
    return name;
}

void addPromptHistory(PromptHistory&& history, const KnownSessions& known, SessionsByDay& sessions) {
    for (auto& [key, found] : history.sessions) {
        if (!found.sessionId.empty() && known.ids.contains(found.sessionId)) continue;
        for (auto& [dayName, day] : found.days) {
            if (day.prompts.empty()) continue;
            if (found.sessionId.empty()) {
                // Without an id, a session that shares a prompt with a
                // transcript of its project that day is that transcript's.
                auto prompts = known.prompts.find({dayName, nfc(found.project)});
                if (prompts != known.prompts.end() &&
                    std::any_of(day.prompts.begin(), day.prompts.end(),
                                [&](const auto& prompt) { return prompts->second.contains(prompt.first); }))
                    continue;
            }
            std::vector<std::string> times;
            times.reserve(day.prompts.size());
            for (auto& [promptKey, prompt] : day.prompts) times.push_back(std::move(prompt.clock));
            std::sort(times.begin(), times.end());
            Session session;
            session.title = std::move(day.title);
            session.start = times.front();
            session.end = times.back();
            session.promptCount = static_cast<int64_t>(times.size());
            session.activity.hours = day.hours;
            session.activity.promptHistorySessions = 1;
            sessions[dayName][found.project].push_back(std::move(session));
        }
    }
}

}  // namespace tovik::extract
