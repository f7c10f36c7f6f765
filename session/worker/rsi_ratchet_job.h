// session/worker/rsi_ratchet_job.h: the ratchet's own jobs in the session worker (kind 59): a
// plan's metric and guard commands judged by the permission pass before anything runs, then its
// baseline; the iteration a model turn left judged and recorded; a run paused, stopped or resumed.
// Each answers with the RSI progress event (kind 70). Worker thread; the person may be asked.
#pragma once

#include "agent/agent_state.h"
#include "agent/ratchet/rsi_run.h"
#include "session/fwd.h"
#include "session/ui_records.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::session {

// The user message the history holds while a plan's command is judged.
inline constexpr std::string_view RSI_CONTEXT_TEXT =
    "/rsi: run the plan's metric and guard commands at the baseline and after every iteration of the ratchet.";

// The lines a plan runs, in the order they first run: the guard, then the metric.
std::vector<std::string> rsi_plan_command_lines(const agent::RsiOptions& options);

// The paths a restore of the ratchet rewrote or removed: the model's file tools remember them as
// this program left them, so its next edit is not taken for someone else's (none: nothing).
void rsi_restored_files_follow(agent::AgentState* agent, const std::vector<std::filesystem::path>& restored);

// The UI's record of a run: its figures and the prompt of its next iteration.
RsiRunState rsi_ui_run(const agent::RsiRun& run);

// Start, Evaluate, Pause, Stop or Resume for the project at `project_dir`. Start asks the
// permission pass of `agent` (none: nothing runs) for every command of the plan first.
AppEventRsiProgress rsi_ratchet_job(agent::AgentState* agent, const RsiStatusJob& job,
                                    const std::filesystem::path& project_dir,
                                    const std::optional<std::filesystem::path>& data_dir);

} // namespace quarnel::session
