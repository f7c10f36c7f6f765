// platform/digest.h: SHA-256 (FIPS 180-4) and HMAC-SHA-256 (RFC 2104) through OpenSSL; pure, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quarnel::platform {

using Sha256 = std::array<uint8_t, 32>;

// The digest of the bytes; OpenSSL's one-shot SHA-256 cannot fail for in-memory input.
Sha256 sha256(std::string_view bytes);

// HMAC-SHA-256 of the message under the key (any length; a key longer than the 64-byte block is
// hashed first, as RFC 2104 says).
Sha256 hmac_sha256(std::string_view key, std::string_view message);

} // namespace quarnel::platform
