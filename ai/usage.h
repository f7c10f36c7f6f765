// ai/usage.h: the token and cost counters of an exchange or a turn, and why an answer ended;
// plain values and pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::ai {

// Counters of one exchange or a sum of several. Sums saturate at the 64-bit maximum instead
// of wrapping, so a runaway total never reads as a small number.
struct Usage {
    uint64_t input = 0;
    uint64_t output = 0;
    uint64_t cache_read = 0;
    uint64_t cache_write = 0;
    uint64_t web_search_requests = 0;
    // In the record's own unit (10^-12 US dollar); none when the provider gave no price.
    std::optional<uint64_t> cost;
    std::optional<uint64_t> billed;
    // The cost leaves something out (a priced part was missing).
    bool cost_partial = false;

    bool operator==(const Usage&) const = default;
};

uint64_t saturating_add(uint64_t a, uint64_t b);

// Adds `more` into `total`. A cost known on one side only keeps the known part and marks the
// sum partial; web searches without a cost mark it partial too.
void usage_add(Usage& total, const Usage& more);

// Why an answer ended; the numbers are stored and sent as they are.
enum class StopReason : uint8_t {
    EndTurn = 0,
    ToolUse = 1,
    PauseTurn = 2,
    MaxTokens = 3,
    StopSequence = 4,
    Refusal = 5,
    MalformedToolCall = 6,
    Cancelled = 7,
    Blocked = 8,
    Other = 9,
};
// The number written for "no reason".
inline constexpr uint8_t STOP_REASON_NONE = 10;

// "end_turn", "tool_use", ..., "other".
std::string_view stop_reason_word(StopReason reason);

// A provider's stop word: the words of the providers for end turn, tool use, pause, output
// limit, stop sequence, refusal and malformed tool call give 0 to 6; anything else Other.
StopReason stop_reason_parse(std::string_view word);

} // namespace quarnel::ai
