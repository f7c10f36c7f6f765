// ai/http/stall_io.cpp: primitive reads and writes and the stall-limited loops over them.
#include "ai/http/stall_io.h"

#include <array>

namespace quarnel::ai::http {

using namespace std::chrono;

namespace {

// Moves bytes over a plain or TLS connection and adds stall limits on top. connection_read and
// connection_write make one transfer each, after finishing any TLS handshake; connection_read_idle
// and h2_write_all try again after socket time-outs until bytes move, a flag ends the wait or
// watch.limit has passed. h2_read_exact builds on connection_read_idle. The loops share the
// caller's StallWatch, whose progress time is renewed by successful transfers and so carries over
// from one call to the next.
constexpr size_t TLS_PLAINTEXT_PIECE = 16384;

// Sends what the TLS session has queued; stops at the first error.
Result<void> send_records(HttpConnection& connection)
{
    platform::TlsSession& tls = *connection.tls_session();
    while (tls.wants_write()) {
        const size_t sent = QUARNEL_TRY(connection.socket().send(tls.outgoing()));
        // A send that takes nothing would leave the queue unchanged and the loop turning forever.
        if (sent == 0)
            return std::unexpected(Error(ErrorKind::Io, "write zero"));
        // Only what the socket took is removed, so after a partial send or a time-out the next
        // call goes on at the right byte.
        tls.consume_outgoing(sent);
    }
    return {};
}

// Reads records from the socket into the session; false when the socket ended.
Result<bool> receive_records(HttpConnection& connection)
{
    std::array<uint8_t, 16384> buffer;
    const size_t got = QUARNEL_TRY(connection.socket().receive(buffer));
    // Zero bytes mean that the peer has closed its side. The session is told, so that later
    // `seen_end` checks stop without another read.
    if (got == 0) {
        connection.tls_session()->mark_end();
        return false;
    }
    connection.tls_session()->feed_incoming(std::span(buffer.data(), got));
    return true;
}

// Finishes the handshake and sends pending records; false when the socket ended first.
Result<bool> complete_pending(HttpConnection& connection)
{
    platform::TlsSession& tls = *connection.tls_session();
    // Each turn moves at least one record; the socket time-out bounds each wait.
    while (true) {
        if (tls.is_handshaking() && !tls.seen_end())
            QUARNEL_TRY(tls.advance_handshake());
        // Sending comes before the handshake check because the step that completes the handshake
        // can itself queue records, which must go out before success is reported.
        QUARNEL_TRY(send_records(connection));
        if (!tls.is_handshaking())
            return true;
        // The end is tested first, so a socket already known to be finished is not read again.
        if (tls.seen_end() || !QUARNEL_TRY(receive_records(connection)))
            return false;
    }
}

std::string whole_seconds(nanoseconds limit) { return std::to_string(duration_cast<seconds>(limit).count()); }

} // namespace

Result<size_t> connection_read(HttpConnection& connection, std::span<uint8_t> buffer)
{
    if (!connection.is_tls())
        return connection.socket().receive(buffer);
    if (!QUARNEL_TRY(complete_pending(connection)))
        return 0;
    platform::TlsSession& tls = *connection.tls_session();
    // Each turn reads records from the socket; the socket time-out bounds each wait.
    while (true) {
        // Plaintext the session already holds is taken before the socket is touched; otherwise the
        // call could wait for the network with data at hand.
        const auto plain = QUARNEL_TRY(tls.read_plaintext(buffer));
        if (plain.state == platform::TlsSession::ReadState::Data)
            return plain.count;
        if (plain.state == platform::TlsSession::ReadState::Closed || tls.seen_end())
            return 0;
        // Queued records go out before the wait, since the peer may need them before it answers.
        QUARNEL_TRY(send_records(connection));
        if (!QUARNEL_TRY(receive_records(connection)))
            return 0;
    }
}

Result<size_t> connection_write(HttpConnection& connection, std::span<const uint8_t> bytes)
{
    if (!connection.is_tls())
        return connection.socket().send(bytes);
    if (!QUARNEL_TRY(complete_pending(connection)))
        return 0;
    // At most 16384 bytes are offered per call, so a larger buffer needs a loop such as
    // h2_write_all: 40000 bytes take at least three calls.
    const size_t taken = QUARNEL_TRY(connection.tls_session()->write_plaintext(
        bytes.first(std::min(bytes.size(), TLS_PLAINTEXT_PIECE))));
    (void)send_records(connection);
    // This counts plaintext taken by the session, not bytes on the wire; what is still queued is
    // left for a later call or connection_flush.
    return taken;
}

Result<void> connection_flush(HttpConnection& connection)
{
    if (!connection.is_tls())
        return {};
    if (!QUARNEL_TRY(complete_pending(connection)))
        return std::unexpected(Error(ErrorKind::Io, "connection closed during TLS handshake"));
    return send_records(connection);
}

// A result of 0 stands for a closed connection as well as for a set cancel or stop flag, so
// callers must look at the flags to tell them apart.
Result<size_t> connection_read_idle(HttpConnection& connection, std::span<uint8_t> buffer, StallWatch& watch)
{
    // Each turn waits at most the one-second socket time-out; the limit bounds the turns.
    while (true) {
        auto got = connection_read(connection, buffer);
        if (got) {
            watch.progress = steady_clock::now();
            return *got;
        }
        // Only a time-out is worth another turn; other errors go to the caller at once.
        if (got.error().kind() != ErrorKind::TimedOut)
            return got;
        // The flags are looked at only after a time-out, so data that is already arriving is still
        // delivered.
        if (flag_is_set(watch.cancel) || flag_is_set(watch.stop))
            return 0;
        // The time runs from the last progress, not from the start of this call, so a pause
        // between calls counts as well.
        if (steady_clock::now() - watch.progress >= watch.limit)
            return std::unexpected(Error(ErrorKind::TimedOut, "the provider sent nothing for " + whole_seconds(watch.limit)
                                                                  + " s: the stream is dropped"));
    }
}

HttpResult<void> h2_write_all(HttpConnection& connection, StallWatch& watch, std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        if (flag_is_set(watch.cancel))
            return std::unexpected(TransportError::network("stopped during HTTP/2 write"));
        auto wrote = connection_write(connection, bytes);
        if (wrote && *wrote > 0) {
            watch.progress = steady_clock::now();
            bytes = bytes.subspan(*wrote);
            continue;
        }
        // The loop runs only with bytes left to send, so a successful 0 cannot mean an empty
        // request.
        if (wrote)
            return std::unexpected(TransportError::network("HTTP/2 socket closed while writing"));
        if (wrote.error().kind() != ErrorKind::TimedOut)
            return std::unexpected(TransportError::network(wrote.error().message()));
        if (steady_clock::now() - watch.progress >= watch.limit)
            return std::unexpected(TransportError::network("HTTP/2 write made no progress: " + wrote.error().message()));
    }
    if (!connection.is_tls())
        return {};
    // A write that succeeded may have left records queued, so the frame is not done until they are
    // sent. Repeating the flush resumes with the unsent rest. These turns do not renew the
    // progress time, so the limit runs on from the last accepted piece.
    while (true) {
        auto flushed = connection_flush(connection);
        if (flushed)
            return {};
        if (flushed.error().kind() != ErrorKind::TimedOut)
            return std::unexpected(TransportError::network(flushed.error().message()));
        if (steady_clock::now() - watch.progress >= watch.limit)
            return std::unexpected(TransportError::network("HTTP/2 flush made no progress: " + flushed.error().message()));
        if (flag_is_set(watch.cancel))
            return std::unexpected(TransportError::network("stopped during HTTP/2 flush"));
    }
}

// Fills the whole buffer or fails; after a failure its front part may already be overwritten.
HttpResult<void> h2_read_exact(HttpConnection& connection, StallWatch& watch, std::span<uint8_t> buffer)
{
    while (!buffer.empty()) {
        auto got = connection_read_idle(connection, buffer, watch);
        if (!got)
            return std::unexpected(TransportError::network(got.error().message()));
        // The flags tell a requested stop from a connection that ended in the middle of the
        // expected bytes.
        if (*got == 0)
            return std::unexpected(TransportError::network(flag_is_set(watch.cancel) || flag_is_set(watch.stop)
                                                               ? "stopped during HTTP/2 read"
                                                               : "truncated HTTP/2 frame"));
        buffer = buffer.subspan(*got);
    }
    return {};
}

} // namespace quarnel::ai::http
