// ai/relay/channel.cpp: framing, polled reads and the outbound queue of a relay connection.
#include "ai/relay/channel.h"

#include <thread>

#include <algorithm>
#include <cerrno>

#include "ai/relay/websocket.h"
#include "json/reader.h"

namespace quarnel::ai::relay {

namespace {

using Clock = std::chrono::steady_clock;

// Moves whole JSON texts over a plain or TLS socket, framed as lines or as WebSocket frames.
// Incoming bytes gather in the connection's receive buffer, from which messages are cut; outgoing
// texts are framed in its send buffer and written to the end, through the TLS session when there
// is one. The owner thread alternates between writing texts that other threads queued, taking
// buffered messages and short reads, so one blocking loop serves both directions. Other threads
// touch just the shared outbound queue with its mutex, its two atomic flags and its second socket
// handle. The handshake must finish before messages are exchanged over TLS.
Error channel_invalid(std::string message) { return Error(ErrorKind::Invalid, std::move(message)); }

// A time-out means no bytes yet, not a broken connection. The polling loops go round again on it
// and pass other errors up.
bool retry_later(const Error& error) { return error.kind() == ErrorKind::TimedOut; }

// Most significant byte first: the bytes 01 00 give 256. The cast keeps bytes from 0x80 up from
// being sign-extended into the higher bits.
uint64_t big_endian(std::string_view bytes)
{
    uint64_t value = 0;
    for (const char c : bytes)
        value = value << 8 | static_cast<uint8_t>(c);
    return value;
}

// Pushes out every TLS record the session holds.
Result<void> tls_send_pending(RelayConnection& connection)
{
    platform::TlsSession* tls = connection.tls.get();
    while (tls && tls->wants_write()) {
        const std::span<const uint8_t> records = tls->outgoing();
        // Leaves the loop when the session wants to write but has no bytes to show; otherwise it
        // would spin.
        if (records.empty())
            break;
        const Result<size_t> sent = connection.socket.send(records);
        if (!sent)
            return std::unexpected(sent.error());
        if (*sent == 0)
            return std::unexpected(Error(ErrorKind::Io, "failed to write whole buffer"));
        // A send may take part of the records. Only the bytes the socket accepted are dropped, and
        // the next turn offers the rest.
        tls->consume_outgoing(*sent);
    }
    return {};
}

// One WebSocket frame at the front of the receive buffer: its message when it completes one.
struct FrameStep {
    bool whole = false; // a frame was taken out
    std::optional<std::string> message;
};

// Until the frame is complete this returns an empty step and leaves the buffer untouched, so the
// next call parses the header again from the start. Errors end the stream, since the position of
// the next frame is then not to be relied on.
Result<FrameStep> take_frame(RelayConnection& c)
{
    const std::string& buf = c.receive;
    if (buf.size() < 2)
        return FrameStep{};
    const auto first = static_cast<uint8_t>(buf[0]);
    const auto second = static_cast<uint8_t>(buf[1]);
    if (first & 0x70)
        return std::unexpected(channel_invalid("unsupported WebSocket RSV bits"));
    // 0x81 is a final text frame: the top bit is set and the low four bits are 1.
    const bool fin = first & 0x80;
    const uint8_t opcode = first & 0x0f;
    // Lengths up to 125 stand in these seven bits; 126 and 127 announce a 2-byte or 8-byte length.
    // With a second byte of 0xFE and then 01 00, the length is 256, the header 4 bytes plus 4 of
    // mask, and the whole frame 264 bytes.
    uint64_t length = second & 0x7f;
    size_t header = 2;
    if (length == 126) {
        if (buf.size() < 4)
            return FrameStep{};
        length = big_endian(std::string_view(buf).substr(2, 2));
        header = 4;
    } else if (length == 127) {
        if (buf.size() < 10)
            return FrameStep{};
        length = big_endian(std::string_view(buf).substr(2, 8));
        header = 10;
    }
    if (opcode > 2 && (opcode < 8 || opcode > 10))
        return std::unexpected(channel_invalid("unsupported WebSocket opcode"));
    // Tests the seven bits as sent, so a control frame using an extended length is refused even
    // when that length is small.
    if (opcode >= 8 && (!fin || (second & 0x7f) >= 126))
        return std::unexpected(channel_invalid("RFC 6455 §5.5 control frame must be final and <= 125 bytes"));
    // Checked before the payload is awaited, so an oversized frame fails on its header alone. It
    // also keeps the sum of header and length below from overflowing.
    if (length > RELAY_FRAME_LIMIT)
        return std::unexpected(channel_invalid("WebSocket frame exceeds limit"));
    const bool masked = second & 0x80;
    const size_t mask_at = header;
    if (masked)
        header += 4;
    if (buf.size() < header + length)
        return FrameStep{};
    std::string payload = buf.substr(header, static_cast<size_t>(length));
    // The four mask bytes repeat over the payload. They are read through `buf`, which is the
    // receive buffer itself, so this must come before the erase.
    if (masked)
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ buf[mask_at + i % 4]);
    c.receive.erase(0, header + static_cast<size_t>(length));

