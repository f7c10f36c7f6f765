// app/session_stats.h: the counters of this session's signed turns, summed as each turn's
// signature is shown; `/stats` reads them. UI thread only.
#pragma once

#include <cstdint>

#include "agent/turn_signature.h"

namespace quarnel::app {

struct SessionStats {
    uint64_t turns = 0;
    uint64_t turn_ms = 0;
    uint64_t input = 0;
    // Requests, cache reads and writes, waits, cleared tool results, calls by tool, edits and
    // refused calls, added with `agent::usage_totals_add`.
    agent::TurnTotals totals;
    bool operator==(const SessionStats&) const = default;
};

} // namespace quarnel::app
