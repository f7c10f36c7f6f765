// agent/agent_loop.cpp: the steps of one request, its tool batches and its end.
#include "agent/agent_loop.h"
#include "agent/provider_connection.h"
#include "agent/turn_event.h"
#include "agent/swarm/swarm_posts.h"
#include "agent/run/answer_finish.h"

#include "agent/attachment_rules.h"
#include "agent/context/fold_outcome.h"
#include "agent/context/history_size.h"
#include "agent/model_resolve.h"
#include "ai/usage.h"
#include "accounts/usage/limit_registry.h"
#include "platform/wall_clock.h"

#include "agent/agent_session.h"
#include "agent/exchange_failure.h"
#include "agent/answer_checks.h"
#include "agent/dialect_turn.h"
#include "agent/exchange/server_blocks.h"
#include "agent/exchange/transient_failure.h"
#include "agent/harness_notes.h"
#include "agent/history_scans.h"
#include "agent/progress.h"
#include "agent/provider_exchange.h"
#include "agent/stall_effort.h"
#include "agent/step_helpers.h"
#include "agent/run/attachment_passes.h"
#include "agent/run/end_checks.h"
#include "agent/run/loop_opening.h"
#include "state/lang/lang.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace quarnel::agent {

namespace {

// The person's words typed into the running turn, taken between two steps: each message with
// the steering note before it and its attachments after it, reported as it is taken. An
// attachment that cannot be read is told in a status line and left out.
void steer_collect(AgentState& agent, TurnServices& services, TurnListener& listener,
                   std::vector<ai::ContentBlock>& blocks)
{
    for (SteerItem& item : steer_take_all(*agent_turn_scratch(agent).person_messages)) {
        std::string text(harness_note::STEERING);
        text += "\n\n";
        text += item.text;
        blocks.emplace_back(ai::TextBlock{std::move(text)});
        for (const std::string& spec : item.attachments) {
            Result<ai::ContentBlock> block = services.steer_attachment_read(spec);
            if (block)
                blocks.push_back(std::move(*block));
            else
                listener.on_event(TurnEvent::status(spec + ": " + block.error().message()));
        }
        const ProgressEvent steered{ProgressSteered{std::move(item.text)}};
        listener.on_event({TurnEventKind::ToolProgress, ToolProgressPayload{&steered}});
    }
}


bool stop_requested(const AgentState& agent) { return agent.stop && agent.stop->load(); }

// The stop word a step's end reports: a stream the person stopped brought no word of the
// provider's, and the step ended as cancelled. The stop flag is asked too: the exchange's mark
// is only renewed by the exchanges that stream.
uint8_t step_end_stop(const AgentState& agent, uint8_t stream_stop)
{
    if (stream_stop == ai::STOP_REASON_NONE && agent.exchange_stopped && stop_requested(agent))
        return static_cast<uint8_t>(ai::StopReason::Cancelled);
    return stream_stop;
}

void status(TurnListener& listener, std::string_view english)
{
    listener.on_event(TurnEvent::status(std::string(state::translate_message(state::lang_translates_now(), english))));
}

std::vector<ai::ToolUseBlock> tool_calls_of(const ai::ChatMessage& message)
{
    std::vector<ai::ToolUseBlock> calls;
    for (const ai::ContentBlock& block : message.blocks)
        if (const auto* call = std::get_if<ai::ToolUseBlock>(&block))
            calls.push_back(*call);
    return calls;
}

// The prompt size of an exchange: as the stream measured it, else its first two counters.
uint64_t exchange_prompt_size(const TurnAnswer& answer)
{
    return answer.prompt_size != 0 ? answer.prompt_size : ai::saturating_add(answer.usage.input, answer.usage.output);
}

// The connection's rate-limit snapshot: what the stream itself reported during the exchange,
// else what the answer's headers said. Only HTTP connections hold one.
const ai::RateLimitSnapshot* connection_rate_limits(const ProviderConnection& connection)
{
    const auto* http = std::get_if<HttpProvider>(&connection.kind);
    if (!http)
        return nullptr;
    if (rate_limit_snapshot_reported(http->config.exchange_facts))
        return &http->config.exchange_facts;
    return &http->config.client.rate_limits;
}

// claude's reading of the plan: event 8 with the window that binds the model, as the share left
// in thousandths, then event 9 for each window of the plan.
void claude_rate_limit_events(const AgentState& agent, const accounts::ClaudeRateLimitSnapshot& plan,
                              TurnListener& listener)
{
    if (plan.headline) {
        ai::RateLimitSnapshot limits;
        limits.percent_based = 1;
        limits.tokens_limit = 1000;
        limits.tokens_remaining = plan.headline->remaining;
        limits.window_seconds = plan.headline->period;
        if (plan.headline->resets_at > 0)
            limits.reset = {ai::RateLimitReset::Kind::At, plan.headline->resets_at};
        if (!agent.account_text.empty())
            accounts::limit_registry_record_rate_limits(agent.account_text, agent.model,
                                                        budget_rate_reading(progress_budget_of(limits)),
                                                        platform::unix_time_millis() / 1000);
        listener.on_event({TurnEventKind::RateLimits, limits});
    }
    for (uint8_t i = 0; i < plan.windows.count; ++i)
        listener.on_event({TurnEventKind::RateWindow, plan.windows.windows[i]});
}

// Event 8 after an exchange; the snapshot has no windows of its own, so no event 9 follows. The
// same figures are the account's rate reading for the model, which the usage gauges read.
void rate_limit_events(const AgentState& agent, const ProviderConnection& connection, TurnListener& listener)
{
    if (const auto* claude = std::get_if<ClaudeCode>(&connection.kind)) {
        if (claude->bridge)
            if (const std::optional<accounts::ClaudeRateLimitSnapshot> plan = claude->bridge->rate_limits_take())
                claude_rate_limit_events(agent, *plan, listener);
        return;
    }
    const ai::RateLimitSnapshot* limits = connection_rate_limits(connection);
    if (!limits || !rate_limit_snapshot_reported(*limits))
        return;
    if (!agent.account_text.empty())
        accounts::limit_registry_record_rate_limits(agent.account_text, agent.model,
                                                    budget_rate_reading(progress_budget_of(*limits)),
                                                    platform::unix_time_millis() / 1000);
    listener.on_event({TurnEventKind::RateLimits, *limits});
}

const ai::RateLimitSnapshot& rate_limits_of(const ProviderConnection& connection)
{
    static const ai::RateLimitSnapshot none;
    const ai::RateLimitSnapshot* limits = connection_rate_limits(connection);
    return limits ? *limits : none;
}

// One error result for every call of the newest message.
void calls_answer_with_error(ConversationHistory& history, std::string_view text)
{
    ai::ChatMessage results{ai::Role::User, {}};
    for (const ai::ToolUseBlock& call : tool_calls_of(std::as_const(history).back()))
        results.blocks.emplace_back(ai::ToolResultBlock{call.id, std::string(text), true});
    history.push_back(std::move(results));
}

std::string newest_assistant_text(const std::vector<ai::ChatMessage>& history)
{
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (it->role == ai::Role::Assistant)
            return message_answer_text(*it);
    return {};
}

uint64_t token_count(const ai::Usage& usage) { return ai::saturating_add(usage.input, usage.output); }

// The failure a run ends with after the folding saw it; a go-on answer cannot continue a failed
// exchange, which then ends with its own failure rather than an empty record.
TurnFailure run_failure(AgentState& agent, TurnError error, uint32_t step)
{
    TurnFailure original{TurnFailure::Kind::Exchange, error, 0};
    FoldOutcome fold = compact_and_rerun(agent, std::move(error), step);
    return fold.go_on ? std::move(original) : std::move(fold.failure);
}

void tool_batch_run(AgentState& agent, ProviderConnection& connection, TurnListener& listener)
{
    const std::vector<ai::ToolUseBlock> calls = tool_calls_of(std::as_const(agent.history).back());
    std::vector<ai::ToolResultBlock> results;
    if (const auto runner = agent_turn_scratch(agent).tool_runner)
        results = runner->run(agent, connection, calls, listener);
    ai::ChatMessage message{ai::Role::User, {}};
    for (size_t i = 0; i < calls.size(); ++i) {
        // A runner that answers fewer results than calls leaves no call without one.
        if (i < results.size())
            message.blocks.emplace_back(std::move(results[i]));
        else
            message.blocks.emplace_back(ai::ToolResultBlock{calls[i].id, std::string(TEXT_TOOLS_NOT_AVAILABLE), true});
    }
    // A change the person made to the todo list while the model worked reaches it with these results.
    if (const auto& sources = agent_turn_scratch(agent).run.opening_sources; sources && sources->todo_person_changes)
        if (std::optional<std::string> note = sources->todo_person_changes())
            message.blocks.emplace_back(ai::TextBlock{std::move(*note)});
    bool attached = false;
    for (ai::ContentBlock& block : std::exchange(agent_turn_scratch(agent).pending_attachments, {})) {
        message.blocks.push_back(std::move(block));
        attached = true;
    }
    agent.history.push_back(std::move(message));
    // The conversation keeps its newest attachments within the count and weight it may carry.
    if (attached)
        attachment_budget_apply(agent);
}

struct Run {
    AgentState& agent;
    ProviderConnection& connection;
    TurnListener& listener;
    ai::WireDialect dialect = ai::WireDialect::AnthropicMessages;
    TurnOutcome outcome;
    std::string continuation;
    uint32_t empty_answers = 0;
    std::optional<std::vector<std::string>> follow_ups;

