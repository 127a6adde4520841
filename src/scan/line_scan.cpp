#include "scan/line_scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

#include <simdjson.h>

#include "scan/transcript_members.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TOVIK_SCAN_X86 1
#endif

namespace tovik::scan {

namespace {

using namespace std::string_view_literals;

// Byte patterns judged before any parse.
constexpr char kAiTitle[] = "\"aiTitle\"";
constexpr char kCustomTitle[] = "\"customTitle\"";
constexpr char kUserType[] = "\"type\":\"user\"";
constexpr char kToolUse[] = "\"tool_use\"";
constexpr char kUsage[] = "\"usage\"";
constexpr char kTimestamp[] = "\"timestamp\":\"";

// Buffers above these sizes are released before the next line.
constexpr size_t kKeptTokens = 1u << 20;
constexpr size_t kKeptCopy = 4u << 20;

// Strings shorter than this are kept: dropping them saves little.
constexpr size_t kDropFrom = 16;

// Prompt texts from this size on are left out of the parse too, and read
// from the line's bytes: the parser needs some fourteen times a line's size,
// which a prompt of hundreds of megabytes cannot have.
constexpr size_t kPlaceholderFrom = 1u << 20;

// Whether the `N` bytes at `at` are `pattern` (4 <= N <= 16): two
// overlapping word compares rather than a call.
template <size_t N>
inline bool sameBytes(const char* at, const char* pattern) {
    static_assert(N >= 4 && N <= 16);
    using Word = std::conditional_t<(N >= 8), uint64_t, uint32_t>;
    Word a, b, c, d;
    std::memcpy(&a, at, sizeof(Word));
    std::memcpy(&b, pattern, sizeof(Word));
    std::memcpy(&c, at + N - sizeof(Word), sizeof(Word));
    std::memcpy(&d, pattern + N - sizeof(Word), sizeof(Word));
    return ((a ^ b) | (c ^ d)) == 0;
}

template <size_t N>
inline bool patternAt(const char* at, size_t room, const char (&pattern)[N]) {
    return room >= N - 1 && sameBytes<N - 1>(at, pattern);
}

// Every pattern begins with a double quote and one of the letters a, c, t
// and u; `i` is such a quote, `i + 1 < size`.
void checkCandidate(const char* s, size_t i, size_t size, LineMarks& marks) {
    const char* at = s + i;
    const size_t room = size - i;
    switch (at[1]) {
        case 'a':
            if (patternAt(at, room, kAiTitle)) marks.title = true;
            break;
        case 'c':
            if (patternAt(at, room, kCustomTitle)) marks.title = true;
            break;
        case 't':
            if (patternAt(at, room, kUserType))
                marks.user = true;
            else if (patternAt(at, room, kToolUse))
                marks.toolUse = true;
            else if (marks.timestamp == std::string_view::npos && patternAt(at, room, kTimestamp))
                marks.timestamp = i + sizeof kTimestamp - 1;
            break;
        case 'u':
            if (patternAt(at, room, kUsage)) marks.usage = true;
            break;
        default:
            break;
    }
}

bool isCandidateLetter(char c) { return c == 'a' || c == 'c' || c == 't' || c == 'u'; }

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

#ifdef TOVIK_SCAN_X86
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

// The same, 32 bytes at a time, on processors that have AVX2.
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

// The processor's vector instructions, asked for on first use only (asking
// is slow in a virtual machine, and a program that reads nothing should not
// pay for it at start-up).
struct CpuFeatures {
    bool sse2 = true;     // every x86-64 processor
    bool avx2 = false;
    bool clmul = false;   // carry-less multiply, VEX-encoded (with AVX)
    bool avx512 = false;  // with BW and VBMI, and PCLMUL
};

// TOVIK_VECTOR names the best vector code to use ("avx512", "avx2", "sse2",
// "portable"), for measuring and testing the others on a processor that has
// better. It can only take away: what the processor lacks stays unused.
void lowerByEnvironment(CpuFeatures& features) {
    const char* wanted = std::getenv("TOVIK_VECTOR");
    if (wanted == nullptr) return;
    const std::string_view name = wanted;
    if (name == "avx2") {
        features.avx512 = false;
    } else if (name == "sse2") {
        features.avx512 = features.avx2 = false;
    } else if (name == "portable") {
        features.avx512 = features.avx2 = features.sse2 = false;
    }
}

CpuFeatures detectCpuFeatures() {
    CpuFeatures features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        lowerByEnvironment(features);
        return features;
    }
    const bool pclmul = (ecx & bit_PCLMUL) != 0;
    if ((ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0) {
        unsigned xcr0Low = 0, xcr0High = 0;
        __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
        // The system saves the vector registers: YMM (bits 1, 2) and ZMM (5 to 7).
        const bool ymm = (xcr0Low & 0x6) == 0x6;
        const bool zmm = (xcr0Low & 0xe6) == 0xe6;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
            features.avx2 = ymm && (ebx & bit_AVX2) != 0;
            features.clmul = features.avx2 && pclmul;
            features.avx512 = zmm && pclmul && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0 &&
                              (ecx & bit_AVX512VBMI) != 0;
        }
    }
    lowerByEnvironment(features);
    return features;
}

const CpuFeatures& cpuFeatures() {
    static const CpuFeatures features = detectCpuFeatures();
    return features;
}

bool haveSse2() { return cpuFeatures().sse2; }
bool haveAvx2() { return cpuFeatures().avx2; }
bool haveClmul() { return cpuFeatures().clmul; }
bool haveAvx512() { return cpuFeatures().avx512; }
#endif

// ---------------------------------------------------------------------------
// Where a value sits, as far as the reader goes: which members it reads.

enum class Place : uint8_t {
    root,     // the record
    message,  // record.message
    content,  // record.message.content
    item,     // an object in message.content
    input,    // item.input
    kept,     // read, or inside something read
    unread,   // never read: its strings may be dropped
    prompt,   // a string that may be a prompt's text: read, but a long one
              // is taken from the line's bytes rather than from the parse
};

// The object of the reader's table of members that an object at `place` is.
Holder holderAt(Place place) {
    switch (place) {
        case Place::root:
            return Holder::record;
        case Place::message:
            return Holder::message;
        case Place::item:
            return Holder::item;
        case Place::input:
            return Holder::input;
        default:
            return Holder::none;
    }
}

// Where a value that the reader looks into stands; anything it reads but
// does not walk here (the usage object) is kept whole.
Place placeOf(Holder inside) {
    switch (inside) {
        case Holder::message:
            return Place::message;
        case Holder::content:
            return Place::content;
        case Holder::input:
            return Place::input;
        default:
            return Place::kept;
    }
}

// The place of the value of member `key` of an object at `parent`: unread
// unless the reader's table of members names it; the prompt's text is read
// only when `prompts` (and a long one from the line's bytes). A key written with escapes is compared raw here but
// unescaped by the parser, so its value is kept.
Place memberPlace(Place parent, std::string_view key, bool prompts) {
    if (parent == Place::unread) return Place::unread;
    if (parent == Place::kept || key.find('\\') != std::string_view::npos) return Place::kept;
    const Holder holder = holderAt(parent);
    if (holder == Holder::none) return Place::kept;
    const Member* member = findMember(holder, key);
    if (member == nullptr) return Place::unread;
    if (member->promptOnly) return prompts ? Place::prompt : Place::unread;
    return placeOf(member->inside);
}

// The place of an object or array standing at `place`: each place expects
// one shape, anything else there is only kept.
Place containerPlace(Place place, bool isObject) {
    switch (place) {
        case Place::message:
        case Place::item:
        case Place::input:
            return isObject ? place : Place::kept;
        case Place::content:
            return isObject ? Place::kept : Place::content;
        case Place::prompt:
            return Place::kept;
        default:
            return place;
    }
}

// The place of an element of an array at `place`.
Place elementPlace(Place place) {
    switch (place) {
        case Place::content:
            return Place::item;
        case Place::unread:
            return Place::unread;
        default:
            return Place::kept;
    }
}

// ---------------------------------------------------------------------------
// Lexing, 64 bytes at a time. Bit i of a mask stands for byte i.

// The bytes escaped by a backslash (a backslash escaped by another one
// included). `carry` is 1 when the last byte of the previous block escapes
// the first of this one.
inline uint64_t escapedBytes(uint64_t backslash, uint64_t& carry) {
    constexpr uint64_t odd = 0xAAAAAAAAAAAAAAAAull;
    // Backslashes that start an escape, when each run of backslashes is
    // read in pairs from its first byte on.
    const uint64_t potential = backslash & ~carry;
    const uint64_t code = (((potential << 1) | odd) - potential) ^ odd;
    const uint64_t escaped = code ^ (backslash | carry);
    carry = (code & backslash) >> 63;
    return escaped;
}

inline uint64_t prefixXor(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

}  // namespace

// What one pass of a compactor over one line keeps from block to block.
// The vector loops copy it into local variables, so that it lives in
// registers.
struct LinePass {
    const char* line;
    size_t size;
    uint64_t pendingQuote = 0;  // 1 when the previous block ended with a quote
    bool lexing = true;
    uint64_t escapeCarry = 0;
    uint64_t inString = 0;  // all ones when the previous block ended inside a string
    uint32_t* tokens = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    LineCompactor* owner = nullptr;
    bool utf8Checked = false;  // the whole line was found to be valid UTF-8

