#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "scan/line_scan.h"

// The byte patterns that decide whether a line matters, as every scan
// looks for them. Internal to the scanner.
namespace tovik::scan {

// Byte patterns judged before any parse.
constexpr char kAiTitle[] = "\"aiTitle\"";
constexpr char kCustomTitle[] = "\"customTitle\"";
constexpr char kUserType[] = "\"type\":\"user\"";
constexpr char kToolUse[] = "\"tool_use\"";
constexpr char kUsage[] = "\"usage\"";
constexpr char kTimestamp[] = "\"timestamp\":\"";

// The longest pattern: a quote nearer than this to the end of what was read
// may begin one that goes on in the bytes still to come.
constexpr size_t kLongestPattern =
    std::max({sizeof kAiTitle, sizeof kCustomTitle, sizeof kUserType, sizeof kToolUse, sizeof kUsage, sizeof kTimestamp}) -
    1;

inline bool isCandidateLetter(char c) { return c == 'a' || c == 'c' || c == 't' || c == 'u'; }

// Each file that looks for the patterns has its own copy of the functions
// below, so that the compiler sees the body wherever they are called: it
// inlines the check into a hot loop or knows which registers a call leaves
// alone, and the vector loops keep their constants in registers.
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
    std::memcpy(&c, at + N - sizeof(Word), sizeof(Word));
    std::memcpy(&d, pattern + N - sizeof(Word), sizeof(Word));
    return ((a ^ b) | (c ^ d)) == 0;
}

template <size_t N>
inline bool patternAt(const char* at, size_t room, const char (&pattern)[N]) {
    return room >= N - 1 && sameBytes<N - 1>(at, pattern);
}

// Every pattern begins with a double quote and one of the letters a, c, t
// and u; `i` is such a quote, `i + 1 < size`.
[[maybe_unused]] void checkCandidate(const char* s, size_t i, size_t size, LineMarks& marks) {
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

}  // namespace

}  // namespace tovik::scan
