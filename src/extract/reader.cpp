#include "extract/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <simdjson.h>

#include "extract/day_names.h"
#include "extract/file_descriptor.h"
#include "scan/line_scan.h"
#include "extract/projects.h"
#include "extract/prompts.h"
#include "extract/record_shape.h"
#include "extract/text.h"
#include "scan/transcript_members.h"

namespace tovik::extract {

namespace member = scan::member;
using scan::LineCompactor;
using scan::LineMarks;
using scan::LineSplitter;
using scan::scanLine;

namespace {

using namespace std::string_view_literals;

// Lines above this size get a parser of their own that is freed right
// after, so one giant line does not pin its memory for the thread's life.
constexpr size_t kSharedParserLimit = 16u << 20;
// Lines shorter than this are parsed as they are: compacting them (see
// LineCompactor) saves too little.
constexpr size_t kCompactFrom = 2048;
// A thread's read buffer is released after a file larger than this.
constexpr size_t kKeptBufferLimit = 64u << 20;
// How much a file may grow while it is being read before we stop.
constexpr size_t kGrowthAllowance = 64u << 20;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digits(std::string_view s, size_t at, size_t count) {
    int value = 0;
    for (size_t i = 0; i < count; ++i) value = value * 10 + (s[at + i] - '0');
    return value;
}

// The record's instant read straight from the bytes of its "timestamp"
// member, `p` being just after its opening quote: year-month-dayThh:mm:ss,
// taken as UTC whatever follows.
std::optional<int64_t> timestampAt(std::string_view line, size_t p) {
    if (p == std::string_view::npos) return std::nullopt;
    size_t q = line.find('"', p);
    if (q == std::string_view::npos) q = line.size();
    if (q - p < 20) return std::nullopt;
    if (line[p + 4] != '-' || line[p + 10] != 'T') return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (!isDigit(line[p + i])) return std::nullopt;
    int64_t days = daysFromCivil(digits(line, p, 4), digits(line, p + 5, 2), digits(line, p + 8, 2));
    return days * 86400 + digits(line, p + 11, 2) * 3600 + digits(line, p + 14, 2) * 60 +
           digits(line, p + 17, 2);
}

// A token count below zero counts as none.
void addTokens(int64_t& total, int64_t value) {
    if (value > 0) addCount(total, value);
}

int64_t integerMember(simdjson::dom::object object, std::string_view key) {
    int64_t value = 0;
    if (object[key].get_int64().get(value) != simdjson::SUCCESS) return 0;
    return value;
}

std::optional<std::string_view> textMember(simdjson::dom::object object, std::string_view key) {
    std::string_view value;
    if (object[key].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

void addFileName(NameSet& names, std::optional<std::string_view> path) {
    if (!path) return;
    std::string_view name = lastPathComponent(*path);
    if (name.empty()) return;
    // Most tool uses name a file the day has seen already: look before
    // making a string of the name.
    const auto at = names.lower_bound(name);
    if (at != names.end() && !names.key_comp()(name, *at)) return;
    names.emplace_hint(at, name);
}

// Whether an integer, written as `digits` (no sign, no leading zero), lies
// beyond the 64-bit integers: below -2^63 or above 2^64 - 1.
bool beyond64Bits(std::string_view digits, bool negative) {
    const std::string_view limit = negative ? "9223372036854775808"sv : "18446744073709551615"sv;
    return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

bool isNumberByte(char c) { return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// A copy of a JSON text in which every integer beyond 64 bits is written as
// a floating-point number (its digits and ".0", or 1e308 when a double
// cannot hold it); nothing when there is none. Strings are copied as they
// are, and so is anything malformed, which stays malformed.
std::optional<std::string> bigIntegersAsDoubles(std::string_view json) {
    std::string out;
    bool changed = false;
    size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        size_t end = i + 1;
        if (c == '"') {
            while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, json.size());
        } else if (c == '-' || isDigit(c)) {
            while (end < json.size() && isNumberByte(json[end])) ++end;
            const bool negative = c == '-';
            const std::string_view digits = json.substr(i + negative, end - i - negative);
            const bool integer = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
            if (integer && digits[0] != '0' && beyond64Bits(digits, negative)) {
                if (!changed) out.assign(json.substr(0, i));
                changed = true;
                if (negative) out.push_back('-');
                if (digits.size() > 308) {
                    out.append("1e308");
                } else {
                    out.append(digits);
                    out.append(".0");
                }
                i = end;
                continue;
            }
        }
        if (changed) out.append(json.substr(i, end - i));
        i = end;
    }
    if (!changed) return std::nullopt;
    return out;
}

// One parser per thread, reused line after line.
struct Parsers {
    simdjson::dom::parser shared;
    std::unique_ptr<uint8_t[]> scratch;  // a padded copy of a line
    size_t scratchSize = 0;
    LineCompactor compactor;
};

Parsers& threadParsers() {
    thread_local Parsers parsers;
    return parsers;
}

void countToolUses(simdjson::dom::object message, Bucket& bucket) {
    Activity& activity = bucket.activity;
    simdjson::dom::array content;
    simdjson::dom::element value;
    if (message[member::content].get(value) != simdjson::SUCCESS || !isListOfObjects(value, content)) return;
    for (simdjson::dom::element item : content) {
        const simdjson::dom::object use = item.get_object().value_unsafe();  // every item is one
        if (textMember(use, member::itemType) != "tool_use"sv) continue;
        std::string_view name = textMember(use, member::name).value_or(""sv);
        simdjson::dom::object input;
        bool hasInput = use[member::input].get_object().get(input) == simdjson::SUCCESS;
        auto inputText = [&](std::string_view key) -> std::optional<std::string_view> {
            if (!hasInput) return std::nullopt;
            return textMember(input, key);
        };
        if (name == "Edit"sv) {
            ++activity.edits;
            addFileName(activity.files, inputText(member::filePath));
        } else if (name == "NotebookEdit"sv) {
            ++activity.edits;
            auto path = inputText(member::filePath);
            addFileName(activity.files, path ? path : inputText(member::notebookPath));
        } else if (name == "Write"sv) {
            ++activity.writes;
            addFileName(activity.files, inputText(member::filePath));
        } else if (name == "Read"sv) {
            ++activity.reads;
            addFileName(activity.readFiles, inputText(member::filePath));
        } else if (name == "Bash"sv) {
            ++activity.commands;
            if (auto command = inputText(member::command)) {
                if (auto message = commitMessage(*command)) activity.commits.push_back(std::move(*message));
            }
            if (auto description = inputText(member::description))
                addNote(*description, activity.notes, bucket.noteIndex);
        }
    }
}

void readTitles(simdjson::dom::object record, FileState& state) {
    if (auto title = textMember(record, member::aiTitle); title && !title->empty())
        state.aiTitle = std::string(*title);
    if (auto title = textMember(record, member::customTitle); title && !title->empty())
        state.customTitle = std::string(*title);
}

void readRecord(simdjson::dom::element root, simdjson::dom::object record, bool maybePrompt,
                const std::vector<std::string_view>* rawTexts, const LocalTime& when, FileState& state) {
    Bucket& bucket = state.buckets[when.dayName];
    Activity& activity = bucket.activity;
    if (!state.usageOnly) ++activity.hours[when.hour];

    simdjson::dom::object message;
    bool hasMessage = record[member::message].get_object().get(message) == simdjson::SUCCESS;
    if (hasMessage) {
        simdjson::dom::object usage;
        if (message[member::usage].get_object().get(usage) == simdjson::SUCCESS) {
            const int64_t tokensIn = integerMember(usage, member::inputTokens);
            const int64_t tokensOut = integerMember(usage, member::outputTokens);
            const auto model = textMember(message, member::model);
            const bool hasModel = model && !model->empty();
            auto id = textMember(message, member::id);
            if (id && !id->empty()) {
                // One reply is written as several lines that repeat its id,
                // each with a copy of the usage: keep only the last. The key
                // and the entry are reused from line to line, which saves
                // allocating them for every repeat.
                std::string& key = state.replyKey;
                key.assign(*id);
                if (auto request = textMember(record, member::requestId)) {
                    key.push_back('\x1f');
                    key.append(*request);
                }
                auto entry = state.replies.find(key);
                if (entry == state.replies.end()) entry = state.replies.emplace(key, ReplyUsage{}).first;
                ReplyUsage& reply = entry->second;
                reply.dayName = when.dayName;
                reply.tokensIn = tokensIn;
                reply.tokensOut = tokensOut;
                if (!hasModel)
                    reply.model.clear();
                else if (isAscii(*model))
                    reply.model.assign(*model);
                else
                    reply.model = nfc(*model);
            } else {
                addTokens(activity.tokensIn, tokensIn);
                addTokens(activity.tokensOut, tokensOut);
                if (hasModel) ++activity.models[nfc(*model)];
            }
        }
        if (!state.usageOnly) countToolUses(message, bucket);
    }

    if (maybePrompt && !state.usageOnly) {
        if (auto prompt = promptText(root, rawTexts)) {
            std::string key = lower(graphemePrefix(*prompt, 64));
            if (bucket.seen.insert(std::move(key)).second) {
                char clock[8];
                std::snprintf(clock, sizeof clock, "%02d:%02d", when.hour, when.minute);
                bucket.times.emplace_back(clock);
                ++bucket.promptCount;
            }
        }
    }
}

// Parses the line and hands the object to `use`, with the raw texts of the
// long prompt strings that the compacted copy holds placeholders for (or
// nullptr); nothing when it is not a JSON object. With `compact`, the line
// has just been scanned by the thread's compactor, and long unread strings
// may be left out of the parse (the prompt's text too unless `prompts`).
// False when the memory for the parse could not be had.
template <typename Use>
bool withParsedObject(std::string_view line, bool padded, bool compact, bool prompts, Use&& use) {
    Parsers& parsers = threadParsers();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(line.data());
    size_t size = line.size();
    std::optional<std::string_view> compacted;
    if (compact) compacted = parsers.compactor.compact(line, prompts);
    const std::vector<std::string_view>* rawTexts = nullptr;
    if (compacted) {
        bytes = reinterpret_cast<const uint8_t*>(compacted->data());
        size = compacted->size();
        if (!parsers.compactor.rawTexts().empty()) rawTexts = &parsers.compactor.rawTexts();
    } else if (!padded) {
        size_t needed = line.size() + simdjson::SIMDJSON_PADDING;
        if (parsers.scratchSize < needed) {
            parsers.scratch.reset();
            parsers.scratchSize = 0;
            parsers.scratch.reset(new uint8_t[needed]);
            parsers.scratchSize = needed;
        }
        std::memcpy(parsers.scratch.get(), line.data(), line.size());
        std::memset(parsers.scratch.get() + line.size(), 0, simdjson::SIMDJSON_PADDING);
        bytes = parsers.scratch.get();
    }
    // The parse's error: MEMALLOC tells that its memory could not be had.
    auto parseWith = [&](simdjson::dom::parser& parser) -> simdjson::error_code {
        simdjson::dom::element root;
        simdjson::error_code error = parser.parse(bytes, size, false).get(root);
        std::string rewritten;
        if (error == simdjson::NUMBER_ERROR) {
            // The parser refuses integers beyond 64 bits, which are valid
            // JSON: read them as floating-point numbers instead, as JSON
            // readers that turn every number into a double do.
            const std::string_view text(reinterpret_cast<const char*>(bytes), size);
            if (auto copy = bigIntegersAsDoubles(text)) {
                rewritten = std::move(*copy);
                const size_t length = rewritten.size();
                rewritten.append(simdjson::SIMDJSON_PADDING, '\0');
                error = parser.parse(reinterpret_cast<const uint8_t*>(rewritten.data()), length, false).get(root);
            }
        }
        if (error == simdjson::STRING_ERROR) {
            // Claude Code cuts long texts between the two halves of a
            // surrogate pair and writes the half it keeps as an escape:
            // valid JSON that the parser refuses. The half reads as U+FFFD,
            // and the rest of the line, its prompt too, is kept.
            const std::string_view text = rewritten.empty() ? std::string_view(reinterpret_cast<const char*>(bytes), size)
                                                            : std::string_view(rewritten.data(), rewritten.size() - simdjson::SIMDJSON_PADDING);
            if (auto copy = loneSurrogatesReplaced(text)) {
                rewritten = std::move(*copy);
                const size_t length = rewritten.size();
                rewritten.append(simdjson::SIMDJSON_PADDING, '\0');
                error = parser.parse(reinterpret_cast<const uint8_t*>(rewritten.data()), length, false).get(root);
                if (error == simdjson::NUMBER_ERROR) {
                    if (auto again = bigIntegersAsDoubles(std::string_view(rewritten.data(), length))) {
                        rewritten = std::move(*again);
                        const size_t newLength = rewritten.size();
                        rewritten.append(simdjson::SIMDJSON_PADDING, '\0');
                        error = parser.parse(reinterpret_cast<const uint8_t*>(rewritten.data()), newLength, false).get(root);
                    }
                }
            }
        }
        simdjson::dom::object object;
        if (error == simdjson::SUCCESS && root.get_object().get(object) == simdjson::SUCCESS)
            use(root, object, rawTexts);
        return error;
    };
    simdjson::error_code error;
    if (size <= kSharedParserLimit) {
        error = parseWith(parsers.shared);
    } else {
        simdjson::dom::parser own;
        error = parseWith(own);
    }
    if (!padded && parsers.scratchSize > kSharedParserLimit) {
        parsers.scratch.reset();
        parsers.scratchSize = 0;
    }
    return error != simdjson::MEMALLOC;
}

// The code unit of a "\\uXXXX" escape starting at `at`, or nothing.
std::optional<unsigned> escapedUnit(std::string_view json, size_t at) {
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const char c = json[i];
        unit <<= 4;
        if (c >= '0' && c <= '9') unit |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') unit |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') unit |= static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
    }
    return unit;
}

}  // namespace

std::optional<std::string> loneSurrogatesReplaced(std::string_view json) {
    std::string out;
    bool changed = false;
    for (size_t i = json.find('\\'); i != std::string_view::npos && i < json.size(); i = json.find('\\', i)) {
        const std::optional<unsigned> unit = escapedUnit(json, i);
        if (!unit) {
            i += 2;  // any other escape, "\\\\" among them
            continue;
        }
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            const std::optional<unsigned> next = escapedUnit(json, i + 6);
            if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
                i += 12;
                continue;
            }
        } else if (*unit < 0xDC00 || *unit > 0xDFFF) {
            i += 6;
            continue;
        }
        if (!changed) out.assign(json);
        changed = true;
        out.replace(i, 6, "\\uFFFD");
        i += 6;
    }
    if (!changed) return std::nullopt;
    return out;
}

