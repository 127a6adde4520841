#include "scan/utf8.h"

#include <cstring>

#include <simdjson.h>

namespace tovik::scan {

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

bool validUtf8(const char* s, size_t size) { return isAscii(s, size) || simdjson::validate_utf8(s, size); }

}  // namespace tovik::scan
