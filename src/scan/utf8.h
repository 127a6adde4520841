#pragma once

#include <cstddef>
#include <cstdint>

// UTF-8 validation as simdjson does it (Keiser and Lemire, "Validating
// UTF-8 In Less Than One Instruction Per Byte"): its tables here, the checks
// that run inside the compactor's vector passes in utf8_avx2.h and
// utf8_avx512.h. Internal to the scanner.
namespace tovik::scan {

// Whether the `size` bytes at `s` are valid UTF-8: the check of a string
// the compactor leaves out when the lexing did not check its line.
bool validUtf8(const char* s, size_t size);

// Each pair of bytes is looked up by the nibbles of the first and the high
// nibble of the second; the three lookups agree on a bit only for an error.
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
inline constexpr Utf8Tables kUtf8;

}  // namespace tovik::scan
