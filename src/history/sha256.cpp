/*
 * Computes HMAC-SHA-256 with nettle in one go: the key is set first, the message fed next, and the
 * 32-byte digest taken last.
 */
#include "history/sha256.h"

#include <nettle/hmac.h>

namespace tovik::history {

Digest hmacSha256(std::string_view key, std::string_view message) {
    hmac_sha256_ctx context;
    hmac_sha256_set_key(&context, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    hmac_sha256_update(&context, message.size(), reinterpret_cast<const uint8_t*>(message.data()));
    Digest digest{};
    hmac_sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

}  // namespace tovik::history
