// agent/cache_report_items.h: what the exchange's cache report tells besides its reason: the tool
// calls a fold cleared out of the history since the previous exchange, and the cache-break marks of
// a request body that no longer matched the previous one, held until the exchange reports them.
// Used on the thread that owns the agent state.
#pragma once

#include "ai/content_block.h"
#include "ai/usage.h"
#include "agent/prompt_cache_profile.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::agent {

struct RequestAssemblyState;

// A call whose result still stands in the history, copied before a fold may clear or remove it.
struct ClearableCall {
    std::string id;
    std::string name;
    std::string arguments;
};

// The calls in history[from..] whose results are not cleared yet, in history order.
std::vector<ClearableCall> clearable_calls_take(std::span<const ai::ChatMessage> history, size_t from);

// The calls of `before` whose results a fold cleared or removed since, as "name summary" items.
std::vector<std::string> cleared_items_after_fold(std::span<const ai::ChatMessage> history,
                                                  std::span<const ClearableCall> before);

// Marks the history cleared and adds the items for the next exchange's report.
void history_cleared_note(RequestAssemblyState& state, std::vector<std::string> items);

// The exchange's usage counted for the cache statistics: its uncached, cache-read and
// cache-written prompt tokens added to the counters, and the cache state byte set from what the
// provider reported of its cache this time.
void exchange_usage_note(RequestAssemblyState& state, const ai::Usage& usage);

// The held report of a body that did not match the previous request: the first word packs the
// cause byte (bits 16-23), the stable-part marks (bits 8-15) and the prefix marks (bits 0-7), the
// second is the prefix length of the previous request. The marks are taken, so that a later
// mismatch reports only what broke then. Nothing is held for a matching body or a first one.
void cache_break_report_hold(CacheBreakTracking& tracking, std::optional<std::array<uint64_t, 2>>& held);

} // namespace quarnel::agent
