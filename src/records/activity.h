#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "records/text_order.h"

namespace tovik {

// Counts are added without ever wrapping around: a sum that would pass the
// largest (or smallest) value stops there.
inline int64_t saturatingSum(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

inline void addCount(int64_t& total, int64_t value) {
    total = saturatingSum(total, value);
}

// Everything recorded for a stretch of work: tool uses, file names, commit
// messages, shell-command notes, tokens, models and an hour histogram.
// Texts are UTF-8, held as they were read; file names are ordered and told
// apart by their NFC forms, notes are told apart by them.
struct Activity {
    NameSet files;      // edited or written, last path component
    NameSet readFiles;  // read, last path component
    int64_t edits = 0;
    int64_t writes = 0;
    int64_t reads = 0;
    int64_t commands = 0;
    std::vector<std::string> commits;  // in the order met, repeats kept
    std::vector<std::string> notes;    // first-met order, no repeats
    int64_t tokensIn = 0;
    int64_t tokensOut = 0;
    std::map<std::string, int64_t> models;
    std::array<int64_t, 24> hours{};
    // Sessions known only from Claude Code's prompt history (history.jsonl):
    // their transcripts are gone, so they hold prompts and hours alone.
    int64_t promptHistorySessions = 0;

    static Activity empty() { return Activity{}; }

    // `a` is the earlier part: its commits and notes come first.
    static Activity merge(const Activity& a, const Activity& b);

    // Folds `b` into this value, as merge(*this, b) would.
    void mergeFrom(const Activity& b);
    // The part of mergeFrom that is not a union of names or notes: the
    // counts, commits, models and hours (a merge of many parts takes its
    // unions on several cores and adds the rest in order with this).
    void mergeCountsFrom(const Activity& b);

    // Appends a note unless it is already held (canonical equivalence).
    void addNote(const std::string& note);

    // addNote for each of `more`, in order.
    void appendNewNotes(const std::vector<std::string>& more);
};

}  // namespace tovik