namespace {

// For the text forms, which print no hours, tokens or models: whether the
// line cannot add anything else. Past those, a record adds only its tool
// uses and its prompt (and a day's bucket counts only with a prompt).
bool addsNothingToText(std::string_view line, const LineMarks& marks) {
    // A type written with \u escapes ("tool\u005fuse") reads as a tool use
    // once parsed, without the byte pattern.
    if (marks.title || marks.toolUse || marks.unicodeEscape) return false;
    // Only a line with the user pattern can be a prompt.
    if (!marks.user) return true;
    // A user record that carries a tool's result is never a prompt, whether
    // or not the line parses.
    return holdsToolResult(line);
}

// `found`: the line's marks when the caller has them already.
void readLineUnguarded(std::string_view line, const LineMarks* found, FileState& state, const Window& window,
                       bool padded) {
    if (line.size() < 3) return;

    // Long lines are lexed, so that their parse can leave out what is never
    // read. Without marks, a long line is lexed while it is scanned, unless
    // a line outside the window needs only the scan, which is cheaper: as
    // the lines of a file come in time order, the last long line tells which
    // of the two to start with (both give the same marks). The text forms
    // first look whether the line is needed at all, which the scan alone
    // tells (and only it finds \u).
    LineCompactor& compactor = threadParsers().compactor;
    const bool longLine = line.size() >= kCompactFrom && compactor.compacts();
    const bool textOnly = window.extraction == Extraction::textOnly;
    bool lexed = found == nullptr && longLine && state.lexLongLines && !textOnly;
    const LineMarks marks = found != nullptr ? *found : lexed ? compactor.scan(line) : scanLine(line);
    if (marks.title && state.usageOnly) return;
    ReducedCopy* const reduced = state.reduced;
    if (marks.title) {
        // Only the titles are read: the prompt's text may go too.
        if (!withParsedObject(line, padded, lexed, false,
                              [&](simdjson::dom::element, simdjson::dom::object record,
                                  const std::vector<std::string_view>*) {
                                  readTitles(record, state);
                                  if (reduced) reduceTitles(record, *reduced);
                              }))
            throw std::bad_alloc();
        return;
    }

    if (!marks.user && !marks.toolUse && !marks.usage) return;
    // The reduced copy needs every record, whatever the window and the
    // output: a record is read for the buckets only when it `acts`.
    const bool skipsText = textOnly && addsNothingToText(line, marks);
    if (skipsText && !reduced) return;

    auto t = timestampAt(line, marks.timestamp);
    if (!t) return;
    const bool inWindow = window.start <= static_cast<double>(*t) && static_cast<double>(*t) < window.end;
    if (longLine) state.lexLongLines = inWindow;
    bool acts = inWindow && !skipsText;
    const LocalTime* when = nullptr;
    if (acts) {
        when = &state.localTimes.at(*t);
        // The window ends at the next local midnight; in a zone that skips
        // a midnight that can reach into a day that was not asked for.
        if (when->dayNumber < window.firstDayNumber || when->dayNumber > window.lastDayNumber) acts = false;
    }
    if (!acts && !reduced) return;

    if (longLine && !lexed) {
        compactor.scan(line);
        lexed = true;
    }
    // Only a line with the user pattern can be a prompt (readRecord).
    if (!withParsedObject(line, padded, lexed, marks.user && !state.usageOnly,
                          [&](simdjson::dom::element root, simdjson::dom::object record,
                              const std::vector<std::string_view>* rawTexts) {
                              if (reduced)
                                  reduceRecord(record, *t, line.substr(marks.timestamp, 19), marks.user,
                                               state.usageOnly, rawTexts, *reduced);
                              if (acts) readRecord(root, record, marks.user, rawTexts, *when, state);
                          }))
        throw std::bad_alloc();
}

}  // namespace

