/*
 * Decides which calls of a batch may run, and answers the refused ones in their slots. The permit
 * step first sorts the calls by rule; then the checker and the person decide on the rest. When the
 * batch opens with allowed calls and a later one needs the checker, the allowed ones run while the
 * checker works. Verdicts and decisions are counted by pending call, while slots also hold
 * finished ones, so the two indices must be kept apart throughout.
 */
#include "turn/permission_pass.h"

#include "agent/activity_cell.h"
#include "agent/agent_session.h"
#include "agent/tool_call_summary.h"
#include "text/white_space.h"
#include "turn/batch_checks.h"
#include "turn/call_finish.h"
#include "turn/execution_plan.h"
#include "turn/extension_host.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace quarnel::turn {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps at both ends: a negative span gives 0 and one too long for 32 bits gives the largest
// value.
uint32_t millis_since(Clock::duration elapsed)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (ms < 0)
        return 0;
    return uint64_t(ms) > UINT32_MAX ? UINT32_MAX : uint32_t(ms);
}

// Slots without a call are left out, so entry n is the nth pending call, not slot n.
std::vector<CallRef> pending_calls_list(std::span<BatchSlot> slots)
{
    std::vector<CallRef> refs;
    for (const BatchSlot& slot : slots)
        if (const ToolCall* call = slot_call(slot))
            refs.push_back({call->id, call->name, call->arguments});
    return refs;
}

} // namespace

namespace {

// What the checker's requests used, told before the decisions they led to.
void checker_summary_emit(BatchEnv& env, const PermitStep& permit)
{
    const ai::Usage used = permit.checker_usage();
    // Nothing is told when no usage was recorded. The event points at a local, so a receiver must
    // not keep the pointer.
    if (used != ai::Usage{})
        env.emit({.kind = BatchEventKind::CheckerSummary, .usage = &used});
}

} // namespace

// Walks the pending slots and the decisions side by side. The first decision must belong to the
// first pending call of the span, so a caller that passes part of the slots must pass the
// decisions for that part.
void permit_decisions_apply(BatchEnv& env, std::span<BatchSlot> slots, std::span<const agent::CallDecision> decisions,
                            uint32_t elapsed_ms)
{
    // A call beyond the end of the list gets this refusal, so too few decisions can never let a
    // call through.
    static const agent::CallDecision NOT_DECIDED{"not decided", std::string(TEXT_NOT_DECIDED), std::nullopt, false,
                                                 agent::DecisionSource::Nobody};
    size_t next = 0;
    for (BatchSlot& slot : slots) {
        const ToolCall* call = slot_call(slot);
        if (!call)
            continue;
        const agent::CallDecision& decision = next < decisions.size() ? decisions[next] : NOT_DECIDED;
        ++next;
        const bool waited = decision.source == agent::DecisionSource::Judge || decision.source == agent::DecisionSource::Human;
        // A call allowed without the checker or a person makes no decision event and stays
        // pending, ready to run.
        if (decision.allowed && !waited)
            continue;
        std::string summary;
        (void)agent::tool_call_summary_line(call->name, call->arguments, summary);
        // The elapsed time is one figure for the whole step, shown only on decisions that had to
        // wait.
        env.emit({.kind = BatchEventKind::Decision, .id = call->id, .name = call->name, .summary = summary,
                  .body = decision.display, .source = agent::decision_source_label(decision.source),
                  .elapsed_ms = waited ? elapsed_ms : 0, .allowed = decision.allowed,
                  .checker = decision.checker ? std::string_view(*decision.checker) : std::string_view()});
        if (decision.allowed)
            continue;
        // A refused call is still counted and gets its start and finish events, so it appears like
        // one that ran and failed.
        tool_name_count_add(env.counters, call->name);
        env.emit({.kind = BatchEventKind::CallStarted, .id = call->id, .name = call->name, .arguments = call->arguments});
        std::string shown = "not allowed: ";
        if (decision.source == agent::DecisionSource::Judge)
            shown += "checker: ";
        else if (decision.source == agent::DecisionSource::Hard)
            shown += "core: ";
        shown += quarnel::text::trim_unicode_white_space(decision.display);
        env.emit({.kind = BatchEventKind::CallFinished, .id = call->id, .name = call->name, .summary = shown,
                  .body = shown, .is_error = true});
        // The model gets its own text, not the one shown to the person, and the standard refusal
        // when that text is empty.
        std::string model_text = decision.model_text.empty() ? std::string(TEXT_NOT_DECIDED) : decision.model_text;
        // The checker's reason may quote the call.
        harness_tags_neutralise(model_text);
        // The result takes the call's place in the slot, so `call` must not be used after this
        // line.
        slot = ai::ToolResultBlock{call->id, std::move(model_text), true};
    }
}

// The activity and hooks are captured by value, so the function holds no reference to `env`. Each
// true must be followed by a false, since one pushes a status and the other pops it. The label is
// read after the push or pop, so the hooks get the current one.
std::function<void(bool)> permission_wait_notice(const BatchEnv& env)
{
    return [activity = env.agent.activity, hooks = env.hooks](bool waiting) {
        if (waiting) {
            if (activity)
                agent::activity_status_push(*activity, agent::ACTIVITY_ANSWERING);
            if (hooks)
                hooks->status_word("decision", activity ? agent::activity_label_get(*activity) : std::string());
        } else {
            if (activity)
                agent::activity_status_pop(*activity);
            if (hooks)
                hooks->status_restore(activity ? agent::activity_label_get(*activity) : std::string());
        }
    };
}

