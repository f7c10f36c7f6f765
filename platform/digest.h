// platform/digest.h: SHA-256 (FIPS 180-4), HMAC-SHA-256 (RFC 2104) and Ed25519 signature checks
// (RFC 8032) through OpenSSL; pure, any thread. libcrypto is loaded on first use: a caller that
// can answer an error asks digests_available() first, and the digests below may then not fail.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace quarnel::platform {

using Sha256 = std::array<uint8_t, 32>;

// Loads libcrypto when it is not yet; else "SHA-256 is not available: libcrypto.so.3 could not be
// loaded: ...". A digest below called while it is not available ends the program with that text.
Result<void> digests_available();

// The digest of the bytes; OpenSSL's one-shot SHA-256 cannot fail for in-memory input.
Sha256 sha256(std::string_view bytes);

// SHA-256 over bytes that come in pieces (a file read a buffer at a time).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void update(std::string_view bytes);
    Sha256 finish();

private:
    void* m_context;
};

// HMAC-SHA-256 of the message under the key (any length; a key longer than the 64-byte block is
// hashed first, as RFC 2104 says).
Sha256 hmac_sha256(std::string_view key, std::string_view message);

// Whether the 32 bytes decode to a point of the Ed25519 curve (a usable public key).
bool ed25519_public_key_valid(std::string_view key);
// Whether the 64-byte signature holds for the message under the 32-byte public key.
bool ed25519_verify(std::string_view key, std::string_view message, std::string_view signature);

} // namespace quarnel::platform
