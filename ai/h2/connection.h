// ai/h2/connection.h: a one-stream HTTP/2 client connection carrying one request on stream 1;
// one thread drives it, other threads may only set its cancel and stop flags.
//
// The request side stays open so messages can be sent while the answer streams in: no
// multiplexing, no server push, no priorities, no END_STREAM from the client. Frame size 16384,
// receive windows of 1 MiB and a header table of 4096 bytes are fixed. Every failure is a
// Network transport error; after one the connection is dropped (reset first when the request
// is open).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ai/h2/hpack.h"
#include "ai/http/connection.h"
#include "ai/http/stall_io.h"

namespace quarnel::ai::h2 {

inline constexpr size_t H2_FRAME_HEADER_SIZE = 9;
inline constexpr uint32_t H2_MAX_FRAME_SIZE = 16384;
inline constexpr int32_t H2_DEFAULT_WINDOW = 65535;
inline constexpr int32_t H2_RECEIVE_WINDOW = 1048576;
inline constexpr size_t H2_MESSAGE_CAP = 1048576;

enum class FrameType : uint8_t {
    Data = 0,
    Headers = 1,
    Priority = 2,
    RstStream = 3,
    Settings = 4,
    PushPromise = 5,
    Ping = 6,
    Goaway = 7,
    WindowUpdate = 8,
    Continuation = 9,
};

inline constexpr uint8_t FLAG_END_STREAM = 0x1;
inline constexpr uint8_t FLAG_ACK = 0x1;
inline constexpr uint8_t FLAG_END_HEADERS = 0x4;
inline constexpr uint8_t FLAG_PADDED = 0x8;
inline constexpr uint8_t FLAG_PRIORITY = 0x20;

struct H2Connection {
    H2Connection(http::HttpConnection connection, http::SharedFlag cancel_flag);

    http::HttpConnection transport;
    std::string read_buffer;   // the frame being read: header and at most 16384 bytes of payload
    HpackDecoder hpack;        // header block assembly, decoded list, dynamic table
    std::string send_buffer;   // enveloped messages not yet sent
    size_t sent_offset = 0;    // how much of send_buffer went out
    http::StallWatch watch;    // cancel and stop flags, progress instant, 120 s stall limit
    uint32_t peer_max_frame_size = H2_MAX_FRAME_SIZE;
    int32_t peer_initial_window = H2_DEFAULT_WINDOW;
    int32_t connection_send_window = H2_DEFAULT_WINDOW;
    int32_t stream_send_window = H2_DEFAULT_WINDOW;
    int32_t stream_receive_window = H2_RECEIVE_WINDOW;
    int32_t connection_receive_window = H2_RECEIVE_WINDOW;
    bool request_open = false;       // the request HEADERS went out
    bool stream_closed = false;      // the server ended the stream, or the client reset it
    bool end_stream_received = false; // seen on a frame not yet handed over as Ended
};

// Preface, SETTINGS (push off, 1 MiB initial window, 16384 frame size) and a connection
// WINDOW_UPDATE up to 1 MiB; the server's SETTINGS are not awaited.
http::HttpResult<void> h2_write_opening(H2Connection& connection);

// One frame on stream 1; a payload above 16384 bytes fails "outbound frame exceeds 16 KiB".
http::HttpResult<void> h2_frame_write(H2Connection& connection, FrameType type, uint8_t flags,
                                      std::string_view payload);
// The same on any stream (0 for SETTINGS acknowledgements, PING answers, connection updates).
http::HttpResult<void> h2_frame_write_on(H2Connection& connection, uint32_t stream, FrameType type, uint8_t flags,
                                         std::string_view payload);

// Sends the request head on stream 1 (POST, https, path, authority, then the caller's headers
// in order) without END_STREAM. Names must be non-empty lower-case letters, digits, hyphens.
http::HttpResult<void> h2_open_request(H2Connection& connection, std::string_view path, std::string_view authority,
                                       std::span<const std::pair<std::string, std::string>> headers);

// Queues one Connect envelope (flags 0, 4-byte length, message; at most 1 MiB of message) and
// sends what the windows allow; the rest goes out as WINDOW_UPDATE frames arrive.
http::HttpResult<void> h2_send_message(H2Connection& connection, std::string_view message);
// Sends queued bytes as DATA frames while both send windows allow.
http::HttpResult<void> h2_send_pending(H2Connection& connection);

enum class H2EventKind : uint8_t {
    Headers,   // a header block was decoded: the first is the head, later ones trailers
    Data,      // one DATA payload, padding removed, never empty
    Ended,     // the server ended the stream
    Cancelled, // the cancel or the stop flag is set
};

struct H2Event {
    H2EventKind kind;
    std::string_view data; // Data only: a view into the read buffer, valid until the next call
};

// Reads frames until one of the events above; headers are in connection.hpack.headers.
http::HttpResult<H2Event> h2_receive(H2Connection& connection);

// The last `:status` of the decoded header list when it is three ASCII digits.
std::optional<uint16_t> h2_response_status(const H2Connection& connection);

// Resets an open, unclosed request with CANCEL; a failure to write it is ignored.
void h2_reset_stream(H2Connection& connection);

} // namespace quarnel::ai::h2
