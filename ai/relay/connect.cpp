// ai/relay/connect.cpp: the relay's TCP, TLS, WebSocket upgrade and challenge answer.
#include "ai/relay/connect.h"

#include "ai/http/connection.h"
#include "ai/relay/tls_config.h"
#include "ai/relay/websocket.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/digest.h"
#include "text/ascii.h"
#include "text/base64.h"
#include "text/hex.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::ai::relay {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes that relay_read_http_head may collect without having seen the blank line before it gives
// up.
constexpr size_t HEAD_LIMIT = 8191;
constexpr auto HEAD_TIME = std::chrono::seconds(10);

Error connect_invalid(std::string message) { return Error(ErrorKind::Invalid, std::move(message)); }

// Judges the address by its printed form. Every IPv4 address beginning "127." counts, not just
// 127.0.0.1. For IPv6 the closing bracket and colon belong to the match, so "[::1]:80" passes
// while "[::1234]:80" does not.
bool address_is_loopback(const platform::SocketAddress& address)
{
    const std::string text = address.to_string();
    return address.family() == platform::AddressFamily::V4 ? text.starts_with("127.") : text.starts_with("[::1]:");
}

// Looks for a begin marker and nothing more. A file with just a private key is turned away by this
// test, while a damaged certificate body passes here and is left to TlsClientConfig::create.
bool pem_has_certificate(std::string_view pem)
{
    return pem.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos
        || pem.find("-----BEGIN TRUSTED CERTIFICATE-----") != std::string_view::npos
        || pem.find("-----BEGIN X509 CERTIFICATE-----") != std::string_view::npos;
}

// "peer relay certificate SHA-256 pin mismatch (got sha256:...)" when the handshake failed on
// the pin; none for any other failure.
std::optional<std::string> pin_mismatch_text(const RelayConnection& connection, const std::optional<RelayPin>& pin)
{
    if (!pin || !connection.tls)
        return std::nullopt;
    const std::optional<std::array<uint8_t, 32>> seen = connection.tls->peer_leaf_sha256();
    // No digest means that no certificate was seen, and a digest equal to the pin means that the
    // handshake failed for some other reason. In both cases the caller keeps the original error
    // text.
    if (!seen || *seen == *pin)
        return std::nullopt;
    return "peer relay certificate SHA-256 pin mismatch (got sha256:" + text::hex_encode(std::span(*seen)) + ")";
}

// Sends the upgrade request and checks the answer in three steps: valid UTF-8, status 101, then an
// accept value computed from the key sent here. It leaves the connection ready for frames, with
// early bytes already stored in it.
Result<void> websocket_upgrade(RelayConnection& connection, const RelayUrl& url)
{
    // RelayUrl keeps an IPv6 host without brackets, so they are put back here; otherwise its
    // colons would run into the port. Host "::1" with port 7427 becomes "[::1]:7427".
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    host += ":" + std::to_string(url.port);
    const std::string& path = url.path.empty() ? std::string("/") : url.path;
    // A line break in either value would end its header line early and turn the remainder of the
    // URL into header lines of its own.
    if (host.find_first_of("\r\n") != std::string::npos || path.find_first_of("\r\n") != std::string::npos)
        return std::unexpected(Error::invalid("WebSocket handshake header must not contain CR/LF"));
    // A fresh nonce for each upgrade ties the server's accept value to this very request. Without
    // random bytes the upgrade ends here, before anything is sent.
    std::array<uint8_t, 16> nonce{};
    QUARNEL_TRY(tls_random_fill(nonce));
    std::string key;
    text::base64_encode(key, std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()));
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host
                              + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
                              + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    QUARNEL_TRY(relay_write_all(connection, request));
    // The request has to be on its way before the read below starts to wait for its answer.
    QUARNEL_TRY(relay_flush(connection));

    auto [head, rest] = QUARNEL_TRY(relay_read_http_head(connection));
    if (!text::utf8_is_valid(head))
        return std::unexpected(connect_invalid("non-UTF8 HTTP response"));
    const std::string_view view = head;
    const std::string_view status = view.substr(0, view.find("\r\n"));
    if (status.size() < 12 || !(status.starts_with("HTTP/1.1 101") || status.starts_with("HTTP/1.0 101")))
        return std::unexpected(connect_invalid("WebSocket upgrade rejected: " + std::string(status)));
    const std::string expected = websocket_accept_value(key);
    bool accepted = false;
    // Walks the header lines, starting at the line break that ends the status line. The head comes
    // without its final blank line, so the last header has no line break and its end is clamped to
    // the size of the text. In "HTTP/1.1 101 X\r\nA: b" the status is 14 bytes long, the header
    // starts at 16 and ends at 20, and the loop stops.
    for (size_t at = status.size(); at < view.size() && !accepted;) {
        at = view.find("\r\n", at);
        if (at == std::string_view::npos)
            break;
        at += 2;
        const size_t end = std::min(view.find("\r\n", at), view.size());
        const std::string_view line = view.substr(at, end - at);
        const size_t colon = line.find(':');
        // The header name matches in any letter case, the value only exactly, since base64 is
        // case-sensitive. One matching line is enough, even after another line of the same name
        // with a different value.
        if (colon != std::string_view::npos
            && text::ascii_equal_nocase(text::trim_ascii_white_space(line.substr(0, colon)), "sec-websocket-accept")
            && text::trim_ascii_white_space(line.substr(colon + 1)) == expected)
            accepted = true;
        at = end;
    }
    if (!accepted)
        return std::unexpected(connect_invalid("invalid Sec-WebSocket-Accept header"));
    // The server may send its first frames right behind the head, and the same read then picks
    // them up. Dropping these bytes would lose the start of the challenge.
    connection.receive = std::move(rest);
    return {};
}

