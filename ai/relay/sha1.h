// ai/relay/sha1.h: the SHA-1 digest (FIPS 180-4) of the WebSocket opening handshake; pure, any thread.
//
// SHA-1 is broken for signatures; the handshake only uses it to show that the server read the
// key, as RFC 6455 asks. Nothing else may use it for security.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quarnel::ai::relay {

std::array<uint8_t, 20> sha1_digest(std::string_view bytes);

} // namespace quarnel::ai::relay
