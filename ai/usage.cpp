#include "ai/usage.h"

#include <limits>

namespace quarnel::ai {

uint64_t saturating_add(uint64_t a, uint64_t b)
{
    const uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}

namespace {

// A sum of optional amounts: known when either side is; the flag says a side was missing.
std::optional<uint64_t> add_optional(std::optional<uint64_t> a, std::optional<uint64_t> b, bool& one_missing)
{
    if (a && b)
        return saturating_add(*a, *b);
    if (a || b)
        one_missing = true;
    return a ? a : b;
}

} // namespace

void usage_add(Usage& total, const Usage& more)
{
    total.input = saturating_add(total.input, more.input);
    total.output = saturating_add(total.output, more.output);
    total.cache_read = saturating_add(total.cache_read, more.cache_read);
    total.cache_write = saturating_add(total.cache_write, more.cache_write);
    total.web_search_requests = saturating_add(total.web_search_requests, more.web_search_requests);
    bool cost_missing = false;
    total.cost = add_optional(total.cost, more.cost, cost_missing);
    bool billed_missing = false;
    total.billed = add_optional(total.billed, more.billed, billed_missing);
    const bool unpriced_search = (more.web_search_requests != 0 && !more.cost);
    total.cost_partial = total.cost_partial || more.cost_partial || cost_missing || unpriced_search;
}

std::string_view stop_reason_word(StopReason reason)
{
    switch (reason) {
    case StopReason::EndTurn: return "end_turn";
    case StopReason::ToolUse: return "tool_use";
    case StopReason::PauseTurn: return "pause_turn";
    case StopReason::MaxTokens: return "max_tokens";
    case StopReason::StopSequence: return "stop_sequence";
    case StopReason::Refusal: return "refusal";
    case StopReason::MalformedToolCall: return "malformed_tool_call";
    case StopReason::Cancelled: return "cancelled";
    case StopReason::Blocked: return "blocked";
    case StopReason::Other: return "other";
    }
    return "other";
}

namespace {

struct StopWord {
    std::string_view word;
    StopReason reason;
};

// The words each provider family uses, beside our own.
constexpr StopWord STOP_WORDS[] = {
    {"end_turn", StopReason::EndTurn},
    {"stop", StopReason::EndTurn},
    {"STOP", StopReason::EndTurn},
    {"completed", StopReason::EndTurn},
    {"tool_use", StopReason::ToolUse},
    {"tool_calls", StopReason::ToolUse},
    {"function_call", StopReason::ToolUse},
    {"pause_turn", StopReason::PauseTurn},
    {"max_tokens", StopReason::MaxTokens},
    {"length", StopReason::MaxTokens},
    {"MAX_TOKENS", StopReason::MaxTokens},
    {"max_output_tokens", StopReason::MaxTokens},
    {"stop_sequence", StopReason::StopSequence},
    {"refusal", StopReason::Refusal},
    {"content_filter", StopReason::Refusal},
    {"SAFETY", StopReason::Refusal},
    {"malformed_tool_call", StopReason::MalformedToolCall},
    {"MALFORMED_FUNCTION_CALL", StopReason::MalformedToolCall},
};

} // namespace

StopReason stop_reason_parse(std::string_view word)
{
    for (const StopWord& entry : STOP_WORDS)
        if (entry.word == word)
            return entry.reason;
    return StopReason::Other;
}

} // namespace quarnel::ai
