#pragma once

#include <immintrin.h>

#include <cstdint>

#include "scan/utf8.h"
#include "scan/vector_code.h"

// The UTF-8 check with AVX-512, 64 bytes at a time, inlined into the
// compactor's AVX-512 pass. Internal to the scanner.
namespace tovik::scan {

struct Utf8State {
    __m512i previous;    // the last block that was not all ASCII
    __m512i incomplete;  // non-zero where it ended inside a sequence
    __m512i error;       // non-zero once anything was wrong
};

// Folds the 64 bytes `x` into the UTF-8 check of the line.
__attribute__((target(TOVIK_AVX512), always_inline)) inline void checkUtf8(__m512i x, uint64_t nonAscii,
                                                                           Utf8State& state) {
    if (nonAscii == 0) {
        state.error = _mm512_or_si512(state.error, state.incomplete);
        return;
    }
    // The bytes 1, 2 and 3 places earlier, across the block boundary.
    const __m512i shifted = _mm512_permutex2var_epi64(state.previous, _mm512_set_epi64(13, 12, 11, 10, 9, 8, 7, 6), x);
    const __m512i prev1 = _mm512_alignr_epi8(x, shifted, 15);
    const __m512i prev2 = _mm512_alignr_epi8(x, shifted, 14);
    const __m512i prev3 = _mm512_alignr_epi8(x, shifted, 13);
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    const __m512i special = _mm512_and_si512(
        _mm512_and_si512(
            _mm512_shuffle_epi8(_mm512_load_si512(kUtf8.byte1High), _mm512_and_si512(_mm512_srli_epi16(prev1, 4), nibble)),
            _mm512_shuffle_epi8(_mm512_load_si512(kUtf8.byte1Low), _mm512_and_si512(prev1, nibble))),
        _mm512_shuffle_epi8(_mm512_load_si512(kUtf8.byte2High), _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble)));
    // After a three- or four-byte lead the next two or three bytes must be
    // continuations.
    const __m512i third = _mm512_subs_epu8(prev2, _mm512_set1_epi8(static_cast<char>(0xe0 - 0x80)));
    const __m512i fourth = _mm512_subs_epu8(prev3, _mm512_set1_epi8(static_cast<char>(0xf0 - 0x80)));
    const __m512i must23 = _mm512_and_si512(_mm512_or_si512(third, fourth), _mm512_set1_epi8(static_cast<char>(0x80)));
    state.error = _mm512_ternarylogic_epi64(state.error, must23, special, 0xf6);  // error | (must23 ^ special)
    state.incomplete = _mm512_subs_epu8(x, _mm512_load_si512(kUtf8.incompleteLimits));
    state.previous = x;
}

}  // namespace tovik::scan
