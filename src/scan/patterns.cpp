/*
 * Decides whether a quote that a scan stopped at really starts one of the patterns, and records a
 * match in the line's marks. The byte after the quote selects which patterns to compare; marks are
 * only added, so calls for one line accumulate.
 */
#include "scan/patterns.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tovik::scan {

namespace {

// Whether the `N` bytes at `at` are `pattern` (4 <= N <= 16): two
// overlapping word compares rather than a call.
template <size_t N>
inline bool sameBytes(const char* at, const char* pattern) {
    static_assert(N >= 4 && N <= 16);
    using Word = std::conditional_t<(N >= 8), uint64_t, uint32_t>;
    Word a, b, c, d;
    std::memcpy(&a, at, sizeof(Word));
    std::memcpy(&b, pattern, sizeof(Word));
    // The second word ends at the last byte and overlaps the first: 13 bytes are covered by 8-byte
    // words at offsets 0 and 5, 7 bytes by 4-byte words at 0 and 3.
    std::memcpy(&c, at + N - sizeof(Word), sizeof(Word));
    std::memcpy(&d, pattern + N - sizeof(Word), sizeof(Word));
    return ((a ^ b) | (c ^ d)) == 0;
}

template <size_t N>
inline bool patternAt(const char* at, size_t room, const char (&pattern)[N]) {
    // N counts the literal's terminating zero. The room test must come first, as it keeps the
    // compare from reading past the end.
    return room >= N - 1 && sameBytes<N - 1>(at, pattern);
}

}  // namespace

void checkCandidate(const char* s, size_t i, size_t size, LineMarks& marks) {
    const char* at = s + i;
    const size_t room = size - i;
    switch (at[1]) {
        case 'a':
            if (patternAt(at, room, kAiTitle)) marks.title = true;
            break;
        case 'c':
            if (patternAt(at, room, kCustomTitle)) marks.title = true;
            break;
        case 't':
            // Only the first timestamp counts. With its quote at 1, the stored position is 1 + 13
            // = 14, the value's first byte.
            if (patternAt(at, room, kUserType))
                marks.user = true;
            else if (patternAt(at, room, kToolUse))
                marks.toolUse = true;
            else if (marks.timestamp == std::string_view::npos && patternAt(at, room, kTimestamp))
                marks.timestamp = i + sizeof kTimestamp - 1;
            break;
        case 'u':
            if (patternAt(at, room, kUsage)) marks.usage = true;
            break;
        default:
            break;
    }
}

}  // namespace tovik::scan