// Reads the challenge, answers with a proof made from the key and the nonce, and reads the
// verdict. The key itself is not sent. Both reads share one deadline, so a slow challenge leaves
// less time for the verdict.
Result<void> authenticate(RelayConnection& connection, const RelaySettings& settings, Clock::time_point deadline)
{
    const RelayAuthFrame challenge = relay_auth_frame_parse(QUARNEL_TRY(relay_read_message(connection, deadline)));
    // The parser reports no errors: text that is not an object gives an empty `op` and is refused
    // here. An empty nonce is refused too, because the proof would then be the same on every
    // connection.
    if (challenge.op != "auth_challenge" || challenge.nonce.empty())
        return std::unexpected(connect_invalid("expected auth_challenge from peer relay"));
    // relay_auth_proof returns a plain string and has no way to report a failure, so missing
    // digest support has to be caught before it is called.
    QUARNEL_TRY(platform::digests_available());
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "op");
    json::jsonw_string(w, "auth");
    json::jsonw_key(w, "proof");
    json::jsonw_string(w, relay_auth_proof(settings.key, challenge.nonce));
    json::jsonw_key(w, "machine");
    json::jsonw_string(w, settings.machine);
    json::jsonw_end_object(w);
    QUARNEL_TRY(relay_send_text(connection, w.buffer));
    const RelayAuthFrame reply = relay_auth_frame_parse(QUARNEL_TRY(relay_read_message(connection, deadline)));
    if (reply.op == "auth_ok")
        return {};
    // A reason the relay gave with its challenge is its own whole message (why it takes no one
    // now); the refusal's reason completes ours.
    std::string message = "peer relay rejected authentication";
    // With the reason "busy" in the reply the message reads "peer relay rejected authentication:
    // busy". With "full" in the challenge alone it is just "full".
    if (!reply.why.empty())
        message += ": " + reply.why;
    else if (!challenge.why.empty())
        message = challenge.why;
    return std::unexpected(Error(ErrorKind::PermissionDenied, std::move(message)));
}

} // namespace

Result<std::shared_ptr<platform::TlsClientConfig>> relay_tls_config(const std::optional<std::string>& ca_pem,
                                                                    const std::optional<RelayPin>& pin)
{
    // Has to come before the shared configuration is touched: building that one ends in a fatal
    // error when it fails, whereas here the caller gets an ordinary error back.
    if (Result<void> ready = platform::tls_available(); !ready)
        return std::unexpected(ready.error());
    // The pointer returned in this case has an empty owner: it refers to the static object without
    // counting references, so dropping the last copy deletes nothing.
    if (!ca_pem && !pin) {
        // The shared configuration lives for the whole process.
        return std::shared_ptr<platform::TlsClientConfig>(std::shared_ptr<void>(),
                                                          const_cast<platform::TlsClientConfig*>(&tls_config_relay()));
    }
    if (ca_pem && !pem_has_certificate(*ca_pem))
        return std::unexpected(connect_invalid("CA PEM file contained no certificates"));
    // `roots_pem` is just a view into `ca_pem`, which the caller keeps alive during this call.
    // `pin_after_chain` is set exactly when there is a CA, so a pin without a CA is not made to
    // wait for a chain check.
    platform::TlsClientOptions options{.roots_pem = ca_pem ? std::string_view(*ca_pem) : std::string_view(),
                                       .alpn = {},
                                       .leaf_pin = pin,
                                       .pin_after_chain = ca_pem.has_value()};
    auto made = platform::TlsClientConfig::create(options);
    if (!made)
        return std::unexpected(connect_invalid((ca_pem ? "bad CA PEM: " : "") + made.error().message()));
    return *made;
}