    FrameStep step{.whole = true, .message = std::nullopt};
    switch (opcode) {
    case 1:
        if (fin) {
            // A complete text replaces any half-collected one, whose remaining continuation frames
            // are then ignored.
            c.fragment.clear();
            c.fragmenting = false;
            step.message = std::move(payload);
        } else {
            c.fragment = std::move(payload);
            c.fragmenting = true;
        }
        break;
    case 0:
        // A continuation with no text begun, such as the rest of a split binary message, is
        // consumed and dropped.
        if (!c.fragmenting)
            break;
        // Each frame may be within its own limit while the sum is not: 3 MiB followed by 2 MiB is
        // refused here, before the append.
        if (c.fragment.size() + payload.size() > RELAY_MESSAGE_LIMIT)
            return std::unexpected(channel_invalid("fragmented WS message exceeds limit"));
        c.fragment += payload;
        if (fin) {
            step.message = std::move(c.fragment);
            c.fragment.clear();
            c.fragmenting = false;
        }
        break;
    case 8: return std::unexpected(relay_end_of_stream());
    case 9: {
        std::string pong;
        // The pong carries the ping's payload back and is flushed at once, so taking a message can
        // also write to the socket and fail on it.
        websocket_frame_encode(WebSocketOpcode::Pong, payload, pong);
        QUARNEL_TRY(relay_write_all(c, pong));
        QUARNEL_TRY(relay_flush(c));
        break;
    }
    default: break; // binary and pong frames
    }
    return step;
}

} // namespace

Error relay_end_of_stream() { return Error(ErrorKind::Io, std::string(RELAY_END_OF_STREAM)); }

// The two refusals differ in their code: EPIPE is final, while EWOULDBLOCK can pass once the owner
// has drained some texts. A refused text is not queued.
Result<void> relay_outbound_push(RelayOutbound& outbound, std::string_view text)
{
    if (outbound.closed.load(std::memory_order_acquire))
        return std::unexpected(Error(ErrorKind::Io, "broken pipe", EPIPE));
    const std::lock_guard guard(outbound.mutex);
    if (outbound.queue.size() >= RELAY_OUTBOUND_LIMIT)
        return std::unexpected(Error(ErrorKind::Io, std::string(RELAY_QUEUE_FULL), EWOULDBLOCK));
    outbound.queue.emplace_back(text);
    return {};
}

void relay_outbound_shutdown(RelayOutbound& outbound)
{
    // The flag goes up before the socket ends, so later pushes already fail when the owner wakes
    // from its read.
    outbound.closed.store(true, std::memory_order_release);
    outbound.shutdown_handle.shutdown_both();
}

bool relay_outbound_close_written(RelayOutbound& outbound, std::chrono::milliseconds limit)
{
    outbound.closed.store(true, std::memory_order_release);
    // The owner drains between reads of at most a few tens of milliseconds.
    constexpr std::chrono::milliseconds STEP{5};
    // The flag is looked at before the clock, so a limit of zero still gets one look. With 12 ms
    // the looks come at about 0, 5, 10 and 15 ms, so the wait can overrun by roughly one step.
    for (const Clock::time_point until = Clock::now() + limit;; std::this_thread::sleep_for(STEP)) {
        if (outbound.written_out.load(std::memory_order_acquire))
            return true;
        if (Clock::now() >= until)
            return false;
    }
}

// `text` must not point into the connection's send buffer, which is cleared first. On a line
// connection it must hold no line feed, or the peer would see two messages.
Result<void> relay_send_text(RelayConnection& connection, std::string_view text)
{
    connection.send.clear();
    if (connection.websocket) {
        websocket_frame_encode(WebSocketOpcode::Text, text, connection.send);
    } else {
        connection.send.append(text);
        connection.send.push_back('\n');
    }
    QUARNEL_TRY(relay_write_all(connection, connection.send));
    return relay_flush(connection);
}

