// app/session_stats.h: the counters of this session's signed turns, summed as each turn's
// signature is shown, and the signatures waiting for the journal; `/stats` reads the counters. UI
// thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/turn_signature.h"

namespace quarnel::app {

struct SessionStats {
    uint64_t turns = 0;
    uint64_t turn_ms = 0;
    uint64_t input = 0;
    // Requests, cache reads and writes, waits, cleared tool results, calls by tool, edits and
    // refused calls, added with `agent::usage_totals_add`.
    agent::TurnTotals totals;
    // The signatures shown since the main loop last handed them to the session worker, oldest
    // first: each becomes its turn's signed record in the journal, after the turn's messages.
    std::vector<agent::TurnSignature> unjournaled;
    bool operator==(const SessionStats&) const = default;
};

} // namespace quarnel::app