Result<platform::Socket> relay_tcp_connect(std::string_view host, uint16_t port, uint32_t timeout_seconds,
                                           bool loopback_only)
{
    const std::vector<platform::SocketAddress> addresses = QUARNEL_TRY(platform::resolve_host(host, port));
    if (addresses.empty())
        return std::unexpected(
            Error(ErrorKind::NotFound, "no addresses resolved for " + std::string(host) + ":" + std::to_string(port)));
    // The clock starts after the name is resolved and covers all addresses together, so a slow
    // first address leaves less time for the next ones.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
    std::optional<Error> last;
    for (const platform::SocketAddress& address : addresses) {
        // The URL check saw just the host name, while the resolver decides where "localhost"
        // really leads. Each address is therefore tested before its own connect starts.
        if (loopback_only && !address_is_loopback(address))
            return std::unexpected(Error(ErrorKind::PermissionDenied,
                                         "plaintext ws:// resolved to non-loopback address " + address.to_string()));
        if (Clock::now() >= deadline)
            return std::unexpected(Error(ErrorKind::TimedOut, "timed out"));
        Result<platform::Socket> started = platform::Socket::start_connect(address);
        if (!started) {
            // A failed address does not end the search. Its error is kept, and the caller sees the
            // latest one if no address works.
            last = started.error();
            continue;
        }
        // Each wait is bounded by the deadline, so the loop ends.
        for (;;) {
            // Rounded up, so that a remainder of 0.4 ms still counts as 1 and zero is reached only
            // when the time is really over.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                last = Error(ErrorKind::TimedOut, "timed out");
                break;
            }
            // Waits in slices of at most one second: with 2500 ms left the waits are about 1000,
            // 1000 and 500 ms. A slice that ends without a result goes round again.
            Result<platform::Wait> waited = started->finish_connect(static_cast<int>(std::min<int64_t>(left, 1000)));
            if (!waited) {
                last = waited.error();
                break;
            }
            if (*waited == platform::Wait::Done) {
                // Turns off the delay that gathers small writes, so short messages leave at once.
                started->set_no_delay();
                return std::move(*started);
            }
        }
    }
    return std::unexpected(last.value_or(Error(ErrorKind::TimedOut, "timed out")));
}

// Collects bytes until the blank line shows up, then splits there. The second string can hold
// bytes that belong to the next protocol, and the caller must keep them.
Result<std::pair<std::string, std::string>> relay_read_http_head(RelayConnection& connection)
{
    // This limit is separate from the deadline that relay_connect keeps for the whole setup.
    const Clock::time_point deadline = Clock::now() + HEAD_TIME;
    std::string buffer;
    buffer.reserve(512);
    std::array<uint8_t, 1024> chunk;
    for (;;) {
        // The whole buffer is searched each time, as the four bytes may be split between two
        // reads. The search comes before the size test, so a complete head is returned even when
        // bytes behind it push the buffer over the limit.
        const size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos)
            return std::pair(buffer.substr(0, end), buffer.substr(end + 4));
        if (buffer.size() > HEAD_LIMIT)
            return std::unexpected(connect_invalid("HTTP header too large"));
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return std::unexpected(Error(ErrorKind::TimedOut, "timed out"));
        // Each wait ends by the deadline, not a whole socket time-out past it.
        relay_set_read_timeout(connection, std::clamp<Clock::duration>(left, std::chrono::milliseconds(1),
                                                                       std::chrono::milliseconds(25)));
        Result<size_t> got = relay_read_some(connection, chunk);
        if (!got) {
            // A read that times out is just the end of a short wait; the top of the loop decides
            // whether the whole time is used up.
            if (got.error().kind() == ErrorKind::TimedOut)
                continue;
            return std::unexpected(got.error());
        }
        if (*got == 0)
            return std::unexpected(relay_end_of_stream());
        buffer.append(reinterpret_cast<const char*>(chunk.data()), *got);
    }
}

// Gives back whatever fields were read before the text ended or went wrong, so callers must judge
// the frame by its fields. Unknown keys are skipped, and of a repeated key the last string wins.
RelayAuthFrame relay_auth_frame_parse(std::string_view text)
{
    RelayAuthFrame frame;
    json::JsonReader reader(text);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return frame;
    // Each turn consumes a key and its value, so the text's length bounds the loop.
    for (;;) {
        json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        if (!key || !key->has_value())
            return frame;
        std::string name;
        if (!json::json_unescape_into((*key)->bytes, name))
            return frame;
        std::string* field = name == "op" ? &frame.op : name == "nonce" ? &frame.nonce : name == "why" ? &frame.why : nullptr;
        // A known key whose value is not a string is skipped like an unknown one and leaves its
        // field as it was.
        if (field && reader.peek() == '"') {
            json::JsonResult<json::JsonRawStr> value = json::json_read_string(reader);
            // Decoded into a temporary, so a bad escape does not leave half a value in the field.
            std::string decoded;
            if (!value || !json::json_unescape_into(value->bytes, decoded))
                return frame;
            *field = std::move(decoded);
        } else if (!json::json_skip_value(reader)) {
            return frame;
        }
    }
}

