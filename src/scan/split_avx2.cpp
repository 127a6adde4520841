// The line split and the patterns of a line with AVX2: 32 bytes at a time
// for one line, 64 a step for a file's bytes.
#include "scan/vector_code.h"

#ifdef TOVIK_SCAN_X86
#include <immintrin.h>

#include "scan/split.h"

namespace tovik::scan {

// The patterns of a line, 32 bytes at a time: a quote whose next byte is a
// candidate letter.
__attribute__((target("avx2"))) void scanAvx2(const char* s, size_t size, LineMarks& marks) {
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i a = _mm256_set1_epi8('a'), c = _mm256_set1_epi8('c');
    const __m256i t = _mm256_set1_epi8('t'), u = _mm256_set1_epi8('u');
    const __m256i backslash = _mm256_set1_epi8('\\');
    __m256i escapes = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 33 <= size; i += 32) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
        escapes = _mm256_or_si256(escapes,
                                  _mm256_and_si256(_mm256_cmpeq_epi8(here, backslash), _mm256_cmpeq_epi8(next, u)));
        const __m256i letter =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(next, a), _mm256_cmpeq_epi8(next, c)),
                            _mm256_or_si256(_mm256_cmpeq_epi8(next, t), _mm256_cmpeq_epi8(next, u)));
        unsigned mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(here, quote), letter)));
        while (mask != 0) {
            checkCandidate(s, i + static_cast<size_t>(__builtin_ctz(mask)), size, marks);
            mask &= mask - 1;
        }
    }
    if (!_mm256_testz_si256(escapes, escapes)) marks.unicodeEscape = true;
    scanScalar(s, i, size, marks);
}

namespace {

// One half of a 64-byte block: its line feeds, candidate quotes and \u pairs.
struct SplitHalf {
    __m256i newlines, candidates, escapes;
};

// The families of the two letters after a pattern's quote (see split.h) by
// nibbles: a byte's bits are those of its low nibble in one table and of
// its high nibble in the other, so a few bytes outside the letters pass
// too, which only costs a look.
constexpr uint8_t kFirstLow[16] = {0, kFamilyA, 0, kFamilyC, kFamilyT, kFamilyU, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kFirstHigh[16] = {0, 0, 0, 0, 0, 0, kFamilyA | kFamilyC, kFamilyT | kFamilyU, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kSecondLow[16] = {0, 0, 0, kFamilyU, 0, kFamilyC, 0, 0, 0, kFamilyA | kFamilyT, 0, 0, 0, 0, 0, kFamilyT};
constexpr uint8_t kSecondHigh[16] = {0, 0, 0, 0, 0, 0, kFamilyA | kFamilyT, kFamilyC | kFamilyT | kFamilyU, 0, 0, 0, 0, 0, 0, 0, 0};

__attribute__((target("avx2"), always_inline)) inline __m256i nibbleClass(__m256i bytes, __m256i low, __m256i high) {
    const __m256i mask = _mm256_set1_epi8(0x0f);
    return _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(bytes, mask)),
                            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), mask)));
}

__attribute__((target("avx2"), always_inline)) inline __m256i table(const uint8_t (&entries)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)));
}

__attribute__((target("avx2"), always_inline)) inline SplitHalf splitHalf(const char* at) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
    const __m256i families = _mm256_and_si256(nibbleClass(next, table(kFirstLow), table(kFirstHigh)),
                                              nibbleClass(after, table(kSecondLow), table(kSecondHigh)));
    const __m256i letters = _mm256_xor_si256(_mm256_cmpeq_epi8(families, _mm256_setzero_si256()), _mm256_set1_epi8(-1));
    return {_mm256_cmpeq_epi8(here, _mm256_set1_epi8('\n')),
            _mm256_and_si256(_mm256_cmpeq_epi8(here, _mm256_set1_epi8('"')), letters),
            _mm256_and_si256(_mm256_cmpeq_epi8(here, _mm256_set1_epi8('\\')),
                             _mm256_cmpeq_epi8(next, _mm256_set1_epi8('u')))};
}

__attribute__((target("avx2"), always_inline)) inline uint64_t bits64(__m256i low, __m256i high) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
           (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32);
}

}  // namespace

// The line split, 64 bytes at a time: the line feeds, the quotes followed
// by the two letters a pattern starts with, and the \u pairs.
__attribute__((target("avx2"))) size_t splitAvx2(Splitting& s, size_t i) {
    // Local copies: the compiler cannot tell that appending a line leaves them.
    const char* const data = s.data;
    const size_t end = s.end;
    for (; i + 64 + kSplitMargin <= end; i += 64) {
        const SplitHalf low = splitHalf(data + i);
        const SplitHalf high = splitHalf(data + i + 32);
        const __m256i found = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(low.newlines, low.candidates), low.escapes),
                                              _mm256_or_si256(_mm256_or_si256(high.newlines, high.candidates), high.escapes));
        if (_mm256_testz_si256(found, found)) continue;
        s.block(i, bits64(low.newlines, high.newlines), bits64(low.candidates, high.candidates),
                bits64(low.escapes, high.escapes));
    }
    return i;
}

}  // namespace tovik::scan

#endif
