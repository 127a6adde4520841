#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// HMAC-SHA-256, for the machine's name: the id the system keeps for the
// machine is never written, only a keyed hash of it.
namespace tovik::history {

using Digest = std::array<uint8_t, 32>;

Digest hmacSha256(std::string_view key, std::string_view message);

}  // namespace tovik::history