    TurnResult end(uint8_t stop_reason, bool came_back_empty)
    {
        outcome.answer = continuation + last_answer_text(agent.history);
        outcome.stop_reason = stop_reason;
        outcome.came_back_empty = came_back_empty;
        if (stop_reason == static_cast<uint8_t>(ai::StopReason::EndTurn))
            outcome.follow_ups = std::move(follow_ups);
        if (const auto& swarm = agent_turn_scratch(agent).run.swarm)
            swarm->post_answer(outcome.answer);
        lead_answer_relay(agent.swarm_hub.get(), outcome.answer);
        if (agent.hooks)
            agent.hooks->report_answer(outcome.answer, token_count(outcome.usage));
        return outcome;
    }

    // An empty answer that the dialect or the delegate takes as the end: nothing to post.
    TurnResult came_back_empty_end(uint8_t stop_reason)
    {
        outcome.answer.clear();
        outcome.stop_reason = stop_reason;
        outcome.came_back_empty = true;
        if (agent.hooks)
            agent.hooks->report_answer("", token_count(outcome.usage));
        return outcome;
    }

    // A tool step's end by the stop check or the context gate.
    TurnResult ended_after_tools()
    {
        outcome.answer.clear();
        outcome.came_back_empty = false;
        outcome.stop_reason = static_cast<uint8_t>(ai::StopReason::ToolUse);
        return outcome;
    }

