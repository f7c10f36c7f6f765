// turn/gate_step.h: the batch's permission step over the session's permission gate: the gate
// judges each call, the checker model the calls the gate leaves to it, and the decision step asks
// the person where the rules want that. Used on the agent's thread; `check` may run on the batch's
// checker thread while the agent's thread runs other calls.
#pragma once

#include "agent/permissions/session.h"
#include "turn/batch_slot.h"

#include <memory>
#include <string>

namespace quarnel::turn {

// The step over `session`, which must outlive it; `model_name` is the session's model, named to
// the checker.
std::unique_ptr<PermitStep> gate_permit_step(agent::PermitSession& session, std::string model_name);

// The permission state of a run: its places and the run's mode cell, which its checks read and
// its answers change (none: a cell of its own, in Ask).
std::unique_ptr<agent::PermitSession> permit_session_for_run(const std::filesystem::path& working_dir,
                                                             const std::optional<std::filesystem::path>& config_dir,
                                                             const std::optional<std::filesystem::path>& home_dir,
                                                             std::shared_ptr<state::PermissionModeCell> mode);

} // namespace quarnel::turn
