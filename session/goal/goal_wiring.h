// session/goal/goal_wiring.h: what a standing goal's turns take of the session beyond its agent
// loop, the same for the one-shot run, the JSON-RPC server and the terminal UI: the check's time
// limit, the judge chain (the helper roles of the settings, then the session's own model), the
// todo list's revision and snapshot, and the read-only auditor. Filled on the goal's thread; the
// closures it installs run there too.
#pragma once

#include "agent/goals/goal_judge.h"
#include "agent/run/todo_clock.h"
#include "session/run/connect/role_connection.h"
#include "session/run/setup/agent_types.h"
#include "state/settings/settings.h"
#include "turn/goal/goal_session.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::session {

inline constexpr std::chrono::seconds GOAL_CHECK_LIMIT_DEFAULT{1800};

struct GoalWiringInputs {
    const state::Settings* settings = nullptr;
    // The session's own connection; none: the session's model cannot judge.
    agent::ProviderConnection* connection = nullptr;
    // The subagent runner's configuration; none: the session has no auditor.
    const TaskRunnerConfig* runner = nullptr;
    // Opens a helper role's model by its reference; none: every assigned role fails.
    TextConnect roles;
    // The account a role reference without one runs on (the session's).
    std::string default_account;
};

// A check's time limit: `goal_check_timeout`, else half an hour.
std::chrono::milliseconds goal_check_limit(const state::Settings& settings);

// The helper roles in the judge chain's order (judge, advisor, advisor_fallback, checker) with the
// models and efforts the settings assign them (the fallback has no effort of its own).
agent::HelperRoleState goal_helper_roles(const state::Settings& settings);

// "{done} of {steps} done" and one "\n[{state}] {text}" per step, under the list's lock; none for
// an empty list.
std::optional<std::string> goal_todo_snapshot(agent::TodoList& list);

// The goal auditor (`goal_report_audit`) with the session's agent types, its `explore` subagent
// run through the session's `task` host until the cancel flag or the crew's time limit, on the
// model, account and effort `agent` stands on when the audit starts (none: the host's last
// stand); its answer or its failure text.
std::expected<std::string, std::string> goal_audit_subagent_run(const TaskRunnerConfig& runner, std::string_view report,
                                                                const ai::http::SharedFlag& stop,
                                                                const agent::AgentState* agent);

// Why the session's own model cannot judge a goal, when it cannot: agy-cli runs its own tools
// (the text in the UI's language), and an option picker answers with options only. The
// option picker's refusal is the silent one: it is left out of a role failure.
struct JudgeOwnRefusal {
    std::string text;
    bool silent = false;
};
std::optional<JudgeOwnRefusal> goal_judge_own_refusal(const agent::ProviderConnection& connection);

// Fills the session's goal services; `roles` must outlive the session's use.
void goal_session_wire(turn::GoalSession& session, agent::HelperRoleState& roles, const GoalWiringInputs& inputs);

} // namespace quarnel::session