    TurnResult cancelled(bool had_calls, bool text_from_newest_assistant)
    {
        std::string text = text_from_newest_assistant ? newest_assistant_text(agent.history) : last_answer_text(agent.history);
        if (had_calls && !agent.history.empty() && agent.history.back().role == ai::Role::Assistant)
            calls_answer_with_error(agent.history, TEXT_CALL_INTERRUPTED);
        if (agent.hooks)
            agent.hooks->report_answer(text, token_count(outcome.usage));
        outcome.came_back_empty = !had_calls && !text_from_newest_assistant && text.empty();
        outcome.answer = std::move(text);
        outcome.stop_reason = static_cast<uint8_t>(ai::StopReason::Cancelled);
        return outcome;
    }

    void take_usage(const TurnAnswer& answer)
    {
        turn_outcome_add_exchange(outcome, answer);
        LoopRunState& run = agent_turn_scratch(agent).run;
        run.run_stats.exchanges = ai::saturating_add(run.run_stats.exchanges, 1);
        run.run_stats.tokens_fourth = ai::saturating_add(run.run_stats.tokens_fourth, answer.usage.cache_read);
        run.run_stats.tokens_fifth = ai::saturating_add(run.run_stats.tokens_fifth, answer.usage.cache_write);
        todo_add_turn_usage(*run.services->todo, answer.usage);
    }

