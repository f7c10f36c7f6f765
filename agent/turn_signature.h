// agent/turn_signature.h: the one-line signature under an answer, its short-form pieces, and
// the per-turn counters added into the session's totals; pure functions, any thread.
#pragma once

#include "ai/usage.h"
#include "agent/journal/signature.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {

// One model that served the turn, in the order tried.
using ModelChainEntry = SignatureModel;

// Counters of one turn or of a whole session. Additions saturate rather than wrap.
struct TurnTotals {
    std::vector<std::pair<std::string, uint64_t>> calls; // tool name, count; in order of first use
    uint64_t requests = 0;
    uint64_t cache_read = 0;
    uint64_t cache_write = 0;
    uint64_t wait_ms = 0;
    uint64_t cleared_uses = 0;
    uint64_t cleared_tokens = 0;
    uint64_t cleared_calls = 0;
    uint64_t edits = 0;
    uint64_t refused = 0;
    bool operator==(const TurnTotals&) const = default;
};

// The whole line for a finished turn (the journal's statistics record): chain, duration, tokens,
// thinking, cache share, cost, partial-cost note.
std::string turn_signature_format(const TurnSignature& report);

// The pieces, each appending to `out`.
void signature_separator(std::string& out); // " · " unless `out` is empty
void model_chain_format(const std::vector<ModelChainEntry>& chain, std::string& out);
void duration_short_format(uint64_t ms, std::string& out);     // 0.4s, 1m 05s, 2h 07m
void signature_cache_part(const std::optional<ai::Usage>& request, std::string& out);
void signature_cost_part(const TurnSignature& report, std::string& out);

// Adds the addend's counters into the totals; call rows merge by exact name, new names appended.
void usage_totals_add(TurnTotals& totals, const TurnTotals& addend);
// Counts one call of the named tool in (tool name, count) rows: its row grows by one, or a new
// row is appended, so the rows stay in order of first use.
void tool_call_count_add(std::vector<std::pair<std::string, uint64_t>>& calls, std::string_view tool);

} // namespace quarnel::agent
