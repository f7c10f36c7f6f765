// session/run/setup/run_limits.h: what a run's set-up settles from several sources: the
// permission mode, the effort level and text, the step limit and the agent's numeric limits, and
// the effort suffixes of antigravity role references in the settings; pure functions, any thread.
#pragma once

#include "ai/effort.h"
#include "session/invocation.h"
#include "state/env_source.h"
#include "state/settings/permission_mode.h"
#include "state/settings/settings.h"
#include "platform/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {
struct AgentState;
}

namespace quarnel::session {

// Where the run's permission mode came from; only the first two pin it.
enum class PermissionSource : uint8_t { Invocation, Environment, Settings, Default };

struct RunPermission {
    state::PermissionMode mode = state::PermissionMode::Ask;
    PermissionSource source = PermissionSource::Default;
    bool pinned() const { return source == PermissionSource::Invocation || source == PermissionSource::Environment; }
    bool operator==(const RunPermission&) const = default;
};

// The mode of a run: the command line, then QUARNEL_PERMISSION, then (in the terminal UI only)
// the settings' `permission`, then the default: auto for -p, --json and --rpc, ask in the
// terminal UI (yolo there only when asked for). A QUARNEL_PERMISSION that is set, not blank and
// not exactly one of the three words fails, even when the command line names a mode.
Result<RunPermission> permission_mode_for_run(const Invocation& invocation, const state::EnvSource& env,
                                              const state::Settings& settings);
// The starting byte of the session's permission cell: the mode, with the explicit bit when the
// mode was pinned by the command line or the environment.
uint8_t permission_cell_byte(const RunPermission& permission);

// The level a model takes for a wanted one: the level itself when offered; high asks for xhigh
// before anything lower; else the highest offered level not above it; else the lowest offered
// one. An empty list gives off.
ai::EffortLevel effort_clamp(ai::EffortLevel wanted, const ai::EffortList& offered);

// The level a run's model starts at when nothing names one: the settings' `effort`, else the
// model's own default (`ai::model_special_case`), brought to a level the model offers.
ai::EffortLevel model_default_effort(const state::Settings& settings, std::string_view account, std::string_view model,
                                     ai::EffortSet ladder);

// For a reference on the `antigravity` account (or `antigravity/ALIAS`) whose model carries an
// effort suffix: rewrites it without the suffix and answers (model, level). Other references
// are left alone.
std::optional<std::pair<std::string, ai::EffortLevel>> antigravity_ref_split_effort(std::string& reference);
// Records the level for the reference's model in the `[efforts]` table (replacing an entry).
void settings_set_ref_effort(state::Settings& settings, std::string_view reference, ai::EffortLevel level);
// Whether the `[efforts]` table holds an entry for the model (known level or word).
bool settings_has_model_effort(const state::Settings& settings, std::string_view model);
// Splits the antigravity suffixes off the settings' role references (default, advisor,
// checker, suggestions, compactor, then rotation), and records each level for its model unless
// the table already names that model.
void antigravity_roles_normalise(state::Settings& settings);

// The step limit: --max-steps, then the agent type's count, then the settings' `steps` (0 there
// is no limit, -1), else 200.
int64_t run_step_limit(const Invocation& invocation, uint32_t type_steps, const state::Settings& settings);

// The agent configuration of a run beside the model record of the agent state.
struct RunAgentConfig {
    std::string model;
    uint32_t output_limit = 32000;
    int64_t step_limit = 200; // -1: no limit
    bool terminal_session = false;
    std::optional<ai::EffortLevel> effort;
    ai::EffortSet offered_levels = 0;
    uint64_t clear_tools_tokens = 120000;
    uint8_t compact_keep_percent = 20;
    uint32_t retries = 5;
    uint32_t goal_check_timeout_s = 1800;
    uint32_t bash_timeout_s = 1800;
    uint64_t tool_output_bytes = 32768;
    uint64_t inject_tokens = 120000;
    bool operator==(const RunAgentConfig&) const = default;
};

// The run's model name and effort as the several sources give them.
struct EffortInputs {
    std::string model_name;                  // the run's model name before any suffix is cut
    std::string target_provider;             // the run target's account ("provider" or "provider/alias")
    std::optional<std::string> type_model;   // the --agent type's model
    std::optional<ai::EffortLevel> handed_over; // a resumed session's level on the same target
    std::optional<ai::EffortLevel> composite;   // the composite account's level for the run
    ai::EffortSet ladder = 0;                // the model's ladder flags
    std::optional<ai::EffortLevel> model_default; // the model's default level, when known
};

struct RunEffort {
    std::string model_name; // with an effort suffix cut when one was found
    std::optional<ai::EffortLevel> suffix;
    std::optional<ai::EffortLevel> level;
    bool operator==(const RunEffort&) const = default;
};

// The effort of a run (model name and suffix level, then the wanted level clamped to what the
// model offers, else the suffix level clamped, else the model's default).
RunEffort run_effort_resolve(const Invocation& invocation, const EffortInputs& inputs);

// The agent configuration from the invocation, the settings and the settled values.
RunAgentConfig run_agent_config(const Invocation& invocation, const state::Settings& settings,
                                const RunEffort& effort, ai::EffortSet ladder, int64_t step_limit);

// The effort fields of the agent once it exists: the level, the effort text, the explicit level
// and the saved-effort flag, from --effort, the handed-over or composite level, and the model's
// `[efforts]` entry.
struct EffortText {
    std::optional<ai::EffortLevel> level;    // the configuration's level
    std::optional<ai::EffortLevel> explicit_level;
    std::optional<std::string> text;
    bool saved = false;
    bool operator==(const EffortText&) const = default;
};
EffortText run_effort_text(const Invocation& invocation, const state::Settings& settings, std::string_view model,
                           std::optional<ai::EffortLevel> level, std::optional<ai::EffortLevel> handed_over,
                           std::optional<ai::EffortLevel> composite);
// Writes the configuration into the agent's model record and the effort fields into the agent.
void agent_apply_run_config(agent::AgentState& agent, const RunAgentConfig& config, const EffortText& effort);

} // namespace quarnel::session
