#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <simdjson.h>

#include "extract/day_names.h"
#include "extract/reader.h"
#include "extract/store.h"
#include "records/records.h"

// Claude Code's prompt history: history.jsonl in its folder, one line per
// prompt typed, {"display": ..., "pastedContents": {...}, "timestamp": <ms
// since 1970>, "project": "/abs/path", "sessionId": ...} (older lines have no
// sessionId). Claude Code's clean-up deletes transcripts but keeps this file,
// so it still tells which prompts were typed on days whose transcripts are
// gone. Sessions are made of it only where no transcript holds them; they
// carry their prompts, times and hours, and nothing else.
namespace tovik::extract {

// Sessions by local day and project name, as the day pipeline gathers them.
using SessionsByDay = std::map<std::string, std::map<std::string, std::vector<Session>, TextOrder>, DayOrder>;

// One session's share of one local day.
struct HistoryDay {
    struct Prompt {
        int64_t at = 0;     // ms of its earliest line
        std::string clock;  // "HH:MM" of that line
    };
    // The keys of its counted prompts (as the transcripts' prompts are
    // told apart), each with its earliest line: the same however the lines
    // are ordered or shared out among readers.
    std::unordered_map<std::string, Prompt> prompts;
    std::array<int64_t, 24> hours{};  // its lines, counted prompts or not
    std::optional<std::string> title;  // from its earliest counted prompt
    int64_t titleAt = 0;               // that prompt's instant, ms
};

struct HistorySession {
    std::string sessionId;   // empty for lines written without one
    std::string project;     // the project name
    std::map<std::string, HistoryDay> days;
};

// Hashes texts and their views alike, for lookups without a copy.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Every session met, by its key: the session id, or for lines without one
// "\x1f", the working folder, "\x1f", the run's first instant and its number
// in file order (so that runs that start together keep that order).
struct PromptHistory {
    std::map<std::string, HistorySession, std::less<>> sessions;
    bool hasUnnamed = false;  // some session comes from lines without a session id
};

// The prompt histories of the transcript roots: for each root named
// ".../projects", the history.jsonl beside it, when it is a regular file
// last modified at or after the window's start (or at an unknown time),
// each file once.
std::vector<std::string> promptHistoryFiles(const std::vector<std::string>& roots, const Window& window);

// Reads prompt-history lines into a PromptHistory, one file after another.
// Memory follows the longest line read, not the file. Lines that are not
// JSON objects, lack a numeric "timestamp", a text "display" or a text
// "project", or lie outside the window, are skipped; so are the lines of
// hidden projects.
//
// Lines without a session id are made into sessions per working folder and
// run: the folder's prompts, in file order, up to a pause of more than an
// hour after the one before or a command that starts a new conversation
// (/clear, /reset, /new). Claude Code appends the lines of concurrent
// sessions to the one file as they are typed, so file order alone cannot
// tell sessions apart; a folder's pause or a cleared conversation is where
// one piece of work most often ends and the next begins.
// localTime for instants minutes apart, as the prompts of one file are: the
// UTC offset is looked up at the first and the last second of each UTC hour
// and, when they agree, taken for the whole hour (an hour with a change in
// it is looked up second by second).
class HourlyLocalTimes {
public:
    const LocalTime& at(int64_t t);

private:
    int64_t hour_ = 0;
    int64_t offset_ = 0;
    bool haveHour_ = false;
    bool hourIsEven_ = false;
    int64_t day_ = 0;
    bool haveDay_ = false;
    LocalTime last_;
};

class PromptHistoryReader {
public:
    // `home` is the encoded home folder that project names are made with.
    // Lines of the sessions in `skipped` (those the transcripts hold) are
    // passed over unread; may be null.
    // `part`: the place of the lines it reads among those of other readers
    // whose findings are appended to one another (append), in file order.
    PromptHistoryReader(const Window& window, const std::set<std::string>& hidden, std::string home,
                        const TextSet* skipped = nullptr, unsigned part = 0);

