// platform/digest.h: SHA-256 (FIPS 180-4) through OpenSSL; pure, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quarnel::platform {

using Sha256 = std::array<uint8_t, 32>;

// The digest of the bytes; OpenSSL's one-shot SHA-256 cannot fail for in-memory input.
Sha256 sha256(std::string_view bytes);

} // namespace quarnel::platform
