#include "session/goal/goal_wiring.h"

#include "session/run/checkout/background_checks.h"
#include "session/task/task_run.h"

#include "agent/agent_session.h"
#include "agent/permissions/checker_exchange.h"
#include "agent/planning/side_request.h"
#include "agent/run/task_call.h"
#include "agent/session_provider.h"
#include "agent/tool_table.h"
#include "json/writer.h"
#include "state/lang/lang.h"
#include "turn/agent_tools.h"

#include <algorithm>

namespace quarnel::session {

namespace {

constexpr uint32_t GOAL_JUDGE_OUTPUT_LIMIT = 800;

// The audit reports to nobody; it stops with the goal's cancel flag.
class GoalAuditProgress final : public agent::TaskProgressSink {
public:
    GoalAuditProgress(const ai::http::SharedFlag& stop, std::chrono::steady_clock::time_point deadline)
        : m_stop(stop), m_deadline(deadline)
    {
    }
    void on_event(const agent::TaskEvent&) override {}
    bool stop_requested() const override
    {
        // A null flag counts as not cancelled, which leaves the deadline alone to end the run. The
        // steady clock keeps a change of the wall clock from moving that deadline.
        return (m_stop && m_stop->load()) || std::chrono::steady_clock::now() >= m_deadline;
    }

private:
    // Held by reference, so the caller's flag must outlive this sink; the audit creates the sink
    // inside the call that was handed the flag.
    const ai::http::SharedFlag& m_stop;
    std::chrono::steady_clock::time_point m_deadline;
};

class GoalAuditAnswerNo final : public agent::TaskQueryHandle {
public:
    // Nobody is there to answer while an audit runs, so a query gets 0 at once instead of waiting.
    uint64_t query(uint32_t) override { return 0; }
};

// One judge request to a helper role's model on its own connection.
agent::JudgeRoleRequest goal_role_request(TextConnect connect, std::string default_account, agent::AgentState* agent)
{
    return [connect = std::move(connect), default_account = std::move(default_account),
            agent](std::string_view model, std::optional<ai::EffortLevel> effort, std::string_view input,
                   std::chrono::milliseconds limit) -> agent::JudgeChainResult {
        Result<TextConnection> opened = connect(model, default_account);
        if (!opened)
            return std::unexpected(opened.error().message());
        // agy runs its own tools: a judge's question would make it act, so it is never asked.
        if (std::string_view(opened->account_label).substr(0, opened->account_label.find('/')) == "agy-cli")
            return std::unexpected(
                std::string(state::translate_message(state::lang_translates_now(), agent::TEXT_CHECKER_AGY_CLI)));
        // A connection can open without a handle. The provider below dereferences it, so this case
        // has to leave with an error text first.
        if (!opened->handle)
            return std::unexpected(Error::not_available("the role's model").message());
        // The provider works on the connection owned by `opened`, which therefore has to stay in
        // scope until the side request has returned.
        agent::ConnectionSideProvider provider(opened->handle->connection());
        agent::TurnModel settings;
        settings.name = opened->model;
        settings.system_prompt = std::string(agent::GOAL_JUDGE_INSTRUCTION);
        settings.output_limit = GOAL_JUDGE_OUTPUT_LIMIT;
        // The role's effort is the person's own choice for it: it goes out as set, not lowered.
        settings.effort = effort;
        agent::SideRequestExtras extras;
        extras.keep_effort = true;
        std::vector<ai::ChatMessage> history;
        // The judge sees a single user message with the input, plus the instruction as system
        // prompt; nothing else of the session's conversation is put into this history.
        history.push_back({ai::Role::User, {ai::TextBlock{std::string(input)}}});
        // Without an agent there is no cancel flag to hand over. This shared one is not set by
        // anything here, so the time limit remains to end the request.
        static const ai::http::SharedFlag never = std::make_shared<std::atomic<bool>>(false);
        agent::SideResult answer = agent::judge_side_request_run(provider, settings, opened->account_label, history,
                                                                 agent ? agent->stop : never, limit, &extras);
        if (!answer)
            return std::unexpected(answer.error());
        // Names the model that was really opened, not the reference asked for: model "m" under
        // label "a/b" gives "m@a/b", and an empty label gives plain "m".
        std::string reference = opened->model;
        if (!opened->account_label.empty())
            reference += "@" + opened->account_label;
        return agent::JudgeChainAnswer{std::move(answer->text), answer->usage, std::move(reference)};
    };
}

} // namespace

std::chrono::milliseconds goal_check_limit(const state::Settings& settings)
{
    // A setting of 0 counts as unset; taken literally it would leave a check no time at all. A
    // setting of 90 gives 90 seconds, returned as 90000 ms.
    if (settings.goal_check_timeout && *settings.goal_check_timeout > 0)
        return std::chrono::seconds(*settings.goal_check_timeout);
    return GOAL_CHECK_LIMIT_DEFAULT;
}

agent::HelperRoleState goal_helper_roles(const state::Settings& settings)
{
    agent::HelperRoleState roles;
    roles.roles = {{"judge", settings.judge, std::nullopt, settings.judge_effort},
                   {"advisor", settings.advisor, std::nullopt, settings.advisor_effort},
                   {"advisor_fallback", settings.advisor_fallback, std::nullopt},
                   {"checker", settings.checker, std::nullopt, settings.checker_effort}};
    return roles;
}

std::optional<std::string> goal_todo_snapshot(agent::TodoList& list)
{
    // Held until the text is finished, so the count and the step lines describe the same moment.
    // With two steps of which one is Done, the first line reads "1 of 2 done" and two lines
    // follow.
    const std::lock_guard hold(list.lock);
    if (list.steps.empty())
        return std::nullopt;
    const size_t done = size_t(std::count_if(list.steps.begin(), list.steps.end(), [](const agent::TodoStep& step) {
        return step.state == agent::TodoState::Done;
    }));
    std::string out = std::to_string(done) + " of " + std::to_string(list.steps.size()) + " done";
    for (const agent::TodoStep& step : list.steps)
        out += "\n[" + std::string(agent::todo_state_word(step.state)) + "] " + step.text;
    return out;
}

std::expected<std::string, std::string> goal_audit_subagent_run(const TaskRunnerConfig& runner, std::string_view report,
                                                                const ai::http::SharedFlag& stop,
                                                                const agent::AgentState* agent)
{
    GoalAuditContext context;
    // An agent type with an empty model name is passed on as having no model, so the audit need
    // not treat the empty string as a special case.
    for (const AgentType& type : runner.types)
        context.types.push_back(
            {type.name, type.tools, type.model.empty() ? std::nullopt : std::optional<std::string>(type.model)});
    context.time_limit = std::chrono::seconds(TASK_RUN_TIME_LIMIT_S);
    context.run = [&stop, agent](const AuditTaskRequest& request) -> Result<agent::TaskOutcome> {
        // The host is looked up when the audit asks for its task, not when the context is built,
        // and the shared pointer keeps it alive until the run returns.
        const std::shared_ptr<agent::TaskToolHost> host = turn::TASK_TOOL_HOST.get();
        if (!host)
            return std::unexpected(Error::not_available("subagents"));
        // A fallback in a turn without a `task` call moved the session without telling the host.
        if (agent)
            host->session_follow(*agent);
        // Builds the JSON arguments of a `task` call by hand. The type and prompt go through the
        // escaper because a raw quote in a prompt would end the string early and break the object.
        std::string arguments = R"({"subagent_type":")";
        json::jsonw_escape_str(arguments, request.agent_type);
        arguments += R"(","description":"audit","prompt":")";
        json::jsonw_escape_str(arguments, request.prompt);
        arguments += "\"}";
        GoalAuditProgress progress(stop, request.deadline);
        GoalAuditAnswerNo queries;
        return host->subagent_task_run(arguments, progress, queries);
    };
    Result<agent::TaskOutcome> outcome = goal_report_audit(context, report);
    if (!outcome)
        return std::unexpected(outcome.error().message());
    // A task can also come back as an outcome that is itself an error. Both kinds of failure leave
    // through the unexpected side, so the caller has one place to look.
    if (outcome->kind == agent::TaskOutcome::Kind::Error)
        return std::unexpected(std::move(outcome->text));
    return std::move(outcome->text);
}