BucketMap FileState::finish() && {
    for (auto& [key, reply] : replies) {
        Activity& activity = buckets[reply.dayName].activity;
        addTokens(activity.tokensIn, reply.tokensIn);
        addTokens(activity.tokensOut, reply.tokensOut);
        if (!reply.model.empty()) ++activity.models[reply.model];
    }
    replies.clear();
    // A user's own name for the session outranks the generated one.
    const std::optional<std::string>& title = customTitle ? customTitle : aiTitle;
    if (title)
        for (auto& [day, bucket] : buckets) bucket.title = title;
    return std::move(buckets);
}

namespace {

void readLineGuarded(std::string_view line, const LineMarks* marks, FileState& state, const Window& window,
                     bool padded) {
    try {
        readLineUnguarded(line, marks, state, window, padded);
    } catch (const std::bad_alloc&) {
        // What this line would have added is lost; the file's other lines
        // still count, and the loss is reported once the file is read.
        ++state.linesShortOfMemory;
        state.largestShortLine = std::max(state.largestShortLine, line.size());
    }
}

}  // namespace

void readLine(std::string_view line, FileState& state, const Window& window, bool padded) {
    readLineGuarded(line, nullptr, state, window, padded);
}

namespace {

// A file is read in pieces of this size, so that each piece is still in the
// processor's cache when its lines are scanned and parsed (reading a whole
// file into one buffer before looking at it was clearly slower). A longer
// line makes the buffer grow.
constexpr size_t kPiece = 512u << 10;

// The per-thread read buffer, from malloc: growing it with realloc moves a
// large block's pages (mremap) instead of copying them, so a long line is
// never held twice while the buffer grows.
struct ReadBuffer {
    char* data = nullptr;
    size_t capacity = 0;  // the padding included

