#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "scan/line_scan.h"

// The compactor's lexing, 64 bytes at a time: what its vector passes
// (lexer_*.cpp) share. Bit i of a mask stands for byte i. Internal to the
// scanner.
namespace tovik::scan {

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
inline constexpr ClassTable kClassTable;

}  // namespace tovik::scan
