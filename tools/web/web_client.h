// tools/web/web_client.h: the one HTTP client of the web tools: addresses normalised, host names
// resolved on the "web-dns" thread under the caller's deadline, private destinations refused on
// request (after resolution and on every redirect), redirects of GET and HEAD followed, idle
// connections shared process-wide. Any number of threads may call it at once.
#pragma once

#include "ai/http/message.h"
#include "platform/error.h"
#include "platform/socket.h"
#include "tools/web/page_checks.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools::web {

// Callers index the text tables by this order.
enum class WebFetchError : uint8_t {
    InvalidUrl,
    DnsFailed,
    PrivateDestination,
    TooManyRedirects,
    RedirectRefused,
    TlsFailed,
    ConnectFailed,
    TimedOut,
    Cancelled,
    TooLarge,
    InvalidResponse,
    NetworkError,
};

// What web_fetch shows for its own page ("Direct page refused: ...") and the form used inside
// other messages ("private or special-use destination refused").
std::string_view web_fetch_error_long(WebFetchError error);
std::string_view web_fetch_error_short(WebFetchError error);

inline constexpr uint64_t WEB_BODY_MAX_BYTES = 8'388'608;

struct WebResponse {
    uint16_t status = 0; // of the last hop; any status that is not a followed redirect
    ai::http::HeaderList headers;
    std::string body; // at most 8 MiB
    std::string url;  // the normalised address of the last hop, which the body's relative links are relative to
};

enum class RefusePrivate : bool { No = false, Yes = true };

struct WebRequest {
    std::string_view method; // "GET", "POST"; "HEAD" is known to the redirect rule
    std::string_view url;
    const ai::http::HeaderList& headers; // in this order on every hop
    std::string_view body;
    CancelFlag cancel;
    WebDeadline deadline; // bounds the whole call
    RefusePrivate refuse_private = RefusePrivate::No;
};

std::expected<WebResponse, WebFetchError> web_client_request(const WebRequest& request);

// Loopback, private, link-local, multicast, documentation, reserved and every other address
// that is no public internet destination (IPv4-mapped IPv6 judged as IPv4).
bool web_address_is_special(const platform::SocketAddress& address);

// False for the credential headers a redirect to another origin must not carry.
bool web_header_survives_redirect(std::string_view name);

// The redirect target of Location `location` on the normalised address `current`; none when it
// is not allowed (https to http, not http(s), too long, unparsable).
std::optional<std::string> web_redirect_target(std::string_view current, bool tls, std::string_view location);

// The kind of a transport failure.
WebFetchError web_transport_error_kind(const ai::http::TransportError& error);

// Set by tests alone, never from the program's input: loopback destinations pass the private
// refusal (a local test server).
inline std::atomic<bool> web_loopback_allowed{false};

} // namespace quarnel::tools::web
