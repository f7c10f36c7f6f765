// ai/dialects/chat_stream.h: decodes the chunks of a streamed Chat Completions answer into stream
// events; one state per answer, used on the thread that reads the stream.
#pragma once

#include "ai/rate_limit.h"
#include "ai/stream_event.h"
#include "ai/usage.h"
#include "json/reader.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace quarnel::ai {

// The open text kind when neither Text nor Thinking is being written.
inline constexpr uint8_t CHAT_OPEN_NONE = 5;
// Fixed block indexes of this dialect; the tool call with the provider's index n is block n + 2.
inline constexpr uint32_t CHAT_THINKING_BLOCK = 0;
inline constexpr uint32_t CHAT_TEXT_BLOCK = 1;
inline constexpr uint32_t CHAT_FIRST_TOOL_BLOCK = 2;

// What carries over from chunk to chunk of one answer, so each block starts once.
struct ChatStreamState {
    // The last subscription allowance the answer reported.
    RateLimitSnapshot limits;
    // Tool-call indexes below 64 whose BlockStart was sent, bit n for index n.
    uint64_t started_tools = 0;
    // Larger indexes whose BlockStart was sent, so a call at 64 is not taken for the one at 0.
    std::unordered_set<uint64_t> started_high_tools;
    uint8_t open_kind = CHAT_OPEN_NONE;
};

// Decodes one chunk (one event's data, a JSON object) and hands every event found to the sink
// in order. Never fails: malformed input ends the chunk quietly, the events already delivered
// stand and the chunk's MessageDelta is lost.
void chat_stream_chunk_decode(ChatStreamState& state, std::string_view chunk, StreamEventSink sink);

// Opens the Text or Thinking block, closing the other one first, and answers its index.
uint32_t chat_text_block_switch(ChatStreamState& state, StreamBlockKind kind, StreamEventSink sink);

// The value of a "usage" member. The cost reported as "cost_usd" becomes `billed`.
json::JsonResult<Usage> chat_usage_read(std::string_view text);
json::JsonResult<Usage> chat_usage_read(json::JsonReader& reader);

// One allowance window of a subscription-usage object.
struct UsageWindow {
    double used_percent = 0;
    std::optional<int64_t> reset_at; // Unix seconds

    bool operator==(const UsageWindow&) const = default;
};
std::optional<UsageWindow> usage_window_read(std::string_view text);

// The five-hour ("window") and weekly ("weekly") windows of a usage object, also when nested under
// "subs_usage", "subscription" or "subscription_usage". `not_usage` is set when the outermost
// object's "type" names something other than subscription usage.
struct UsageObjectWindows {
    std::optional<UsageWindow> five_hour;
    std::optional<UsageWindow> weekly;
    bool not_usage = false;
};
UsageObjectWindows usage_object_windows_parse(std::string_view text);

// A subscription-usage object as a percentage snapshot of the fuller of its five-hour and weekly
// windows; empty when the text holds none.
RateLimitSnapshot subscription_usage_read(std::string_view text);

} // namespace quarnel::ai