    CheckOutcome end_of_answer_checks(uint8_t reason);
    bool context_gate_test(uint64_t prompt_size);
    // The step the person cut short for their waiting words ends: its calls are answered as not
    // run and the words join the conversation. False: nothing is left for a next step.
    bool steer_cut_step_end(bool calls);

    TurnResult step_limit_summary(uint32_t limit);
    TurnResult steps();
};

TurnResult Run::step_limit_summary(uint32_t limit)
{
    history_add_user_text(agent.history, harness_note::STEP_LIMIT_SPENT);
    listener.on_event(TurnEvent::status(state::translate_filled(
        TEXT_STEPS_SPENT, {state::translate_message(state::lang_translates_now(), TEXT_STEPS_LEAD), std::to_string(limit)})));
    ExchangeResult result;
    provider_exchange_run(result, agent, connection, dialect, listener);
    const uint32_t summary_step = limit == std::numeric_limits<uint32_t>::max() ? limit : limit + 1;
    if (!result)
        return std::unexpected(run_failure(agent, result.error(), summary_step));
    take_usage(*result);
    listener.on_event(TurnEvent::step_end(result->usage, step_end_stop(agent, result->stop_reason)));
    if (result->stream_failure)
        return std::unexpected(TurnFailure{TurnFailure::Kind::Exchange, stream_failure_error(*result->stream_failure), 0});
    const size_t before = agent.history.size();
    server_blocks_close_unanswered(result->content);
    const bool calls = agent_append_answer(agent, {ai::Role::Assistant, std::move(result->content)}, result->stop_reason);
    outcome.steps = summary_step;
    if (calls) {
        calls_answer_with_error(agent.history, TEXT_CALL_STEPS_SPENT);
        listener.on_event(TurnEvent::history(agent.history));
        return std::unexpected(TurnFailure{TurnFailure::Kind::StepLimit, {}, limit});
    }
    listener.on_event(TurnEvent::history(agent.history));
    follow_ups = result->follow_ups;
    const uint8_t reason = stop_requested(agent) ? static_cast<uint8_t>(ai::StopReason::Cancelled) : result->stop_reason;
    return end(reason, agent.history.size() == before);
}

CheckOutcome Run::end_of_answer_checks(uint8_t reason)
{
    if (reason == static_cast<uint8_t>(ai::StopReason::MaxTokens))
        return output_limit_check(agent.history, continuation, listener);
    if (reason != static_cast<uint8_t>(ai::StopReason::EndTurn))
        return CheckOutcome::End;
    CheckOutcome check = question_call_check(agent.history, agent_turn_scratch(agent).question_asker, listener);
    if (check == CheckOutcome::Pass)
        check = lean_answer_check(agent, listener);
    if (check == CheckOutcome::Pass)
        check = edited_code_answer_check(agent, listener);
    if (check == CheckOutcome::Pass)
        check = deep_artifact_check(agent, continuation, listener);
    if (check == CheckOutcome::Pass)
        check = todo_answer_check(agent, continuation, listener);
    return check;
}

bool Run::steer_cut_step_end(bool calls)
{
    // Calls of the cut answer do not run: the model decides again with the person's words.
    if (calls)
        calls_answer_with_error(agent.history, TEXT_CALL_INTERRUPTED);
    std::vector<ai::ContentBlock> words;
    steer_collect(agent, loop_turn_services(agent), listener, words);
    if (words.empty())
        return calls; // the words were taken back: an answer without calls ends as it stands
    // Beside the results just written, else in a message of their own: a message the journal
    // holds already is never added to.
    if (calls)
        for (ai::ContentBlock& block : words)
            agent.history.back().blocks.push_back(std::move(block));
    else
        agent.history.push_back({ai::Role::User, std::move(words)});
    return true;
}

bool Run::context_gate_test(uint64_t prompt_size)
{
    if (!context_gate_fires(agent.context_gate, prompt_size))
        return false;
    LoopRunState& run = agent_turn_scratch(agent).run;
    run.gate_fired = true;
    run.gate_percent = 0;
    if (agent.context_gate.window_known && agent.context_gate.window != 0 && prompt_size != 0) {
        __extension__ using Wide = unsigned __int128;
        const Wide percent = Wide(prompt_size) * 100 / agent.context_gate.window;
        run.gate_percent = percent > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                                           : static_cast<uint64_t>(percent);
    }
    // The turn's driver compacts the history before the next request; the percentage reached is
    // the request's value (it can never reach the two reserved reasons).
    agent.pending_compaction = std::min<uint64_t>(run.gate_percent, FOLD_REASON_REFUSED - 1);
    return true;
}

TurnResult Run::steps()
{
    TurnServices& services = loop_turn_services(agent);
    LoopRunState& run = agent_turn_scratch(agent).run;
    const uint32_t limit = agent.model_record.steps;
    for (uint32_t step = 1; limit != 0; ++step) {
        outcome.steps = step;
        turn_clock_step_begin(agent_turn_scratch(agent).clock, std::chrono::steady_clock::now());
        // Notes queued since the last step go to the model with this request.
        for (std::string& note : std::exchange(agent.pending_inserts, {}))
            history_append_user_text(agent, note);
        // What the person wrote while the turn ran reaches the model with this request; between
        // exchanges only, so the turn's first request carries the words it was started with alone.
        if (step > 1)
            mid_turn_messages_deliver(agent, listener);
        // The last step's tool results are journaled before the request that carries them goes
        // out: a run killed while waiting keeps what was done. The turn's first request waits for
        // the usual journaling, so a failed exchange's record keeps its place after the prompt.
        if (!agent.history.empty()) {
            const auto& blocks = std::as_const(agent.history).back().blocks;
            const bool carries_results = std::any_of(blocks.begin(), blocks.end(), [](const ai::ContentBlock& block) {
                return std::holds_alternative<ai::ToolResultBlock>(block);
            });
            if (carries_results)
                listener.on_event(TurnEvent::history(agent.history));
        }
        ExchangeResult result;
        agent.exchange_cut = false;
        provider_exchange_run(result, agent, connection, dialect, listener);
        rate_limit_events(agent, connection, listener);
        // A stop that cut a retry's wait short hands back the failure being waited out; the turn
        // was stopped, not failed, and the person is not told of a failure that nobody waited for.
        if (!result && stop_requested(agent))
            return cancelled(false, false);
        if (!result)
            return std::unexpected(run_failure(agent, turn_failure_recover(agent, result.error(), step), step));
        take_usage(*result);
        catalog_refresh_step(agent, connection, false);
        exchange_context_observe(agent, exchange_prompt_size(*result));
        listener.on_event(TurnEvent::step_end(result->usage, step_end_stop(agent, result->stop_reason)));
        if (result->stream_failure)
            return std::unexpected(run_failure(
                agent, devin_sign_in_hint_add(dialect, agent.account_text, stream_failure_error(*result->stream_failure)),
                step));
        const uint8_t reason = result->stop_reason;
        follow_ups = result->follow_ups;
        const size_t before = agent.history.size();
        // An answer cut short (a cancel, a repetition stop) may hold a server call whose result
        // never came; answered calls stay as they are.
        server_blocks_close_unanswered(result->content);
        const bool calls = agent_append_answer(agent, {ai::Role::Assistant, std::move(result->content)}, reason);
        const bool grew = agent.history.size() != before;
        // The person sent waiting words now: what the answer holds so far stands, and no cut
        // answer counts as an empty one.
        const bool cut = !stop_requested(agent) && (agent.exchange_cut || agent_steer_cut_raised(agent));

        if (!grew && (reason == static_cast<uint8_t>(ai::StopReason::EndTurn) || reason == ai::STOP_REASON_NONE)
            && !stop_requested(agent) && !cut) {
            if (dialect == ai::WireDialect::GeminiInteractions || account_provider(agent.account_text) == "agy-cli") {
                listener.on_event(TurnEvent::history(agent.history));
                return came_back_empty_end(reason);
            }
            if (++empty_answers >= 2) {
                FoldOutcome fold = compact_and_rerun(
                    agent, TurnError::provider_coded("empty_answer", std::string(TEXT_EMPTY_TWICE)), step);
                if (!fold.go_on)
                    return std::unexpected(std::move(fold.failure));
            }
            status(listener, TEXT_EMPTY_ASKING_AGAIN);
            if (step >= limit)
                break;
            continue;
        }
        listener.on_event(TurnEvent::history(agent.history));
        if (stop_requested(agent))
            return cancelled(calls, false);
        if (cut) {
            if (!steer_cut_step_end(calls))
                return end(reason, !grew);
            empty_answers = 0;
            if (step >= limit)
                break;
            continue;
        }

        if (calls) {
            tool_batch_run(agent, connection, listener);
            if (dialect == ai::WireDialect::GeminiInteractions)
                listener.on_event(TurnEvent::history(agent.history));
            if (stop_requested(agent))
                return cancelled(false, true);
            (void)services.job_notes_add(agent, listener);
            std::vector<ai::ContentBlock> side = agent_inbox_collect(agent, listener);
            steer_collect(agent, services, listener, side);
            if (!side.empty()) {
                if (!agent.history.empty() && agent.history.back().role == ai::Role::User)
                    for (ai::ContentBlock& block : side)
                        agent.history.back().blocks.push_back(std::move(block));
                else
                    agent.history.push_back({ai::Role::User, std::move(side)});
            }
            (void)services.step_checkpoint_notes(agent, step, listener);
            if (const std::shared_ptr<ToolBatchRunner> runner = agent_turn_scratch(agent).tool_runner)
                runner->checkpoint(agent, step, listener);
            if (!stop_requested(agent)) {
                if (run.stop_check) {
                    run.stopped_by_check = run.stop_check(agent.account_text, rate_limits_of(connection));
                    if (run.stopped_by_check)
                        return ended_after_tools();
                }
                if (context_gate_test(exchange_prompt_size(*result)))
                    return ended_after_tools();
            }
            empty_answers = 0;
            if (step >= limit)
                break;
            continue;
        }

        CheckOutcome check = CheckOutcome::Pass;
        if (reason == static_cast<uint8_t>(ai::StopReason::PauseTurn)) {
            status(listener, TEXT_SEARCH_PAUSED);
            check = CheckOutcome::NextStep;
        } else if (const auto added = services.job_notes_add(agent, listener); added && *added) {
            (void)services.step_checkpoint_notes(agent, step, listener);
            check = CheckOutcome::NextStep;
        } else if (account_provider(agent.account_text) == "agy-cli") {
            return end(reason, !grew);
        } else {
            check = end_of_answer_checks(reason);
        }
        if (check != CheckOutcome::NextStep)
            return end(reason, !grew);
        empty_answers = 0;
        if (step >= limit)
            break;
    }
    return step_limit_summary(agent.model_record.steps);
}

// Everything after the prompt check; the closing steps follow whatever this returns.
TurnResult run_opened(AgentState& agent, ProviderConnection& connection, std::string_view prompt,
                      std::vector<ai::ContentBlock> blocks, TurnListener& listener)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    LoopRunState& run = scratch.run;
    opening_collect(agent, prompt);
    if (agent.hooks)
        for (std::string& context : agent.hooks->context_texts())
            agent.history.push_back({ai::Role::User, {ai::TextBlock{std::move(context)}}});
    opening_person_message(agent, prompt, std::move(blocks), listener);
    (void)loop_turn_services(agent).permission_run_list_clear(agent);
    opening_connection_prepare(agent, connection);
    opening_person_clock(agent);

