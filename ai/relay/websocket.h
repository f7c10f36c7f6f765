// ai/relay/websocket.h: the client side of RFC 6455 that the peer relay takes from the transport:
// the opening handshake's accept value and masked client frames; pure functions, any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::ai::relay {

enum class WebSocketOpcode : uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

// The Sec-WebSocket-Accept value a server must answer for this Sec-WebSocket-Key: the Base64
// of the SHA-1 of the key (surrounding white space trimmed) and the protocol's GUID.
std::string websocket_accept_value(std::string_view key);

// Appends one complete, unfragmented, masked client frame. The masking key comes from the
// secure random source, else from the clock (see websocket_clock_mask_key); it never fails.
void websocket_frame_encode(WebSocketOpcode opcode, std::string_view payload, std::string& out);

// The same with a masking key given by the caller.
void websocket_frame_encode_with_key(WebSocketOpcode opcode, std::string_view payload,
                                     const std::array<uint8_t, 4>& key, std::string& out);

// The masking key used when the random source fails: the nanoseconds within the current second
// (in steps of 100) as 32-bit big-endian; 0 before the epoch.
std::array<uint8_t, 4> websocket_clock_mask_key(std::chrono::system_clock::time_point now);

} // namespace quarnel::ai::relay