// Returns how many slots at the front were already executed here: 0 on the plain path or without a
// permit step, the split slot on the split path.
size_t permission_pass(BatchEnv& env, std::span<BatchSlot> slots)
{
    if (!env.permit)
        return 0;
    PermitStep& permit = *env.permit;
    const std::vector<CallRef> views = pending_calls_list(slots);
    size_t done = 0;
    auto interrupted = [&env] { return env.interrupted(); };
    if (!views.empty()) {
        const Clock::time_point start = Clock::now();
        const std::vector<VerdictKind> verdicts = permit.gate(views);
        // What the rules load had to say (a file it could not read whole, a line it skipped, a
        // broken array) reaches the person before any call of the batch runs or is asked about.
        for (const std::string& notice : permit.take_notices())
            env.emit({.kind = BatchEventKind::Notice, .body = notice});
        // Has to be set before `check` and `decide`, the steps that can wait.
        permit.waiting_notice(permission_wait_notice(env));

        // The split point: the first call not allowed outright, and its slot.
        size_t k = 0;
        while (k < verdicts.size() && k < views.size() && verdicts[k] == VerdictKind::Allowed)
            ++k;
        size_t s = 0;
        // Turns the call count `k` into a slot index. With a finished slot, an allowed call and
        // one to judge, `k` is 1 and `s` is 2. If every call is allowed, `s` ends at the slot
        // count.
        for (size_t pending = 0; s < slots.size(); ++s)
            if (slot_pending(slots[s]) && pending++ == k)
                break;
        // A run of calls for the extension host is not cut in two: they go to it in one batch.
        const auto host_call = [&](size_t at) {
            const ToolCall* call = slot_call(slots[at]);
            return call && extension_host_serves(env, call->name);
        };
        // Moves the split back to the start of the run. For A, H1, H2, where both H calls are the
        // host's and only H2 needs judging, `s` goes from 2 to 1.
        if (s < slots.size() && s > 0 && host_call(s)) {
            size_t back = s;
            while (back > 0 && host_call(back - 1))
                --back;
            if (back > 0)
                s = back;
            // The split moved, so the pending calls before it are counted again; in that example
            // `k` drops from 2 to 1.
            k = 0;
            for (size_t at = 0; at < s; ++at)
                if (slot_pending(slots[at]))
                    ++k;
        }
        const bool to_judge = std::find(verdicts.begin(), verdicts.end(), VerdictKind::ToJudge) != verdicts.end();

        // Running ahead pays only if there is a checker, something for it to judge and at least
        // one allowed call in front.
        if (!permit.checker_assigned() || !to_judge || k == 0) {
            // The plain path: the checker and the person decide before anything runs.
            permit.check(0, env.agent.history);
            const std::vector<agent::CallDecision> decisions = permit.decide(0, interrupted);
            checker_summary_emit(env, permit);
            permit_decisions_apply(env, slots, decisions, millis_since(Clock::now() - start));
        } else {
            // The split path. The checker reads its own copy of the conversation, so the calls that
            // run meanwhile are finished against the real history.
            const std::vector<std::string> edit_ids = last_message_edit_ids(env.agent.history);
            const std::vector<ai::ChatMessage> conversation = env.agent.history;
            Clock::duration check_time{};
            // Writes `check_time` through a reference, so that value may be read only after the
            // join or after the direct call below.
            auto run_check = [&] {
                const Clock::time_point check_start = Clock::now();
                permit.check(k, conversation);
                check_time = Clock::now() - check_start;
            };
            std::thread checker;
            try {
                checker = std::thread([&] {
                    try {
                        run_check();
                    } catch (...) {
                        // The decision step refuses what the checker did not judge.
                    }
                });
            } catch (const std::system_error&) {
            }
            // Runs on this thread while the checker works. `decide` waits for the join, so it
            // never overlaps with `check`.
            tool_batch_execute(env, slots.first(s), edit_ids, false);
            if (checker.joinable())
                checker.join();
            else
                run_check();
            // The time reported is checking plus deciding, without the calls that ran meanwhile: a
            // 30 s batch with a 2 s check and a 1 s decision reports about 3000 ms.
            const Clock::time_point decide_start = Clock::now();
            const std::vector<agent::CallDecision> decisions = permit.decide(k, interrupted);
            checker_summary_emit(env, permit);
            // `decide` started at call `k` and the span starts at slot `s`, the same call, so the
            // first decision meets the right slot.
            permit_decisions_apply(env, slots.subspan(s), decisions,
                                   millis_since(check_time + (Clock::now() - decide_start)));
            done = s;
        }
    }
    // Shown to the person after the step, with the agent's other notices.
    std::vector<std::string>& pending = agent::agent_turn_scratch(env.agent).run.pending_notices;
    // Reached even when no call was pending, so notices are not lost with an empty batch.
    for (std::string& notice : permit.take_notices())
        pending.push_back(std::move(notice));
    return done;
}

} // namespace quarnel::turn
