// The compactor's pass with AVX2: as the AVX-512 one, with 32-byte
// registers; with or without carry-less multiplication.
#include "scan/vector_code.h"

#ifdef TOVIK_SCAN_X86
#include <immintrin.h>

#include <cstring>

#include "scan/lexer.h"
#include "scan/patterns.h"
#include "scan/utf8_avx2.h"

namespace tovik::scan {

namespace {

// The AVX2 pass works as the AVX-512 one does, with 32-byte registers: a
// 64-byte block is two halves, and each mask holds both.

// Classes of the ASCII bytes by two 16-entry lookups (vpshufb), one by the
// low nibble and one by the high: a byte is in a class when both lookups
// give one of its bits. Each bit stands for a rectangle of high times low
// nibbles, so a class takes one bit per rectangle. Bytes from 0x80 on have
// none (the high table has nothing from 8 on).
constexpr uint8_t kBracketBit = 0x01;  // { } [ ]
constexpr uint8_t kCommaBit = 0x02;
constexpr uint8_t kColonBit = 0x04;
constexpr uint8_t kStructuralBits = kBracketBit | kCommaBit | kColonBit;
constexpr uint8_t kLetterAcBit = 0x10;  // a c
constexpr uint8_t kLetterTuBit = 0x20;  // t u
constexpr uint8_t kLetterBits = kLetterAcBit | kLetterTuBit;
// What may follow a backslash (" \ / b f n r t), in tables of its own that
// are looked at only in blocks with a backslash: one bit per high nibble.
constexpr uint8_t kEscape2Bit = 0x01;  // " /
constexpr uint8_t kEscape5Bit = 0x02;  // backslash
constexpr uint8_t kEscape6Bit = 0x04;  // b f n
constexpr uint8_t kEscape7Bit = 0x08;  // r t

struct NibbleTables {
    alignas(32) uint8_t classLow[32];
    alignas(32) uint8_t classHigh[32];
    alignas(32) uint8_t escapeLow[32];
    alignas(32) uint8_t escapeHigh[32];
    constexpr NibbleTables() : classLow(), classHigh(), escapeLow(), escapeHigh() {
        struct Entry {
            char byte;
            uint8_t bit;
        };
        constexpr Entry classes[] = {{'{', kBracketBit}, {'}', kBracketBit}, {'[', kBracketBit},
                                     {']', kBracketBit}, {',', kCommaBit},   {':', kColonBit},
                                     {'a', kLetterAcBit}, {'c', kLetterAcBit}, {'t', kLetterTuBit},
                                     {'u', kLetterTuBit}};
        constexpr Entry escapes[] = {{'"', kEscape2Bit}, {'/', kEscape2Bit}, {'\\', kEscape5Bit},
                                     {'b', kEscape6Bit}, {'f', kEscape6Bit}, {'n', kEscape6Bit},
                                     {'r', kEscape7Bit}, {'t', kEscape7Bit}};
        for (const Entry& e : classes) {
            const auto byte = static_cast<unsigned char>(e.byte);
            classLow[byte & 15] |= e.bit;
            classHigh[byte >> 4] |= e.bit;
        }
        for (const Entry& e : escapes) {
            const auto byte = static_cast<unsigned char>(e.byte);
            escapeLow[byte & 15] |= e.bit;
            escapeHigh[byte >> 4] |= e.bit;
        }
        // vpshufb looks up within each 16-byte lane.
        for (int i = 16; i < 32; ++i) {
            classLow[i] = classLow[i - 16];
            classHigh[i] = classHigh[i - 16];
            escapeLow[i] = escapeLow[i - 16];
            escapeHigh[i] = escapeHigh[i - 16];
        }
    }
};
constexpr NibbleTables kNibbles;

// The tables give exactly the classes of the byte-by-byte table, for every
// byte.
constexpr bool nibbleTablesAgree() {
    for (int byte = 0; byte < 256; ++byte) {
        const uint8_t classes = kNibbles.classLow[byte & 15] & kNibbles.classHigh[byte >> 4];
        const uint8_t escapes = kNibbles.escapeLow[byte & 15] & kNibbles.escapeHigh[byte >> 4];
        const uint8_t expected = byte < 128 ? kClassTable.bytes[byte] : 0;
        if (((classes & kStructuralBits) != 0) != ((expected & kStructuralClass) != 0)) return false;
        if (((classes & kLetterBits) != 0) != ((expected & kLetterClass) != 0)) return false;
        if ((escapes != 0) != ((expected & kEscapeClass) != 0)) return false;
    }
    return true;
}
static_assert(nibbleTablesAgree());

#define TOVIK_AVX2 "avx2"

struct Avx2Block {
    __m256i low, high;  // bytes 0 to 31 and 32 to 63
};

__attribute__((target(TOVIK_AVX2), always_inline)) inline uint64_t bitsOf(__m256i low, __m256i high) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(low))) |
           (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32);
}

