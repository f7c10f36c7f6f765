// session/run/checkout/background_checks.cpp: the goal report audit.
#include "session/run/checkout/background_checks.h"

#include "session/oneshot/task_events.h"

#include <algorithm>

namespace quarnel::session {

namespace {

constexpr std::string_view AUDIT_SHAPE = R"([{"req": "<a claim the report makes>", "evidence": "<what in the turn shows it, or none>"}])";

} // namespace

// Joins the instructions, the answer shape and the report, which goes last and unaltered; an empty
// report still gives a full prompt.
std::string goal_audit_prompt(std::string_view report)
{
    std::string prompt =
        "Audit this final report of an agent's turn. Check file and code claims against the working tree (read files, "
        "search; change nothing); accept runtime command outcomes shown in <verified_tool_evidence> and clauses waived in "
        "<person_waivers>. Answer with only a JSON array, one item per claim, in exactly this shape:\n";
    prompt += AUDIT_SHAPE;
    prompt += "\nPut \"none\" as the evidence of a claim unsupported by the tree, <verified_tool_evidence>, or <person_waivers>.\n"
              "\nThe report:\n";
    prompt += report;
    return prompt;
}

Result<agent::TaskOutcome> goal_report_audit(const GoalAuditContext& context, std::string_view report)
{
    const auto type = std::find_if(context.types.begin(), context.types.end(),
                                   [](const AuditAgentType& candidate) { return candidate.name == "explore"; });
    if (type == context.types.end())
        return std::unexpected(Error::invalid("no `explore` type to audit with"));
    // The prompt only asks the auditor to change nothing, so the type's tool list is tested too,
    // before any child starts.
    if (!tools_all_read_only(type->tools))
        return std::unexpected(Error::invalid("the `explore` type can write: it does not audit"));
    // Calling an empty std::function would throw, so a context without a runner becomes an error
    // result.
    if (!context.run)
        return std::unexpected(Error::not_available("subagent tasks"));
    // Account and model are both optional strings, so swapping them would still compile. The limit
    // becomes a point on the steady clock: 90,000 ms ends 90 s from here, and the default of 0 is
    // due at once.
    const AuditTaskRequest request{type->name, goal_audit_prompt(report), context.account, type->model,
                                   std::chrono::steady_clock::now() + context.time_limit};
    return context.run(request);
}

} // namespace quarnel::session