    ReadBuffer() = default;
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    ~ReadBuffer() { std::free(data); }

    // Room for `bytes` bytes of data and the padding, the data so far kept
    // (or cut to the new size); false when the memory cannot be had.
    bool resize(size_t bytes) {
        const size_t needed = bytes + simdjson::SIMDJSON_PADDING;
        if (needed == capacity) return true;
        char* moved = static_cast<char*>(std::realloc(data, needed));
        if (moved == nullptr) return false;
        data = moved;
        capacity = needed;
        return true;
    }
    size_t room() const { return capacity > simdjson::SIMDJSON_PADDING ? capacity - simdjson::SIMDJSON_PADDING : 0; }
};

ReadBuffer& threadBuffer() {
    thread_local ReadBuffer buffer;
    return buffer;
}

// The lines found in one read, reused from read to read.
std::vector<LineSplitter::Line>& threadLines() {
    thread_local std::vector<LineSplitter::Line> lines;
    return lines;
}

// "12 MB", for messages.
std::string megabytes(size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// One line on standard error, written at once so that the lines of threads
// do not mix; control characters of the path are shown as "?".
void reportProblem(std::string message) {
    for (char& c : message)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    message += '\n';
    const char* data = message.data();
    size_t left = message.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

void reportShortOfMemory(const std::string& path, size_t lines, size_t largest) {
    reportProblem("tovik: not enough memory to read " +
                  (lines == 1 ? std::string("a line of at least ")
                              : std::to_string(lines) + " lines, the longest of at least ") +
                  megabytes(largest) + " in " + path + "; its records are left out");
}

// Reads the file's lines into `state`; a file that cannot be opened adds
// nothing.
void readFileInto(const std::string& path, const Window& window, size_t largestLine, FileState& state) {
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return;
    struct stat info;
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (state.reduced) {
        state.reduced->size = static_cast<uint64_t>(info.st_size);
        state.reduced->mtimeNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        state.reduced->inode = static_cast<uint64_t>(info.st_ino);
    }
    const size_t expected = static_cast<size_t>(info.st_size);
    // A file that grows while it is read is followed only this far.
    const size_t limit = expected + kGrowthAllowance;
    // The buffer holds one line of the largest size and its line feed.
    const size_t largestRoom = std::max(largestLine + 1, kPiece);

    ReadBuffer& buffer = threadBuffer();
    std::vector<LineSplitter::Line>& lines = threadLines();
    // Finds the line feeds and each line's patterns in one pass.
    LineSplitter splitter;
    auto readLines = [&](const char* data) {
        for (const LineSplitter::Line& line : lines)
            readLineGuarded(std::string_view(data + line.begin, line.end - line.begin), &line.marks, state, window,
                            true);
        lines.clear();
    };
    if (buffer.room() < kPiece && !buffer.resize(kPiece)) {
        reportShortOfMemory(path, 1, kPiece);
        return;
    }
    size_t kept = 0;       // an unfinished line at the start of the buffer
    size_t checked = 0;    // of which the first bytes hold no NUL byte
    bool skipping = false; // inside a line that cannot count, until its line feed
    size_t total = 0;      // bytes read from the file (or skipped over)
    while (total < limit) {
        if (window.stopped()) {
            // Not wanted any more: nothing of the rest counts.
            kept = 0;
            skipping = true;
            break;
        }
        if (kept == buffer.room()) {
            // One line fills the buffer. A NUL byte in it, or a length
            // beyond the largest line, means that it can never count: its
            // bytes are dropped up to its line feed, never held whole.
            bool hopeless = std::memchr(buffer.data + checked, '\0', kept - checked) != nullptr;
            checked = kept;
            if (!hopeless) {
                // Twice the size, so that the line is moved (not copied) a
                // few times only.
                const size_t wanted = std::min(std::max(2 * buffer.room(), kPiece), largestRoom);
                if (wanted <= buffer.room()) {
                    hopeless = true;
                } else if (!buffer.resize(wanted)) {
                    ++state.linesShortOfMemory;
                    state.largestShortLine = std::max(state.largestShortLine, kept);
                    hopeless = true;
                }
            }
            if (hopeless) {
                skipping = true;
                kept = 0;
                checked = 0;
                splitter.restart(0);
                if (buffer.capacity > kKeptBufferLimit) (void)buffer.resize(kPiece);
            }
        }
        if (skipping) {
            // A hole in a sparse file reads as NUL bytes, with no line feed
            // in them: go straight to the next data. Past the last data
            // there is nothing left to read.
            const off_t next = ::lseek(file.get(), static_cast<off_t>(total), SEEK_DATA);
            if (next < 0 && errno == ENXIO) break;
            if (next > static_cast<off_t>(total)) {
                total = static_cast<size_t>(next);
                if (total >= limit) break;
            }
        }
        const size_t room = buffer.room() - kept;
        ssize_t got = read(file.get(), buffer.data + kept, std::min(room, limit - total));
        if (got < 0) {
            if (errno == EINTR) continue;
            break;  // keep what was read; the rest is unreadable
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
        char* data = buffer.data;
        const size_t end = kept + static_cast<size_t>(got);
        if (skipping) {
            const void* newline = std::memchr(data, '\n', end);
            if (newline == nullptr) continue;  // all of it belongs to the dropped line
            skipping = false;
            splitter.restart(static_cast<size_t>(static_cast<const char*>(newline) - data) + 1);
        }
        splitter.split(data, end, false, lines);
        readLines(data);
        // The kept bytes hold no line feed.
        const size_t begin = splitter.unfinished();
        if (begin > 0) {
            kept = end - begin;
            checked = 0;
            if (kept > 0) std::memmove(data, data + begin, kept);
            splitter.moved(begin);
            // After a long line, the buffer goes back to its usual size.
            if (buffer.capacity > kKeptBufferLimit && kept < kPiece) (void)buffer.resize(kPiece);
        } else {
            kept = end;
        }
    }
    file.reset();
    if (kept > 0 && !skipping) {
        // The bytes after the last line feed form a line too.
        std::memset(buffer.data + kept, 0, simdjson::SIMDJSON_PADDING);
        splitter.split(buffer.data, kept, true, lines);
        readLines(buffer.data);
    }
    if (buffer.capacity > kKeptBufferLimit) (void)buffer.resize(kPiece);
    if (state.linesShortOfMemory > 0) {
        if (state.reduced) state.reduced->incomplete = true;
        reportShortOfMemory(path, state.linesShortOfMemory, state.largestShortLine);
    }
}

// Reads a reduced copy's lines into `state`, as readFileInto reads a file.
void readCopyInto(std::string_view copy, const Window& window, FileState& state) {
    ReadBuffer& buffer = threadBuffer();
    if (buffer.room() < copy.size() && !buffer.resize(copy.size())) throw std::bad_alloc();
    std::memcpy(buffer.data, copy.data(), copy.size());
    std::memset(buffer.data + copy.size(), 0, simdjson::SIMDJSON_PADDING);
    std::vector<LineSplitter::Line>& lines = threadLines();
    LineSplitter splitter;
    splitter.split(buffer.data, copy.size(), true, lines);
    for (const LineSplitter::Line& line : lines)
        readLineGuarded(std::string_view(buffer.data + line.begin, line.end - line.begin), &line.marks, state,
                        window, true);
    lines.clear();
    if (buffer.capacity > kKeptBufferLimit) (void)buffer.resize(kPiece);
}

// Adds what a subagent's file gathered to the session's state: replies not
// met yet, and the usage of replies without an id.
void addSubagentUsage(FileState& session, FileState&& subagent) {
    for (auto& [key, reply] : subagent.replies) session.replies.try_emplace(key, std::move(reply));
    for (auto& [day, bucket] : subagent.buckets) {
        const Activity& usage = bucket.activity;
        if (usage.tokensIn == 0 && usage.tokensOut == 0 && usage.models.empty()) continue;
        Activity& activity = session.buckets[day].activity;
        addTokens(activity.tokensIn, usage.tokensIn);
        addTokens(activity.tokensOut, usage.tokensOut);
        for (const auto& [model, count] : usage.models) addCount(activity.models[model], count);
    }
}

}  // namespace

// Reads with read(2) into a reused per-thread buffer: reading (rather than
// mapping) cannot fault when another program truncates the file meanwhile,
// and it was also faster here. Every line is handed over in place, with the
// padding the parser needs readable after it.
BucketMap readTranscript(const std::string& path, const Window& window, size_t largestLine, ReducedCopy* copy) {
    try {
        FileState state;
        state.reduced = copy;
        readFileInto(path, window, largestLine, state);
        return std::move(state).finish();
    } catch (const std::bad_alloc&) {
        // Lines that ran out of memory are left out one by one (readLine);
        // this is what is left: the file's records as a whole.
        if (copy) copy->incomplete = true;
        reportProblem("tovik: not enough memory to read " + path + "; its records are left out");
        return {};
    }
}

BucketMap readSession(const std::string& path, const std::vector<std::string>& subagents, const Window& window,
                      SessionCopies* copies) {
    FileState state;
    if (copies) {
        copies->subagents.assign(subagents.size(), ReducedCopy{});
        state.reduced = &copies->session;
    }
    try {
        readFileInto(path, window, kLargestLine, state);
    } catch (const std::bad_alloc&) {
        if (copies) copies->session.incomplete = true;
        reportProblem("tovik: not enough memory to read " + path + "; its records are left out");
        return {};
    }
    for (size_t i = 0; i < subagents.size(); ++i) {
        const std::string& subagent = subagents[i];
        try {
            FileState usage;
            usage.usageOnly = true;
            if (copies) usage.reduced = &copies->subagents[i];
            readFileInto(subagent, window, kLargestLine, usage);
            addSubagentUsage(state, std::move(usage));
        } catch (const std::bad_alloc&) {
            if (copies) copies->subagents[i].incomplete = true;
            // The session keeps its own records and the other subagents'.
            reportProblem("tovik: not enough memory to read " + subagent + "; its records are left out");
        }
    }
    try {
        return std::move(state).finish();
    } catch (const std::bad_alloc&) {
        reportProblem("tovik: not enough memory to read " + path + "; its records are left out");
        return {};
    }
}

BucketMap readReducedSession(std::string_view session, const std::vector<std::string_view>& subagents,
                             const Window& window) {
    try {
        FileState state;
        readCopyInto(session, window, state);
        for (std::string_view subagent : subagents) {
            FileState usage;
            usage.usageOnly = true;
            readCopyInto(subagent, window, usage);
            addSubagentUsage(state, std::move(usage));
        }
        return std::move(state).finish();
    } catch (const std::bad_alloc&) {
        reportProblem("tovik: not enough memory to read a stored session; its records are left out");
        return {};
    }
}

}  // namespace tovik::extract
