// turn/ratchet/rsi_eval.h: runs the ratchet's guard and metric commands in the session's working
// directory through the goals' check runner (own process group, the machine-wide build window,
// each run bounded by the run's time limit and ended by the cancel flag) and measures the metric
// as the median of its runs. Blocks the calling thread (the run's worker).
#pragma once

#include "agent/ratchet/rsi_metric.h"
#include "agent/ratchet/rsi_run.h"
#include "ai/http/deadline.h"

#include <filesystem>
#include <vector>

namespace quarnel::turn {

// The driver's cancel probe: set from any thread, polled before and during every run.
using RsiCancelProbe = ai::http::SharedFlag;

// The guard once (when set and not blank), then `runs` metric runs (0 counts as 1).
agent::RsiEvalOutcome rsi_evaluate(const std::filesystem::path& cwd, const agent::RsiOptions& options,
                                   const RsiCancelProbe& cancel);

// `runs` more metric runs after `values` (already measured, kept in the median) and `elapsed_ms`.
agent::RsiEvalOutcome rsi_metric_measure(const std::filesystem::path& cwd, const agent::RsiOptions& options,
                                         uint32_t runs, std::vector<double> values, uint64_t elapsed_ms,
                                         const RsiCancelProbe& cancel);

} // namespace quarnel::turn