Result<std::optional<std::string>> relay_take_message(RelayConnection& connection)
{
    if (!connection.websocket) {
        const size_t newline = connection.receive.find('\n');
        if (newline == std::string::npos)
            return std::optional<std::string>();
        std::string line = connection.receive.substr(0, newline);
        // Accepts CR LF endings too: `{}` followed by CR LF yields `{}`. The erase below counts
        // from the line feed, so the CR leaves the buffer as well.
        if (line.ends_with('\r'))
            line.pop_back();
        connection.receive.erase(0, newline + 1);
        return std::optional<std::string>(std::move(line));
    }
    for (;;) {
        Result<FrameStep> step = take_frame(connection);
        if (!step)
            return std::unexpected(step.error());
        if (step->message)
            return std::optional<std::string>(std::move(*step->message));
        // A frame taken without a message (a pong, a binary frame, a fragment) leads on to the
        // next one; an incomplete frame needs more bytes first.
        if (!step->whole)
            return std::optional<std::string>();
    }
}

// The first top-level "op" decides and nothing after it is examined. For {"id":1,"op":"ping"} the
// 1 is skipped and the answer is true; an "op" inside a nested value is skipped along with it.
bool relay_is_ping(std::string_view text)
{
    json::JsonReader reader(text);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return false;
    // A text whose keys never end is bounded by its own length: each turn consumes a key.
    for (;;) {
        json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        if (!key || !key->has_value())
            return false;
        std::string name;
        // Keys are compared after decoding, so an "op" written with JSON escapes matches too.
        if (!json::json_unescape_into((*key)->bytes, name))
            return false;
        if (name == "op") {
            if (reader.peek() != '"')
                return false;
            json::JsonResult<json::JsonRawStr> value = json::json_read_string(reader);
            std::string op;
            return value && json::json_unescape_into(value->bytes, op) && op == "ping";
        }
        if (!json::json_skip_value(reader))
            return false;
    }
}

Result<void> relay_drain_outbound(RelayConnection& connection)
{
    if (!connection.outbound)
        return {};
    for (;;) {
        std::string text;
        {
            // The lock covers just the queue and is released before the send, so a slow peer does
            // not hold up threads that push.
            const std::lock_guard guard(connection.outbound->mutex);
            if (connection.outbound->queue.empty()) {
                // Every text queued before the close has gone out: the closer may stop waiting.
                if (connection.outbound->closed.load(std::memory_order_acquire))
                    connection.outbound->written_out.store(true, std::memory_order_release);
                return {};
            }
            text = std::move(connection.outbound->queue.front());
            // The text leaves the queue before it is written; if the send fails, it is not queued
            // again. The written-out flag waits for the next turn, after the send has returned.
            connection.outbound->queue.pop_front();
        }
        QUARNEL_TRY(relay_send_text(connection, text));
    }
}

// Buffered messages are handed out before the clock is checked, so one already received is
// returned even past the deadline. Answering pings does not extend the deadline.
Result<std::string> relay_read_message(RelayConnection& connection, Clock::time_point deadline)
{
    std::array<uint8_t, RELAY_READ_CHUNK> chunk;
    for (;;) {
        QUARNEL_TRY(relay_drain_outbound(connection));
        Result<std::optional<std::string>> taken = relay_take_message(connection);
        if (!taken)
            return std::unexpected(taken.error());
        if (*taken) {
            if (!relay_is_ping(**taken))
                return std::move(**taken);
            (void)relay_send_text(connection, R"({"op":"pong"})");
            continue;
        }
        // Reached only when the buffer holds no whole message. On a line connection this is what
        // bounds a line whose end never comes.
        if (connection.receive.size() > RELAY_PENDING_LIMIT)
            return std::unexpected(channel_invalid("line too long"));
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return std::unexpected(Error(ErrorKind::TimedOut, "timed out"));
        // With 10 s left the read waits 25 ms, with 0.3 ms left it waits 1 ms. The short wait
        // brings the owner back to the outbound queue even when the peer is silent.
        relay_set_read_timeout(connection, std::clamp<Clock::duration>(left, std::chrono::milliseconds(1),
                                                                       std::chrono::milliseconds(25)));
        Result<size_t> got = relay_read_some(connection, chunk);
        if (!got) {
            if (retry_later(got.error()))
                continue;
            return std::unexpected(got.error());
        }
        if (*got == 0)
            return std::unexpected(relay_end_of_stream());
        connection.receive.append(reinterpret_cast<const char*>(chunk.data()), *got);
        // Any received bytes count, including pings and parts of a message.
        connection.last_receive = Clock::now();
    }
}

void relay_set_read_timeout(RelayConnection& connection, std::chrono::nanoseconds timeout)
{
    if (timeout <= std::chrono::nanoseconds::zero())
        return;
    // Rounding up keeps a positive wait below 1 ms from becoming 0; 1.2 ms becomes 2.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    (void)connection.socket.set_receive_timeout(static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX)));
}

