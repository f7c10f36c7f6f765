// ai/provider/exchange.h: one exchange of a provider request: take over a warmed connection,
// let the back end prepare the body, send it once (once more on a fresh connection after a stale
// kept one) and stream the answer to the consumer. Runs on the caller's thread with the
// configuration borrowed exclusively; only the warm-up slot is shared with another thread.
#pragma once

#include <functional>
#include <string_view>

#include "ai/http/streaming.h"
#include "ai/provider/request_config.h"

namespace quarnel::ai::provider {

// Receives the answer: on the event-stream roads the data of one event per call, on the raw road
// the body's bytes as they arrive.
using ChunkConsumer = std::function<void(std::string_view bytes)>;

// The most an event-stream event may hold, in MiB, as the reader caps it.
inline constexpr size_t SSE_EVENT_LIMIT_MIB = SSE_MAX_HELD_BYTES / (1024 * 1024);

inline constexpr const char* TEXT_STREAM_DROPPED = "the stream ended before the answer did — the connection dropped";

http::HttpResult<void> provider_exchange(RequestConfig& config, std::string_view body, const ChunkConsumer& consumer);

// Takes the slot out of the configuration and adopts a connection the warm-up already delivered;
// never waits for one still under way.
void warmup_adopt(RequestConfig& config);

// The context of sse_event_sink for one exchange.
struct SseSinkState {
    SseReader& sse;
    RateLimitSnapshot& exchange_facts;
    const ChunkConsumer& consumer;
    http::SharedFlag stop;
    bool done_seen = false;  // the stream sent "[DONE]"
    bool event_seen = false; // at least one other event with data
    // Cloud Code Assist: events arrive wrapped; the unwrapping hook hands the inner parts on.
    bool code_assist_mode = false;
    std::function<void(std::string_view data)> unwrap;
};

// Feeds a piece into the reader and hands every complete event's data on; false stops reading
// (the stop flag was seen, or an event went over the limit).
bool sse_event_sink(SseSinkState& state, std::string_view bytes);

// Hands every piece to the consumer; always goes on.
bool sink_forward_raw(const ChunkConsumer& consumer, std::string_view bytes);

struct SseExchangeOutcome {
    http::StreamOutcome outcome;
    bool event_seen = false;
};


// Posts the body with sse_event_sink, resending once on a fresh connection when a reused one
// proves stale.
SseExchangeOutcome sse_exchange(http::HttpClient& client, SseSinkState& state, const http::HeaderList& headers,
                                std::string_view body);

} // namespace quarnel::ai::provider
