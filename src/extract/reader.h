#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/reduction.h"
#include "extract/store.h"
#include "records/activity.h"

// Reading one transcript file into one accumulator per local day.
namespace tovik::extract {

struct Bucket {
    std::optional<std::string> title;
    std::vector<std::string> times;  // one "HH:MM" per counted prompt
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> noteIndex;  // NFC forms of activity.notes, once they are many
    int64_t promptCount = 0;
    Activity activity;
};

using BucketMap = std::map<std::string, Bucket>;

// Token usage of one model reply, taken from the last line that carries it.
struct ReplyUsage {
    std::string dayName;
    int64_t tokensIn = 0;
    int64_t tokensOut = 0;
    std::string model;  // empty when the line named none
};

// What one file's read keeps between lines.
struct FileState {
    std::optional<std::string> aiTitle;
    std::optional<std::string> customTitle;
    BucketMap buckets;
    // Replies written as several lines sharing message.id (and requestId):
    // counted once, from the last such line.
    std::unordered_map<std::string, ReplyUsage> replies;
    std::string replyKey;  // scratch for the key of the current line's reply
    LocalTimes localTimes;
    bool lexLongLines = true;  // the last long line lay inside the window
    // A subagent's file: only the usage of its replies is kept (tokens and
    // models); hours, tool uses, prompts and titles are the session's own.
    bool usageOnly = false;
    // Lines left out because the memory to read them could not be had.
    size_t linesShortOfMemory = 0;
    size_t largestShortLine = 0;  // bytes
    // Where the reduced copy of the file is made while it is read (for the
    // history), or null. Every line is then looked at whatever the window.
    ReducedCopy* reduced = nullptr;

    // Applies the replies' usage and the file title to the buckets.
    BucketMap finish() &&;
};

// One line, without its line feed. When `padded` is true the caller
// guarantees that simdjson::SIMDJSON_PADDING bytes after the line are
// readable, and the line is parsed in place.
void readLine(std::string_view line, FileState& state, const Window& window, bool padded = false);

// A copy of a JSON text in which each escaped half of a surrogate pair that
// stands alone ("\ud83d" with no "\udcXX" after it, or a lone "\udcXX")
// is written "\uFFFD"; nothing when there is none.
std::optional<std::string> loneSurrogatesReplaced(std::string_view json);

// The longest line that is read: a longer one (200 MB lines of tool output
// are real, 1 GiB ones are not) is skipped while the file is streamed, and
// so is a line with a NUL byte, which cannot be JSON: neither is held whole.
// Peak memory follows the longest line read, not the size of the file.
inline constexpr size_t kLargestLine = size_t{1} << 30;

// A whole file; a file that cannot be read gives an empty map. Lines whose
// reading runs out of memory are left out and reported on standard error,
// one message per file. `largestLine` is for tests.
// With `copy`, the file's reduced copy is made in the same pass.
BucketMap readTranscript(const std::string& path, const Window& window, size_t largestLine = kLargestLine,
                         ReducedCopy* copy = nullptr);

// A session's transcript with the files its subagents wrote: each reply in
// them adds its tokens and its model to the session's bucket of the reply's
// local day, once per reply (the id of a reply seen in the session or in an
// earlier subagent file is not counted again). They add nothing else, and a
// day without a counted prompt of the session still makes no session.
// With `copies`, the reduced copies of the session's file and of each
// subagent's file (in the order given) are made in the same pass.
struct SessionCopies {
    ReducedCopy session;
    std::vector<ReducedCopy> subagents;
};
BucketMap readSession(const std::string& path, const std::vector<std::string>& subagents, const Window& window,
                      SessionCopies* copies = nullptr);

// A session read from reduced copies (ReducedCopy::lines) instead of its
// files: the same buckets as reading the files they were made of, for any
// window and time zone. No subagents for a transcript alone.
BucketMap readReducedSession(std::string_view session, const std::vector<std::string_view>& subagents,
                             const Window& window);

}  // namespace tovik::extract
