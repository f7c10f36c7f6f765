// ai/h2/open.cpp: connect, TLS handshake with its own stall limit, the ALPN check, the opening.
#include "ai/h2/open.h"

#include <array>

#include "ai/http/credential_guard.h"
#include "ai/http/tls_config.h"
#include "platform/tls.h"

namespace quarnel::ai::h2 {

using namespace std::chrono;
using http::HttpResult;
using http::TransportError;

namespace {

constexpr auto CONNECT_LIMIT = seconds(120);
constexpr auto HANDSHAKE_LIMIT = seconds(120);
// Keeps each socket wait short, so that a blocked handshake gets to look at the cancel flag about
// once a second.
constexpr uint32_t SOCKET_SLICE_MS = 1000;

std::unexpected<TransportError> fail(std::string text) { return std::unexpected(TransportError::network(std::move(text))); }

// A socket wait that ran out its one-second slice: stop, give up, or go on (nothing).
std::optional<TransportError> judge_wait(const Error& error, const http::SharedFlag& cancel,
                                         steady_clock::time_point start)
{
    // Only a time-out may be retried; every other socket error ends the handshake at once.
    if (error.kind() != ErrorKind::TimedOut)
        return TransportError::network(error.message());
    if (http::flag_is_set(cancel))
        return TransportError::network("stopped during the TLS handshake");
    if (steady_clock::now() - start >= HANDSHAKE_LIMIT)
        return TransportError::network("TLS handshake made no progress for "
                                       + std::to_string(duration_cast<seconds>(HANDSHAKE_LIMIT).count())
                                       + " s: " + error.message());
    // Nothing to report means the caller tries its wait again.
    return std::nullopt;
}

HttpResult<void> handshake(http::HttpConnection& connection, const http::SharedFlag& cancel)
{
    // The connection must already be wrapped with TLS, since the session is dereferenced
    // unchecked.
    platform::TlsSession& tls = *connection.tls_session();
    platform::Socket& socket = connection.socket();
    const auto start = steady_clock::now();
    std::array<uint8_t, 16384> buffer;
    // Each turn waits at most one socket slice; the handshake limit and the flag bound the turns.
    while (true) {
        // Comes first in each turn, to work on the bytes the previous turn fed in and to produce
        // whatever has to be sent next.
        if (auto step = tls.advance_handshake(); !step)
            return fail(step.error().message());
        // Everything pending goes out before the read below, because the server cannot answer what
        // it has not received. After a timed-out send nothing has been consumed, so the same bytes
        // are offered again.
        while (tls.wants_write()) {
            auto sent = socket.send(tls.outgoing());
            if (!sent) {
                if (auto stop = judge_wait(sent.error(), cancel, start))
                    return std::unexpected(*stop);
                continue;
            }
            if (*sent == 0)
                return fail("TLS connection closed while writing");
            // A send may take only part of the data: if 500 of 1200 bytes went out, the other 700
            // stay pending for the next pass.
            tls.consume_outgoing(*sent);
        }
        // Tested only after the sending loop, so that our last handshake message has left before
        // success is reported.
        if (!tls.is_handshaking())
            return {};
        auto got = socket.receive(buffer);
        if (!got) {
            if (auto stop = judge_wait(got.error(), cancel, start))
                return std::unexpected(*stop);
            continue;
        }
        if (*got == 0)
            return fail("connection closed during TLS handshake");
        // Only the first *got bytes of the buffer belong to this read.
        tls.feed_incoming(std::span(buffer.data(), *got));
    }
}

} // namespace

std::string h2_origin_text(const http::HttpUrl& origin)
{
    std::string text = origin.tls ? "https://" : "http://";
    // An IPv6 host is kept without its brackets.
    const bool ipv6 = origin.host.find(':') != std::string::npos;
    // Without the brackets the colons of the address could not be told from the one before the
    // port: host "::1" becomes "[::1]".
    text += ipv6 ? "[" + origin.host + "]" : origin.host;
    // With TLS, port 443 is left out and 8443 is appended as ":8443"; without TLS, 80 is the one
    // left out.
    if (origin.port != (origin.tls ? 443 : 80))
        text += ":" + std::to_string(origin.port);
    return text;
}

HttpResult<H2Connection> http_connect(http::HttpUrl origin, http::SharedFlag cancel)
{
    // Going through the text keeps just the scheme, host and port of the origin.
    http::HttpUrl url = QUARNEL_TRY(http::http_url_parse(h2_origin_text(origin)));
    const auto addresses = http::connection_order(QUARNEL_TRY(http::connection_resolve(url, std::nullopt)), std::nullopt);
    // The clock starts after the name lookup, so the 120 seconds cover connecting alone. The null
    // flag is why a cancel is not noticed here.
    const http::RequestDeadline deadline{nullptr, steady_clock::now() + CONNECT_LIMIT};
    platform::Socket socket = QUARNEL_TRY(http::connection_connect(addresses, deadline));

    // A plain http address is spoken as HTTP/2 with prior knowledge, and only to this machine
    // (a local stand-in of the service); everything else is TLS whatever the scheme.
    if (!origin.tls && http::host_is_loopback(origin.host)) {
        H2Connection connection(http::HttpConnection::plain(std::move(socket)), std::move(cancel));
        (void)connection.transport.socket().set_timeouts(SOCKET_SLICE_MS);
        QUARNEL_TRY(h2_write_opening(connection));
        return connection;
    }
    // Set before wrapping, for an http origin that is not loopback. The socket is already
    // connected, so this does not change the port.
    url.tls = true;
    if (Result<void> ready = platform::tls_available(); !ready)
        return std::unexpected(http::TransportError::network(ready.error().message()));
    // The one-second time-out must be in place before the handshake, whose waits rely on it to
    // come back and be judged.
    http::HttpConnection transport = QUARNEL_TRY(http::connection_wrap_with(url, std::move(socket), http::tls_config_h2()));
    (void)transport.socket().set_timeouts(SOCKET_SLICE_MS);
    QUARNEL_TRY(handshake(transport, cancel));
    // Checked before the opening is written, as a server that did not choose h2 would not
    // understand those bytes.
    if (transport.tls_session()->alpn_protocol() != "h2")
        return fail("Cursor TLS did not negotiate the required h2 protocol");

    // The flag is moved only now because the handshake still needed it.
    H2Connection connection(std::move(transport), std::move(cancel));
    (void)connection.transport.socket().set_timeouts(SOCKET_SLICE_MS);
    QUARNEL_TRY(h2_write_opening(connection));
    return connection;
}

} // namespace quarnel::ai::h2
