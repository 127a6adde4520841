// The line split with AVX-512 (BW and VBMI): 64 bytes a step in one
// register.
#include "scan/vector_code.h"

#ifdef TOVIK_SCAN_X86
#include <immintrin.h>

#include "scan/split.h"

namespace tovik::scan {

namespace {

// The letters after a pattern's quote by the byte's low seven bits, one
// table of 128 entries in two registers (a byte of 128 or more reads the
// entry of its low bits, which only costs a look).
struct Letters128 {
    alignas(64) uint8_t first[128];
    alignas(64) uint8_t second[128];
    constexpr Letters128() : first(), second() {
        auto at = [](char letter) { return static_cast<unsigned char>(letter); };
        first[at('a')] = kFamilyA;
        first[at('c')] = kFamilyC;
        first[at('t')] = kFamilyT;
        first[at('u')] = kFamilyU;
        second[at('i')] = kFamilyA | kFamilyT;
        second[at('u')] = kFamilyC;
        second[at('y')] = kFamilyT;
        second[at('o')] = kFamilyT;
        second[at('s')] = kFamilyU;
    }
};
constexpr Letters128 kLetters128;

}  // namespace

#define TOVIK_SPLIT512 "avx512f,avx512bw,avx512vbmi"

// The line split as with AVX2, 64 bytes at a time in one register: the
// comparisons give their bits directly, and each letter
// is one lookup in a table of 128 bytes.
__attribute__((target(TOVIK_SPLIT512))) size_t splitAvx512(Splitting& s, size_t i) {
    // Local copies: the compiler cannot tell that appending a line leaves them.
    const char* const data = s.data;
    const size_t end = s.end;
    const __m512i first0 = _mm512_load_si512(kLetters128.first), first1 = _mm512_load_si512(kLetters128.first + 64);
    const __m512i second0 = _mm512_load_si512(kLetters128.second), second1 = _mm512_load_si512(kLetters128.second + 64);
    const __m512i newline = _mm512_set1_epi8('\n'), quote = _mm512_set1_epi8('"');
    const __m512i backslash = _mm512_set1_epi8('\\'), u = _mm512_set1_epi8('u');
    for (; i + 64 + kSplitMargin <= end; i += 64) {
        const __m512i here = _mm512_loadu_si512(data + i);
        const __m512i next = _mm512_loadu_si512(data + i + 1);
        const __m512i after = _mm512_loadu_si512(data + i + 2);
        const uint64_t newlines = _mm512_cmpeq_epi8_mask(here, newline);
        const uint64_t quotes = _mm512_cmpeq_epi8_mask(here, quote);
        const uint64_t candidates = _mm512_mask_test_epi8_mask(quotes, _mm512_permutex2var_epi8(first0, next, first1),
                                                               _mm512_permutex2var_epi8(second0, after, second1));
        const uint64_t escapes = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(next, u), here, backslash);
        if ((newlines | candidates | escapes) == 0) continue;
        s.block(i, newlines, candidates, escapes);
    }
    return i;
}

}  // namespace tovik::scan

#endif
