/*
 * Makes identifiers from two 64-bit draws and prints them as hex.
 */
#include "records/uuid.h"

#include <random>

namespace tovik {

Uuid Uuid::random() {
    // One generator per thread, seeded from the system's entropy source.
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    Uuid id;
    uint64_t hi = engine(), lo = engine();
    for (int i = 0; i < 8; ++i) {
        // Highest byte first: i = 0 shifts by 56, i = 7 by 0.
        id.bytes[i] = static_cast<uint8_t>(hi >> (56 - 8 * i));
        id.bytes[8 + i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
    }
    id.bytes[6] = (id.bytes[6] & 0x0F) | 0x40;  // version 4
    // Keeps six random bits, so the fourth group starts with 8, 9, a or b.
    id.bytes[8] = (id.bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
    return id;
}

std::string Uuid::text() const {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes split 32 digits into 8-4-4-4-12, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0x0F]);
    }
    return out;
}

}  // namespace tovik
