// ai/relay/channel.h: one authenticated connection to a custom relay carrying whole JSON texts,
// as lines (tls://) or WebSocket text messages (wss://, ws://). A connection has one owner
// thread; other threads reach it only through its shared `RelayOutbound`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace quarnel::ai::relay {

inline constexpr size_t RELAY_FRAME_LIMIT = 4194304;
inline constexpr size_t RELAY_MESSAGE_LIMIT = 4194304;
// The largest message plus the 14 bytes of the largest frame header.
inline constexpr size_t RELAY_PENDING_LIMIT = 4194318;
inline constexpr size_t RELAY_READ_CHUNK = 16384;
inline constexpr size_t RELAY_OUTBOUND_LIMIT = 256;

inline constexpr std::string_view RELAY_END_OF_STREAM = "unexpected end of stream";
inline constexpr std::string_view RELAY_QUEUE_FULL = "peer relay outbound queue full";

// Texts other threads queue for the connection's owner, and a second descriptor of its socket
// through which they can end it while the owner is blocked in a read (used for nothing else).
struct RelayOutbound {
    explicit RelayOutbound(platform::Socket handle) : shutdown_handle(std::move(handle)) {}
    platform::Socket shutdown_handle;
    std::mutex mutex;
    std::deque<std::string> queue;
    std::atomic<bool> closed{false};
    // Set by the owner once it wrote every text queued before the queue was closed.
    std::atomic<bool> written_out{false};
};

// Appends a copy of the text; a broken-pipe error once closed, RELAY_QUEUE_FULL at 256 texts.
Result<void> relay_outbound_push(RelayOutbound& outbound, std::string_view text);
// Marks the queue closed and ends the connection in both directions.
void relay_outbound_shutdown(RelayOutbound& outbound);
// Marks the queue closed and leaves the connection to its owner, which writes what is queued and
// ends it (a closing word goes out this way). Then waits, at most `limit`, for those texts to be
// written; true when they were. The caller ends the connection itself when they were not.
bool relay_outbound_close_written(RelayOutbound& outbound, std::chrono::milliseconds limit);

struct RelayConnection {
    RelayConnection(platform::Socket socket_, std::unique_ptr<platform::TlsSession> tls_)
        : socket(std::move(socket_)), tls(std::move(tls_)) {}

    platform::Socket socket;
    std::unique_ptr<platform::TlsSession> tls; // none for ws://
    std::string receive;
    std::string fragment;
    std::string send;
    std::string machine;
    std::chrono::steady_clock::time_point last_ping;
    std::chrono::steady_clock::time_point last_receive;
    std::chrono::steady_clock::duration silence_limit = std::chrono::seconds(75);
    bool websocket = false;
    bool fragmenting = false;
    std::shared_ptr<RelayOutbound> outbound;
};

Result<void> relay_send_text(RelayConnection& connection, std::string_view text);
// The next message that is not a ping (pings are answered), reading until the deadline.
Result<std::string> relay_read_message(RelayConnection& connection, std::chrono::steady_clock::time_point deadline);
// Cuts the next complete message out of the receive buffer without reading; none when no whole
// message is there yet. A WebSocket close is RELAY_END_OF_STREAM; bad frames are Invalid.
Result<std::optional<std::string>> relay_take_message(RelayConnection& connection);
// Whether the text is a JSON object whose "op" is the string "ping".
bool relay_is_ping(std::string_view text);
Result<void> relay_drain_outbound(RelayConnection& connection);

// The receive time-out rounded up to whole milliseconds; zero leaves it as it is.
void relay_set_read_timeout(RelayConnection& connection, std::chrono::nanoseconds timeout);
void relay_set_write_timeout(RelayConnection& connection, uint32_t seconds);

// Plain and TLS streams alike; 0 bytes is the end of the stream (also after a shutdown).
Result<size_t> relay_read_some(RelayConnection& connection, std::span<uint8_t> buffer);
Result<void> relay_write_all(RelayConnection& connection, std::string_view bytes);
Result<void> relay_flush(RelayConnection& connection);
// Runs a TLS handshake to its end over the connection's socket (nothing for a plain stream).
Result<void> relay_tls_handshake(RelayConnection& connection, std::chrono::steady_clock::time_point deadline);

// Drops the TLS state, the buffers and the connection's share of the outbound queue, and closes
// the socket.
void relay_close(RelayConnection& connection);

Error relay_end_of_stream();

} // namespace quarnel::ai::relay
