// ai/http/client.h: the HTTP/1.1 client of one address, with one kept-alive connection and the
// single resend of a stale idempotent request. A client is used by one thread at a time; other
// threads only set its cancel or stop flag.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http/connection.h"
#include "ai/http/message.h"
#include "ai/rate_limit.h"

namespace quarnel::ai::http {

struct HttpClient {
    HttpUrl origin;                                   // every connection and every request path
    std::optional<HttpConnection> connection;         // the kept-alive connection
    std::optional<std::chrono::steady_clock::time_point> idle_since;
    std::vector<uint8_t> read_buffer;                 // 16384 bytes, made on first use
    std::optional<SocketAddressList> pinned_addresses; // connect here, without a name lookup
    std::optional<platform::SocketAddress> last_peer; // tried first next time
    SharedFlag cancel;                                // set: every wait ends "HTTP request cancelled"
    SharedFlag stop;                                  // set: the connection is not kept afterwards

    // Left by the streamed answer reader at the end of every answer it read to its end.
    RateLimitSnapshot rate_limits;
    std::optional<uint32_t> retry_after_secs;
    std::optional<std::string> kept_header_name;  // a header the provider connection keeps
    std::optional<std::string> kept_header_value; // its last value seen
    std::optional<std::string> trace_id;
    std::optional<std::string> trace_link;
    // The streaming POST's longest silence between reads, and longest wait for the first byte
    // on a reused connection; unset means the default idle time-out and no first-byte limit.
    std::optional<std::chrono::nanoseconds> stream_idle_timeout;
    std::optional<std::chrono::nanoseconds> first_byte_timeout;
};

inline constexpr size_t CLIENT_READ_BUFFER = 16384;

struct HttpResponse {
    uint16_t status = 0;
    HeaderList headers; // in arrival order, trimmed
    std::string body;   // transfer coding removed
};

// Called with the body bytes received so far and the content-length when the answer has one.
using ProgressFn = std::function<void(uint64_t received, std::optional<uint64_t> total)>;

// A client for the address; BadAddress when it does not parse.
HttpResult<HttpClient> http_client_new(std::string_view address);

struct HttpRequest {
    std::string_view method;
    const HeaderList& headers; // sent after the defaults; neither host nor content-length
    std::string_view body;
    uint64_t body_limit;       // the largest answer body accepted
};

// One request to the client's path, bounded by one time-out for connecting, sending, the one
// resend and reading. A GET, HEAD or PUT whose kept connection proves stale (nothing of the
// answer came back) is sent once more on a fresh connection. A credential never goes over
// plain http off this machine (see credential_guard.h).
HttpResult<HttpResponse> http_request(HttpClient& client, const HttpRequest& request,
                                      std::chrono::nanoseconds timeout, const ProgressFn& progress = {});

// Takes over the connection a warm-up thread opened, when this client holds none and both
// name the same host (byte for byte), port, scheme and pinned addresses; otherwise the warmed
// connection is closed.
void http_client_adopt_connection(HttpClient& client, HttpClient warmed);

// Opens the client's connection within the deadline: addresses (pinned or looked up) in order,
// connect, record the peer as last_peer, wrap. Used for every fresh connection.
HttpResult<HttpConnection> http_client_open_connection(HttpClient& client, const RequestDeadline& deadline);

} // namespace quarnel::ai::http
