// ai/http/streaming_post.cpp: sending a streamed request.
#include "ai/http/streaming.h"

#include "ai/http/credential_guard.h"
#include "ai/http/stall_io.h"
#include "platform/env.h"
#include "text/number.h"
#include "text/white_space.h"

namespace quarnel::ai::http {

using namespace std::chrono;

namespace {

constexpr auto DEFAULT_IDLE = seconds(300);
// Limits connecting alone; waiting for the answer falls under the idle limit.
constexpr auto CONNECT_BUDGET = seconds(30);

// Writes every byte, then flushes pending TLS records.
Result<void> stream_write_all(HttpConnection& connection, std::span<const uint8_t> bytes)
{
    // Each turn moves at least one byte or fails.
    while (!bytes.empty()) {
        auto wrote = connection_write(connection, bytes);
        if (!wrote) {
            // An interrupted write is tried again.
            if (wrote.error().kind() == ErrorKind::TimedOut)
                continue;
            return std::unexpected(wrote.error());
        }
        // A zero-byte write would leave the span unchanged and the loop spinning, so it is made an
        // error.
        if (*wrote == 0)
            return std::unexpected(Error(ErrorKind::Io, "write zero"));
        bytes = bytes.subspan(*wrote);
    }
    return {};
}

bool stopped(const HttpClient& client) { return flag_is_set(client.cancel) || flag_is_set(client.stop); }

} // namespace

HeaderList streaming_default_headers()
{
    return {{"content-type", "application/json"}, {"accept", "text/event-stream"}, {"user-agent", user_agent_text()}};
}

nanoseconds stream_idle_timeout_for(const HttpClient& client)
{
    if (client.stream_idle_timeout)
        return *client.stream_idle_timeout;
    const auto value = platform::env_var("QUARNEL_STREAM_IDLE_MS");
    if (!value)
        return DEFAULT_IDLE;
    // " +5000 " gives 5 s, while "abc", an empty value and "0" fall back to the default.
    const auto ms = text::parse_u64(text::trim_unicode_white_space(*value), text::LeadingPlus::allowed);
    if (!ms || *ms == 0)
        return DEFAULT_IDLE;
    // Beyond what the clock holds is as good as never.
    if (*ms > static_cast<uint64_t>(duration_cast<milliseconds>(nanoseconds::max()).count()))
        return nanoseconds::max();
    // The check above keeps this widening to nanoseconds from overflowing: a 64-bit nanosecond
    // count holds at most 9,223,372,036,854 ms, about 292 years.
    return milliseconds(*ms);
}

// A connection already held is accepted without a probe; if the server has dropped it, the write
// or first read finds out and yields Stale.
HttpResult<void> http_client_ensure_connected(HttpClient& client, nanoseconds budget)
{
    if (client.connection)
        return {};
    // The budget becomes one fixed instant, so the steps of opening share it instead of each
    // getting the full time.
    const auto until = deadline_after(budget);
    if (!until)
        return std::unexpected(until.error());
    auto connection = http_client_open_connection(client, {client.cancel, *until});
    if (!connection)
        return std::unexpected(connection.error());
    client.connection.emplace(std::move(*connection));
    client.idle_since = steady_clock::now();
    return {};
}

// The checks run from cheapest to costliest: flags, request form and credential rule come before
// connecting, so a refused request opens no connection. From the first write on, a failed send
// closes the connection and is Stale.
StreamOutcome http_post_streaming(HttpClient& client, const HeaderList& headers, std::string_view body, bool reused,
                                  const StreamChunkSink& sink)
{
    if (stopped(client))
        return StreamOutcome::completed();
    if (!request_is_well_formed("POST", headers))
        return StreamOutcome::failed(TransportError::bad_answer("invalid HTTP method or request header"));
    if (auto allowed = plain_http_credential_check(client.origin, headers); !allowed)
        return StreamOutcome::failed(allowed.error());
    if (auto connected = http_client_ensure_connected(client, CONNECT_BUDGET); !connected)
        return StreamOutcome::failed(connected.error());
    // Connecting may have taken many seconds, so the flags are looked at again. Nothing has been
    // written yet, and the open connection stays with the client for the next call.
    if (stopped(client))
        return StreamOutcome::completed();
    const RequestHead head = request_head_write(client.origin, "POST", headers, body, streaming_default_headers());
    if (!client.connection)
        return StreamOutcome::failed(TransportError::network("the connection is closed"));
    const nanoseconds idle = stream_idle_timeout_for(client);
    // The socket's receive wait is the shorter of the idle limit and one second, so a silent read
    // returns often enough for the flags and the limit to be checked. An idle limit of 200 ms
    // gives a 200 ms wait.
    HttpConnection& connection = *client.connection;
    (void)connection.socket().set_receive_timeout(wait_millis(std::min<nanoseconds>(idle, seconds(1))));
    const auto as_bytes = [](std::string_view s) { return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
    auto written = stream_write_all(connection, as_bytes(head.head));
    if (written && !head.separate.empty())
        written = stream_write_all(connection, as_bytes(head.separate));
    // A TLS write can leave records pending and their error unseen; flushing brings both out
    // before the wait for an answer begins.
    if (written)
        written = connection_flush(connection);
    if (!written) {
        // The server may hold part of a request, so anything sent next on this connection would be
        // read as its continuation.
        client.connection.reset();
        return StreamOutcome::stale(TransportError::network(written.error().message()));
    }
    // The shorter first-byte limit applies only to a reused connection, which may have died
    // unnoticed while idle; a fresh one gets the whole idle limit.
    return http_read_stream_head(client, idle, reused ? client.first_byte_timeout : std::nullopt, sink);
}

} // namespace quarnel::ai::http
