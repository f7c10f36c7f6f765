// tools/web/web_client.cpp: hops, redirects, the destination rule and the connection pool.
#include "tools/web/web_client.h"

#include "ai/http/client.h"
#include "ai/http/credential_guard.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"
#include "tools/web/web_dns.h"
#include "text/ascii.h"

#include <array>
#include <atomic>
#include <mutex>

namespace quarnel::tools::web {
namespace {

// Carries one web request from address to final answer under a single deadline. Each turn of the
// loop in web_client_request resolves the host, judges its addresses, looks for a matching idle
// connection, sends, and then returns the response or computes the next address with
// web_redirect_target. Idle connections sit in one process-wide pool behind a mutex, matched by
// origin and pinned addresses; that pool and the web_loopback_allowed flag are the shared state.
// Failures come back as WebFetchError values, which the text table turns into messages.
constexpr size_t MAX_HOPS = 6; // the first request and 5 redirects
constexpr size_t POOL_MAX = 4;
constexpr auto POOL_IDLE_MAX = std::chrono::seconds(30);

struct ErrorTexts {
    std::string_view long_form;
    std::string_view short_form;
};

// Rows stand in the order of WebFetchError, whose value is the index: TimedOut is 7 and finds the
// eighth row. An enumerator added or moved without its row shifts the messages, and at() throws
// for an index past the end.
constexpr std::array<ErrorTexts, 12> ERROR_TEXTS = {{
    {"Direct page refused: invalid HTTP(S) URL", "invalid HTTP(S) URL"},
    {"Direct page request failed: DNS resolution failed", "DNS resolution failed"},
    {"Direct page refused: private or special-use destination (including DNS and redirects)",
     "private or special-use destination refused"},
    {"Direct page request failed: too many redirects", "too many redirects"},
    {"Direct page refused: redirect target was invalid or not allowed", "redirect refused or invalid"},
    {"Direct page request failed: TLS handshake failed", "TLS handshake failed"},
    {"Direct page request failed: connection failed", "connection failed"},
    {"Direct page request failed: request timed out", "request timed out"},
    {"Direct page request cancelled", "request cancelled"},
    {"Direct page refused: response exceeds the 8 MiB read limit", "response exceeds the 8 MiB read limit"},
    {"Direct page request failed: invalid HTTP response", "invalid HTTP response"},
    {"Direct page request failed: network error", "network error"},
}};

bool is_loopback(const platform::SocketAddress& address)
{
    const auto b = address.bytes();
    if (address.family() == platform::AddressFamily::V4)
        return b[0] == 127;
    static constexpr std::array<uint8_t, 16> LOOPBACK6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::equal(b.begin(), b.end(), LOOPBACK6.begin()))
        return true;
    static constexpr std::array<uint8_t, 12> MAPPED = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(MAPPED.begin(), MAPPED.end(), b.begin()) && b[12] == 127;
}

struct PoolEntry {
    ai::http::HttpClient client; // holds the idle connection, origin and pinned addresses
    std::chrono::steady_clock::time_point returned;
};

struct Pool {
    std::mutex mutex;
    std::vector<PoolEntry> entries; // oldest first
};

// Allocated once and never destroyed, so a thread still running while the process exits does not
// meet a dead mutex.
Pool& pool()
{
    static Pool* made = new Pool();
    return *made;
}

// Takes out every expired entry under the lock; the caller drops them after releasing it.
std::vector<PoolEntry> pool_sweep_locked(Pool& p, std::chrono::steady_clock::time_point now)
{
    std::vector<PoolEntry> expired;
    for (auto it = p.entries.begin(); it != p.entries.end();) {
        if (now - it->returned >= POOL_IDLE_MAX) {
            expired.push_back(std::move(*it));
            it = p.entries.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

// Hands out an idle connection made for the same host, port, TLS setting and pinned addresses, and
// removes it, so two threads cannot share one. Comparing the pins matters because the destination
// check judged those addresses: a connection to the same host at other addresses is not reused.
std::optional<ai::http::HttpClient> pool_take(const ai::http::HttpClient& like)
{
    Pool& p = pool();
    // Declared outside the locked block so that expired clients are destroyed after the mutex is
    // free.
    std::vector<PoolEntry> dropped;
    std::optional<ai::http::HttpClient> found;
    {
        std::lock_guard guard(p.mutex);
        dropped = pool_sweep_locked(p, std::chrono::steady_clock::now());
        for (auto it = p.entries.begin(); it != p.entries.end(); ++it) {
            const ai::http::HttpUrl& o = it->client.origin;
            if (o.host == like.origin.host && o.port == like.origin.port && o.tls == like.origin.tls
                && it->client.pinned_addresses == like.pinned_addresses) {
                found = std::move(it->client);
                p.entries.erase(it);
                break;
            }
        }
    }
    return found;
}

// Moves the connection of a finished request into a fresh client that carries what pool_take
// compares, plus the idle time; the request's cancel flag is not taken along.
void pool_put(ai::http::HttpClient& used)
{
    ai::http::HttpClient idle;
    idle.origin = used.origin;
    idle.pinned_addresses = used.pinned_addresses;
    idle.connection = std::move(used.connection);
    idle.idle_since = used.idle_since;
    used.connection.reset();
    Pool& p = pool();
    std::vector<PoolEntry> dropped;
    {
        std::lock_guard guard(p.mutex);
        // Read under the lock, so entries are appended in time order and front() stays the oldest.
        // Sweeping first means a live entry is evicted only when four remain; the new one then
        // makes four again.
        const auto now = std::chrono::steady_clock::now();
        dropped = pool_sweep_locked(p, now);
        if (p.entries.size() >= POOL_MAX) {
            dropped.push_back(std::move(p.entries.front()));
            p.entries.erase(p.entries.begin());
        }
        p.entries.push_back(PoolEntry{std::move(idle), now});
    }
}

bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

// Cancellation is tested before the deadline, so a request that is both cancelled and late reports
// Cancelled. Reaching the deadline exactly counts as late.
std::optional<WebFetchError> stop_reason(const WebRequest& request)
{
    if (cancelled(request.cancel))
        return WebFetchError::Cancelled;
    if (std::chrono::steady_clock::now() >= request.deadline)
        return WebFetchError::TimedOut;
    return std::nullopt;
}

bool is_get_or_head(std::string_view method) { return method == "GET" || method.substr(0, 4) == "HEAD"; }

bool contains_nocase(std::string_view text, std::string_view word)
{
    const std::string lower = text::ascii_lower(text);
    return lower.find(word) != std::string::npos;
}

} // namespace

std::string_view web_fetch_error_long(WebFetchError error) { return ERROR_TEXTS.at(static_cast<size_t>(error)).long_form; }
std::string_view web_fetch_error_short(WebFetchError error) { return ERROR_TEXTS.at(static_cast<size_t>(error)).short_form; }

bool web_address_is_special(const platform::SocketAddress& address)
{
    return ai::http::socket_address_is_special(address);
}

// Names are compared without regard to case, and a name not listed passes, so a new kind of
// credential header has to be added here to be dropped on a change of origin.
bool web_header_survives_redirect(std::string_view name)
{
    static constexpr auto DROPPED = text::pack_texts([] {
        return std::array<std::string_view, 5>{"cookie", "authorization", "x-api-key", "x-goog-api-key",
                                               "x-subscription-token"};
    });
    for (const std::string_view dropped : DROPPED)
        if (text::ascii_equal_nocase(name, dropped))
            return false;
    return true;
}

WebFetchError web_transport_error_kind(const ai::http::TransportError& error)
{
    using Kind = ai::http::TransportErrorKind;
    switch (error.kind) {
    case Kind::BadAddress:
        return WebFetchError::InvalidUrl;
    case Kind::Network: {
        static constexpr auto each_words_text = [](auto& row, auto&& text) { text(row.first); };
        static constexpr auto WORDS_PACKED = text::pack_rows(
            [] {
                // The first match wins, so the order decides mixed texts: "connect timed out"
                // holds both "timed out" and "connect" and gives TimedOut, and "TLS connect
                // failed" gives TlsFailed. The words must be lower case because only the error
                // text is lowered, and the empty row has to stay last because it matches any text.
                return std::array<std::pair<std::string_view, WebFetchError>, 15>{{
                    {"cancelled", WebFetchError::Cancelled},
                    {"canceled", WebFetchError::Cancelled},
                    {"interrupted", WebFetchError::Cancelled},
                    {"deadline", WebFetchError::TimedOut},
                    {"timed out", WebFetchError::TimedOut},
                    {"timeout", WebFetchError::TimedOut},
                    {"no answer", WebFetchError::TimedOut},
                    {"tls", WebFetchError::TlsFailed},
                    {"certificate", WebFetchError::TlsFailed},
                    {"handshake", WebFetchError::TlsFailed},
                    {"refused", WebFetchError::ConnectFailed},
                    {"unreachable", WebFetchError::ConnectFailed},
                    {"connect", WebFetchError::ConnectFailed},
                    {"no route", WebFetchError::ConnectFailed},
                    {"", WebFetchError::NetworkError},
                }};
            },
            each_words_text);
        static constexpr text::RowsView<text::packed_rows<WORDS_PACKED, decltype(each_words_text)>> WORDS{};
        for (const auto& [word, kind] : WORDS)
            if (word.empty() || contains_nocase(error.text, word))
                return kind;
        return WebFetchError::NetworkError;
    }
    case Kind::BadAnswer:
        return contains_nocase(error.text, "body over") ? WebFetchError::TooLarge : WebFetchError::InvalidResponse;
    case Kind::TooLarge:
        return WebFetchError::TooLarge;
    case Kind::HttpStatus:
    case Kind::Refused:
    case Kind::KeyRejected:
        return WebFetchError::InvalidResponse;
    }
    return WebFetchError::InvalidResponse;
}

// Relative forms are built on the scheme and authority of current. With current at path /a/b and
// query q=1, "/c" leads to /c, "?p=2" to /a/b?p=2 and "c" to /a/c on the same host, before
// normalisation, which can still refuse the result.
std::optional<std::string> web_redirect_target(std::string_view current, bool tls, std::string_view location)
{
    const std::string_view scheme = tls ? "https" : "http";
    const size_t after_scheme = current.find("://");
    if (after_scheme == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = current.substr(after_scheme + 3);
    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const std::string_view path_query = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    const std::string_view path = path_query.substr(0, path_query.find('?'));
    std::string target;
    if (location.find("://") != std::string_view::npos) {
        std::optional<std::string> absolute = accounts::web_normalize_url(location);
        // A step from https down to http is refused here; http to https is allowed. The relative
        // forms need no such test since they keep the current scheme.
        if (!absolute || (tls && !absolute->starts_with("https://")))
            return std::nullopt;
        return absolute;
    }
    // Two slashes must be tested before one: such a value names its own host and takes just the
    // scheme from current.
    if (location.starts_with("//"))
        target = std::string(scheme) + ":" + std::string(location);
    else if (location.starts_with("/"))
        target = std::string(scheme) + "://" + std::string(authority) + std::string(location);
    else if (location.starts_with("?"))
        target = std::string(scheme) + "://" + std::string(authority) + std::string(path) + std::string(location);
    else
        target = std::string(scheme) + "://" + std::string(authority) + std::string(path.substr(0, path.rfind('/'))) + "/"
                 + std::string(location);
    return accounts::web_normalize_url(target);
}

// Runs up to six hops with the same method and body. A redirect in the sixth answer gives
// TooManyRedirects; a status outside the five redirect codes, such as 404 or 304, is returned as a
// response and not as an error.
std::expected<WebResponse, WebFetchError> web_client_request(const WebRequest& request)
{
    std::optional<std::string> current = accounts::web_normalize_url(request.url);
    if (!current)
        return std::unexpected(WebFetchError::InvalidUrl);
    const auto first = ai::http::http_url_parse(*current);
    if (!first)
        return std::unexpected(WebFetchError::InvalidUrl);
    ai::http::HeaderList headers = request.headers;
    bool stripped = false;
    for (size_t hop = 0;; ++hop) {
        if (const auto stop = stop_reason(request))
            return std::unexpected(*stop);
        const auto url = ai::http::http_url_parse(*current);
        if (!url)
            return std::unexpected(hop == 0 ? WebFetchError::InvalidUrl : WebFetchError::RedirectRefused);
        std::vector<platform::SocketAddress> addresses;
        if (std::optional<platform::SocketAddress> literal = platform::SocketAddress::from_literal(url->host, url->port)) {
            addresses.push_back(*literal);
        } else {
            auto resolved = web_dns_resolve(url->host, url->port, request.cancel, request.deadline);
            if (!resolved)
                return std::unexpected(resolved.error());
            addresses = std::move(*resolved);
        }
        // One special address among several is enough to refuse the hop. The check sits inside the
        // loop, and covers literal addresses too, so that a public page cannot redirect to a
        // private one.
        if (request.refuse_private == RefusePrivate::Yes)
            for (const platform::SocketAddress& address : addresses)
                if (web_address_is_special(address) && !(web_loopback_allowed && is_loopback(address)))
                    return std::unexpected(WebFetchError::PrivateDestination);
        const bool other_origin = url->host != first->host || url->port != first->port || url->tls != first->tls;
        // The comparison is with the first origin, not the hop before, and stripping lasts: after
        // going from host a to host b and back to a, the credentials are still gone. A change of
        // port, or from http to https, counts as another origin too.
        if (other_origin && !stripped && !headers.empty()) {
            std::erase_if(headers, [](const auto& header) { return !web_header_survives_redirect(header.first); });
            stripped = true;
        }
        auto made = ai::http::http_client_new(*current);
        if (!made)
            return std::unexpected(hop == 0 ? WebFetchError::InvalidUrl : WebFetchError::RedirectRefused);
        ai::http::HttpClient client = std::move(*made);
        // The client gets the very addresses just judged. pool_take compares them, so this must
        // come before it.
        client.pinned_addresses = addresses;
        client.cancel = request.cancel;
        if (is_get_or_head(request.method))
            if (std::optional<ai::http::HttpClient> idle = pool_take(client))
                ai::http::http_client_adopt_connection(client, std::move(*idle));
        if (const auto stop = stop_reason(request))
            return std::unexpected(*stop);
        // Computed anew on each hop, so all hops share one deadline instead of getting a full
        // allowance apiece.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(request.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::unexpected(WebFetchError::TimedOut);
        auto response = ai::http::http_request(
            client, ai::http::HttpRequest{request.method, headers, request.body, WEB_BODY_MAX_BYTES}, left);
        if (!response)
            return std::unexpected(web_transport_error_kind(response.error()));
        // Done before the stop check and the status tests, so a connection that can be kept is
        // pooled even if its answer is then discarded as late or cancelled.
        if (client.connection)
            pool_put(client);
        if (const auto stop = stop_reason(request))
            return std::unexpected(*stop);
        const uint16_t status = response->status;
        if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
            return WebResponse{status, std::move(response->headers), std::move(response->body), std::move(*current)};
        if (hop + 1 >= MAX_HOPS)
            return std::unexpected(WebFetchError::TooManyRedirects);
        if (!is_get_or_head(request.method))
            return std::unexpected(WebFetchError::RedirectRefused);
        const std::optional<std::string_view> location = ai::http::header_find(response->headers, "location");
        if (!location)
            return std::unexpected(WebFetchError::RedirectRefused);
        std::optional<std::string> next = web_redirect_target(*current, url->tls, *location);
        if (!next)
            return std::unexpected(WebFetchError::RedirectRefused);
        current = std::move(next);
    }
}

} // namespace quarnel::tools::web
