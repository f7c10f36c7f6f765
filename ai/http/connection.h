// ai/http/connection.h: opening plain and TLS connections to an origin and moving bytes through
// them under one request deadline; a connection has one owner thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ai/http/deadline.h"
#include "ai/http/url.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace quarnel::ai::http {

// A connected TCP socket, plain or under a TLS client session. Dropping it closes the socket;
// a TLS session is dropped without sending a closing alert.
class HttpConnection {
public:
    static HttpConnection plain(platform::Socket socket) { return HttpConnection(std::move(socket), nullptr); }
    static HttpConnection tls(platform::Socket socket, std::unique_ptr<platform::TlsSession> session)
    {
        return HttpConnection(std::move(socket), std::move(session));
    }

    bool is_tls() const { return m_tls != nullptr; }
    platform::Socket& socket() { return m_socket; }
    platform::TlsSession* tls_session() { return m_tls.get(); }

private:
    HttpConnection(platform::Socket socket, std::unique_ptr<platform::TlsSession> session)
        : m_socket(std::move(socket)), m_tls(std::move(session)) {}
    platform::Socket m_socket;
    std::unique_ptr<platform::TlsSession> m_tls;
};

using SocketAddressList = std::vector<platform::SocketAddress>;

// The pinned addresses when given (no name lookup then), else the resolver's answer for the
// origin's host and port; a resolver failure is Network with the system's text.
HttpResult<SocketAddressList> connection_resolve(const HttpUrl& origin, const std::optional<SocketAddressList>& pinned);

// The addresses of the first one's family interleaved with the others, first family first;
// last_peer, when it is one of them, moves to the front.
SocketAddressList connection_order(SocketAddressList addresses, const std::optional<platform::SocketAddress>& last_peer);

// Connects to the first address that answers: every address but the last has 3 seconds of its
// own, the last only the overall deadline. An empty list fails with "the address does not
// resolve"; a budget used up records "{address}: no answer" and the next address is tried.
HttpResult<platform::Socket> connection_connect(const SocketAddressList& addresses, const RequestDeadline& deadline);

// Turns Nagle off and wraps the socket: plain for http, else a TLS session (handshake not yet
// run) for the origin host as a DNS name or an IP address; a host that is neither is BadAddress.
HttpResult<HttpConnection> connection_wrap(const HttpUrl& origin, platform::Socket socket);
// The same with a TLS configuration chosen by the caller (the h2 opener offers ALPN "h2").
HttpResult<HttpConnection> connection_wrap_with(const HttpUrl& origin, platform::Socket socket,
                                                const platform::TlsClientConfig& config);

// How the origin host names the TLS server, or none when it can be neither a DNS name nor an IP.
std::optional<platform::TlsServerName> tls_server_name(std::string_view host);

// Writes every byte (the TLS handshake first), in pieces of at most 16384 bytes of plaintext.
HttpResult<void> connection_write_all(HttpConnection& connection, std::span<const uint8_t> bytes,
                                      const RequestDeadline& deadline);
// Sends every TLS record the session has queued.
HttpResult<void> tls_flush(HttpConnection& connection, const RequestDeadline& deadline);
// One read of TLS records from the socket, handed to the session; 0 means the socket ended.
HttpResult<size_t> tls_read_records(HttpConnection& connection, const RequestDeadline& deadline);
// Runs the handshake to its end.
HttpResult<void> tls_handshake(HttpConnection& connection, const RequestDeadline& deadline);

// Sets both socket time-outs to a slice (Network error with the system's text on failure).
HttpResult<void> connection_set_slice(HttpConnection& connection, std::chrono::nanoseconds slice);
// Both socket time-outs back to none, before a connection is parked for reuse.
void connection_clear_timeouts(HttpConnection& connection);

} // namespace quarnel::ai::http
