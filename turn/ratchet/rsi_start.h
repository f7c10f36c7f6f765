// turn/ratchet/rsi_start.h: starting a ratchet run: the repository check, the baseline snapshot
// and its measurement, the frozen paths, the run id and refs (old runs' refs pruned), and the
// start record with the active-run file. Blocks the calling thread (the run's worker).
#pragma once

#include "agent/ratchet/rsi_run.h"
#include "platform/error.h"
#include "turn/ratchet/rsi_eval.h"

#include <filesystem>

namespace quarnel::turn {

// The running run, or the one-line reason it could not start (in the UI language).
Result<agent::RsiRun> rsi_run_start(const std::filesystem::path& cwd, const std::filesystem::path& base,
                                    const agent::RsiOptions& options, const RsiCancelProbe& cancel);

} // namespace quarnel::turn