__attribute__((target(TOVIK_AVX2), always_inline)) inline uint64_t equalBits(const Avx2Block& x, char c) {
    const __m256i wanted = _mm256_set1_epi8(c);
    return bitsOf(_mm256_cmpeq_epi8(x.low, wanted), _mm256_cmpeq_epi8(x.high, wanted));
}

// Each byte of `x` looked up by its low and by its high nibble, the two
// results ANDed: the classes of the byte.
__attribute__((target(TOVIK_AVX2), always_inline)) inline __m256i lookupNibbles(__m256i x, const uint8_t* low,
                                                                               const uint8_t* high) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    return _mm256_and_si256(
        _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(low)), _mm256_and_si256(x, nibble)),
        _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(high)),
                            _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
}

// The bytes whose classes have any of `bits`.
__attribute__((target(TOVIK_AVX2), always_inline)) inline uint64_t anyBits(__m256i low, __m256i high, uint8_t bits) {
    const __m256i wanted = _mm256_set1_epi8(static_cast<char>(bits));
    const __m256i zero = _mm256_setzero_si256();
    return ~bitsOf(_mm256_cmpeq_epi8(_mm256_and_si256(low, wanted), zero),
                   _mm256_cmpeq_epi8(_mm256_and_si256(high, wanted), zero));
}

// The bytes that may follow a backslash.
__attribute__((target(TOVIK_AVX2), always_inline)) inline uint64_t escapeBits(const Avx2Block& x) {
    const __m256i zero = _mm256_setzero_si256();
    return ~bitsOf(_mm256_cmpeq_epi8(lookupNibbles(x.low, kNibbles.escapeLow, kNibbles.escapeHigh), zero),
                   _mm256_cmpeq_epi8(lookupNibbles(x.high, kNibbles.escapeLow, kNibbles.escapeHigh), zero));
}

// Bytes below 0x20.
__attribute__((target(TOVIK_AVX2), always_inline)) inline uint64_t controlBits(const Avx2Block& x,
                                                                              uint64_t nonAscii) {
    // A signed compare: the bytes from 0x80 on are below 0x20 too.
    const __m256i space = _mm256_set1_epi8(0x20);
    return bitsOf(_mm256_cmpgt_epi8(space, x.low), _mm256_cmpgt_epi8(space, x.high)) & ~nonAscii;
}

// A prefix XOR of the quotes: bit i is set when an odd number of quotes
// stand at or before byte i.
template <bool kClmul>
__attribute__((target(TOVIK_AVX2), always_inline)) inline uint64_t quotePrefix(uint64_t quotes) {
    if constexpr (kClmul) {
        // Carry-less multiplication by all ones. Written out, since the
        // instruction set of this function leaves PCLMUL out for the
        // processors that lack it (the caller has checked).
        __m128i product = _mm_cvtsi64_si128(static_cast<long long>(quotes));
        const __m128i ones = _mm_set1_epi8(-1);
        __asm__("vpclmulqdq $0, %1, %0, %0" : "+x"(product) : "x"(ones));
        return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
    } else {
        return prefixXor(quotes);
    }
}

// The 64 bytes at `bytes` (the line's, or its last bytes followed by
// spaces).
__attribute__((target(TOVIK_AVX2), always_inline)) inline Avx2Block loadAvx2(const char* bytes) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32))};
}

// The patterns among the quotes of a block whose classes are `classes`.
__attribute__((target(TOVIK_AVX2), always_inline)) inline void findPatternsAvx2(
    const Avx2Block& classes, uint64_t quote, size_t base, const char* line, size_t size, uint64_t& pendingQuote,
    LineMarks& marks) {
    if ((quote | pendingQuote) != 0) {
        const uint64_t letter = anyBits(classes.low, classes.high, kLetterBits);
        if ((pendingQuote & letter & 1) != 0) checkCandidate(line, base - 1, size, marks);
        for (uint64_t candidates = quote & (letter >> 1); candidates != 0; candidates &= candidates - 1)
            checkCandidate(line, base + static_cast<size_t>(__builtin_ctzll(candidates)), size, marks);
    }
    pendingQuote = quote >> 63;
}

__attribute__((target(TOVIK_AVX2), always_inline)) inline Avx2Block classify(const Avx2Block& x) {
    return {lookupNibbles(x.low, kNibbles.classLow, kNibbles.classHigh),
            lookupNibbles(x.high, kNibbles.classLow, kNibbles.classHigh)};
}

