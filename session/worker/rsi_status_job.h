// session/worker/rsi_status_job.h: the worker's answer to a question about the self-improvement
// runs (kind 59): the project's ledger read (or a kept step undone) and the answer posted back as
// the RSI progress event (kind 70). Worker thread.
#pragma once

#include "agent/agent_state.h"
#include "session/fwd.h"
#include "session/ui_records.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quarnel::session {

// Where the project's runs live: the data directory three levels above the session's journal when
// one is known, else the data directory of the environment; none without either.
std::optional<std::filesystem::path> rsi_data_dir(const std::optional<std::string>& journal_path);

// The event that answers the job for the project at `project_dir`: the summary line as a message,
// the status text for the RSI sheet, or the undo's outcome; a missing run is an answer. The files
// an undo puts back are remembered so by the file tools of `agent` (none: no tools to tell).
AppEventRsiProgress rsi_status_build(agent::AgentState* agent, const RsiStatusJob& job,
                                     const std::filesystem::path& project_dir,
                                     const std::optional<std::filesystem::path>& data_dir);

} // namespace quarnel::session