    Run steps{agent, connection, listener};
    steps.dialect = connection_wire_dialect(connection);
    scratch.assembly.tools.connection_own_host =
        connection_own_host_of(connection, scratch.assembly.tools.connection_own_host);
    if (run.restore_attachments && run.keep_attachments)
        attachment_restore_pass(agent);
    attachment_description_pass(agent, steps.dialect);
    run.previous_dialect = steps.dialect;
    (void)loop_turn_services(agent).attachment_weight_check(agent);
    catalog_refresh_step(agent, connection, true);
    opening_per_run_resets(agent);
    opening_deep_path(agent);
    return steps.steps();
}

} // namespace

bool context_gate_fires(const ContextGate& gate, uint64_t prompt_size)
{
    constexpr uint64_t ABSOLUTE = uint64_t{1} << 63;
    const uint64_t t = gate.threshold;
    if ((t & ABSOLUTE) != 0)
        return prompt_size >= (t & ~ABSOLUTE);
    const uint64_t percent = t & 0xFF;
    const uint64_t cap = (t >> 8) & ((uint64_t{1} << 55) - 1);
    const uint64_t window = gate.window_known ? gate.window : 0;
    const auto percent_test = [&] {
        __extension__ using Wide = unsigned __int128;
        return window != 0 && percent != 0 && Wide(prompt_size) * 100 >= Wide(percent) * window;
    };
    if (cap == 0)
        return percent_test();
    if (window != 0 && percent != 0)
        return (__extension__(unsigned __int128)(cap) * 100 < (__extension__(unsigned __int128)(percent) * window))
            ? prompt_size >= cap
            : percent_test();
    return prompt_size >= cap;
}

