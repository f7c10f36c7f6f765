// turn/run_install.h: gives a run's agent its tool context and the tool-call batch runner; called
// by the run set-up on its thread, before the first turn.
#pragma once

#include "agent/agent_state.h"
#include "state/settings/permission_mode.h"
#include "tools/dispatch/tool_context.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace quarnel::turn {

// The tool context of a run: its working directory, fresh read-set, checkpoints, todo list and
// job table, and the output budget (0: no cap).
std::shared_ptr<tools::ToolContext> run_tool_context(const std::filesystem::path& working_dir, uint64_t output_budget);

// Installs the batch runner over `context` into the agent. The calls are decided by the session's
// permission mode (`mode`) until the permission gate is reached through the batch.
void tool_batch_install(agent::AgentState& agent, std::shared_ptr<tools::ToolContext> context,
                        std::shared_ptr<state::PermissionModeCell> mode);

} // namespace quarnel::turn
