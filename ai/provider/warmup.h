// ai/provider/warmup.h: opening a provider connection ahead of its first request on a "warm-up"
// thread, handed over through the connection's warm-up slot. spawn_connection_warmup and
// connection_prewarm run on the thread that holds the configuration; the warm-up thread touches
// only its private client and the slot.
#pragma once

#include "ai/http/client.h"
#include "ai/provider/request_config.h"
#include "ai/provider/warmup_slot.h"

namespace quarnel::ai::provider {

// The budget of the connect and, separately, of the TLS handshake.
inline constexpr std::chrono::seconds WARMUP_BUDGET{10};
// A kept connection idle this long is closed before a pre-warm opens a new one.
inline constexpr uint64_t PREWARM_IDLE_CLOSE_SECS = 60;

// Starts a warm-up when one is useful and returns at once: not for Gemini Interactions, not for
// a Cursor agent session, not when the client holds a connection or a warm-up is pending. A
// thread that cannot start leaves the connection as it was; nothing is reported.
void spawn_connection_warmup(RequestConfig& config);

// The session worker's pre-warm: adopts a finished warm-up, closes a connection that rested for
// PREWARM_IDLE_CLOSE_SECS or more, then starts a new warm-up when the connection has none.
void connection_prewarm(RequestConfig& config);

// Opens and fully establishes the client's connection (TLS handshake included), each step within
// WARMUP_BUDGET; ok at once when it holds one. On failure the client holds no connection.
http::HttpResult<void> connection_warmup_connect(http::HttpClient& client);

// The body of the "warm-up" thread: names the thread, then warmup_deliver.
void warmup_thread_main(http::HttpClient client, WarmupSlotHandle sender);

// Connects the private client and queues it while the receiving side exists (else its connection
// is closed); a failure queues nothing. Gives up the sending side in every case.
void warmup_deliver(http::HttpClient client, WarmupSlotHandle sender);

} // namespace quarnel::ai::provider
