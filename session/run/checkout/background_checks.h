// session/run/checkout/background_checks.h: the read-only audit of a goal's final report by an
// `explore` subagent; any thread.
#pragma once

#include "agent/run/task_call.h"
#include "platform/error.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::session {

// An agent type as the auditor needs it.
struct AuditAgentType {
    std::string name;
    std::vector<std::string> tools;
    std::optional<std::string> model;
};

// The child run of an audit: the agent type, the prompt, the account and model, the deadline.
struct AuditTaskRequest {
    std::string agent_type;
    std::string prompt;
    std::optional<std::string> account;
    std::optional<std::string> model;
    std::chrono::steady_clock::time_point deadline;
};

// Runs one subagent task to its outcome; none: "subagent tasks: not available yet".
using AuditTaskRun = std::function<Result<agent::TaskOutcome>(const AuditTaskRequest& request)>;

// What the goal engine gives the auditor.
struct GoalAuditContext {
    std::vector<AuditAgentType> types;
    std::chrono::milliseconds time_limit{0};
    std::optional<std::string> account; // the process-wide selected account
    AuditTaskRun run;                    // the session's subagent runner
};

// The prompt that asks the auditor to check the report's claims.
std::string goal_audit_prompt(std::string_view report);

// Has the read-only `explore` type check the report's claims against the working tree.
Result<agent::TaskOutcome> goal_report_audit(const GoalAuditContext& context, std::string_view report);

} // namespace quarnel::session
