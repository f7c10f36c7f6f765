// agent/sessions/spend/saving_measures.h: what ten context measures would have saved on one
// replayed session: clearing old tool results at three thresholds, dropping a file read read
// again, capping bash output at two sizes, leaving out earlier thinking, folding at three
// thresholds; each simulated alone, with the cost of the cache written again. Pure, any thread.
#pragma once

#include "agent/sessions/spend/spend_replay.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::agent {

struct SavingEstimate {
    std::string label;
    double tokens = 0;
    double dollars = 0;
    double rewrite_dollars = 0;
};

// Per block: dropped, and the request from which it would be left out.
struct MeasureMark {
    bool dropped = false;
    uint64_t from = 0;
};

// "{} B" below 1 KiB, else "{} KiB" (Russian "Б", "КиБ").
std::string format_size(uint64_t bytes, bool russian);

std::pair<double, double> measure_dropped_savings(const SessionSpend& spend, const std::vector<MeasureMark>& marks,
                                                  uint64_t note_bytes);
SavingEstimate measure_clear_old_results(const SessionSpend& spend, uint64_t threshold, bool russian);
SavingEstimate measure_cap_bash_output(const SessionSpend& spend, uint64_t cap, bool russian);
SavingEstimate measure_fold_threshold(const SessionSpend& spend, uint64_t threshold, bool russian);
SavingEstimate measure_reread(const SessionSpend& spend, bool russian);
SavingEstimate measure_thinking(const SessionSpend& spend, bool russian);

// The ten estimates in the report's order.
std::vector<SavingEstimate> saving_estimates(const SessionSpend& spend, bool russian);

} // namespace quarnel::agent