std::optional<uint64_t> context_gate_before_run(AgentState& agent, uint64_t extra_tokens)
{
    agent_context_gate_load(agent);
    const uint64_t size = ai::saturating_add(
        history_tokens_refresh(agent.history, agent_turn_scratch(agent).assembly.size_scan), extra_tokens);
    if (agent.history.empty() || !context_gate_fires(agent.context_gate, size))
        return std::nullopt;
    const ContextGate& gate = agent.context_gate;
    if (!gate.window_known || gate.window == 0)
        return 0;
    __extension__ using Wide = unsigned __int128;
    const Wide percent = Wide(size) * 100 / gate.window;
    // A share of the window: never one of the two reserved reasons.
    return static_cast<uint64_t>(std::min<Wide>(percent, FOLD_REASON_REFUSED - 1));
}

FoldOutcome compact_and_rerun(AgentState& agent, TurnError error, uint32_t step)
{
    if (auto folded = loop_turn_services(agent).overflow_fold(agent, error, step))
        return std::move(*folded);
    return {false, TurnFailure{TurnFailure::Kind::Exchange, std::move(error), 0}};
}

bool rate_limit_snapshot_reported(const ai::RateLimitSnapshot& limits)
{
    return limits.requests_remaining || limits.requests_limit || limits.tokens_remaining || limits.tokens_limit
        || limits.percent_based != 0;
}

