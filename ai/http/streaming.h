// ai/http/streaming.h: the streaming POST, whose answer body goes piece by piece to a sink as it
// arrives, and the reader of that answer; runs on the caller's thread, other threads only set
// the client's cancel or stop flag.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "ai/http/client.h"

namespace quarnel::ai::http {

// Receives the decoded body of a successful answer in arrival order, cut anywhere; returns
// false to stop reading.
using StreamChunkSink = std::function<bool(std::string_view bytes)>;

struct StreamOutcome {
    enum class Kind : uint8_t {
        Completed, // read to its end, or stopped by the sink or a flag
        Stale,     // the request may not have reached the server: a fresh connection may resend it
        Failed,
    };
    Kind kind = Kind::Completed;
    std::optional<TransportError> error;

    static StreamOutcome completed() { return {}; }
    static StreamOutcome stale(TransportError e) { return {Kind::Stale, std::move(e)}; }
    static StreamOutcome failed(TransportError e) { return {Kind::Failed, std::move(e)}; }
};

// content-type application/json, accept text/event-stream and the user agent, unless the
// caller's headers name them.
HeaderList streaming_default_headers();

// The idle time-out: the client's own, else QUARNEL_STREAM_IDLE_MS in milliseconds (above 0),
// else 300 seconds.
std::chrono::nanoseconds stream_idle_timeout_for(const HttpClient& client);

// Posts the body and streams the answer to the sink. `reused` tells whether the client held a
// connection when the caller started; a Stale outcome on a reused connection is the caller's
// cue to close it and call once more.
StreamOutcome http_post_streaming(HttpClient& client, const HeaderList& headers, std::string_view body, bool reused,
                                  const StreamChunkSink& sink);

// Opens the client's connection when it holds none, within `budget`.
HttpResult<void> http_client_ensure_connected(HttpClient& client, std::chrono::nanoseconds budget);

// Reads the answer to a request already written: the head under the idle (or first-byte)
// limit, then the body to the sink, or, for a non-success status, its first 4096 bytes into the
// HttpStatus error. At the end it records rate limits, retry delay, the kept header and trace
// identifiers on the client, and keeps the connection only after a complete answer with nothing
// left over and no "connection: close".
StreamOutcome http_read_stream_head(HttpClient& client, std::chrono::nanoseconds idle,
                                    std::optional<std::chrono::nanoseconds> first_byte, const StreamChunkSink& sink);

} // namespace quarnel::ai::http
