// ai/provider/interactions_road.h: the Gemini Interactions request road: one streamed POST, no
// resend, every failure worded by the road itself. Runs on the turn's thread.
#pragma once

#include <string_view>

#include "ai/provider/exchange.h"
#include "ai/provider/request_config.h"

namespace quarnel::ai::provider {

inline constexpr const char* TEXT_INTERACTIONS_NETWORK =
    "Gemini Interactions connection failed; the request was not retried.";
inline constexpr const char* TEXT_INTERACTIONS_REJECTED = "Gemini Interactions rejected the request.";
inline constexpr const char* TEXT_INTERACTIONS_RECONNECT =
    "Reconnect the Gemini Interactions account before sending another request.";
inline constexpr const char* TEXT_INTERACTIONS_INVALID = "Invalid Gemini Interactions stream.";

// The whole request on this road, refusals included.
http::HttpResult<void> interactions_stream_request(RequestConfig& config, std::string_view body,
                                                   const ChunkConsumer& consumer);

struct InteractionsSinkState {
    SseReader& sse;
    const ChunkConsumer& consumer;
    http::SharedFlag stop;
};

// Hands the data of every complete event on; false once the stop flag is seen or the reader
// overflowed.
bool interactions_event_sink(InteractionsSinkState& state, std::string_view bytes);

// The error as this road shows it: the provider's own text is dropped.
http::TransportError interactions_error_text(const http::TransportError& error);

} // namespace quarnel::ai::provider
