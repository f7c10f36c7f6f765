// session/run/setup/agent_types.h: the agent types a session offers its `task` tool, the run's own
// type under --agent, and the task runner's configuration; built once by the run set-up, then
// read-only except the lanes record, which any thread may change under its lock.
#pragma once

#include "ai/effort.h"
#include "state/env_source.h"
#include "state/settings/permission_mode.h"
#include "state/settings/settings.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::session {

struct AgentType {
    std::string name; // matched exactly
    std::string description;
    std::vector<std::string> tools;
    std::string model; // empty: the type names none
    std::string prompt;
    std::optional<std::string> effort;
    uint32_t steps = 0; // 0: the type names none
    bool operator==(const AgentType&) const = default;
};

// The name of the built-in auto-dream type; only `--agent dream` finds it.
inline constexpr std::string_view DREAM_AGENT_TYPE = "dream";

// Reads the agent definition files of the given folders and merges them with the built-in
// types. Installed by the subagent subsystem; until then every call answers "not available yet".
class AgentTypeCatalog {
public:
    virtual ~AgentTypeCatalog() = default;
    virtual Result<std::vector<AgentType>> types(const std::vector<std::filesystem::path>& folders);
    // The built-in auto-dream type.
    virtual Result<AgentType> dream_type();
    // The JSON schema of the `task` tool.
    virtual Result<std::string> task_tool_schema();
    // What the last `types` call skipped and why, one line each, for the person.
    virtual std::vector<std::string> notes();
};
// The process-wide catalog (the not-available one until `agent_type_catalog_install`).
std::shared_ptr<AgentTypeCatalog> agent_type_catalog();
void agent_type_catalog_install(std::shared_ptr<AgentTypeCatalog> catalog);

// The run's own type for `--agent NAME`: `dream` exactly is the built-in type; any other name is
// looked up by exact name, failing with "no subagent type `NAME`; known types:" and the list.
Result<AgentType> run_agent_type_find(std::string_view name, AgentTypeCatalog& catalog,
                                      const std::vector<std::filesystem::path>& folders);

// Per type a newline, "- " and the name, with " — " and the description when it has one.
std::string agent_types_list_text(const std::vector<AgentType>& types);

// The types for subagents: `advisor` keeps its model, else takes the settings' `advisor`
// (trimmed, not blank), else is removed.
std::vector<AgentType> subagent_types_adjust(std::vector<AgentType> types, const state::Settings& settings);

// The task tool's description for the remaining types, closed by the council line.
std::string task_tool_description(const std::vector<AgentType>& types);

// Subagents that may run at once and the time limit of one; changed during the session.
struct TaskLanes {
    std::mutex lock;
    uint32_t lanes = 4;
    uint32_t seconds = state::TASK_MINUTES_DEFAULT * 60;
};
// The record as the settings' `task_lanes` (1..8) and `task_minutes` (at most 120; 0 is one
// minute) make it.
std::shared_ptr<TaskLanes> task_lanes_new(const state::Settings& settings);

struct TaskRunnerConfig {
    std::filesystem::path cwd;
    std::optional<std::string> api_url;  // only when the run target allows an address
    std::string account;                 // "provider" or "provider/alias"
    std::optional<std::string> replay;   // handed on to children
    uint32_t idle_timeout_s = 300;
    std::shared_ptr<state::PermissionModeCell> permission;
    std::shared_ptr<TaskLanes> lanes;
    std::filesystem::path program;
    std::vector<AgentType> types;
    std::vector<std::pair<std::string, std::string>> type_pairs;
    std::vector<std::string> read_only_types;
    std::string model;
    std::string advisor_model;
    std::optional<std::string> advisor_fallback;
    std::optional<ai::EffortLevel> advisor_effort;
    std::string description;
};

// What the council needs: a copy of the runner configuration and the settings' council roles;
// without a runner it holds nothing.
struct CouncilRoles {
    std::optional<TaskRunnerConfig> config;
    std::vector<std::string> council;
    std::vector<std::string> rotation;
    std::optional<std::string> advisor;
    std::optional<std::string> advisor_effort; // the effort word
};
CouncilRoles council_roles_new(const std::optional<TaskRunnerConfig>& config, const state::Settings& settings);

// The inputs of the task runner that come from the rest of the set-up.
struct TaskRunnerInputs {
    std::filesystem::path cwd;
    std::optional<std::string> api_url;
    std::string account;
    std::optional<std::string> replay;
    std::shared_ptr<state::PermissionModeCell> permission;
    std::string model;
    uint32_t task_depth = 0;
    std::optional<std::filesystem::path> program; // none when the program's own path is unknown
};

// The session's subagent side: the types for display, the advisor flag, and the runner, which
// exists only below depth 3, with at least one type and a known program path.
struct SubagentSetup {
    std::vector<AgentType> types;
    std::vector<std::pair<std::string, std::string>> type_pairs;
    bool advisor = false;
    std::optional<TaskRunnerConfig> runner;
    CouncilRoles council;
};
SubagentSetup subagent_setup(std::vector<AgentType> types, const state::Settings& settings, TaskRunnerInputs inputs);

// QUARNEL_TASK_DEPTH as a number; unset or blank counts as 0, a value that is not a number as
// UNREADABLE_TASK_DEPTH.
inline constexpr uint32_t UNREADABLE_TASK_DEPTH = UINT32_MAX;
uint32_t task_depth_from_env(const state::EnvSource& env);

} // namespace quarnel::session
