#pragma once

#include <algorithm>
#include <cstddef>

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

// Every pattern begins with a double quote and one of the letters a, c, t
// and u; `i` is such a quote, `i + 1 < size`.
void checkCandidate(const char* s, size_t i, size_t size, LineMarks& marks);

inline bool isCandidateLetter(char c) { return c == 'a' || c == 'c' || c == 't' || c == 'u'; }

}  // namespace tovik::scan
