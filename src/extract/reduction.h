#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

// The reduced copy of a transcript that the history keeps: the lines the
// reader acts on, each cut down to the members it reads, written so that
// reading the copy gives what reading the transcript gives, for any days and
// any time zone. A tool's output, the assistant's prose, thinking and file
// contents are left out; prompts, titles, tool names with the file names,
// shell commands and descriptions, usage, models and record instants stay.
namespace tovik::extract {

// The version of the reduction. It goes up whenever the reader starts to
// read something the copies leave out; copies of an older version are then
// made again from the live transcripts where those are still there.
inline constexpr int32_t kReduction = 1;

struct ReducedCopy {
    std::string lines;  // JSON Lines, each ending in a line feed
    // Earliest and latest record instant of the copy (UTC seconds); no
    // record when first > last.
    int64_t firstInstant = std::numeric_limits<int64_t>::max();
    int64_t lastInstant = std::numeric_limits<int64_t>::min();
    // A line could not be read for want of memory: the copy is short of it
    // and must not be kept.
    bool incomplete = false;
    // The file as it was opened for the read.
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    uint64_t inode = 0;

    bool hasRecords() const { return firstInstant <= lastInstant; }
};

// A title line (its "aiTitle" and "customTitle" members).
void reduceTitles(simdjson::dom::object record, ReducedCopy& copy);

// A record line that the reader's byte filters let through, its instant `t`
// already read from its bytes, which begin at `stamp` (the 19 bytes
// year-month-dayThh:mm:ss of its "timestamp"). `userPattern`: the line holds the bytes
// "type":"user" (only such a line can be a prompt). `usageOnly`: a
// subagent's file, of which only the usage of replies is read. `rawTexts`:
// the long prompt texts the parse was given placeholders for.
void reduceRecord(simdjson::dom::object record, int64_t t, std::string_view stamp, bool userPattern, bool usageOnly,
                  const std::vector<std::string_view>* rawTexts, ReducedCopy& copy);

}  // namespace tovik::extract