    // The lines of a file that begin at or after byte `from` and before
    // byte `to` (the whole file by default); a file that cannot be read adds
    // nothing. Stops between pieces of the file once `stop` is set.
    void readFile(const std::string& path, const std::atomic<bool>* stop = nullptr,
                  size_t largestLine = kLargestLine, uint64_t from = 0, uint64_t to = UINT64_MAX);

    // One line, without its line feed.
    void readLine(std::string_view line);

    // Adds what a reader of the lines right after this one's found, as if
    // this reader had read them too.
    void append(PromptHistoryReader&& later);

    PromptHistory take() &&;

private:
    struct Place {
        std::string name;
        bool hidden = false;
    };
    // The run of a working folder's lines without a session id.
    struct Run {
        std::string key;        // of the run under way
        int64_t lastAt = 0;     // ms of the folder's last line read
        bool startsAnew = true;  // the next line starts a run
        std::string firstKey;   // the first run this reader began for the folder
        int64_t firstAt = 0;    // ms of its first line
    };

    // `padded`: simdjson::SIMDJSON_PADDING bytes after the line are readable.
    void readLine(std::string_view line, bool padded);
    void readPending(std::string& pending);
    void readParsed(simdjson::dom::object line);
    const Place& placeOf(std::string_view folder);
    bool isSkipped(std::string_view line) const;

    Window window_;
    const std::set<std::string>& hidden_;
    std::string home_;
    const TextSet* skipped_;
    simdjson::dom::parser parser_;
    std::string scratch_;  // a padded copy of a line handed in without padding
    HourlyLocalTimes localTimes_;
    std::unordered_map<std::string, Place, TextHash, std::equal_to<>> places_;  // by working folder
    std::unordered_map<std::string, Run, TextHash, std::equal_to<>> runs_;      // by working folder
    unsigned part_ = 0;
    uint64_t runsMade_ = 0;
    PromptHistory history_;
};

// Reads the files one after another, each in parts on the worker pool (a
// part of a few megabytes per worker), as one reader would.
PromptHistory readPromptHistories(const std::vector<std::string>& paths, const Window& window,
                                  const std::set<std::string>& hidden, const std::string& home,
                                  const TextSet* skipped, const std::atomic<bool>* stop);

// The sessions known from transcripts, which the prompt history never adds
// again: their session ids (the transcripts' file names without ".jsonl"),
// and, for lines without a session id, the keys of the prompts counted per
// local day and project.
struct KnownSessions {
    TextSet ids;
    std::map<std::pair<std::string, std::string>, std::unordered_set<std::string>> prompts;
};

// The session id that a transcript's path stands for.
std::string_view sessionIdOfTranscript(std::string_view path);

// Adds the prompt history's sessions that no transcript holds: a session
// whose id is known, or a session without an id that shares a prompt with
// a transcript of its project on that day, is left out whole. Each session
// added counts in activity.promptHistorySessions.
void addPromptHistory(PromptHistory&& history, const KnownSessions& known, SessionsByDay& sessions);

// What a prompt-history line says was typed: its display text with each
// "[Pasted text #N ...]" mark replaced by the pasted text N when the line
// holds it (`pastedContents`: its member of that name, when it has one).
// Exposed for tests.
std::string typedText(std::string_view display, std::optional<simdjson::dom::element> pastedContents);

// The receipt line's title for a session known from its first counted
// prompt: the first line of what was shown, without the marks of pasted
// texts (what was pasted when nothing else was typed), its white space
// collapsed and cut at a word near 80 characters, with "…" where it was cut.
std::string titleOfPrompt(std::string_view display, std::string_view typed);

// Whether a text typed at Claude Code's prompt is one of its commands
// (/clear, /model opus, ...), which a transcript records as noise.
bool isSlashCommand(std::string_view text);

}  // namespace tovik::extract
