// agent/ratchet/rsi_step_prompt.h: what the model is told before each ratchet iteration (the task,
// the counters, the metric it must not game, the frozen paths, the recent experiments and the
// rules), and the count of non-improving steps the plateau rule reads. English only; any thread.
#pragma once

#include "agent/ratchet/rsi_run.h"

#include <cstdint>
#include <string>

namespace quarnel::agent {

// Steps at the end of the list, counted back until a Keep.
uint32_t rsi_plateau_count(const RsiRun& run);

// The prompt of the run's next iteration.
std::string rsi_step_prompt(const RsiRun& run);

} // namespace quarnel::agent
