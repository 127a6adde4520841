// The line split and the patterns of a line with SSE2, 16 bytes at a time
// (every x86-64 processor has it).
#include "scan/vector_code.h"

#ifdef TOVIK_SCAN_X86
#include <immintrin.h>

#include "scan/split.h"

namespace tovik::scan {

// 16 bytes at a time: a quote whose next byte is a candidate letter.
void scanSse2(const char* s, size_t size, LineMarks& marks) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i a = _mm_set1_epi8('a'), c = _mm_set1_epi8('c');
    const __m128i t = _mm_set1_epi8('t'), u = _mm_set1_epi8('u');
    const __m128i backslash = _mm_set1_epi8('\\');
    __m128i escapes = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 17 <= size; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
        escapes = _mm_or_si128(escapes, _mm_and_si128(_mm_cmpeq_epi8(here, backslash), _mm_cmpeq_epi8(next, u)));
        const __m128i letter = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, a), _mm_cmpeq_epi8(next, c)),
                                            _mm_or_si128(_mm_cmpeq_epi8(next, t), _mm_cmpeq_epi8(next, u)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, quote), letter)));
        while (mask != 0) {
            checkCandidate(s, i + static_cast<size_t>(__builtin_ctz(mask)), size, marks);
            mask &= mask - 1;
        }
    }
    if (_mm_movemask_epi8(escapes) != 0) marks.unicodeEscape = true;
    scanScalar(s, i, size, marks);
}

// 16 bytes at a time: the line feeds, the quotes followed by a candidate
// letter and the \u pairs.
size_t splitSse2(Splitting& s, size_t i) {
    const __m128i newline = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i a = _mm_set1_epi8('a'), c = _mm_set1_epi8('c');
    const __m128i t = _mm_set1_epi8('t'), u = _mm_set1_epi8('u');
    // Local copies: the compiler cannot tell that appending a line leaves them.
    const char* const data = s.data;
    const size_t end = s.end;
    for (; i + 16 + kSplitMargin <= end; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
        const __m128i letter = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, a), _mm_cmpeq_epi8(next, c)),
                                            _mm_or_si128(_mm_cmpeq_epi8(next, t), _mm_cmpeq_epi8(next, u)));
        const unsigned newlines = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, newline)));
        const unsigned candidates =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, quote), letter)));
        const unsigned escapes = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, backslash), _mm_cmpeq_epi8(next, u))));
        if ((newlines | candidates | escapes) != 0) s.block(i, newlines, candidates, escapes);
    }
    return i;
}

}  // namespace tovik::scan

#endif
