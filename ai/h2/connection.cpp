// ai/h2/connection.cpp: frame writing, the request head, DATA sending under both send windows,
// and the receive loop with its per-type frame rules.
#include "ai/h2/connection.h"

#include <algorithm>

namespace quarnel::ai::h2 {

using http::HttpResult;
using http::TransportError;

namespace {

constexpr std::string_view PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr uint16_t SETTING_ENABLE_PUSH = 2;
constexpr uint16_t SETTING_INITIAL_WINDOW_SIZE = 4;
constexpr uint16_t SETTING_MAX_FRAME_SIZE = 5;
constexpr uint32_t PEER_FRAME_SIZE_CEILING = 16777215;
constexpr uint32_t CONNECTION_WINDOW_RAISE = H2_RECEIVE_WINDOW - H2_DEFAULT_WINDOW;
constexpr uint32_t RST_CANCEL = 8;
constexpr uint32_t RST_REFUSED_STREAM = 11;
constexpr int64_t WINDOW_MAX = 2147483647;

std::unexpected<TransportError> h2_fail(std::string text) { return std::unexpected(TransportError::network(std::move(text))); }

std::span<const uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void put_u16(std::string& out, uint16_t value)
{
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

void put_u32(std::string& out, uint32_t value)
{
    put_u16(out, static_cast<uint16_t>(value >> 16));
    put_u16(out, static_cast<uint16_t>(value));
}

uint32_t get_u32(std::string_view bytes, size_t at)
{
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

std::string setting(uint16_t id, uint32_t value)
{
    std::string out;
    put_u16(out, id);
    put_u32(out, value);
    return out;
}

std::string u32_payload(uint32_t value)
{
    std::string out;
    put_u32(out, value);
    return out;
}

bool is_header_name(std::string_view name)
{
    if (name.empty())
        return false;
    return std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The header of the frame in the read buffer.
struct FrameHead {
    uint32_t length;
    FrameType type;
    uint8_t flags;
    uint32_t stream;
};

FrameHead parse_head(std::string_view head)
{
    const auto b = [&](size_t i) { return static_cast<uint8_t>(head[i]); };
    return {(uint32_t{b(0)} << 16) | (uint32_t{b(1)} << 8) | b(2), static_cast<FrameType>(b(3)), b(4),
            get_u32(head, 5) & 0x7fffffffu};
}

// Strips the pad-length byte and the padding; `what` names the frame in the errors.
HttpResult<std::string_view> unpad(std::string_view payload, bool padded, const char* what)
{
    if (!padded)
        return payload;
    if (payload.empty())
        return h2_fail(std::string("padded ") + what + " has no pad length");
    const size_t pad = static_cast<uint8_t>(payload[0]);
    payload.remove_prefix(1);
    if (pad > payload.size())
        return h2_fail(std::string(what) + " padding exceeds its frame");
    return payload.substr(0, payload.size() - pad);
}

HttpResult<void> window_update(H2Connection& connection, uint32_t stream, uint32_t increment)
{
    return h2_frame_write_on(connection, stream, FrameType::WindowUpdate, 0, u32_payload(increment));
}

// What a frame asks of the loop.
enum class Next : uint8_t { Read, GiveHeaders, GiveData };

HttpResult<Next> on_data(H2Connection& connection, const FrameHead& head, std::string_view payload,
                         std::string_view& data)
{
    if (head.stream != 1 || connection.stream_closed)
        return h2_fail("DATA arrived on an invalid stream");
    const int64_t length = head.length;
    if (length > connection.stream_receive_window || length > connection.connection_receive_window)
        return h2_fail("peer exceeded a receive flow-control window");
    data = QUARNEL_TRY(unpad(payload, head.flags & FLAG_PADDED, "DATA"));
    connection.stream_receive_window -= static_cast<int32_t>(length);
    connection.connection_receive_window -= static_cast<int32_t>(length);
    const bool ends = head.flags & FLAG_END_STREAM;
    if (length > 0) {
        QUARNEL_TRY(window_update(connection, 0, head.length));
        connection.connection_receive_window += static_cast<int32_t>(length);
        if (!ends) {
            QUARNEL_TRY(window_update(connection, 1, head.length));
            connection.stream_receive_window += static_cast<int32_t>(length);
        }
    }
    if (ends)
        connection.end_stream_received = true;
    return data.empty() ? Next::Read : Next::GiveData;
}

HttpResult<Next> on_headers(H2Connection& connection, const FrameHead& head, std::string_view payload)
{
    if (head.stream != 1)
        return h2_fail("HEADERS arrived on an invalid stream");
    size_t pad = 0;
    if (head.flags & FLAG_PADDED) {
        if (payload.empty())
            return h2_fail("padded HEADERS has no pad length");
        pad = static_cast<uint8_t>(payload[0]);
        payload.remove_prefix(1);
    }
    if (head.flags & FLAG_PRIORITY) {
        if (payload.size() < 5)
            return h2_fail("truncated HEADERS priority");
        payload.remove_prefix(5);
    }
    if (pad > payload.size())
        return h2_fail("HEADERS padding exceeds its frame");
    payload.remove_suffix(pad);
    const bool end_headers = head.flags & FLAG_END_HEADERS;
    QUARNEL_TRY(hpack_block_feed(connection.hpack, payload, end_headers));
    if (head.flags & FLAG_END_STREAM)
        connection.end_stream_received = true;
    return end_headers ? Next::GiveHeaders : Next::Read;
}

HttpResult<Next> on_continuation(H2Connection& connection, const FrameHead& head, std::string_view payload)
{
    if (head.stream != 1 || !connection.hpack.expecting_continuation)
        return h2_fail("unexpected CONTINUATION");
    const bool end_headers = head.flags & FLAG_END_HEADERS;
    QUARNEL_TRY(hpack_block_feed(connection.hpack, payload, end_headers));
    return end_headers ? Next::GiveHeaders : Next::Read;
}

HttpResult<Next> on_rst_stream(const FrameHead& head, std::string_view payload)
{
    if (head.stream != 1 || payload.size() != 4)
        return h2_fail("malformed RST_STREAM");
    const uint32_t code = get_u32(payload, 0);
    const char* message = code == RST_CANCEL          ? "Cursor cancelled the HTTP/2 stream"
                          : code == RST_REFUSED_STREAM ? "Cursor refused the HTTP/2 stream"
                                                       : "Cursor reset the HTTP/2 stream";
    return h2_fail(std::string(message) + " (code " + std::to_string(code) + ")");
}

HttpResult<Next> on_settings(H2Connection& connection, const FrameHead& head, std::string_view payload)
{
    if (head.flags > FLAG_ACK || head.stream != 0)
        return h2_fail("malformed SETTINGS");
    if (head.flags == FLAG_ACK) {
        if (!payload.empty())
            return h2_fail("malformed SETTINGS");
        return Next::Read;
    }
    if (payload.size() % 6 != 0)
        return h2_fail("truncated SETTINGS entry");
    std::optional<uint32_t> initial_window;
    for (size_t at = 0; at < payload.size(); at += 6) {
        const uint16_t id = static_cast<uint16_t>((static_cast<uint8_t>(payload[at]) << 8) | static_cast<uint8_t>(payload[at + 1]));
        const uint32_t value = get_u32(payload, at + 2);
        if (id == SETTING_ENABLE_PUSH && value != 0)
            return h2_fail("peer ENABLE_PUSH is invalid");
        if (id == SETTING_MAX_FRAME_SIZE) {
            if (value < H2_MAX_FRAME_SIZE || value > PEER_FRAME_SIZE_CEILING)
                return h2_fail("peer maximum frame size is invalid");
            connection.peer_max_frame_size = value;
        }
        if (id == SETTING_INITIAL_WINDOW_SIZE) {
            if (value > WINDOW_MAX)
                return h2_fail("peer initial window exceeds 2^31-1");
            initial_window = value;
        }
    }
    if (initial_window) {
        const int64_t moved = int64_t{connection.stream_send_window} + int64_t{*initial_window}
                              - int64_t{connection.peer_initial_window};
        if (moved <= -WINDOW_MAX - 1 || moved > WINDOW_MAX)
            return h2_fail("initial-window change overflows the stream window");
        connection.stream_send_window = static_cast<int32_t>(moved);
        connection.peer_initial_window = static_cast<int32_t>(*initial_window);
    }
    QUARNEL_TRY(h2_frame_write_on(connection, 0, FrameType::Settings, FLAG_ACK, {}));
    return Next::Read;
}

HttpResult<Next> on_ping(H2Connection& connection, const FrameHead& head, std::string_view payload)
{
    if (head.stream != 0 || head.flags > FLAG_ACK || payload.size() != 8)
        return h2_fail("malformed PING");
    if (head.flags == 0)
        QUARNEL_TRY(h2_frame_write_on(connection, 0, FrameType::Ping, FLAG_ACK, std::string(payload)));
    return Next::Read;
}

HttpResult<Next> on_goaway(const FrameHead& head, std::string_view payload)
{
    if (head.stream != 0 || payload.size() < 8)
        return h2_fail("malformed GOAWAY");
    switch (get_u32(payload, 4)) {
    case 0: return h2_fail("server sent GOAWAY NO_ERROR");
    case 1: return h2_fail("server sent GOAWAY PROTOCOL_ERROR");
    case 2: return h2_fail("server sent GOAWAY INTERNAL_ERROR");
    case 6: return h2_fail("server sent GOAWAY FRAME_SIZE_ERROR");
    case 8: return h2_fail("server sent GOAWAY CANCEL");
    default: return h2_fail("server sent GOAWAY");
    }
}

HttpResult<Next> on_window_update(H2Connection& connection, const FrameHead& head, std::string_view payload)
{
    if (head.stream > 1 || payload.size() != 4)
        return h2_fail("malformed WINDOW_UPDATE");
    const uint32_t increment = get_u32(payload, 0) & 0x7fffffffu;
    if (increment == 0)
        return h2_fail("zero WINDOW_UPDATE increment");
    int32_t& window = head.stream == 0 ? connection.connection_send_window : connection.stream_send_window;
    if (int64_t{window} + increment > WINDOW_MAX)
        return h2_fail("flow-control window overflow");
    window += static_cast<int32_t>(increment);
    QUARNEL_TRY(h2_send_pending(connection));
    return Next::Read;
}

} // namespace

H2Connection::H2Connection(http::HttpConnection connection, http::SharedFlag cancel_flag)
    : transport(std::move(connection))
{
    read_buffer.resize(H2_FRAME_HEADER_SIZE + H2_MAX_FRAME_SIZE);
    hpack.block.reserve(1024);
    send_buffer.reserve(1024);
    watch.cancel = std::move(cancel_flag);
}

HttpResult<void> h2_write_opening(H2Connection& connection)
{
    QUARNEL_TRY(http::h2_write_all(connection.transport, connection.watch, bytes_of(PREFACE)));
    const std::string settings = setting(SETTING_ENABLE_PUSH, 0) + setting(SETTING_INITIAL_WINDOW_SIZE, H2_RECEIVE_WINDOW)
                                 + setting(SETTING_MAX_FRAME_SIZE, H2_MAX_FRAME_SIZE);
    QUARNEL_TRY(h2_frame_write_on(connection, 0, FrameType::Settings, 0, settings));
    return window_update(connection, 0, CONNECTION_WINDOW_RAISE);
}

HttpResult<void> h2_frame_write_on(H2Connection& connection, uint32_t stream, FrameType type, uint8_t flags,
                                   std::string_view payload)
{
    if (payload.size() > H2_MAX_FRAME_SIZE)
        return h2_fail("outbound frame exceeds 16 KiB");
    std::string head;
    head.push_back(static_cast<char>(payload.size() >> 16));
    put_u16(head, static_cast<uint16_t>(payload.size()));
    head.push_back(static_cast<char>(type));
    head.push_back(static_cast<char>(flags));
    put_u32(head, stream & 0x7fffffffu);
    QUARNEL_TRY(http::h2_write_all(connection.transport, connection.watch, bytes_of(head)));
    if (payload.empty())
        return {};
    return http::h2_write_all(connection.transport, connection.watch, bytes_of(payload));
}

HttpResult<void> h2_frame_write(H2Connection& connection, FrameType type, uint8_t flags, std::string_view payload)
{
    return h2_frame_write_on(connection, 1, type, flags, payload);
}

HttpResult<void> h2_open_request(H2Connection& connection, std::string_view path, std::string_view authority,
                                 std::span<const std::pair<std::string, std::string>> headers)
{
    if (connection.request_open)
        return h2_fail("this client owns only stream 1");
    // :method POST and :scheme https from the static table.
    std::string block = "\x83\x87";
    QUARNEL_TRY(hpack_encode_field(block, 4, ":path", path));
    QUARNEL_TRY(hpack_encode_field(block, 1, ":authority", authority));
    for (const auto& [name, value] : headers) {
        if (!is_header_name(name))
            return h2_fail("invalid lower-case HTTP/2 header name");
        QUARNEL_TRY(hpack_encode_field(block, 0, name, value));
    }
    QUARNEL_TRY(h2_frame_write(connection, FrameType::Headers, FLAG_END_HEADERS, block));
    connection.request_open = true;
    return {};
}

HttpResult<void> h2_send_pending(H2Connection& connection)
{
    // Each turn sends at least one byte of the queue or stops.
    while (connection.sent_offset < connection.send_buffer.size()) {
        const int64_t allowed = std::min({int64_t{connection.peer_max_frame_size}, int64_t{connection.connection_send_window},
                                          int64_t{connection.stream_send_window}});
        if (allowed <= 0)
            return {};
        const size_t piece = std::min({static_cast<size_t>(allowed), size_t{H2_MAX_FRAME_SIZE},
                                       connection.send_buffer.size() - connection.sent_offset});
        QUARNEL_TRY(h2_frame_write(connection, FrameType::Data, 0,
                                   std::string_view(connection.send_buffer).substr(connection.sent_offset, piece)));
        connection.sent_offset += piece;
        connection.connection_send_window -= static_cast<int32_t>(piece);
        connection.stream_send_window -= static_cast<int32_t>(piece);
    }
    return {};
}

HttpResult<void> h2_send_message(H2Connection& connection, std::string_view message)
{
    if (!connection.request_open || connection.stream_closed)
        return h2_fail("the request stream is not writable");
    if (message.size() > H2_MESSAGE_CAP)
        return h2_fail("gRPC message exceeds the 1 MiB cap");
    connection.send_buffer.erase(0, connection.sent_offset);
    connection.sent_offset = 0;
    connection.send_buffer.push_back('\0');
    put_u32(connection.send_buffer, static_cast<uint32_t>(message.size()));
    connection.send_buffer.append(message);
    return h2_send_pending(connection);
}

HttpResult<H2Event> h2_receive(H2Connection& connection)
{
    // Each turn consumes one whole frame of the peer's input; the stall limit and the cancel
    // flag end a wait for it.
    while (true) {
        // END_STREAM on a HEADERS frame ends the stream only after its CONTINUATION frames:
        // they still carry the block (a trailers-only answer's status, the trailers' error).
        if ((connection.end_stream_received && !connection.hpack.expecting_continuation) || connection.stream_closed) {
            connection.stream_closed = true;
            return H2Event{H2EventKind::Ended, {}};
        }
        if (http::flag_is_set(connection.watch.cancel) || http::flag_is_set(connection.watch.stop))
            return H2Event{H2EventKind::Cancelled, {}};
        QUARNEL_TRY(h2_send_pending(connection));

        auto* raw = reinterpret_cast<uint8_t*>(connection.read_buffer.data());
        QUARNEL_TRY(http::h2_read_exact(connection.transport, connection.watch, {raw, H2_FRAME_HEADER_SIZE}));
        const FrameHead head = parse_head(std::string_view(connection.read_buffer).substr(0, H2_FRAME_HEADER_SIZE));
        if (head.length > H2_MAX_FRAME_SIZE)
            return h2_fail("peer frame exceeds the advertised 16 KiB cap");
        // A frame of the connection's own stream 0 inside a header block is told apart from a
        // stray frame of a stream: the peer broke the block with connection control.
        if (connection.hpack.expecting_continuation && (head.type != FrameType::Continuation || head.stream != 1))
            return h2_fail(head.stream == 0 ? "a control frame interrupted CONTINUATION"
                                            : "expected CONTINUATION on stream 1");
        QUARNEL_TRY(http::h2_read_exact(connection.transport, connection.watch, {raw + H2_FRAME_HEADER_SIZE, head.length}));
        const std::string_view payload = std::string_view(connection.read_buffer).substr(H2_FRAME_HEADER_SIZE, head.length);

        std::string_view data;
        Next next = Next::Read;
        switch (head.type) {
        case FrameType::Data: next = QUARNEL_TRY(on_data(connection, head, payload, data)); break;
        case FrameType::Headers: next = QUARNEL_TRY(on_headers(connection, head, payload)); break;
        case FrameType::Continuation: next = QUARNEL_TRY(on_continuation(connection, head, payload)); break;
        case FrameType::RstStream: return std::unexpected(on_rst_stream(head, payload).error());
        case FrameType::Settings: next = QUARNEL_TRY(on_settings(connection, head, payload)); break;
        case FrameType::PushPromise: return h2_fail("server push is disabled");
        case FrameType::Ping: next = QUARNEL_TRY(on_ping(connection, head, payload)); break;
        case FrameType::Goaway: return std::unexpected(on_goaway(head, payload).error());
        case FrameType::WindowUpdate: next = QUARNEL_TRY(on_window_update(connection, head, payload)); break;
        case FrameType::Priority:
        default: break;
        }
        if (next == Next::GiveHeaders)
            return H2Event{H2EventKind::Headers, {}};
        if (next == Next::GiveData)
            return H2Event{H2EventKind::Data, data};
    }
}

std::optional<uint16_t> h2_response_status(const H2Connection& connection)
{
    return header_list_status(connection.hpack.headers);
}

void h2_reset_stream(H2Connection& connection)
{
    if (!connection.request_open || connection.stream_closed)
        return;
    // The reset goes out even when it is the cancel flag that ends the request.
    http::SharedFlag cancel = std::move(connection.watch.cancel);
    connection.watch.cancel = nullptr;
    const auto written = h2_frame_write(connection, FrameType::RstStream, 0, u32_payload(RST_CANCEL));
    connection.watch.cancel = std::move(cancel);
    if (written)
        connection.stream_closed = true;
}

} // namespace quarnel::ai::h2
