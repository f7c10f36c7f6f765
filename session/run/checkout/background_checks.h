// session/run/checkout/background_checks.h: judging background work of a session: whether a
// worktree has been left alone since a cutoff (for the cleanup command), and the read-only audit
// of a goal's final report by an `explore` subagent; any thread.
#pragma once

#include "agent/run/task_call.h"
#include "platform/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::session {

// True when the path's own metadata (a link not followed) was written after the cutoff; a real
// directory also when it cannot be listed or any entry, recursively, was. Unreadable metadata
// counts as untouched.
bool path_touched_since(const std::filesystem::path& path, std::filesystem::file_time_type cutoff);

// True when nothing of the worktree, nor its git directory's HEAD, index and logs, was touched
// after the cutoff; false when git does not know the worktree.
bool worktree_idle_since(std::filesystem::file_time_type cutoff, const std::filesystem::path& worktree);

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

// Runs one subagent task to its outcome. Installed by the task runner; until then "subagent
// tasks: not available yet".
using AuditTaskRun = std::function<Result<agent::TaskOutcome>(const AuditTaskRequest& request)>;

// What the goal engine gives the auditor.
struct GoalAuditContext {
    std::vector<AuditAgentType> types;
    std::chrono::milliseconds time_limit{0};
    std::optional<std::string> account; // the process-wide selected account
    AuditTaskRun run;                    // none: the installed runner
};

void audit_task_run_install(AuditTaskRun run);

// The prompt that asks the auditor to check the report's claims.
std::string goal_audit_prompt(std::string_view report);

// Has the read-only `explore` type check the report's claims against the working tree.
Result<agent::TaskOutcome> goal_report_audit(const GoalAuditContext& context, std::string_view report);

} // namespace quarnel::session