TurnError stream_failure_error(const StreamFailure& failure)
{
    return TurnError::provider_coded(failure.code, failure.message);
}

TurnResult agent_loop_run(AgentState& agent, ProviderConnection& connection, std::string_view prompt,
                          std::vector<ai::ContentBlock> blocks, TurnListener& listener)
{
    loop_swarm_running(agent, true);
    std::string text(prompt);
    if (agent.hooks) {
        ExtensionHooks::PromptCheck check = agent.hooks->check_prompt(prompt);
        if (check.kind == ExtensionHooks::PromptCheck::Kind::Blocked) {
            loop_swarm_running(agent, false);
            TurnOutcome blocked;
            blocked.answer = std::move(check.text);
            blocked.stop_reason = static_cast<uint8_t>(ai::StopReason::Blocked);
            return blocked;
        }
        if (check.kind == ExtensionHooks::PromptCheck::Kind::Rewritten)
            text = std::move(check.text);
    }
    // The run's running time counts its own steps only.
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    scratch.clock = {};
    // The run is built with the duties in force now: a change while it runs is weighed against them.
    const std::optional<DutiesRecord>& duties = scratch.assembly.duties;
    scratch.turn_duties = duties ? std::optional<std::string>(duties->text) : std::nullopt;
    scratch.change_flags &= ~SESSION_CHANGED_DUTIES;
    scratch.duties_changed_mark = false;
    TurnResult result = run_opened(agent, connection, text, std::move(blocks), listener);
    turn_clock_step_end(agent_turn_scratch(agent).clock, std::chrono::steady_clock::now());
    // An effort a stall raised lasts for this run only.
    stall_effort_restore(agent);
    loop_closing(agent);
    return result;
}

} // namespace quarnel::agent
