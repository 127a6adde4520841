#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/line_scan.h"
#include "scan/patterns.h"

// Splitting a file's bytes into lines, the patterns found on the way: what
// the vector loops of each instruction set (split_*.cpp) and the byte-by-byte
// tail share. Internal to the scanner.
namespace tovik::scan {

struct Splitting {
    const char* data;
    size_t end;
    size_t begin;  // of the current line
    LineMarks marks;
    std::vector<LineSplitter::Line>* lines;

    // The quote at `p` is followed by a candidate letter. The pattern is
    // compared with the bytes up to `end`, past the line's end if need be:
    // no pattern holds a line feed, so none can match across one.
    void candidate(size_t p);
    void lineEnd(size_t p);
    // One block's findings, bit k standing for byte `base` + k, taken in
    // the order of the bytes.
    void block(size_t base, uint64_t newlines, uint64_t candidates, uint64_t escapes);
    // Byte by byte from `i`: where it stopped, `end` or the first byte
    // whose meaning depends on bytes not read yet.
    size_t tail(size_t i, bool atEnd);
};

// Blocks stop this far before the end of what was read, so that every
// pattern found in them is whole.
constexpr size_t kSplitMargin = 16;
static_assert(kSplitMargin >= kLongestPattern);

// The two letters after the quote of each pattern, as one bit per pattern
// family: aiTitle (a i), customTitle (c u), "type":"user", tool_use and
// timestamp (t y, t o, t i), usage (u s).
constexpr uint8_t kFamilyA = 1, kFamilyC = 2, kFamilyT = 4, kFamilyU = 8;

}  // namespace tovik::scan
