// ai/http/exchange.cpp: writing a request and reading its answer on one connection.
#include "ai/http/exchange.h"

#include "ai/http/response_reader.h"

namespace quarnel::ai::http {

namespace {

// Used once a second try is ruled out: the time is up, the answer is unreadable or too large, or
// part of it has already arrived.
ExchangeOutcome final_failure(TransportError error) { return {std::unexpected(std::move(error)), false}; }

// Resendable only when nothing of the answer came back and the request still has time.
ExchangeOutcome early_failure(TransportError error, bool anything_received, const RequestDeadline& deadline)
{
    // The deadline is asked again here, because the failing call may itself have used up the time
    // that was left.
    const bool resendable = !anything_received && deadline_slice(deadline).has_value();
    return {std::unexpected(std::move(error)), resendable};
}

// A failure also leaves the count at 0, so a caller has to look at failure before it takes 0 for
// the end of the stream.
struct ReadStep {
    size_t count = 0;             // 0: the end of the stream
    std::optional<ExchangeOutcome> failure;
};

// Waits in slices: the socket timeout is set to the slice just granted, so the deadline is looked
// at again between two receives, even when the peer stays silent.
ReadStep read_plain(HttpConnection& connection, std::span<uint8_t> buffer, const RequestDeadline& deadline,
                    bool anything_received)
{
    while (true) {
        const auto slice = deadline_slice(deadline);
        if (!slice)
            return {0, final_failure(slice.error())};
        if (auto set = connection_set_slice(connection, *slice); !set)
            return {0, early_failure(set.error(), anything_received, deadline)};
        auto got = connection.socket().receive(buffer);
        if (got)
            return {*got, std::nullopt};
        // Only the slice ran out, not the request. The next turn asks deadline_slice, which ends
        // the loop when no time is left.
        if (got.error().kind() == ErrorKind::TimedOut)
            continue;
        return {0, early_failure(TransportError::network(got.error().message()), anything_received, deadline)};
    }
}

// Hands out plaintext the session already holds before it touches the socket. Waiting for new
// records first could block while decrypted bytes lie ready.
ReadStep read_tls(HttpConnection& connection, std::span<uint8_t> buffer, const RequestDeadline& deadline,
                  bool anything_received)
{
    platform::TlsSession& tls = *connection.tls_session();
    // Each turn reads records from the socket; the deadline bounds the turns.
    while (true) {
        auto plain = tls.read_plaintext(buffer);
        if (!plain)
            return {0, early_failure(TransportError::network("TLS: " + plain.error().message()), anything_received,
                                     deadline)};
        if (plain->state == platform::TlsSession::ReadState::Data)
            return {plain->count, std::nullopt};
        // A proper TLS close is reported like the end of a plain stream; http1_exchange then
        // decides whether the answer was complete.
        if (plain->state == platform::TlsSession::ReadState::Closed)
            return {0, std::nullopt};
        // Bytes the session has queued go out before the wait for more records, since a peer
        // waiting for them might send nothing.
        if (auto flushed = tls_flush(connection, deadline); !flushed)
            return {0, early_failure(flushed.error(), anything_received, deadline)};
        auto records = tls_read_records(connection, deadline);
        if (!records)
            return {0, early_failure(records.error(), anything_received, deadline)};
        // The socket ended without a TLS close. This is a failure and not an end of stream, so a
        // cut-off body that runs until the close is not taken for a whole one.
        if (*records == 0)
            return {0, early_failure(TransportError::network("the connection dropped in the middle of the answer"),
                                     anything_received, deadline)};
    }
}

bool connection_header_says_close(const HeaderList& headers)
{
    const auto value = header_find(headers, "connection");
    return value && ascii_equal_nocase(*value, "close");
}

} // namespace

// The connection is taken by value, so a return before the parking step at the end also gives it
// up. Only a connection that passes the reuse test is moved into the client.
ExchangeOutcome http1_exchange(HttpClient& client, HttpConnection connection, const HttpRequest& request,
                               const RequestDeadline& deadline, const ProgressFn& progress)
{
    const RequestHead head = request_head_write(client.origin, request.method, request.headers, request.body,
                                                default_request_headers());
    const auto as_bytes = [](std::string_view s) {
        return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    auto written = connection_write_all(connection, as_bytes(head.head), deadline);
    if (written && !head.separate.empty())
        written = connection_write_all(connection, as_bytes(head.separate), deadline);
    // No read has happened yet, hence the fixed false: a failed write may be sent again as long as
    // time is left.
    if (!written)
        return early_failure(written.error(), false, deadline);

    // The buffer stays in the client between exchanges, so it is filled only on first use or when
    // its size differs.
    if (client.read_buffer.size() != CLIENT_READ_BUFFER)
        client.read_buffer.assign(CLIENT_READ_BUFFER, 0);
    ResponseReader reader;
    // An answer to HEAD has no body even when its headers state a length; without this the reader
    // could wait for bytes that never come.
    reader.head_request = ascii_equal_nocase(request.method, "HEAD");
    reader.pending.reserve(8192);
    HttpResponse response;
    bool ended_by_stream_end = false;
    // Each turn reads at least one byte or ends; the body limit and the deadline bound the turns.
    while (reader.framing != Framing::Done || !reader.head_done) {
        const ReadStep step = connection.is_tls()
            ? read_tls(connection, client.read_buffer, deadline, reader.anything_received)
            : read_plain(connection, client.read_buffer, deadline, reader.anything_received);
        if (step.failure)
            return *step.failure;
        // Not yet an error: a body without a stated length ends exactly this way. The check after
        // the loop tells the two cases apart.
        if (step.count == 0) {
            ended_by_stream_end = true;
            break;
        }
        reader.pending.append(reinterpret_cast<const char*>(client.read_buffer.data()), step.count);
        if (auto parsed = response_reader_parse(reader, response.body); !parsed)
            return final_failure(parsed.error());
        // Checked after each parse, so the body can pass the limit by what one turn adds before it
        // is refused. A body of exactly body_limit bytes is accepted.
        if (response.body.size() > request.body_limit)
            return final_failure(
                TransportError::bad_answer("a body over " + std::to_string(request.body_limit) + " bytes"));
        reader.anything_received = true;
        if (progress)
            progress(response.body.size(), reader.head_done ? content_length_of(reader.headers) : std::nullopt);
    }

    // The end of the answer is checked against the deadline and the cancel flag however it came.
    if (auto check = deadline_slice(deadline); !check)
        return final_failure(check.error());
    if (ended_by_stream_end) {
        const bool complete = reader.head_done && (reader.framing == Framing::UntilClose || reader.framing == Framing::Done);
        if (!complete) {
            if (reader.head_done)
                return final_failure(TransportError::network("the connection dropped in the middle of the answer"));
            if (reader.anything_received)
                return final_failure(TransportError::network("the connection closed inside the answer's headers"));
            // Nothing came back at all, as when the server closed a parked connection while it was
            // idle, so the request may go out again on a fresh one.
            return early_failure(TransportError::network("the connection closed before the answer's headers"), false,
                                 deadline);
        }
    }

    response.status = reader.status;
    response.headers = std::move(reader.headers);
    // Leftover bytes would be read as the start of the next answer, and after status 101 the
    // connection no longer speaks HTTP/1.1. The headers have been moved by now, so the close test
    // reads them from the response.
    const bool keep = !ended_by_stream_end && reader.framing == Framing::Done && !reader.leftover && reader.http11
        && reader.status != 101 && !connection_header_says_close(response.headers) && !flag_is_set(client.cancel)
        && !flag_is_set(client.stop);
    if (keep) {
        // The timeouts came from this request's deadline and must not stay on a connection that
        // waits for another request.
        connection_clear_timeouts(connection);
        client.connection.reset();
        client.connection.emplace(std::move(connection));
        client.idle_since = std::chrono::steady_clock::now();
    }
    return {std::move(response), false};
}

} // namespace quarnel::ai::http
