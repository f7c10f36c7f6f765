// ai/provider/warmup.cpp: the warm-up thread and its private client.
#include "ai/provider/warmup.h"

#include "ai/http/streaming.h"
#include "ai/provider/exchange.h"
#include "platform/thread_name.h"
#include "platform/thread_start.h"

namespace quarnel::ai::provider {

namespace {

// Where to connect, and nothing of the connection's requests: no flags, no kept answer facts.
http::HttpClient private_client(const http::HttpClient& client)
{
    // The copy starts without a connection, so the thread opens its own and shares no socket with
    // the configuration's client.
    http::HttpClient copy{.origin = client.origin};
    copy.pinned_addresses = client.pinned_addresses;
    copy.last_peer = client.last_peer;
    return copy;
}

} // namespace

void spawn_connection_warmup(RequestConfig& config)
{
    if (config.wire_family == WireDialect::GeminiInteractions || config.cursor_session || config.client.connection ||
        config.warmup)
        return;
    http::HttpClient client = private_client(config.client);
    WarmupSlotHandle slot = warmup_slot_new();
    // The lambda copies the slot handle, so the thread and the configuration each keep the slot
    // alive, whichever finishes first.
    auto started = platform::thread_start_detached(
        "warm-up", platform::THREAD_STACK_USUAL,
        [client = std::move(client), slot]() mutable { warmup_thread_main(std::move(client), slot); });
    if (!started) {
        // No thread: the first exchange connects by itself.
        warmup_slot_sender_done(*slot);
        warmup_slot_release(std::move(slot));
        return;
    }
    config.warmup = std::move(slot);
}

void connection_prewarm(RequestConfig& config)
{
    // The order matters: spawn_connection_warmup does nothing while the client holds a connection,
    // so a finished warm-up must be adopted and a stale connection closed before it is called.
    warmup_adopt(config);
    http_client_close_if_idle(config.client, PREWARM_IDLE_CLOSE_SECS);
    spawn_connection_warmup(config);
}

http::HttpResult<void> connection_warmup_connect(http::HttpClient& client)
{
    if (client.connection)
        return {};
    QUARNEL_TRY(http::http_client_ensure_connected(client, WARMUP_BUDGET));
    // A new deadline starts after the connect, so both steps together may take about 20 seconds.
    const auto deadline = http::deadline_after(WARMUP_BUDGET);
    if (!deadline) {
        client.connection.reset();
        return std::unexpected(deadline.error());
    }
    http::HttpConnection& connection = *client.connection;
    if (!connection.is_tls())
        return {};
    auto established = http::tls_handshake(connection, {client.cancel, *deadline});
    if (established) {
        // The timeouts used while connecting must not stay on a socket that is handed over for
        // later requests; if they cannot be reset, the warm-up counts as failed.
        if (auto cleared = connection.socket().set_timeouts(0); !cleared)
            established = std::unexpected(http::TransportError::network(cleared.error().message()));
    }
    if (!established) {
        // The TLS session goes without a closing alert, then the socket.
        client.connection.reset();
        return std::unexpected(established.error());
    }
    return {};
}

void warmup_deliver(http::HttpClient client, WarmupSlotHandle sender)
{
    // The error is dropped here: the receiver just finds an empty, closed slot.
    if (connection_warmup_connect(client))
        warmup_slot_send(*sender, std::move(client));
    // Must follow the send, because closing first would tell the receiver that nothing more is
    // coming.
    warmup_slot_sender_done(*sender);
}

void warmup_thread_main(http::HttpClient client, WarmupSlotHandle sender)
{
    platform::set_current_thread_name("warm-up");
    warmup_deliver(std::move(client), std::move(sender));
}

} // namespace quarnel::ai::provider
