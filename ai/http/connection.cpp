// ai/http/connection.cpp: resolving, ordering, connecting, wrapping, and TLS record movement.
#include "ai/http/connection.h"

#include "platform/tls.h"

#include <array>

#include "ai/http/tls_config.h"

namespace quarnel::ai::http {

using namespace std::chrono;

namespace {

// Matches the TLS limit of 2^14 bytes of plaintext in one record, so each piece handed to the
// session can fit in a single record.
constexpr size_t CONNECTION_TLS_PLAINTEXT_PIECE = 16384;
constexpr auto ADDRESS_BUDGET = seconds(3);

TransportError network_from(const Error& error) { return TransportError::network(error.message()); }

bool is_dns_label_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_dns_name(std::string_view host)
{
    // 253 and 63 are the DNS limits for a whole name and for one label.
    if (host.empty() || host.size() > 253)
        return false;
    bool last_all_digits = false;
    size_t start = 0;
    while (true) {
        const size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
        // Two dots in a row, or a dot at the start or end, give an empty label, so "example.com."
        // is refused as well as "a..b".
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        last_all_digits = true;
        for (const char c : label) {
            if (!is_dns_label_char(c))
                return false;
            if (c < '0' || c > '9')
                last_all_digits = false;
        }
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return !last_all_digits;
}

} // namespace

HttpResult<SocketAddressList> connection_resolve(const HttpUrl& origin, const std::optional<SocketAddressList>& pinned)
{
    // A pinned list is returned as it is, even when empty; connection_connect then reports that
    // the address does not resolve.
    if (pinned)
        return *pinned;
    auto found = platform::resolve_host(origin.host, origin.port);
    if (!found)
        return std::unexpected(network_from(found.error()));
    return std::move(*found);
}

SocketAddressList connection_order(SocketAddressList addresses, const std::optional<platform::SocketAddress>& last_peer)
{
    if (addresses.empty())
        return addresses;
    // The resolver's first address decides which family leads, so its preference is kept while the
    // other family still gets an early try.
    const platform::AddressFamily first = addresses.front().family();
    SocketAddressList same, other, ordered;
    for (auto& a : addresses)
        (a.family() == first ? same : other).push_back(a);
    // Alternates until both lists run out, so the longer one ends in a plain run. With 6a, 6b, 6c,
    // 4a the order becomes 6a, 4a, 6b, 6c; if one family does not answer, the other is reached
    // after one failed attempt.
    for (size_t i = 0; i < std::max(same.size(), other.size()); ++i) {
        if (i < same.size())
            ordered.push_back(same[i]);
        if (i < other.size())
            ordered.push_back(other[i]);
    }
    if (last_peer) {
        for (size_t i = 0; i < ordered.size(); ++i) {
            if (ordered[i] == *last_peer) {
                // The address is copied before the erase, which would invalidate a reference into
                // the vector. The others keep their relative order: 6a, 4a, 6b with last peer 4a
                // becomes 4a, 6a, 6b.
                const platform::SocketAddress front = ordered[i];
                ordered.erase(ordered.begin() + static_cast<ptrdiff_t>(i));
                ordered.insert(ordered.begin(), front);
                break;
            }
        }
    }
    return ordered;
}

// Tries the addresses strictly one after another. A failure of one address is only stored in
// outcome and overwritten by the next, so the caller sees the last one; a cancel or a passed
// deadline returns at once, with no further address tried.
HttpResult<platform::Socket> connection_connect(const SocketAddressList& addresses, const RequestDeadline& deadline)
{
    TransportError outcome = TransportError::network("the address does not resolve");
    for (size_t i = 0; i < addresses.size(); ++i) {
        const platform::SocketAddress& address = addresses[i];
        // The last address has no successor to save time for, so it may use all that is left. With
        // three silent addresses the first two take about 3 seconds each.
        const bool has_budget = i + 1 < addresses.size();
        const auto budget_end = steady_clock::now() + ADDRESS_BUDGET;
        // Kept across the turns of the inner loop, so a wait that ends early continues the same
        // connection attempt instead of starting a new one.
        std::optional<platform::Socket> pending;
        while (true) {
            auto slice = deadline_slice(deadline);
            if (!slice)
                return std::unexpected(slice.error());
            const auto now = steady_clock::now();
            // This tests whether a cancel flag exists, not whether it is set. With a flag the wait
            // is cut to a slice of at most one second, so that the flag is looked at again;
            // without one, a single wait may cover all the time left.
            nanoseconds attempt = deadline.cancel ? *slice : nanoseconds(deadline.deadline - now);
            if (has_budget) {
                if (now >= budget_end) {
                    outcome = TransportError::network(address.to_string() + ": no answer");
                    break;
                }
                attempt = std::min<nanoseconds>(attempt, budget_end - now);
            }
            if (!pending) {
                auto started = platform::Socket::start_connect(address);
                if (!started) {
                    outcome = network_from(started.error());
                    break;
                }
                pending = std::move(*started);
            }
            auto waited = pending->finish_connect(static_cast<int>(wait_millis(attempt)));
            // Checked before the result of the wait is looked at, so a request cancelled meanwhile
            // reports that, even if the connect has just succeeded or failed.
            if (auto check = deadline_slice(deadline); !check)
                return std::unexpected(check.error());
            if (!waited) {
                outcome = network_from(waited.error());
                break;
            }
            // Any other answer means the connect is still under way, and the loop goes round to
            // recompute the time left.
            if (*waited == platform::Wait::Done)
                return std::move(*pending);
        }
    }
    return std::unexpected(outcome);
}

std::optional<platform::TlsServerName> tls_server_name(std::string_view host)
{
    // The order is free of conflict: a dotted IPv4 address fails the DNS test on its numeric last
    // label, an IPv6 address on its colons.
    if (is_dns_name(host))
        return platform::TlsServerName{platform::TlsServerNameKind::Dns, std::string(host)};
    if (platform::is_ipv4_literal(host) || platform::is_ipv6_literal(host))
        return platform::TlsServerName{platform::TlsServerNameKind::Ip, std::string(host)};
    return std::nullopt;
}

HttpResult<HttpConnection> connection_wrap_with(const HttpUrl& origin, platform::Socket socket,
                                                const platform::TlsClientConfig& config)
{
    socket.set_no_delay();
    if (!origin.tls)
        return HttpConnection::plain(std::move(socket));
    const auto name = tls_server_name(origin.host);
    if (!name)
        return std::unexpected(TransportError::bad_address(origin.host));
    auto session = platform::TlsSession::create(config, *name);
    if (!session)
        return std::unexpected(TransportError::network("TLS: " + session.error().message()));
    return HttpConnection::tls(std::move(socket), std::move(*session));
}

HttpResult<HttpConnection> connection_wrap(const HttpUrl& origin, platform::Socket socket)
{
    // Plain origins return before any TLS call, so an http request still works where TLS is not
    // available.
    if (!origin.tls) {
        socket.set_no_delay();
        return HttpConnection::plain(std::move(socket));
    }
    // The shared configuration is made on first use and cannot answer an error.
    if (Result<void> ready = platform::tls_available(); !ready)
        return std::unexpected(TransportError::network(ready.error().message()));
    return connection_wrap_with(origin, std::move(socket), tls_config_http1());
}

HttpResult<void> connection_set_slice(HttpConnection& connection, nanoseconds slice)
{
    // At least 1 ms, because a time-out of 0 means none at all (see connection_clear_timeouts) and
    // the socket call could then block past the deadline.
    if (auto set = connection.socket().set_timeouts(std::max<uint32_t>(1, wait_millis(slice))); !set)
        return std::unexpected(network_from(set.error()));
    return {};
}

void connection_clear_timeouts(HttpConnection& connection)
{
    (void)connection.socket().set_timeouts(0);
}

// On a plain connection the session is null and this succeeds without doing anything. The deadline
// is checked before every send, including the one after a time-out.
HttpResult<void> tls_flush(HttpConnection& connection, const RequestDeadline& deadline)
{
    platform::TlsSession* tls = connection.tls_session();
    while (tls && tls->wants_write()) {
        const auto slice = deadline_slice(deadline);
        if (!slice)
            return std::unexpected(slice.error());
        if (auto set = connection_set_slice(connection, *slice); !set)
            return set;
        auto sent = connection.socket().send(tls->outgoing());
        if (!sent) {
            // A time-out here only ends the slice. Nothing was consumed, so the next turn offers
            // the same bytes again, if the deadline and the cancel flag allow.
            if (sent.error().kind() == ErrorKind::TimedOut)
                continue;
            return std::unexpected(network_from(sent.error()));
        }
        if (*sent == 0)
            return std::unexpected(TransportError::network("TLS connection closed while writing"));
        // A send may take only part of the queue; only that part is removed, and the loop sends
        // the rest.
        tls->consume_outgoing(*sent);
    }
    return {};
}

// Needs a TLS connection, as the session is used without a null check. The count returned is of
// raw bytes from the socket, not of decrypted plaintext, so a positive result does not promise
// that plaintext is ready.
HttpResult<size_t> tls_read_records(HttpConnection& connection, const RequestDeadline& deadline)
{
    platform::TlsSession* tls = connection.tls_session();
    std::array<uint8_t, 16384> buffer;
    while (true) {
        const auto slice = deadline_slice(deadline);
        if (!slice)
            return std::unexpected(slice.error());
        if (auto set = connection_set_slice(connection, *slice); !set)
            return std::unexpected(set.error());
        // Once the end was seen, later calls answer 0 again without touching the socket.
        if (tls->seen_end())
            return 0;
        auto got = connection.socket().receive(buffer);
        if (!got) {
            if (got.error().kind() == ErrorKind::TimedOut)
                continue;
            return std::unexpected(network_from(got.error()));
        }
        // The end is recorded in the session as well as returned. Only the first *got bytes of the
        // buffer are passed on, since the rest is uninitialised.
        if (*got == 0)
            tls->mark_end();
        else
            tls->feed_incoming(std::span(buffer.data(), *got));
        return *got;
    }
}

HttpResult<void> tls_handshake(HttpConnection& connection, const RequestDeadline& deadline)
{
    platform::TlsSession* tls = connection.tls_session();
    // Each turn either sends or reads at least one record, and the deadline bounds the turns.
    while (tls && tls->is_handshaking()) {
        if (auto step = tls->advance_handshake(); !step)
            return std::unexpected(TransportError::network("TLS: " + step.error().message()));
        // Flushed before reading: the peer cannot answer records that are still queued here, and
        // both sides would wait until the deadline.
        if (auto flushed = tls_flush(connection, deadline); !flushed)
            return flushed;
        // The last step may finish the handshake by queuing records alone; reading after it would
        // wait for bytes the peer need not send.
        if (!tls->is_handshaking())
            break;
        auto got = tls_read_records(connection, deadline);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            return std::unexpected(TransportError::network("connection closed during TLS handshake"));
    }
    // Also reached when the handshake was already done, in which case it sends whatever is still
    // queued.
    return tls_flush(connection, deadline);
}

HttpResult<void> connection_write_all(HttpConnection& connection, std::span<const uint8_t> bytes,
                                      const RequestDeadline& deadline)
{
    // Runs on every call, but once the handshake is over it amounts to a flush, so callers need
    // not run the handshake themselves.
    if (connection.is_tls()) {
        if (auto done = tls_handshake(connection, deadline); !done)
            return done;
    }
    while (!bytes.empty()) {
        const auto slice = deadline_slice(deadline);
        if (!slice)
            return std::unexpected(slice.error());
        if (platform::TlsSession* tls = connection.tls_session()) {
            // 40000 bytes go out as pieces of 16384, 16384 and 7232, provided the session takes
            // each one whole. Flushing after each piece keeps the encrypted queue from growing
            // with the size of the body.
            auto taken = tls->write_plaintext(bytes.first(std::min(bytes.size(), CONNECTION_TLS_PLAINTEXT_PIECE)));
            if (!taken)
                return std::unexpected(TransportError::network("TLS: " + taken.error().message()));
            if (*taken == 0)
                return std::unexpected(TransportError::network("HTTP connection closed while writing"));
            // These bytes now belong to the session and must not be offered again, even though
            // their records have yet to be sent.
            bytes = bytes.subspan(*taken);
            if (auto flushed = tls_flush(connection, deadline); !flushed)
                return flushed;
            continue;
        }
        if (auto set = connection_set_slice(connection, *slice); !set)
            return set;
        auto sent = connection.socket().send(bytes);
        if (!sent) {
            // Nothing was taken from the span, so the same bytes are tried again under a new
            // slice. After an error return the caller cannot tell how many bytes went out.
            if (sent.error().kind() == ErrorKind::TimedOut)
                continue;
            return std::unexpected(network_from(sent.error()));
        }
        if (*sent == 0)
            return std::unexpected(TransportError::network("HTTP connection closed while writing"));
        bytes = bytes.subspan(*sent);
    }
    return {};
}

} // namespace quarnel::ai::http
