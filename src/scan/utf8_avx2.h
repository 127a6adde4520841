#pragma once

#include <immintrin.h>

#include <cstdint>

#include "scan/utf8.h"

// The UTF-8 check with AVX2, a 64-byte block as two halves of 32, inlined
// into the compactor's AVX2 passes. Internal to the scanner.
namespace tovik::scan {

struct Avx2Utf8 {
    __m256i previous;    // the second half of the last block that was not all ASCII
    __m256i incomplete;  // non-zero where it ended inside a sequence
    __m256i error;       // non-zero once anything was wrong
};

// The UTF-8 check of 32 bytes `x` after the 32 bytes `before`, as the
// AVX-512 check does it for 64.
__attribute__((target("avx2"), always_inline)) inline __m256i utf8Errors(__m256i x, __m256i before) {
    // The bytes 1, 2 and 3 places earlier: the last lane of `before` and the
    // first of `x`, shifted into place lane by lane.
    const __m256i shifted = _mm256_permute2x128_si256(before, x, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(x, shifted, 15);
    const __m256i prev2 = _mm256_alignr_epi8(x, shifted, 14);
    const __m256i prev3 = _mm256_alignr_epi8(x, shifted, 13);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(kUtf8.byte1High)),
                                             _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                         _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(kUtf8.byte1Low)),
                                             _mm256_and_si256(prev1, nibble))),
        _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(kUtf8.byte2High)),
                            _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xe0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xf0 - 0x80)));
    const __m256i must23 =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(must23, special);
}

// Folds the 64 bytes `low` and `high` into the UTF-8 check of the line.
__attribute__((target("avx2"), always_inline)) inline void checkUtf8Avx2(__m256i low, __m256i high,
                                                                          uint64_t nonAscii, Avx2Utf8& state) {
    if (nonAscii == 0) {
        state.error = _mm256_or_si256(state.error, state.incomplete);
        return;
    }
    state.error = _mm256_or_si256(state.error, _mm256_or_si256(utf8Errors(low, state.previous),
                                                                 utf8Errors(high, low)));
    state.incomplete = _mm256_subs_epu8(
        high, _mm256_load_si256(reinterpret_cast<const __m256i*>(kUtf8.incompleteLimits + 32)));
    state.previous = high;
}

}  // namespace tovik::scan
