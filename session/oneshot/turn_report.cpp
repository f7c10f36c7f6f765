#include "session/oneshot/turn_report.h"

#include "accounts/claude/backend.h"
#include "accounts/usage/active_account.h"
#include "agent/exchange_failure.h"
#include "agent/agent_loop.h"
#include "agent/agent_session.h"
#include "agent/context/fold_outcome.h"
#include "agent/context/overflow_words.h"
#include "agent/exchange/antigravity_recheck.h"
#include "agent/goals/goal_judge.h"
#include "agent/goals/goal_settle.h"
#include "agent/goals/goal_texts.h"
#include "agent/run/run_wrappers.h"
#include "agent/turn_signature.h"
#include "ai/attachment_text.h"
#include "session/oneshot/event_sink.h"
#include "state/lang/lang.h"
#include "turn/goal/goal_engine.h"
#include "turn/run/switch_state.h"

#include <chrono>

namespace quarnel::session {

namespace {

class UnbuiltRecovery final : public TurnRecovery {
public:
    Result<uint16_t> classify(const agent::TurnError& error) override { return agent::provider_failure_class(error); }
    Result<bool> retry_after_sign_in(FallbackPolicy&, agent::AgentState&, std::string_view, uint16_t,
                                     const NoticeFn&) override
    {
        return std::unexpected(Error::not_available("renewing a sign-in after a refused turn"));
    }
    Result<bool> limits_switch(FallbackPolicy&, agent::AgentState&, std::string_view, std::string_view,
                               const NoticeFn&) override
    {
        return std::unexpected(Error::not_available("switching model or account after a failed turn"));
    }
};

bool cancel_raised(const agent::AgentState& agent) { return agent.stop && agent.stop->load(); }

agent::TurnResult run_request(OneshotTurn& turn, std::string_view prompt, std::vector<ai::ContentBlock> blocks,
                              agent::TurnListener& listener)
{
    if (turn.runner)
        return turn.runner(*turn.agent, prompt, std::move(blocks), listener);
    return agent::agent_run_wrapper_oneshot(*turn.agent, *turn.connection, prompt, std::move(blocks), listener);
}

bool is_retryable_by_sign_in(uint16_t failure_class)
{
    return failure_class == FAILURE_CLASS_ACCESS_REFUSED || failure_class == FAILURE_CLASS_SIGN_IN;
}

// The turn's loop over its failures and continuations; answers the last result.
agent::TurnResult run_turn(OneshotTurn& turn, agent::TurnListener& listener)
{
    agent::AgentState& agent = *turn.agent;
    OneshotRunState& run = *turn.run;
    OneshotPrinter& output = *run.printer;
    const std::shared_ptr<TurnRecovery> recovery = turn.recovery ? turn.recovery : turn_recovery_default();
    const NoticeFn notice = [&output](std::string_view text) { oneshot_notice(output, text); };
    const NoticeFn notice_after_line = [&output](std::string_view text) {
        oneshot_finish_line(output);
        oneshot_notice(output, text);
    };
    bool fresh_client_tried = false;
    bool fold_failed = false;
    std::optional<FallbackPolicy> no_policy;
    std::optional<FallbackPolicy>& policy = turn.policy ? *turn.policy : no_policy;
    if (policy)
        turn_recovery_begin(*recovery, *policy);

    // A resumed history past the context gate is folded before the first request: a run that
    // only answers in text would never reach the gate between two requests.
    if (!cancel_raised(agent))
        if (const std::optional<uint64_t> full = agent::context_gate_before_run(agent, turn.prompt.text.size() / 4))
            (void)oneshot_compact(run, agent, *full, agent::FoldMoment::BeforeTurn);
    agent::TurnResult result = run_request(turn, turn.prompt.text, turn.prompt.attachments, listener);
    bool overflow_folded = false;
    while (true) {
        if (!result) {
            if (cancel_raised(agent))
                return result;
            // A history that grew past the model's window folds once and is asked again: the
            // window need not be known beforehand, and a one-shot person has no /compact.
            // The person's message, when it is all the turn added, is taken out of the fold and
            // asked again after it, word for word.
            const std::optional<size_t> asked_at = agent::agent_turn_scratch(agent).person_message_index;
            const bool only_asked = asked_at && *asked_at + 1 == agent.history.size();
            if (!overflow_folded && agent::provider_error_rate_or_overflow(result.error().error.text) &&
                agent.history.size() > (only_asked ? 2u : 1u)) {
                overflow_folded = true;
                const bool ask_again = only_asked && agent::cancelled_turn_message_remove(agent);
                if (!oneshot_compact(run, agent, agent::FOLD_REASON_OVERFLOW))
                    return result;
                result = ask_again ? run_request(turn, turn.prompt.text, turn.prompt.attachments, listener)
                                   : run_request(turn, "", {}, listener);
                continue;
            }
            if (policy) {
                oneshot_finish_line(output);
                if (!turn_recover_step(*recovery, *policy, agent, turn.prompt.text, result.error(), notice,
                                       run.session.get()))
                    return result;
                result = turn_message_in_history(agent)
                             ? run_request(turn, "", {}, listener)
                             : run_request(turn, turn.prompt.text, turn.prompt.attachments, listener);
                continue;
            }
            const Result<uint16_t> failure_class = recovery->classify(result.error().error);
            // Without a policy a refused access gets one fresh client, once per run.
            if (fresh_client_tried || !failure_class || !is_retryable_by_sign_in(*failure_class))
                return result;
            fresh_client_tried = true;
            std::optional<RunClient> client = turn.factory ? turn.factory() : std::nullopt;
            if (!client)
                return result;
            FallbackPolicy once;
            once.connection = client->connection;
            once.limits = FallbackPolicy::LimitsSwitch{2, LIMITS_SWITCH_AT_DEFAULT};
            const Result<bool> renewed =
                recovery->retry_after_sign_in(once, agent, turn.prompt.text, *failure_class, notice_after_line);
            if (!renewed || !*renewed)
                return result;
            result = turn_message_in_history(agent)
                         ? run_request(turn, "", {}, listener)
                         : run_request(turn, turn.prompt.text, turn.prompt.attachments, listener);
            continue;
        }
        if (cancel_raised(agent) || !agent.pending_compaction)
            return result;
        // A compaction the history asked for runs between two requests of the turn, then the
        // turn goes on without a new prompt, whether the fold succeeded or not (the person was
        // told it goes on as it is). After a failed fold the gate's later requests are passed
        // over: the history is as it was, so a second summary would only fail again. The request
        // is taken as it is read: a request left behind would compact the history once more after
        // the turn went on. The configured compactor stays for every fold of the run.
        const uint64_t request_value = *agent.pending_compaction;
        agent.pending_compaction.reset();
        if (!fold_failed && !oneshot_compact(run, agent, request_value))
            fold_failed = true;
        result = run_request(turn, "", {}, listener);
    }
}

} // namespace

bool turn_recover_step(TurnRecovery& recovery, FallbackPolicy& policy, agent::AgentState& agent, std::string_view prompt,
                       const agent::TurnFailure& failure, const NoticeFn& notice, OneshotSession* session)
{
    if (cancel_raised(agent))
        return false;
    const Result<uint16_t> failure_class = recovery.classify(failure.error);
    if (!failure_class || *failure_class == FAILURE_CLASS_BLOCKED)
        return false;
    if (is_retryable_by_sign_in(*failure_class) && !policy.sign_in_tried) {
        policy.sign_in_tried = true;
        const Result<bool> renewed = recovery.retry_after_sign_in(policy, agent, prompt, *failure_class, notice);
        if (renewed && *renewed)
            return true;
    }
    const Result<bool> switched = recovery.limits_switch(policy, agent, prompt, turn_error_display(failure), notice);
    if (!switched || !*switched)
        return false;
    // The journal keeps the pair the run moved to, its account and composite too: a continued run
    // goes on there.
    if (session) {
        const std::string label = recovery.chosen_account_label().value_or("");
        if (label != session->account_label())
            session->set_account_label(label);
        session->set_model(turn::model_at_account(agent.model, agent.account_text), 0);
    }
    return true;
}

std::optional<std::string> TurnRecovery::chosen_account_label() const { return accounts::active_account_label(); }

bool turn_message_in_history(agent::AgentState& agent)
{
    const std::optional<size_t> at = agent::agent_turn_scratch(agent).person_message_index;
    return at && *at < agent.history.size() && agent.history[*at].role == ai::Role::User;
}

void turn_recovery_begin(TurnRecovery& recovery, FallbackPolicy& policy)
{
    policy.sign_in_tried = false;
    recovery.turn_begin();
}

namespace {

std::optional<ai::EffortLevel> turn_effort(const agent::AgentState& agent)
{
    if (agent.request.effort)
        return agent.request.effort;
    return agent.model_record.effort;
}

void write_startup_notices(OneshotTurn& turn)
{
    for (const std::string& notice : turn.startup_notices)
        oneshot_notice(*turn.run->printer, notice);
    turn.startup_notices.clear();
    // What the agent gathered for the person during the turn (old tool results cleared, an
    // attachment sent as a description) follows, and is shown once.
    std::vector<std::string>& gathered = agent::agent_turn_scratch(*turn.agent).run.pending_notices;
    for (const std::string& notice : gathered)
        oneshot_notice(*turn.run->printer, notice);
    gathered.clear();
}

agent::GoalRequest goal_request_of(const OneshotGoalSetup& setup)
{
    agent::GoalRequest request = setup.request;
    request.final_check = setup.final_check;
    request.audit = setup.audit;
    return request;
}

void goal_turn_event(OneshotPrinter& output, const agent::GoalTurnReport& report)
{
    const std::string line = agent::goal_turn_progress_line(report);
    oneshot_finish_line(output);
    oneshot_write_goal_event(
        output,
        [&report](json::JsonWriter& writer) {
            json::jsonw_key(writer, "state");
            json::jsonw_string(writer, "turn");
            json::jsonw_key(writer, "turn");
            json::jsonw_u64(writer, report.turn);
            json::jsonw_key(writer, "verdict");
            json::jsonw_string(writer, report.verdict == agent::JudgeVerdict::Met      ? "met"
                                       : report.verdict == agent::JudgeVerdict::NotYet ? "not_yet"
                                                                                        : "impossible");
            json::jsonw_key(writer, "reason");
            json::jsonw_string_bytes(writer, report.reason);
        },
        line);
}

// The goal's texts name the terminal UI's command for going on; a one-shot person goes on with
// the session's paused goal from the command line.
std::string goal_text_for_run(std::string text)
{
    constexpr std::string_view COMMAND = "/goal resume";
    constexpr std::string_view RUN = "`quarnel -p --goal resume -c`";
    for (size_t at = text.find(COMMAND); at != std::string::npos; at = text.find(COMMAND, at + RUN.size()))
        text.replace(at, COMMAND.size(), RUN);
    return text;
}

uint8_t goal_run(OneshotTurn& turn)
{
    OneshotPrinter& output = *turn.run->printer;
    const OneshotGoalSetup& setup = *turn.goal;
    const std::string line = oneshot_goal_line(setup);
    oneshot_write_goal_event(
        output,
        [&setup](json::JsonWriter& writer) {
            json::jsonw_key(writer, "state");
            json::jsonw_string(writer, setup.resumed ? "resumed" : "set");
            agent::goal_request_write_json(setup.request, writer);
        },
        line);

    agent::AgentState& agent = *turn.agent;
    const std::unique_ptr<OneshotTurnListener> listener = oneshot_event_sink(*turn.run, turn.verbose);
    turn::GoalSession session;
    session.agent = &agent;
    session.cwd = turn.cwd.empty() ? std::filesystem::path(".") : turn.cwd;
    const auto request = [&turn, &listener](agent::AgentState& state, std::string_view message,
                                            std::vector<ai::ContentBlock> blocks) {
        if (turn.runner)
            return turn.runner(state, message, std::move(blocks), *listener);
        return agent::agent_run_wrapper_goal(state, *turn.connection, message, std::move(blocks), *listener);
    };
    // A goal's turn recovers as an ordinary turn does: the fallback chain and the limits switch
    // take over a failed request before the goal counts the failure; the request then goes on
    // from the history, which holds the message already.
    session.run = [&turn, &output, request](agent::AgentState& state, std::string_view message,
                                            std::vector<ai::ContentBlock> blocks) {
        if (!turn.policy || !*turn.policy)
            return request(state, message, std::move(blocks));
        const std::shared_ptr<TurnRecovery> recovery = turn.recovery ? turn.recovery : turn_recovery_default();
        // The goal's turn sends its message with its first request only: its further attempts go
        // on from the history within the same turn.
        if (!message.empty())
            turn_recovery_begin(*recovery, **turn.policy);
        agent::TurnResult result = request(state, message, std::move(blocks));
        const NoticeFn notice = [&output](std::string_view text) { oneshot_notice(output, text); };
        while (!result && !cancel_raised(state)) {
            oneshot_finish_line(output);
            if (!turn_recover_step(*recovery, **turn.policy, state, message, result.error(), notice,
                                   turn.run->session.get()))
                break;
            result = request(state, "", {});
        }
        return result;
    };
    agent::HelperRoleState roles;
    GoalWiringInputs wiring = turn.goal_wiring;
    wiring.connection = turn.connection;
    if (wiring.settings)
        roles = goal_helper_roles(*wiring.settings);
    goal_session_wire(session, roles, wiring);

    // A resumed goal goes on from its recorded state with the run's ceilings and checks.
    agent::GoalState goal = setup.state ? *setup.state : agent::goal_state_new(goal_request_of(setup));
    if (setup.state) {
        goal.request = goal_request_of(setup);
        (void)agent::goal_stop_reason_text(goal);
    }
    turn::GoalEngineHooks hooks;
    hooks.on_turn_report = [&output](const agent::GoalTurnReport& report) { goal_turn_event(output, report); };
    hooks.on_wait_notice = [&output](const turn::GoalWaitNotice& notice) {
        oneshot_finish_line(output);
        oneshot_notice(output, goal_text_for_run(notice.text));
    };
    if (turn.goal_turn_record)
        hooks.on_turn_settled = [&turn](const agent::GoalState& settled) {
            turn.goal_turn_record(agent::goal_view_from_state(settled));
        };
    turn::GoalFirstMessage first{turn.prompt.text, turn.prompt.attachments};
    const auto started = std::chrono::steady_clock::now();
    turn::goal_engine_run(session, goal, std::move(first), std::nullopt, hooks);
    const uint64_t elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    turn.goal_view = agent::goal_view_from_state(goal);

    oneshot_finish_line(output);
    write_startup_notices(turn);
    oneshot_write_goal_event(
        output, [&goal](json::JsonWriter& writer) { agent::goal_status_write_json(goal, writer); },
        goal_text_for_run(agent::goal_status_line(goal, false)));
    // The report reads on from the status line: notes, as the goal's own lines are.
    if (!turn.json)
        for (const std::string& report_line : agent::goal_report_lines(goal))
            oneshot_write_note_event(output, goal_text_for_run(report_line));
    // A parent reading the events counts a goal's turns from its signature as it does a turn's.
    oneshot_signature_print(output,
                            turn_signature_build(elapsed_ms, turn.model_label, turn.run->totals,
                                                 turn.prompt.attachments.size(), turn_effort(agent),
                                                 turn.run->counts, turn.run->last_request),
                            turn.stderr_is_console);
    return goal.status.kind == agent::GoalStatus::Kind::Met ? ONESHOT_OK : ONESHOT_GOAL_NOT_MET;
}

} // namespace

std::shared_ptr<TurnRecovery> turn_recovery_default()
{
    static const std::shared_ptr<TurnRecovery> recovery = std::make_shared<UnbuiltRecovery>();
    return recovery;
}

std::string turn_error_display(const agent::TurnFailure& failure)
{
    switch (failure.kind) {
    case agent::TurnFailure::Kind::Exchange:
        return agent::turn_error_text(failure.error);
    case agent::TurnFailure::Kind::Message:
        return failure.error.text;
    case agent::TurnFailure::Kind::StepLimit:
        // English: the front end translates the line as it prints it.
        return std::string(TEXT_TURNS_LEAD) + std::to_string(failure.step_limit) + std::string(TEXT_TURNS_TAIL);
    }
    return failure.error.text;
}

uint8_t oneshot_turn_failure_report(OneshotPrinter& output, std::string_view message, std::string_view account)
{
    if (message.find(TEXT_NEEDS_SIGN_IN) != std::string_view::npos) {
        oneshot_write_sign_in_error_event(output, message, account, accounts::agy_sign_in_hint(account));
        return ONESHOT_SIGN_IN;
    }
    oneshot_write_error_event(output, message);
    return ONESHOT_TURN_FAILED;
}

agent::TurnSignature turn_signature_build(uint64_t elapsed_ms, std::string_view model_label, const ai::Usage& usage,
                                          size_t attachments, std::optional<ai::EffortLevel> effort,
                                          const agent::TurnTotals& counts, const std::optional<ai::Usage>& last_request)
{
    agent::TurnSignature signature;
    signature.models.push_back({std::string(model_label), false, false, effort});
    signature.duration_ms = elapsed_ms;
    signature.input = usage.input;
    signature.output = usage.output;
    signature.thinking = usage.reasoning;
    signature.cache_read = usage.cache_read;
    signature.cache_write = usage.cache_write;
    signature.cost = usage.cost;
    signature.cost_partial = ai::usage_cost_partial(usage);
    signature.request = last_request;
    signature.requests = counts.requests;
    signature.calls = counts.calls;
    if (attachments != 0)
        signature.about = std::to_string(attachments) + (attachments == 1 ? " attachment" : " attachments");
    return signature;
}

void oneshot_signature_print(OneshotPrinter& output, const agent::TurnSignature& signature, bool stderr_is_console)
{
    if (output.json) {
        oneshot_write_signature_event(output, signature);
        return;
    }
    if (!stderr_is_console || ai::saturating_add(signature.input, signature.output) == 0)
        return;
    oneshot_notice(output, agent::turn_signature_format(signature));
}

void oneshot_attachment_notes(OneshotPrinter& output, const OneshotPrompt& prompt, bool verbose)
{
    for (const std::string& path : prompt.not_attached)
        oneshot_notice(output, path + " (not attached: the path went to the model as text)");
    for (const ai::ContentBlock& block : prompt.attachments) {
        oneshot_write_attachment_event(output, block);
        if (!output.json && verbose) {
            const auto* image = std::get_if<ai::ImageBlock>(&block);
            const auto* document = std::get_if<ai::DocumentBlock>(&block);
            const std::optional<std::string> description = ai::attachment_describe(block);
            if ((image || document) && description)
                oneshot_write_note_event(output, "attachment " + (image ? image->name : document->name) + " \u2014 " +
                                                     *description);
        }
    }
}

uint8_t oneshot_turn_and_report(OneshotTurn& turn)
{
    OneshotRunState& run = *turn.run;
    OneshotPrinter& output = *run.printer;
    if (run.session) {
        // The journal's model record carries the selected account (a composite's label).
        if (turn.selected_account && *turn.selected_account != run.session->account_label())
            run.session->set_account_label(*turn.selected_account);
        run.session->set_model(turn.model_label, 0);
    }
    oneshot_attachment_notes(output, turn.prompt, turn.verbose);
    if ((turn.json || turn.verbose) && turn.system_prompt_line) {
        if (turn.json)
            oneshot_write_note_event(output, *turn.system_prompt_line);
        else
            oneshot_notice(output, *turn.system_prompt_line);
    }
    if (turn.goal)
        return goal_run(turn);

    const auto started = std::chrono::steady_clock::now();
    const std::unique_ptr<OneshotTurnListener> listener = oneshot_event_sink(run, turn.verbose);
    const std::string model_before = turn.agent->model;
    const std::string account_before = turn.agent->account_text;
    const agent::TurnResult result = run_turn(turn, *listener);
    // A recovery that moved the run to another model or account: the last one answered.
    if (turn.agent->model != model_before || turn.agent->account_text != account_before) {
        turn.account_text = turn.agent->account_text;
        turn.model_label = turn.agent->account_text.empty() ? turn.agent->model
                                                            : turn.agent->model + "@" + turn.agent->account_text;
    }
    const uint64_t elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());

    oneshot_finish_line(output);
    write_startup_notices(turn);
    uint8_t code = ONESHOT_OK;
    if (!result)
        turn.failure_text = turn_error_display(result.error());
    // An interrupted turn is told by the run as a whole, once.
    if (!result && !(cancel_raised(*turn.agent) && result.error().error.kind == agent::TurnErrorKind::Cancelled))
        code = oneshot_turn_failure_report(output, *turn.failure_text, turn.account_text);
    else if (!result)
        code = ONESHOT_TURN_FAILED;
    const agent::TurnSignature signature =
        turn_signature_build(elapsed_ms, turn.model_label, run.totals, turn.prompt.attachments.size(),
                             turn_effort(*turn.agent), run.counts, run.last_request);
    oneshot_signature_print(output, signature, turn.stderr_is_console);
    turn.signature = signature;
    return code;
}

} // namespace quarnel::session