// Lexes and scans one block, as lexAvx512 does.
template <bool kClmul>
__attribute__((target(TOVIK_AVX2), always_inline)) inline bool lexAvx2(
    const Avx2Block& x, size_t base, const char* line, size_t size, uint64_t& pendingQuote, uint64_t& escapeCarry,
    uint64_t& inString, uint32_t*& tokens, size_t& count, size_t& capacity, LineCompactor& owner, LineMarks& marks,
    Avx2Utf8& utf8) {
    const uint64_t quote = equalBits(x, '"');
    const uint64_t backslash = equalBits(x, '\\');
    const uint64_t nonAscii = bitsOf(x.low, x.high);
    checkUtf8Avx2(x.low, x.high, nonAscii, utf8);

    // Inside a string with no quote anywhere near: no pattern, no token, only
    // the string's own rules.
    if ((quote | pendingQuote) == 0 && inString != 0) {
        if ((backslash | escapeCarry) != 0 && (escapedBytes(backslash, escapeCarry) & ~escapeBits(x)) != 0)
            return false;
        return controlBits(x, nonAscii) == 0;
    }

    const Avx2Block classes = classify(x);
    findPatternsAvx2(classes, quote, base, line, size, pendingQuote, marks);

    uint64_t escaped = 0;
    if ((backslash | escapeCarry) != 0) {
        escaped = escapedBytes(backslash, escapeCarry);
        // Only the simple escapes (\u is the parser's to judge).
        if ((escaped & ~escapeBits(x)) != 0) return false;
    }
    const uint64_t quotes = quote & ~escaped;
    const uint64_t control = controlBits(x, nonAscii);
    uint64_t strings = inString;
    if (quotes != 0) {
        strings = quotePrefix<kClmul>(quotes) ^ inString;
        inString = static_cast<uint64_t>(static_cast<int64_t>(strings) >> 63);
    }
    // A backslash outside a string, or a raw control character in one.
    if (((backslash & ~strings) | (control & strings)) != 0) return false;
    uint64_t found = (anyBits(classes.low, classes.high, kStructuralBits) & ~strings) | quotes;
    if (found == 0) return true;
    if (count + 64 > capacity) {
        const LinePass::Storage grown = LinePass::grow(owner, count);
        tokens = grown.tokens;
        capacity = grown.capacity;
    }
    for (; found != 0; found &= found - 1)
        tokens[count++] = static_cast<uint32_t>(base + static_cast<size_t>(__builtin_ctzll(found)));
    return true;
}

template <bool kClmul>
__attribute__((target(TOVIK_AVX2), always_inline)) inline void passAvx2(LinePass& p, LineMarks& marks) {
    TOVIK_PASS_LOCALS(p);
    const size_t blocks = (size + 63) / 64;
    const size_t whole = size / 64;
    // The last bytes of the line followed by spaces, which are neither
    // structure nor strings nor UTF-8.
    char tail[64];
    if (whole < blocks) {
        std::memset(tail, ' ', sizeof tail);
        std::memcpy(tail, line + 64 * whole, size - 64 * whole);
    }
    size_t block = 0;
    if (lexing) {
        const __m256i zero = _mm256_setzero_si256();
        Avx2Utf8 utf8{zero, zero, zero};
        for (; block < blocks; ++block) {
            const size_t base = 64 * block;
            if (!lexAvx2<kClmul>(loadAvx2(block < whole ? line + base : tail), base, line, size, pendingQuote,
                                 escapeCarry, inString, tokens, count, capacity, owner, marks, utf8)) {
                lexing = false;
                ++block;
                break;
            }
        }
        // A sequence cut off by the end of the line is an error too.
        const __m256i error = _mm256_or_si256(utf8.error, utf8.incomplete);
        p.utf8Checked = lexing && _mm256_testz_si256(error, error) != 0;
    }
    // The patterns only, for the rest of a line that could not be lexed.
    for (; block < blocks; ++block) {
        const size_t base = 64 * block;
        const Avx2Block x = loadAvx2(block < whole ? line + base : tail);
        const uint64_t quote = equalBits(x, '"');
        if ((quote | pendingQuote) == 0) continue;
        findPatternsAvx2(classify(x), quote, base, line, size, pendingQuote, marks);
    }
    TOVIK_PASS_STORE(p);
}

}  // namespace

__attribute__((target(TOVIK_AVX2))) void passAvx2Clmul(LinePass& p, LineMarks& marks) { passAvx2<true>(p, marks); }
__attribute__((target(TOVIK_AVX2))) void passAvx2Shifts(LinePass& p, LineMarks& marks) {
    passAvx2<false>(p, marks);
}
#undef TOVIK_AVX2

}  // namespace tovik::scan

#endif