std::string relay_auth_proof(std::string_view key, std::string_view nonce)
{
    // The nonce goes in as the text that was received, with no decoding: for nonce "abc" the MAC
    // covers the 20 bytes "quarnel-relay-v1:abc".
    std::string message(RELAY_PROOF_LABEL);
    message += nonce;
    const platform::Sha256 mac = platform::hmac_sha256(key, message);
    return text::hex_encode(std::span<const uint8_t>(mac));
}

// Runs the stages in order: URL, TCP, TLS unless the scheme is ws, the WebSocket upgrade unless it
// is tls, then authentication. The caller gets a connection only when all of them succeed; a
// failure once the connection object exists closes it first.
Result<RelayConnection> relay_connect(const RelaySettings& settings, uint32_t timeout_seconds)
{
    auto url = relay_url_parse(settings.url);
    if (!url)
        return std::unexpected(Error::invalid(url.error()));
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
    // Saturates instead of wrapping: 4294967 seconds still fit as milliseconds, 4294968 would not.
    const uint32_t timeout_ms = timeout_seconds > UINT32_MAX / 1000 ? UINT32_MAX : timeout_seconds * 1000;

    std::optional<RelayConnection> connection;
    if (url->scheme == RelayScheme::Ws) {
        connection.emplace(QUARNEL_TRY(relay_tcp_connect(url->host, url->port, timeout_seconds, true)), nullptr);
    } else {
        // Certificate settings and server name are checked before the TCP connect, so a bad
        // setting fails without any network traffic.
        std::shared_ptr<platform::TlsClientConfig> config = QUARNEL_TRY(relay_tls_config(settings.ca, settings.pin));
        const std::optional<platform::TlsServerName> name = http::tls_server_name(url->host);
        if (!name)
            return std::unexpected(
                Error::invalid("invalid TLS host `" + url->host + "`: not a DNS name or an IP address"));
        platform::Socket socket = QUARNEL_TRY(relay_tcp_connect(url->host, url->port, timeout_seconds, false));
        (void)socket.set_timeouts(timeout_ms);
        auto session = platform::TlsSession::create(*config, *name);
        if (!session)
            return std::unexpected(Error::invalid(session.error().message()));
        connection.emplace(std::move(socket), std::move(*session));
        if (auto done = relay_tls_handshake(*connection, deadline); !done) {
            // Taken before relay_close, because the digest of the peer's certificate comes from
            // the TLS session inside the connection.
            const std::optional<std::string> mismatch = pin_mismatch_text(*connection, settings.pin);
            const Error& cause = done.error();
            relay_close(*connection);
            return std::unexpected(Error(cause.kind(), "TLS handshake failed: " + mismatch.value_or(cause.message()),
                                         cause.os_code()));
        }
    }
    RelayConnection& c = *connection;
    (void)c.socket.set_timeouts(timeout_ms);
    // From here on every error return goes through this helper, so that the connection is closed
    // before the error leaves.
    auto fail = [&c](Error error) -> Result<RelayConnection> {
        relay_close(c);
        return std::unexpected(std::move(error));
    };
    if (url->scheme != RelayScheme::Tls) {
        c.websocket = true;
        if (auto upgraded = websocket_upgrade(c, *url); !upgraded)
            return fail(upgraded.error());
    }
    // Done before authentication, so a failure here ends the connection before any proof is sent.
    Result<platform::Socket> second = c.socket.duplicate();
    if (!second)
        return fail(second.error());
    c.outbound = std::make_shared<RelayOutbound>(std::move(*second));
    c.machine = settings.machine;
    c.last_ping = c.last_receive = Clock::now();
    if (auto done = authenticate(c, settings, deadline); !done)
        return fail(done.error());
    // Set last, once authentication is through. The caller receives a connection with short read
    // waits, whatever `timeout_seconds` was.
    relay_set_read_timeout(c, std::chrono::milliseconds(25));
    relay_set_write_timeout(c, 5);
    // `c` is a reference into the local optional, so the move has to be spelled out.
    return std::move(c);
}

} // namespace quarnel::ai::relay
