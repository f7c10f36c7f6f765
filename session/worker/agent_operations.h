// session/worker/agent_operations.h: small operations on the agent state that the worker's jobs,
// the turn code and the run set-up share: the model key, effort and speed-tier choices, the tools
// list shown to the person, the folding threshold, the fresh start of a loaded session, the effort
// configured for a model, the session's effort ladder and the agent's hook record. The thread that
// owns the agent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agent_state.h"
#include "ai/effort.h"
#include "session/worker/model_settings_change.h"
#include "state/settings/settings.h"
#include "turn/run/turn_request.h"

namespace quarnel::agent {
struct ProviderConnection; // agent/provider_connection.h
}

namespace quarnel::session {

struct SessionWorkerState; // session/worker/session_worker.h

// "MODEL@ACCOUNT", or the model alone when the session names no account.
std::string agent_model_key(const agent::AgentState& agent);

// The value the current model's record keeps from the settings (its output limit in tokens, 0 for
// none); the effort marks of the model's key go.
void agent_set_model_effort(agent::AgentState& agent, uint32_t value);
// A level the settings now hold (a level byte, 6 or more: none, that is "off") becomes the agent's
// effort, on the model record too, with its word. `per_model`: the level is the one configured for
// the current model, whose pending effort marks then go; otherwise the per-model flag is cleared.
void agent_set_effort_level(agent::AgentState& agent, uint64_t level, bool per_model);
// The settings' flags after a change: the milestone notes, and the verification pair (the
// `verify_edits` byte, off turns the edited-code check off; the `adaptive_effort` byte, off
// forbids raising the effort of a stalled run).
void agent_set_notes_flag(agent::AgentState& agent, bool on);
void agent_set_verification(agent::AgentState& agent, uint64_t verify_edits, uint64_t adaptive_effort);
// The settings a turn brings, taken in before it runs: the verification pair, where old tool
// results are cleared, the model's tools' time limit, output budget and `inject` ceiling, and the
// history's fold point and ceiling, in force from the turn's first request (the window stays as
// known).
void agent_take_turn_settings(agent::AgentState& agent, const turn::TurnSettingsIntake& intake);
// The same, and what the worker keeps beside the agent: the share a fold keeps word for word,
// the person's `!` commands' limits, the MCP servers' byte limit and the fallback chain.
void worker_take_turn_settings(SessionWorkerState& worker, agent::AgentState& agent,
                               const turn::TurnSettingsIntake& intake);
// The permission rules on disk changed: the permission state reads them again now (the mode a
// project's rules ask for and the summary `/permissions` shows follow at once); nothing when the
// session has none.
void agent_permission_rules_changed(agent::AgentState& agent);
// The speed tier the settings now hold, as the person's choice; the request resolves its settings
// again and the speed-tier marks of the model's key go.
void agent_set_speed_tier(agent::AgentState& agent, std::string_view tier);


// Applies the change when it is for the current model; a change for another model is dropped.
void agent_apply_model_settings(agent::AgentState& agent, const ModelSettingsChange& change);

// The offered tools, then the session's other tools (MCP), each as (name, description), in
// their order.
std::vector<std::pair<std::string, std::string>> agent_tool_pairs(agent::AgentState& agent);

// After a session's history is loaded: the addresses the person wrote become known, and the
// todo list starts empty (its totals kept, its epoch moved on).
void session_fresh_start(agent::AgentState& agent, const std::vector<ai::ChatMessage>& history);


// The effort levels the session's model accepts: its stored ladder, else the catalog's for the
// account and model; narrowed, where the capability store knows the model's effort words (on the
// given connection, else on the record the conversation is bound to), to off and the levels it
// lists. An unknown ladder stays unknown.
ai::EffortSet session_effort_levels(const agent::AgentState& agent, agent::ProviderConnection* connection);

// Replaces the agent's hook record (none clears it); the old one is dropped.
void agent_set_hook(agent::AgentState& agent, std::optional<agent::AgentHookRecord> record);

} // namespace quarnel::session
