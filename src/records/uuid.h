#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tovik {

// A random (version 4) identifier. Receipt lines get a fresh one whenever they
// are made; it only gives the views an identity to hold on to.
struct Uuid {
    std::array<uint8_t, 16> bytes{};

    static Uuid random();
    std::string text() const;  // 8-4-4-4-12 lower-case hex

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace tovik