std::optional<JudgeOwnRefusal> goal_judge_own_refusal(const agent::ProviderConnection& connection)
{
    if (std::holds_alternative<agent::AgyCli>(connection.kind))
        return JudgeOwnRefusal{std::string(state::translate_ui_text(agent::TEXT_CHECKER_AGY_CLI)), false};
    if (agent::connection_wire_dialect(connection) == ai::WireDialect::OptionPicker)
        return JudgeOwnRefusal{"this model answers with options only: it cannot weigh a goal", true};
    return std::nullopt;
}

void goal_session_wire(turn::GoalSession& session, agent::HelperRoleState& roles, const GoalWiringInputs& inputs)
{
    if (inputs.settings)
        session.check_limit = goal_check_limit(*inputs.settings);
    agent::AgentState* agent = session.agent;
    if (inputs.connection)
        if (std::optional<JudgeOwnRefusal> refusal = goal_judge_own_refusal(*inputs.connection)) {
            session.judge.own_refusal = std::move(refusal->text);
            session.judge.own_refusal_silent = refusal->silent;
        }
    // A request the session already carries is kept, so a front end can install its own before
    // wiring.
    if (agent && inputs.connection && !session.judge.own)
        session.judge.own = agent::judge_request_over_connection(*agent, *inputs.connection);
    if (inputs.roles) {
        session.roles = &roles;
        session.judge.role = goal_role_request(inputs.roles, inputs.default_account, agent);
    }
    if (agent) {
        agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(*agent);
        if (scratch.run.services)
            if (std::shared_ptr<agent::TodoList> todo = scratch.run.services->todo) {
                // Each closure owns a share of the list, which keeps it alive even if the agent's
                // services let go of it.
                session.todo_revision = [todo] {
                    const std::lock_guard hold(todo->lock);
                    return todo->revision;
                };
                session.todo_snapshot = [todo] { return goal_todo_snapshot(*todo); };
                // Unlike the two closures, this is worked out once, from the tools offered at the
                // time of wiring.
                session.todo_offered = agent::tool_offered(scratch.assembly.tools.offered_tools, "todo");
            }
    }
    // The runner configuration and the shared flag are copied into the closure, so `inputs` may go
    // away after wiring.
    if (inputs.runner && agent)
        session.auditor = [runner = *inputs.runner, stop = agent->stop, agent](std::string_view report) {
            return goal_audit_subagent_run(runner, report, stop, agent);
        };
}

} // namespace quarnel::session
