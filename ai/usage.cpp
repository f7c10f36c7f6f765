/*
 * Does the arithmetic on token usage and translates stop reasons to and from words. There are two
 * ways to combine usage: usage_add sums separate amounts, while usage_merge_max folds repeated
 * reports of the same exchange into one, as turn_stream_apply_event does. Confusing them would
 * count tokens twice or lose them. Stop words are looked up in a constant table, and anything it
 * lacks becomes StopReason::Other.
 */
#include "ai/usage.h"
#include "text/packed_rows.h"

#include <algorithm>
#include <limits>

namespace quarnel::ai {

uint64_t saturating_add(uint64_t a, uint64_t b)
{
    const uint64_t sum = a + b;
    // Unsigned addition wraps, and a wrapped sum is smaller than either operand: the maximum plus
    // 2 gives 1, which is turned back into the maximum.
    return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}

namespace {

std::optional<uint64_t> add_optional(std::optional<uint64_t> a, std::optional<uint64_t> b)
{
    // An absent value means not reported, which differs from zero: absent plus 5 is 5, but absent
    // plus absent stays absent.
    if (a && b)
        return saturating_add(*a, *b);
    return a ? a : b;
}

std::optional<uint64_t> max_optional(std::optional<uint64_t> a, std::optional<uint64_t> b)
{
    if (a && b)
        return std::max(*a, *b);
    return a ? a : b;
}

} // namespace

void usage_add(Usage& total, const Usage& more)
{
    // Judged before the sums: a side's searches are unpriced only against that side's cost.
    const bool partial = total.cost_partial || more.cost_partial || (total.web_search_requests != 0 && !total.cost)
        || (more.web_search_requests != 0 && !more.cost);
    // If one side has 2 searches and no cost and the other costs 500, the sums show searches
    // beside a cost and look fully priced. `partial` must therefore be computed before this point.
    total.input = saturating_add(total.input, more.input);
    total.output = saturating_add(total.output, more.output);
    total.reasoning = saturating_add(total.reasoning, more.reasoning);
    total.cache_read = saturating_add(total.cache_read, more.cache_read);
    total.cache_write = saturating_add(total.cache_write, more.cache_write);
    total.cache_write_5m = saturating_add(total.cache_write_5m, more.cache_write_5m);
    total.cache_write_1h = saturating_add(total.cache_write_1h, more.cache_write_1h);
    total.reasoning_reported = total.reasoning_reported || more.reasoning_reported;
    total.cost_partial = partial;
    total.web_search_requests = saturating_add(total.web_search_requests, more.web_search_requests);
    total.cost = add_optional(total.cost, more.cost);
    total.billed = add_optional(total.billed, more.billed);
}

// Takes the larger value field by field, so applying a report twice changes nothing and a report
// that omits a counter cannot lower it. Input 1200 at the start, then input 0 with output 80,
// gives 1200 and 80.
void usage_merge_max(Usage& into, const Usage& from)
{
    into.input = std::max(into.input, from.input);
    into.output = std::max(into.output, from.output);
    into.reasoning = std::max(into.reasoning, from.reasoning);
    into.cache_read = std::max(into.cache_read, from.cache_read);
    into.cache_write = std::max(into.cache_write, from.cache_write);
    into.cache_write_5m = std::max(into.cache_write_5m, from.cache_write_5m);
    into.cache_write_1h = std::max(into.cache_write_1h, from.cache_write_1h);
    into.web_search_requests = std::max(into.web_search_requests, from.web_search_requests);
    into.cost = max_optional(into.cost, from.cost);
    into.billed = max_optional(into.billed, from.billed);
    into.reasoning_reported = into.reasoning_reported || from.reasoning_reported;
    into.cost_partial = into.cost_partial || from.cost_partial;
}

json::JsonResult<uint64_t> usage_counter_read(json::JsonReader& reader)
{
    // A null counter reads as 0, and so does a negative one further down, which would otherwise
    // become a huge unsigned number. Other read failures are passed on to the caller.
    if (reader.peek() == 'n') {
        if (auto null = json::json_read_null(reader); !null)
            return std::unexpected(null.error());
        return 0;
    }
    const json::JsonResult<int64_t> value = json::json_read_i64(reader);
    if (!value)
        return std::unexpected(value.error());
    return *value < 0 ? 0 : static_cast<uint64_t>(*value);
}

// stop_reason_parse_journal turns each of these words back into the same reason; "other" gets
// there by matching nothing in the table.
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
    // Reached when the value is none of the enumerators, which a cast from a stored byte can
    // produce.
    return "other";
}

namespace {

struct StopWord {
    std::string_view word;
    StopReason reason;
};

// The providers' words. Other families' own spellings ("STOP", "SAFETY") are their decoders'
// business, not this table's.
constexpr auto each_stop_word_text = [](StopWord& row, auto&& text) { text(row.word); };
// Several words may share a reason, but each word appears once, so row order does not affect the
// result. Matching is exact, including case.
constexpr auto STOP_WORDS_PACKED = text::pack_rows([] { return std::to_array<StopWord>({
    {"stop", StopReason::EndTurn},
    {"end_turn", StopReason::EndTurn},
    {"stop_sequence_end", StopReason::EndTurn},
    {"tool_use", StopReason::ToolUse},
    {"tool_calls", StopReason::ToolUse},
    {"function_call", StopReason::ToolUse},
    {"pause_turn", StopReason::PauseTurn},
    {"length", StopReason::MaxTokens},
    {"max_tokens", StopReason::MaxTokens},
    {"stop_sequence", StopReason::StopSequence},
    {"refusal", StopReason::Refusal},
    {"content_filter", StopReason::Refusal},
    {"malformed_tool_call", StopReason::MalformedToolCall},
}); }, each_stop_word_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<STOP_WORDS_PACKED, decltype(each_stop_word_text)>> STOP_WORDS{};

} // namespace

StopReason stop_reason_parse(std::string_view word)
{
    for (const StopWord& entry : STOP_WORDS)
        if (entry.word.size() == word.size() && entry.word == word)
            return entry.reason;
    return StopReason::Other;
}

// Accepts two words beyond the providers' table, both written by stop_reason_word. With
// stop_reason_parse alone, "cancelled" and "blocked" would come back as Other.
StopReason stop_reason_parse_journal(std::string_view word)
{
    if (word == "blocked")
        return StopReason::Blocked;
    if (word == "cancelled")
        return StopReason::Cancelled;
    return stop_reason_parse(word);
}

} // namespace quarnel::ai
