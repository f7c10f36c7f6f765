// turn/run_install.h: gives a run's agent its tool context and the tool-call batch runner; called
// by the run set-up on its thread, before the first turn.
#pragma once

#include "agent/agent_state.h"
#include "state/settings/permission_mode.h"
#include "tools/dispatch/tool_context.h"
#include "turn/extension_host.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace quarnel::turn {

// The tool context of a run: a new context (`tool_context_new`) in the run's working directory,
// with a job table, the output budget (0: no cap) and the bash time-out in seconds (0: none).
std::shared_ptr<tools::ToolContext> run_tool_context(const std::filesystem::path& working_dir, uint64_t output_budget,
                                                     uint64_t bash_timeout_s);

// Where the run's permission state looks for rules and which directories it knows.
struct RunPermitPlaces {
    std::optional<std::filesystem::path> config_dir;
    std::optional<std::filesystem::path> home_dir;
};

// Installs the batch runner over `context` into the agent, and gives the agent its permission
// state (starting in the run's mode) when it has none: every call passes the permission gate.
// `extension_host` (none: no extension) serves the tools it lists, such as the MCP tools.
void tool_batch_install(agent::AgentState& agent, std::shared_ptr<tools::ToolContext> context,
                        std::shared_ptr<state::PermissionModeCell> mode, const RunPermitPlaces& places,
                        std::shared_ptr<ExtensionHost> extension_host = nullptr);

} // namespace quarnel::turn
