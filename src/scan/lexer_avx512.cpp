// The compactor's pass with AVX-512 (BW, VBMI and PCLMUL): the line lexed
// and scanned for the patterns 64 bytes at a time, UTF-8 checked on the way.
#include "scan/vector_code.h"

#ifdef TOVIK_SCAN_X86
#include <immintrin.h>

#include "scan/lexer.h"
#include "scan/patterns.h"
#include "scan/utf8_avx512.h"

namespace tovik::scan {

namespace {

struct Avx512Tables {
    __m512i low, high, quote, backslash, space;
    __m128i ones;
};

// Lexes and scans the 64 bytes `x` at `base` (`valid` marks the bytes of the
// line); false when the line cannot be lexed here. Most blocks of a long line
// lie inside one string and have no quote that ends it: they take the short
// way.
__attribute__((target(TOVIK_AVX512), always_inline)) inline bool lexAvx512(
    __m512i x, uint64_t valid, size_t base, const Avx512Tables& t, const char* line, size_t size,
    uint64_t& pendingQuote, uint64_t& escapeCarry, uint64_t& inString, uint32_t*& tokens, size_t& count,
    size_t& capacity, LineCompactor& owner, LineMarks& marks, Utf8State& utf8) {
    const uint64_t quote = _mm512_cmpeq_epi8_mask(x, t.quote);
    const uint64_t backslash = _mm512_cmpeq_epi8_mask(x, t.backslash);
    const uint64_t nonAscii = _mm512_movepi8_mask(x);
    checkUtf8(x, nonAscii, utf8);
    // Bytes from 0x80 on have no class (the table has 128 entries).
    const __m512i classes = _mm512_maskz_permutex2var_epi8(~nonAscii, t.low, x, t.high);
    const uint64_t letter = _mm512_movepi8_mask(_mm512_slli_epi16(classes, 2));

    // A quote that ended the previous block, followed by a letter here, and
    // the quotes followed by letters within the block.
    if ((pendingQuote & letter & 1) != 0) checkCandidate(line, base - 1, size, marks);
    pendingQuote = quote >> 63;
    for (uint64_t candidates = quote & (letter >> 1); candidates != 0; candidates &= candidates - 1)
        checkCandidate(line, base + static_cast<size_t>(__builtin_ctzll(candidates)), size, marks);

    uint64_t escaped = 0;
    if ((backslash | escapeCarry) != 0) {
        escaped = escapedBytes(backslash, escapeCarry);
        // Only the simple escapes (\u is the parser's to judge).
        const uint64_t simple = _mm512_movepi8_mask(_mm512_add_epi8(classes, classes));
        if ((escaped & ~simple) != 0) return false;
    }
    const uint64_t quotes = quote & ~escaped;
    const uint64_t control = _mm512_mask_cmplt_epu8_mask(valid, x, t.space);
    if (quotes == 0) {
        if (inString != 0) return control == 0;  // a raw control character in a string
        if (backslash != 0) return false;          // a backslash outside a string
        uint64_t structural = _mm512_movepi8_mask(classes);
        if (structural != 0 && count + 64 > capacity) {
            const LinePass::Storage grown = LinePass::grow(owner, count);
            tokens = grown.tokens;
            capacity = grown.capacity;
        }
        for (; structural != 0; structural &= structural - 1)
            tokens[count++] = static_cast<uint32_t>(base + static_cast<size_t>(__builtin_ctzll(structural)));
        return true;
    }
    // Inside a string, from its opening quote on: a prefix XOR of the quotes,
    // by carry-less multiplication with all ones.
    const uint64_t strings =
        static_cast<uint64_t>(
            _mm_cvtsi128_si64(_mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(quotes)), t.ones, 0))) ^
        inString;
    inString = static_cast<uint64_t>(static_cast<int64_t>(strings) >> 63);
    if (((backslash & ~strings) | (control & strings)) != 0) return false;
    if (count + 64 > capacity) {
        const LinePass::Storage grown = LinePass::grow(owner, count);
        tokens = grown.tokens;
        capacity = grown.capacity;
    }
    for (uint64_t found = (_mm512_movepi8_mask(classes) & ~strings) | quotes; found != 0; found &= found - 1)
        tokens[count++] = static_cast<uint32_t>(base + static_cast<size_t>(__builtin_ctzll(found)));
    return true;
}

// The patterns only, for the rest of a line that could not be lexed.
__attribute__((target(TOVIK_AVX512), always_inline)) inline void scanAvx512(__m512i x, size_t base,
                                                                            const Avx512Tables& t, const char* line,
                                                                            size_t size, uint64_t& pendingQuote,
                                                                            LineMarks& marks) {
    const uint64_t quote = _mm512_cmpeq_epi8_mask(x, t.quote);
    const __m512i classes = _mm512_maskz_permutex2var_epi8(~_mm512_movepi8_mask(x), t.low, x, t.high);
    const uint64_t letter = _mm512_movepi8_mask(_mm512_slli_epi16(classes, 2));
    if ((pendingQuote & letter & 1) != 0) checkCandidate(line, base - 1, size, marks);
    pendingQuote = quote >> 63;
    for (uint64_t candidates = quote & (letter >> 1); candidates != 0; candidates &= candidates - 1)
        checkCandidate(line, base + static_cast<size_t>(__builtin_ctzll(candidates)), size, marks);
}

}  // namespace

__attribute__((target(TOVIK_AVX512))) void passAvx512(LinePass& p, LineMarks& marks) {
    TOVIK_PASS_LOCALS(p);
    const Avx512Tables t{_mm512_load_si512(kClassTable.bytes),
                         _mm512_load_si512(kClassTable.bytes + 64),
                         _mm512_set1_epi8('"'),
                         _mm512_set1_epi8('\\'),
                         _mm512_set1_epi8(0x20),
                         _mm_set1_epi8(-1)};
    // One loop for every block, the last one loaded under a mask, so that
    // the block's code is laid out once.
    const size_t blocks = (size + 63) / 64;
    const size_t whole = size / 64;
    const uint64_t tailValid = (uint64_t{1} << (size % 64)) - 1;
    size_t block = 0;
    if (lexing) {
        Utf8State utf8{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
        for (; block < blocks; ++block) {
            const size_t base = 64 * block;
            const uint64_t valid = block < whole ? ~uint64_t{0} : tailValid;
            if (!lexAvx512(_mm512_maskz_loadu_epi8(valid, line + base), valid, base, t, line, size, pendingQuote,
                           escapeCarry, inString, tokens, count, capacity, owner, marks, utf8)) {
                lexing = false;
                ++block;
                break;
            }
        }
        // A sequence cut off by the end of the line is an error too.
        const __m512i error = _mm512_or_si512(utf8.error, utf8.incomplete);
        p.utf8Checked = lexing && _mm512_test_epi8_mask(error, error) == 0;
    }
    for (; block < blocks; ++block) {
        const size_t base = 64 * block;
        const uint64_t valid = block < whole ? ~uint64_t{0} : tailValid;
        scanAvx512(_mm512_maskz_loadu_epi8(valid, line + base), base, t, line, size, pendingQuote, marks);
    }
    TOVIK_PASS_STORE(p);
}

}  // namespace tovik::scan

#endif
