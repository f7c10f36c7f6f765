// ai/usage.h: why a provider ended an answer, and the token, cache, search and money counters of
// an exchange or a total; plain values and pure functions, any thread.
#pragma once

#include "json/reader.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::ai {

// Counters of one exchange, or a sum of several. Every counter is unsigned 64-bit and sums
// saturate at the maximum instead of wrapping, so a runaway total never reads as a small number.
// Amounts count picodollars (10^-12 US dollar). All zero means nothing was reported.
struct Usage {
    uint64_t input = 0;
    uint64_t output = 0;
    // Reasoning (thinking) tokens the provider reports separately.
    uint64_t reasoning = 0;
    uint64_t cache_read = 0;
    uint64_t cache_write = 0;
    // Cache writes broken down by lifetime, where the provider does so.
    uint64_t cache_write_5m = 0;
    uint64_t cache_write_1h = 0;
    uint64_t web_search_requests = 0;
    // The price as far as it is known when the usage is recorded.
    std::optional<uint64_t> cost;
    // What the provider itself reports as charged.
    std::optional<uint64_t> billed;
    // The provider reported more than zero reasoning tokens.
    bool reasoning_reported = false;
    // The cost covers only part of what was used. Web searches without a cost count as this too
    // (see usage_cost_partial).
    bool cost_partial = false;

    bool operator==(const Usage&) const = default;
};

uint64_t saturating_add(uint64_t a, uint64_t b);

// The partial-cost mark as recorded: set, or web searches that no cost covers.
inline bool usage_cost_partial(const Usage& usage)
{
    return usage.cost_partial || (usage.web_search_requests != 0 && !usage.cost);
}

// Adds `more` into `total` (two exchanges, or an exchange into a total). Each amount is the sum
// when both sides have one, else the one present. The sum's cost is partial when either side's
// was, or when either side ran web searches without a cost.
void usage_add(Usage& total, const Usage& more);

// Keeps the larger value field by field (an absent amount below any present one), for a stream
// that reports its usage more than once.
void usage_merge_max(Usage& into, const Usage& from);

// One JSON value as a usage counter: null is 0, a negative integer is 0; a fraction, an
// exponent, a string or an overflow is an error.
json::JsonResult<uint64_t> usage_counter_read(json::JsonReader& reader);

// Why an answer ended; one byte each, stored and sent as they are.
enum class StopReason : uint8_t {
    EndTurn = 0,
    ToolUse = 1,
    PauseTurn = 2,
    MaxTokens = 3,
    StopSequence = 4,
    Refusal = 5,
    MalformedToolCall = 6,
    Cancelled = 7, // set by the program for a turn it cancelled, never a provider's word
    Blocked = 8,   // likewise, for a turn it blocked
    Other = 9,
};
// Where a stop reason is optional, this byte means none.
inline constexpr uint8_t STOP_REASON_NONE = 10;

// The text form the journal writes: "end_turn", "tool_use", ..., "other".
std::string_view stop_reason_word(StopReason reason);

// A provider's stop or finish word as the raw bytes of a JSON string: compared exactly, with no
// trimming or unescaping; an unknown word is Other.
StopReason stop_reason_parse(std::string_view word);

// A word the journal wrote: "cancelled" and "blocked" besides the provider words, so every text
// form reads back as its own reason.
StopReason stop_reason_parse_journal(std::string_view word);

} // namespace quarnel::ai
