// ai/relay/websocket.cpp: accept value and client frames.
#include "ai/relay/websocket.h"
#include "text/base64.h"
#include "text/white_space.h"

#include "ai/relay/sha1.h"
#include "ai/relay/tls_config.h"

namespace quarnel::ai::relay {

namespace {

// Fixed by RFC 6455; both sides must append the very same text, or no accept value would match.
constexpr std::string_view WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";


// Writes the lowest `bytes` bytes of the value, highest first: 300 in two bytes is 0x01 0x2C.
void append_big_endian(std::string& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

} // namespace

std::string websocket_accept_value(std::string_view key)
{
    std::string keyed(text::trim_ascii_white_space(key));
    keyed += WEBSOCKET_GUID;
    // The 20 raw digest bytes are encoded, not their hex form, which gives 28 characters.
    const auto digest = sha1_digest(keyed);
    std::string out;
    text::base64_encode(out, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    return out;
}

std::array<uint8_t, 4> websocket_clock_mask_key(std::chrono::system_clock::time_point now)
{
    using namespace std::chrono;
    const auto since_epoch = now.time_since_epoch();
    uint32_t nanos = 0;
    if (since_epoch.count() >= 0) {
        const auto ticks = duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(since_epoch).count();
        nanos = static_cast<uint32_t>(ticks % 10000000 * 100);
    }
    return {static_cast<uint8_t>(nanos >> 24), static_cast<uint8_t>(nanos >> 16), static_cast<uint8_t>(nanos >> 8),
            static_cast<uint8_t>(nanos)};
}

// Appends one masked frame to `out` and leaves what is already there untouched.
void websocket_frame_encode_with_key(WebSocketOpcode opcode, std::string_view payload,
                                     const std::array<uint8_t, 4>& key, std::string& out)
{
    // 14 is the largest header: 2 bytes, 8 of extended length and 4 of key.
    out.reserve(out.size() + 14 + payload.size());
    // The high bit marks the frame as final, so a message is always sent whole in one frame.
    out.push_back(static_cast<char>(static_cast<uint8_t>(opcode) | 0x80));
    const uint64_t length = payload.size();
    if (length <= 125) {
        out.push_back(static_cast<char>(0x80 | length));
    } else if (length <= 0xFFFF) {
        // 0xFE is the mask bit with 126, which announces a two-byte length: 300 bytes of payload
        // give FE 01 2C. 0xFF below is the same bit with 127, for eight bytes.
        out.push_back(static_cast<char>(0xFE));
        append_big_endian(out, length, 2);
    } else {
        out.push_back(static_cast<char>(0xFF));
        append_big_endian(out, length, 8);
    }
    // The key travels in front of the payload, so the receiver can undo the masking with the same
    // XOR.
    out.append(reinterpret_cast<const char*>(key.data()), key.size());
    for (size_t i = 0; i < payload.size(); ++i)
        out.push_back(static_cast<char>(static_cast<uint8_t>(payload[i]) ^ key[i % 4]));
}

void websocket_frame_encode(WebSocketOpcode opcode, std::string_view payload, std::string& out)
{
    std::array<uint8_t, 4> key;
    if (!tls_random_fill(key))
        key = websocket_clock_mask_key(std::chrono::system_clock::now());
    websocket_frame_encode_with_key(opcode, payload, key, out);
}

} // namespace quarnel::ai::relay
