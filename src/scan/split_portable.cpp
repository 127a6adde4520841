// The line split and the patterns of a line, byte by byte: for processors
// without vector code, and for the bytes after the vector loops; and the
// taking in order of what the vector loops found in a block.
#include <cstring>

#include "scan/split.h"
#include "scan/vector_code.h"

namespace tovik::scan {

// Plain bytes from `i` on; also the tail after the vector loops.
void scanScalar(const char* s, size_t i, size_t size, LineMarks& marks) {
    if (!marks.unicodeEscape && i < size && memmem(s + i, size - i, "\\u", 2) != nullptr) marks.unicodeEscape = true;
    while (i + 1 < size) {
        const void* quote = std::memchr(s + i, '"', size - 1 - i);
        if (!quote) return;
        i = static_cast<size_t>(static_cast<const char*>(quote) - s);
        if (isCandidateLetter(s[i + 1])) checkCandidate(s, i, size, marks);
        ++i;
    }
}

inline void Splitting::candidate(size_t p) { checkCandidate(data + begin, p - begin, end - begin, marks); }

inline void Splitting::lineEnd(size_t p) {
    lines->push_back({begin, p, marks});
    begin = p + 1;
    marks = LineMarks{};
}

void Splitting::block(size_t base, uint64_t newlines, uint64_t candidates, uint64_t escapes) {
    while (newlines != 0) {
        const unsigned k = static_cast<unsigned>(__builtin_ctzll(newlines));
        const uint64_t before = (uint64_t{1} << k) - 1;
        for (uint64_t c = candidates & before; c != 0; c &= c - 1)
            candidate(base + static_cast<size_t>(__builtin_ctzll(c)));
        if ((escapes & before) != 0) marks.unicodeEscape = true;
        lineEnd(base + k);
        candidates &= ~before;
        escapes &= ~before;
        newlines &= newlines - 1;
    }
    for (; candidates != 0; candidates &= candidates - 1)
        candidate(base + static_cast<size_t>(__builtin_ctzll(candidates)));
    if (escapes != 0) marks.unicodeEscape = true;
}

size_t Splitting::tail(size_t i, bool atEnd) {
    for (; i < end; ++i) {
        const char c = data[i];
        if (c == '\n') {
            lineEnd(i);
            continue;
        }
        if (c != '"' && c != '\\') continue;
        if (i + 1 == end) {
            if (atEnd) continue;
            return i;
        }
        const char following = data[i + 1];
        if (c == '\\') {
            if (following == 'u') marks.unicodeEscape = true;
            continue;
        }
        if (!isCandidateLetter(following)) continue;
        // A pattern that would run past the bytes read runs past the
        // line's end if a line feed comes before them.
        if (!atEnd && end - i < kLongestPattern && std::memchr(data + i + 1, '\n', end - i - 1) == nullptr)
            return i;
        candidate(i);
    }
    return end;
}

}  // namespace tovik::scan
