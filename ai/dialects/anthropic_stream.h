// ai/dialects/anthropic_stream.h: decodes one server-sent event of a streamed Anthropic Messages
// answer into one stream event; pure functions, any thread.
#pragma once

#include "ai/stream_event.h"
#include "ai/usage.h"
#include "json/reader.h"

#include <cstdint>
#include <string_view>

namespace quarnel::ai {

// The price of one server-side web search request in picodollars (one cent).
inline constexpr uint64_t WEB_SEARCH_REQUEST_PICODOLLARS = 10'000'000'000;

// One event's data text as one event: MessageStart to StreamError, Skip for events that carry
// nothing for the turn ("ping", "message_stop", unknown types), or DecodeFailed with the reader's
// position and error (position 0 and UnexpectedEnd when a member the type needs is missing).
// Texts in the event borrow `data`. Keeps no state between events.
StreamEvent anthropic_stream_event_decode(std::string_view data);

} // namespace quarnel::ai