    struct Storage {
        uint32_t* tokens;
        size_t capacity;
    };
    // Room for at least `count + 64` tokens. Returned by value, so that the
    // callers' variables stay in registers.
    static __attribute__((noinline)) Storage grow(LineCompactor& owner, size_t count) {
        owner.tokens_.resize(std::max<size_t>(owner.tokens_.size() * 2, count + 64));
        return {owner.tokens_.data(), owner.tokens_.size()};
    }
};

namespace {

// Copies a pass into local variables and back.
#define TOVIK_PASS_LOCALS(p)                      \
    const char* const line = (p).line;            \
    const size_t size = (p).size;                 \
    uint64_t pendingQuote = (p).pendingQuote;     \
    bool lexing = (p).lexing;                     \
    uint64_t escapeCarry = (p).escapeCarry;       \
    uint64_t inString = (p).inString;             \
    uint32_t* tokens = (p).tokens;                \
    size_t count = (p).count;                     \
    size_t capacity = (p).capacity;               \
    LineCompactor& owner = *(p).owner
#define TOVIK_PASS_STORE(p)       \
    (p).pendingQuote = pendingQuote; \
    (p).lexing = lexing;          \
    (p).escapeCarry = escapeCarry; \
    (p).inString = inString;      \
    (p).tokens = tokens;          \
    (p).count = count;            \
    (p).capacity = capacity

#ifdef TOVIK_SCAN_X86
// Classes of the ASCII bytes for a 128-entry table lookup, one bit each, so
// that shifting a class to the top bit of its byte gives its mask.
constexpr uint8_t kStructuralClass = 0x80;
constexpr uint8_t kEscapeClass = 0x40;
constexpr uint8_t kLetterClass = 0x20;

struct ClassTable {
    alignas(64) uint8_t bytes[128] = {};
    constexpr ClassTable() {
        for (char c : {'{', '}', '[', ']', ':', ','}) bytes[static_cast<unsigned char>(c)] |= kStructuralClass;
        for (char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'}) bytes[static_cast<unsigned char>(c)] |= kEscapeClass;
        for (char c : {'a', 'c', 't', 'u'}) bytes[static_cast<unsigned char>(c)] |= kLetterClass;
    }
};
constexpr ClassTable kClassTable;

#define TOVIK_AVX512 "avx512f,avx512bw,avx512vbmi,pclmul"

struct Avx512Tables {
    __m512i low, high, quote, backslash, space;
    __m128i ones;
};

// UTF-8 validation as simdjson does it (Keiser and Lemire, "Validating
// UTF-8 In Less Than One Instruction Per Byte"): each pair of bytes is
// looked up by the nibbles of the first and the high nibble of the second;
// the three lookups agree on a bit only for an error.
constexpr uint8_t kTooShort = 1 << 0;
constexpr uint8_t kTooLong = 1 << 1;
constexpr uint8_t kOverlong3 = 1 << 2;
constexpr uint8_t kTooLarge = 1 << 3;
constexpr uint8_t kSurrogate = 1 << 4;
constexpr uint8_t kOverlong2 = 1 << 5;
constexpr uint8_t kTooLarge1000 = 1 << 6;
constexpr uint8_t kOverlong4 = 1 << 6;
constexpr uint8_t kTwoConts = 1 << 7;
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

struct Utf8Tables {
    alignas(64) uint8_t byte1High[64];
    alignas(64) uint8_t byte1Low[64];
    alignas(64) uint8_t byte2High[64];
    // The largest byte that may end a block at each of its last three
    // places without leaving a sequence unfinished.
    alignas(64) uint8_t incompleteLimits[64];
    constexpr Utf8Tables() : byte1High(), byte1Low(), byte2High(), incompleteLimits() {
        constexpr uint8_t high1[16] = {
            kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
            kTwoConts, kTwoConts, kTwoConts, kTwoConts,
            kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
            kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
        constexpr uint8_t low1[16] = {
            kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
            kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000};
        constexpr uint8_t high2[16] = {
            kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
            kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
            kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
            kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
            kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
            kTooShort, kTooShort, kTooShort, kTooShort};
        for (int i = 0; i < 64; ++i) {
            byte1High[i] = high1[i % 16];
            byte1Low[i] = low1[i % 16];
            byte2High[i] = high2[i % 16];
            incompleteLimits[i] = 0xff;
        }
        incompleteLimits[61] = 0xf0 - 1;
        incompleteLimits[62] = 0xe0 - 1;
        incompleteLimits[63] = 0xc0 - 1;
    }
};
constexpr Utf8Tables kUtf8;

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
#undef TOVIK_AVX512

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

struct Avx2Utf8 {
    __m256i previous;    // the second half of the last block that was not all ASCII
    __m256i incomplete;  // non-zero where it ended inside a sequence
    __m256i error;       // non-zero once anything was wrong
};

// The UTF-8 check of 32 bytes `x` after the 32 bytes `before`, as checkUtf8
// does it for 64.
__attribute__((target(TOVIK_AVX2), always_inline)) inline __m256i utf8Errors(__m256i x, __m256i before) {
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

__attribute__((target(TOVIK_AVX2), always_inline)) inline void checkUtf8Avx2(const Avx2Block& x, uint64_t nonAscii,
                                                                            Avx2Utf8& state) {
    if (nonAscii == 0) {
        state.error = _mm256_or_si256(state.error, state.incomplete);
        return;
    }
    state.error = _mm256_or_si256(state.error, _mm256_or_si256(utf8Errors(x.low, state.previous),
                                                                 utf8Errors(x.high, x.low)));
    state.incomplete = _mm256_subs_epu8(
        x.high, _mm256_load_si256(reinterpret_cast<const __m256i*>(kUtf8.incompleteLimits + 32)));
    state.previous = x.high;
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
    checkUtf8Avx2(x, nonAscii, utf8);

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

__attribute__((target(TOVIK_AVX2))) void passAvx2Clmul(LinePass& p, LineMarks& marks) { passAvx2<true>(p, marks); }
__attribute__((target(TOVIK_AVX2))) void passAvx2Shifts(LinePass& p, LineMarks& marks) {
    passAvx2<false>(p, marks);
}
#undef TOVIK_AVX2
#endif
#undef TOVIK_PASS_LOCALS
#undef TOVIK_PASS_STORE

}  // namespace

LineMarks scanLine(std::string_view line) {
    LineMarks marks;
#ifdef TOVIK_SCAN_X86
    if (haveAvx2())
        scanAvx2(line.data(), line.size(), marks);
    else if (haveSse2())
        scanSse2(line.data(), line.size(), marks);
    else
        scanScalar(line.data(), 0, line.size(), marks);
#else
    scanScalar(line.data(), 0, line.size(), marks);
#endif
    return marks;
}

const char* vectorPathName() {
#ifdef TOVIK_SCAN_X86
    if (haveAvx512()) return "avx512";
    if (haveAvx2()) return haveClmul() ? "avx2" : "avx2 without pclmul";
    if (haveSse2()) return "sse2";
#endif
    return "portable";
}

LineCompactor::LineCompactor(Instructions instructions) : variant_(Variant::none) {
#ifdef TOVIK_SCAN_X86
    if (instructions == Instructions::best && haveAvx512())
        variant_ = Variant::avx512;
    else if (instructions != Instructions::portable && haveAvx2())
        variant_ = instructions != Instructions::avx2WithoutClmul && haveClmul() ? Variant::avx2Clmul : Variant::avx2;
#else
    (void)instructions;
#endif
}

LineCompactor::~LineCompactor() = default;

LineMarks LineCompactor::scan(std::string_view line) {
    lexed_ = false;
    if (variant_ == Variant::none) return scanLine(line);
    // One huge line does not pin its buffers for the thread's life.
    if (tokens_.size() > kKeptTokens) std::vector<uint32_t>().swap(tokens_);
    if (copyCapacity_ > kKeptCopy) {
        copy_.reset();
        copyCapacity_ = 0;
    }
    LinePass pass;
    LineMarks marks;
    pass.line = line.data();
    pass.size = line.size();
    // Token positions are 32 bits wide.
    pass.lexing = line.size() < (uint64_t{1} << 32);
    pass.tokens = tokens_.data();
    pass.capacity = tokens_.size();
    pass.owner = this;
#ifdef TOVIK_SCAN_X86
    if (variant_ == Variant::avx512)
        passAvx512(pass, marks);
    else if (variant_ == Variant::avx2Clmul)
        passAvx2Clmul(pass, marks);
    else
        passAvx2Shifts(pass, marks);
#endif
    lexed_ = pass.lexing && pass.inString == 0;
    utf8Checked_ = pass.utf8Checked;
    tokenCount_ = pass.count;
    return marks;
}

// Walks the tokens of a lexed line and collects the strings that may be
// dropped; false when the walk meets something out of place.
bool LineCompactor::findDrops(std::string_view line, bool prompts) {
    struct Frame {
        Place place;
        bool isObject;
        bool expectKey;
        Place valuePlace;  // of the member whose key was read last
    };
    Frame stack[64];
    size_t depth = 0;
    bool done = false;
    drops_.clear();
    const uint32_t* tokens = tokens_.data();
    for (size_t i = 0; i < tokenCount_; ++i) {
        if (done) return false;  // something after the record
        const uint32_t at = tokens[i];
        const char byte = line[at];
        if (byte == '{' || byte == '[') {
            const bool isObject = byte == '{';
            Place place;
            if (depth == 0) {
                if (!isObject) return false;
                place = Place::root;
            } else {
                const Frame& top = stack[depth - 1];
                if (top.isObject && top.expectKey) return false;
                place = containerPlace(top.isObject ? top.valuePlace : elementPlace(top.place), isObject);
            }
            if (place == Place::unread || place == Place::kept) {
                // Nothing in it needs its place worked out: it is read
                // whole, or not at all, in which case its long strings
                // (keys too) go. Only its end has to be found. Whether it
                // is well formed is the parser's to judge: emptying a
                // well-formed string does not change that.
                const bool dropping = place == Place::unread;
                size_t open = 1;
                while (open > 0) {
                    if (++i >= tokenCount_) return false;
                    const uint32_t inner = tokens[i];
                    const char innerByte = line[inner];
                    if (innerByte == '"') {
                        if (++i >= tokenCount_) return false;
                        const uint32_t close = tokens[i];
                        if (dropping && close - inner - 1 >= kDropFrom) drops_.push_back({inner, close, false});
                    } else if (innerByte == '{' || innerByte == '[') {
                        ++open;
                    } else if (innerByte == '}' || innerByte == ']') {
                        --open;
                    }
                }
                continue;
            }
            if (depth == std::size(stack)) return false;
            stack[depth++] = Frame{place, isObject, true, Place::kept};
        } else if (byte == '}' || byte == ']') {
            if (depth == 0 || stack[depth - 1].isObject != (byte == '}')) return false;
            if (--depth == 0) done = true;
        } else if (byte == ':') {
            if (depth == 0 || !stack[depth - 1].isObject || !stack[depth - 1].expectKey) return false;
            stack[depth - 1].expectKey = false;
        } else if (byte == ',') {
            if (depth == 0) return false;
            if (stack[depth - 1].isObject) stack[depth - 1].expectKey = true;
        } else {  // an opening quote: the next token is its closing quote
            if (depth == 0 || i + 1 >= tokenCount_) return false;
            const uint32_t close = tokens[++i];
            Frame& top = stack[depth - 1];
            if (top.isObject && top.expectKey) {
                top.valuePlace = memberPlace(top.place, line.substr(at + 1, close - at - 1), prompts);
                continue;
            }
            Place place = top.isObject ? top.valuePlace : elementPlace(top.place);
            // message.content as one text is a prompt or nothing.
            if (place == Place::content) place = prompts ? Place::prompt : Place::unread;
            if (place == Place::unread && close - at - 1 >= kDropFrom)
                drops_.push_back({at, close, false});
            else if (place == Place::prompt && close - at - 1 >= kPlaceholderFrom)
                drops_.push_back({at, close, true});
        }
    }
    return done;
}

namespace {

// Short strings (identifiers, paths) are mostly ASCII, which is valid UTF-8
// as it is; longer ones go to the vector check at once.
bool isAscii(const char* s, size_t size) {
    if (size > 128) return false;
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, s + i, 8);
        high |= word;
    }
    for (; i < size; ++i) high |= static_cast<unsigned char>(s[i]);
    return (high & 0x8080808080808080ull) == 0;
}

}  // namespace

std::optional<std::string_view> LineCompactor::compact(std::string_view line, bool prompts) {
    rawTexts_.clear();
    if (!lexed_ || !findDrops(line, prompts) || drops_.empty()) return std::nullopt;
    // The copy is as long as what is kept of the line, with a placeholder of
    // "\u0000" and its number for each prompt text taken out.
    size_t needed = line.size() + simdjson::SIMDJSON_PADDING;
    size_t placeholders = 0;
    for (const Drop& drop : drops_) {
        needed -= drop.close - drop.open - 1;
        if (drop.placeholder) needed += 6 + std::to_string(placeholders++).size();
    }
    if (copyCapacity_ < needed) {
        copy_.reset();
        copyCapacity_ = 0;
        copy_.reset(new char[needed]);
        copyCapacity_ = needed;
    }
    char* out = copy_.get();
    size_t from = 0;
    for (const Drop& drop : drops_) {
        const size_t open = drop.open, close = drop.close;
        // The parser checks UTF-8 only in what it is given.
        if (!utf8Checked_ && !isAscii(line.data() + open + 1, close - open - 1) &&
            !simdjson::validate_utf8(line.data() + open + 1, close - open - 1)) {
            rawTexts_.clear();
            return std::nullopt;
        }
        std::memcpy(out, line.data() + from, open + 1 - from);
        out += open + 1 - from;
        if (drop.placeholder) {
            const std::string placeholder = "\\u0000" + std::to_string(rawTexts_.size());
            std::memcpy(out, placeholder.data(), placeholder.size());
            out += placeholder.size();
            rawTexts_.push_back(line.substr(open + 1, close - open - 1));
        }
        from = close;
    }
    std::memcpy(out, line.data() + from, line.size() - from);
    out += line.size() - from;
    std::memset(out, 0, simdjson::SIMDJSON_PADDING);
    return std::string_view(copy_.get(), static_cast<size_t>(out - copy_.get()));
}

// ---------------------------------------------------------------------------
// Splitting a file's bytes into lines, the patterns found on the way.

namespace {

// The longest pattern: a quote nearer than this to the end of what was read
// may begin one that goes on in the bytes still to come.
constexpr size_t kLongestPattern =
    std::max({sizeof kAiTitle, sizeof kCustomTitle, sizeof kUserType, sizeof kToolUse, sizeof kUsage, sizeof kTimestamp}) -
    1;

struct Splitting {
    const char* data;
    size_t end;
    size_t begin;  // of the current line
    LineMarks marks;
    std::vector<LineSplitter::Line>* lines;

