// ai/http/client.cpp: requests with one kept-alive connection and the single resend.
#include "ai/http/client.h"

#include "ai/http/credential_guard.h"
#include "ai/http/exchange.h"

namespace quarnel::ai::http {

// Only parses the address; no connection is made until a request needs one.
HttpResult<HttpClient> http_client_new(std::string_view address)
{
    auto origin = http_url_parse(address);
    if (!origin)
        return std::unexpected(origin.error());
    HttpClient client;
    client.origin = std::move(*origin);
    return client;
}

HttpResult<HttpConnection> http_client_open_connection(HttpClient& client, const RequestDeadline& deadline)
{
    auto addresses = connection_resolve(client.origin, client.pinned_addresses);
    if (!addresses)
        return std::unexpected(addresses.error());
    // The peer that worked last time is passed along so that it is tried first.
    auto socket = connection_connect(connection_order(std::move(*addresses), client.last_peer), deadline);
    if (!socket)
        return std::unexpected(socket.error());
    // Recorded before the socket is moved into the wrapper, so it stays known even if wrapping
    // fails.
    client.last_peer = socket->peer_address();
    return connection_wrap(client.origin, std::move(*socket));
}

HttpResult<HttpResponse> http_request(HttpClient& client, const HttpRequest& request, std::chrono::nanoseconds timeout,
                                      const ProgressFn& progress)
{
    // This check and the next come before the kept connection is taken, so a refused request
    // leaves it in place for a later one.
    if (!request_is_well_formed(request.method, request.headers))
        return std::unexpected(TransportError::bad_answer("invalid HTTP method or request header"));
    if (auto allowed = plain_http_credential_check(client.origin, request.headers); !allowed)
        return std::unexpected(allowed.error());
    // Taken out of the client, so an early return below closes it. Moving from an optional leaves
    // it engaged, hence the reset.
    std::optional<HttpConnection> taken = std::move(client.connection);
    client.connection.reset();
    // Bytes that came while the connection was idle answer no request of ours; read as the
    // answer to this one they would hand it another's (or a forged) response.
    if (taken && taken->socket().has_unread_bytes())
        taken.reset();
    // One end time serves both attempts; a resend gets only what is left of it.
    const auto until = deadline_after(timeout);
    if (!until)
        return std::unexpected(until.error());
    const RequestDeadline deadline{client.cancel, *until};
    if (auto check = deadline_slice(deadline); !check)
        return std::unexpected(check.error());

    if (taken) {
        ExchangeOutcome outcome = http1_exchange(client, std::move(*taken), request, deadline, progress);
        // Repeating these methods has the same effect as sending them once. A POST is not resent,
        // even when nothing came back, since the server may already have acted on it.
        const bool idempotent = request.method == "GET" || request.method == "HEAD" || request.method == "PUT";
        if (outcome.result || !outcome.resendable || !idempotent)
            return std::move(outcome.result);
    }
    auto fresh = http_client_open_connection(client, deadline);
    if (!fresh)
        return std::unexpected(fresh.error());
    // Whether this attempt could be resent is not looked at, so a request goes out at most twice.
    return std::move(http1_exchange(client, std::move(*fresh), request, deadline, progress).result);
}

void http_client_adopt_connection(HttpClient& client, HttpClient warmed)
{
    // The warmed client was passed by value, so returning without taking its connection closes it.
    if (client.connection || !warmed.connection)
        return;
    if (client.origin.host != warmed.origin.host || client.origin.port != warmed.origin.port
        || client.origin.tls != warmed.origin.tls || client.pinned_addresses != warmed.pinned_addresses)
        return;
    client.connection = std::move(warmed.connection);
    // Moves along with the connection, so its idle time counts from the warm-up and not from the
    // takeover.
    client.idle_since = warmed.idle_since;
}

} // namespace quarnel::ai::http
