// turn/ratchet/rsi_iteration.h: judging what one model turn left in the working tree: a snapshot,
// the changed paths, the frozen check, the guard and metric (confirmed when it beats), the
// verdict with the tree kept or put back to the best snapshot, the step recorded, and the stop
// rules. Blocks the calling thread (the run's worker).
#pragma once

#include "agent/ratchet/rsi_run.h"
#include "platform/error.h"
#include "turn/ratchet/rsi_eval.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace quarnel::turn {

// The new step; the run (changed in place) may move to done or paused. An error before the verdict
// or of a restore records no step. `restored`, when given, receives the paths a revert rewrote or
// removed (the file tools' memory of them must follow).
Result<agent::RsiStep> rsi_iteration_step(agent::RsiRun& run, const std::filesystem::path& cwd,
                                          const std::filesystem::path& base, std::string_view hypothesis,
                                          uint64_t cost_cents, const RsiCancelProbe& cancel,
                                          std::vector<std::filesystem::path>* restored = nullptr);

} // namespace quarnel::turn
