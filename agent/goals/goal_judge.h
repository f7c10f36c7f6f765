// agent/goals/goal_judge.h: the judge of a goal turn: the turn's evidence fenced as untrusted
// data, sent through the judge chain (the helper roles, then the session's own model), the JSON
// answer read and settled into the turn's report; and the audit-array reader the final
// verification shares. Runs on the goal turn's thread; the cancel flag may be raised from any.
#pragma once

#include "agent/goals/goal_plan.h"
#include "agent/goals/goal_turn_report.h"
#include "agent/connection_result.h"
#include "agent/agent_state.h"
#include "agent/planning/side_request.h"
#include "json/reader.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

extern const std::string_view GOAL_JUDGE_INSTRUCTION;

// What one judge request answered.
struct JudgeChainAnswer {
    std::string text;
    ai::Usage usage;
    std::string model; // "MODEL@ACCOUNT", or the model alone
};
using JudgeChainResult = std::expected<JudgeChainAnswer, std::string>;

// One request of the chain to one model, within a time limit.
using JudgeChainRequest = std::function<JudgeChainResult(std::string_view model, std::string_view input,
                                                         std::chrono::milliseconds limit)>;

// A request of the chain to an assigned role's model, at the role's own effort (none: the model's
// default), within a time limit.
using JudgeRoleRequest = std::function<JudgeChainResult(std::string_view model, std::optional<ai::EffortLevel> effort,
                                                        std::string_view input, std::chrono::milliseconds limit)>;

// The helper roles a session may assign, tried in this order before the session's own model.
struct HelperRole {
    std::string name; // "judge", "advisor", "advisor_fallback", "checker"
    std::optional<std::string> model;
    std::optional<std::chrono::steady_clock::time_point> cooldown_until;
    std::optional<ai::EffortLevel> effort = std::nullopt;
};
struct HelperRoleState {
    std::vector<HelperRole> roles;
    std::optional<std::string> tag;
    ai::Usage usage; // every answered exchange added
};

// The session's side of the chain: its own model's request, and why it cannot judge (agy-cli,
// an option picker), when it cannot.
struct JudgeSession {
    JudgeChainRequest own;
    std::optional<std::string> own_refusal;
    bool own_refusal_silent = false; // the option picker's refusal is left out of a role failure
    JudgeRoleRequest role;           // a request to an assigned role's model; none: roles fail
};

// Asks the roles, then the session's model, within 90 seconds in all; the first answer wins.
JudgeChainResult judge_chain_ask(HelperRoleState& roles, std::string_view input, const JudgeSession& session,
                                 const ai::http::SharedFlag& stop);

// The session's own model over its connection: one text-only request with the judge instruction.
JudgeChainRequest judge_request_over_connection(AgentState& agent, ProviderConnection& connection);

// One judge request within its allowance: the request runs on a cancel flag of its own, raised
// when `stop` is raised or the allowance runs out; a request cut by the allowance fails with
// "the model said nothing for N s" (N the allowance in whole seconds, rounded up).
SideResult judge_side_request_run(SideRequestProvider& provider, const TurnModel& settings, std::string_view account,
                                  std::span<const ai::ChatMessage> history, const ai::http::SharedFlag& stop,
                                  std::chrono::milliseconds allowance, const SideRequestExtras* extras = nullptr);

struct AuditItem {
    std::string req;
    std::string evidence;
};
// An array of {"req"|"requirement", "evidence"} objects; a value that is no array gives none.
json::JsonResult<std::vector<AuditItem>> judge_audit_read(json::JsonReader& reader);

// What the judge reads of the session.
struct GoalJudgeContext {
    const ai::http::SharedFlag* stop = nullptr;
    HelperRoleState* roles = nullptr; // none: only the session's own model is asked
    const JudgeSession* session = nullptr;
    std::optional<std::string> todo_snapshot;
    std::function<void(bool judging)> phase;
    std::function<bool(std::chrono::milliseconds)> wait; // the pause between attempts; false: cancelled
};

// Weighs the turn and writes the verdict and the judge's findings into the report.
void goal_judge_turn(const GoalJudgeContext& context, const GoalTurnPlan& plan, std::string_view evidence,
                     GoalTurnReport& report, std::string_view extra);

// The judge's input text (exposed for tests).
std::string goal_judge_input(const GoalTurnPlan& plan, std::string_view evidence, const GoalTurnReport& report,
                             const std::optional<std::string>& todo_snapshot, std::string_view extra);

} // namespace quarnel::agent