// Saturates instead of overflowing: 4294967 seconds still fit as milliseconds, and anything above
// gives UINT32_MAX.
void relay_set_write_timeout(RelayConnection& connection, uint32_t seconds)
{
    (void)connection.socket.set_send_timeout(seconds > UINT32_MAX / 1000 ? UINT32_MAX : seconds * 1000);
}

Result<size_t> relay_read_some(RelayConnection& connection, std::span<uint8_t> buffer)
{
    platform::TlsSession* tls = connection.tls.get();
    if (!tls)
        return connection.socket.receive(buffer);
    std::array<uint8_t, RELAY_READ_CHUNK> records;
    // At most one receive a call: records that carry no data (key updates, tickets) answer as a
    // wait that timed out, so the caller gets back to its deadline and its other work.
    bool fed = false;
    for (;;) {
        // The session is asked before the socket, because one receive can bring more plaintext
        // than the caller's buffer held; waiting first would delay data that is already here.
        Result<platform::TlsSession::PlainRead> read = tls->read_plaintext(buffer);
        if (!read)
            return std::unexpected(read.error());
        if (read->state == platform::TlsSession::ReadState::Data)
            return read->count;
        if (read->state == platform::TlsSession::ReadState::Closed || tls->seen_end())
            return 0;
        // Handling incoming records can produce replies, which must go out before waiting for the
        // peer again.
        QUARNEL_TRY(tls_send_pending(connection));
        if (fed)
            return std::unexpected(Error(ErrorKind::TimedOut, "timed out"));
        Result<size_t> got = connection.socket.receive(records);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0) {
            // The session is told of the end and asked once more, so it can still hand out data or
            // report its own error before the 0.
            tls->mark_end();
            continue;
        }
        tls->feed_incoming(std::span<const uint8_t>(records.data(), *got));
        fed = true;
    }
}

// Success means that all bytes were accepted. After an error part of them may already be sent, and
// the count is not reported, so the same text cannot simply be resumed.
Result<void> relay_write_all(RelayConnection& connection, std::string_view bytes)
{
    auto data = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    while (!data.empty()) {
        Result<size_t> taken = connection.tls ? connection.tls->write_plaintext(data) : connection.socket.send(data);
        if (!taken) {
            if (taken.error().os_code() == EINTR)
                continue;
            return std::unexpected(taken.error());
        }
        if (*taken == 0)
            return std::unexpected(Error(ErrorKind::Io, "failed to write whole buffer"));
        data = data.subspan(*taken);
        // Records go out after each portion, so a long text does not pile up encrypted in the
        // session.
        if (connection.tls)
            QUARNEL_TRY(tls_send_pending(connection));
    }
    return {};
}

// Does nothing on a plain connection, which has no session holding records back.
Result<void> relay_flush(RelayConnection& connection) { return tls_send_pending(connection); }

// Each turn advances the session, sends what that produced and only then waits for the peer. The
// deadline is checked between receives, so the socket's receive time-out decides how far a silent
// peer can overrun it.
Result<void> relay_tls_handshake(RelayConnection& connection, Clock::time_point deadline)
{
    platform::TlsSession* tls = connection.tls.get();
    std::array<uint8_t, RELAY_READ_CHUNK> records;
    while (tls && tls->is_handshaking()) {
        QUARNEL_TRY(tls->advance_handshake());
        QUARNEL_TRY(tls_send_pending(connection));
        // The step above may have completed the handshake; another receive would then wait for
        // bytes the peer need not send.
        if (!tls->is_handshaking())
            break;
        if (Clock::now() >= deadline)
            return std::unexpected(Error(ErrorKind::TimedOut, "timed out"));
        Result<size_t> got = connection.socket.receive(records);
        if (!got) {
            if (retry_later(got.error()))
                continue;
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            tls->mark_end();
            // Lets the session report its own error for a handshake cut short; the plain
            // end-of-stream error follows if it has none.
            QUARNEL_TRY(tls->advance_handshake());
            return std::unexpected(relay_end_of_stream());
        }
        tls->feed_incoming(std::span<const uint8_t>(records.data(), *got));
    }
    return tls_send_pending(connection);
}

// Only this connection's share of the queue is dropped; other holders keep the object alive. A
// later drain returns at once because the pointer is empty.
void relay_close(RelayConnection& connection)
{
    connection.tls.reset();
    connection.receive = {};
    connection.fragment = {};
    connection.send = {};
    connection.outbound.reset();
    // The descriptor itself closes when the connection is dropped.
    connection.socket.shutdown_both();
}

} // namespace quarnel::ai::relay
