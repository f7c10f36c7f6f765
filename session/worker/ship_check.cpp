// session/worker/ship_check.cpp: the /ship step's commands through the permission pass.
#include "session/worker/ship_check.h"

#include <algorithm>

#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "json/writer.h"
#include "session/app_event_parts.h"
#include "text/shell_quote.h"
#include "text/white_space.h"
#include "turn/gate_step.h"
#include "turn/worker_closures.h"

namespace quarnel::session {

namespace {

bool ship_arg_is_bare(std::string_view arg)
{
    return !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-_./=:@,+%").find(c) != std::string_view::npos;
    });
}

// The refusal of a decision that did not allow: its message, else the first non-blank line of
// its detail.
std::string ship_refusal_text(const agent::CallDecision& decision)
{
    const std::string_view message = text::trim_unicode_white_space(decision.display);
    if (!message.empty())
        return std::string(message);
    std::string_view detail = decision.model_text;
    while (!detail.empty()) {
        const size_t feed = detail.find('\n');
        const std::string_view line = text::trim_unicode_white_space(detail.substr(0, feed));
        if (!line.empty())
            return std::string(line);
        if (feed == std::string_view::npos)
            break;
        detail.remove_prefix(feed + 1);
    }
    return std::string(TEXT_CALL_NOT_DECIDED);
}

// One line judged as the model's `bash` call `id`, with `context` as the user's message; none
// when allowed.
std::optional<std::string> line_check(agent::AgentState& agent, std::string_view line, std::string_view context,
                                      std::string_view id)
{
    // The permission state is the pass's own while it judges.
    std::unique_ptr<agent::PermitSession> permit = std::move(agent.permit);
    json::JsonWriter arguments;
    arguments.buffer.reserve(json::JSONW_FIRST_RESERVE);
    json::jsonw_begin_object(arguments);
    json::jsonw_key(arguments, "command");
    json::jsonw_string(arguments, line);
    json::jsonw_end_object(arguments);
    agent.history.push_back(ai::ChatMessage{ai::Role::User, {ai::TextBlock{std::string(context)}}});

    std::unique_ptr<turn::PermitStep> step = turn::gate_permit_step(*permit, agent.model);
    const turn::CallRef call{id, "bash", arguments.text()};
    (void)step->gate(std::span(&call, 1));
    step->check(0, agent.history);
    const std::vector<agent::CallDecision> decisions = step->decide(0, turn::turn_stopped_check(agent.stop));

    agent.history.pop_back();
    std::vector<std::string>& pending = agent::agent_turn_scratch(agent).run.pending_notices;
    for (std::string& notice : step->take_notices())
        pending.push_back(std::move(notice));
    step.reset();
    agent.permit = std::move(permit);

    if (decisions.empty())
        return std::string(TEXT_CALL_NOT_DECIDED);
    if (decisions.front().allowed)
        return std::nullopt;
    return ship_refusal_text(decisions.front());
}

} // namespace

std::string ship_command_line(const tools::git::ShipStep& step)
{
    std::string line = step.program;
    for (const std::string& arg : step.args) {
        line += ' ';
        line += ship_arg_is_bare(arg) ? arg : text::shell_single_quoted(arg);
    }
    return line;
}

std::vector<std::string> ship_command_lines(const ShipCheckJob& check)
{
    if (!check.action)
        return {check.job.text};
    std::vector<std::string> lines;
    for (const tools::git::ShipStep& step : tools::git::ship_steps(*check.action))
        lines.push_back(ship_command_line(step));
    return lines;
}

std::optional<std::string> permission_lines_check(agent::AgentState& agent, const std::vector<std::string>& lines,
                                                  const PermissionPass& pass)
{
    // Nothing can judge the commands without a permission state: none of them runs unchecked.
    if (!agent.permit)
        return std::string(pass.unchecked);
    for (const std::string& line : lines) {
        if (std::optional<std::string> refused = line_check(agent, line, pass.context, pass.id))
            return refused;
    }
    return std::nullopt;
}

std::optional<std::string> ship_permission_check(agent::AgentState& agent, const std::vector<std::string>& lines)
{
    return permission_lines_check(agent, lines, PermissionPass{"ship", SHIP_CONTEXT_TEXT, TEXT_SHIP_UNCHECKED});
}

AppEventShipStepResult ship_permission_job(agent::AgentState& agent, ShipCheckJob check)
{
    if (std::optional<std::string> refused = ship_permission_check(agent, ship_command_lines(check)))
        return AppEventShipStepResult{std::move(*refused)};
    return AppEventShipStepResult{std::move(check.job)};
}

} // namespace quarnel::session
