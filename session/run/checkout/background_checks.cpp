// session/run/checkout/background_checks.cpp: worktree idleness and the goal report audit.
#include "session/run/checkout/background_checks.h"

namespace quarnel::session {

bool path_touched_since(const std::filesystem::path&, std::filesystem::file_time_type) { return true; }

bool worktree_idle_since(std::filesystem::file_time_type, const std::filesystem::path&) { return false; }

void audit_task_run_install(AuditTaskRun) {}

std::string goal_audit_prompt(std::string_view) { return {}; }

Result<agent::TaskOutcome> goal_report_audit(const GoalAuditContext&, std::string_view)
{
    return std::unexpected(Error::not_available("goal audits"));
}

} // namespace quarnel::session