    // The quote at `p` is followed by a candidate letter. The pattern is
    // compared with the bytes up to `end`, past the line's end if need be:
    // no pattern holds a line feed, so none can match across one.
    void candidate(size_t p) { checkCandidate(data + begin, p - begin, end - begin, marks); }
    void lineEnd(size_t p) {
        lines->push_back({begin, p, marks});
        begin = p + 1;
        marks = LineMarks{};
    }
    // One block's findings, bit k standing for byte `base` + k, taken in
    // the order of the bytes.
    void block(size_t base, uint64_t newlines, uint64_t candidates, uint64_t escapes) {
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
    // Byte by byte from `i`: where it stopped, `end` or the first byte
    // whose meaning depends on bytes not read yet.
    size_t tail(size_t i, bool atEnd) {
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
};

// Blocks stop this far before the end of what was read, so that every
// pattern found in them is whole.
constexpr size_t kSplitMargin = 16;
static_assert(kSplitMargin >= kLongestPattern);

#ifdef TOVIK_SCAN_X86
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

// One half of a 64-byte block: its line feeds, candidate quotes and \u pairs.
struct SplitHalf {
    __m256i newlines, candidates, escapes;
};

// The two letters after the quote of each pattern, as one bit per pattern
// family: aiTitle (a i), customTitle (c u), "type":"user", tool_use and
// timestamp (t y, t o, t i), usage (u s). A byte's bits are those of its
// low nibble in one table and of its high nibble in the other, so a few
// bytes outside the letters pass too, which only costs a look.
constexpr uint8_t kFamilyA = 1, kFamilyC = 2, kFamilyT = 4, kFamilyU = 8;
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

// The same, 64 bytes at a time, on processors that have AVX2.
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

#define TOVIK_SPLIT512 "avx512f,avx512bw,avx512vbmi"

// The same, 64 bytes at a time in one register, on processors with AVX-512
// (BW and VBMI): the comparisons give their bits directly, and each letter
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
#endif

}  // namespace

LineSplitter::LineSplitter(Instructions instructions) : variant_(Variant::portable) {
#ifdef TOVIK_SCAN_X86
    // Each choice falls back to the best below it that the processor has.
    const bool upToAvx512 = instructions == Instructions::best || instructions == Instructions::avx512;
    const bool upToAvx2 = upToAvx512 || instructions == Instructions::avx2;
    if (upToAvx512 && haveAvx512())
        variant_ = Variant::avx512;
    else if (upToAvx2 && haveAvx2())
        variant_ = Variant::avx2;
    else if (instructions == Instructions::sse2 || (upToAvx2 && haveSse2()))
        variant_ = Variant::sse2;
#else
    (void)instructions;
#endif
}

void LineSplitter::split(const char* buffer, size_t end, bool atEnd, std::vector<Line>& lines) {
    Splitting s{buffer, end, begin_, marks_, &lines};
    size_t i = next_;
#ifdef TOVIK_SCAN_X86
    if (variant_ == Variant::avx512)
        i = splitAvx512(s, i);
    else if (variant_ == Variant::avx2)
        i = splitAvx2(s, i);
    else if (variant_ == Variant::sse2)
        i = splitSse2(s, i);
#endif
    next_ = s.tail(i, atEnd);
    begin_ = s.begin;
    marks_ = s.marks;
    if (atEnd && begin_ < end) {
        lines.push_back({begin_, end, marks_});
        restart(end);
    }
}

}  // namespace tovik::scan
