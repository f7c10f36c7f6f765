/*
 * Drives a standing goal turn by turn: form the message, build the plan, run the agent loop with
 * its retries, settle the result, and apply the outcome to the goal's status. The status steers
 * the outer loop, which goes on only while it is Running and budget remains. Failures are handled
 * at two levels: run_one_turn retries transient ones inside the turn, while a Wait outcome makes
 * the engine sleep between turns. The cancel flag is looked at after each request and during each
 * sleep, and ends up as an interrupted turn or a paused goal.
 */
#include "turn/goal/goal_engine.h"

#include "agent/agent_session.h"
#include "agent/context/overflow_words.h"
#include "agent/exchange_failure.h"
#include "agent/goals/failure_class.h"
#include "agent/goals/goal_plan.h"
#include "agent/goals/goal_texts.h"
#include "agent/memory_recall.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "turn/goal/work_turn.h"

#include <algorithm>

namespace quarnel::turn {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = agent::GoalTurnOutcome::Kind;

// Counts the retries after the first failure, so a turn that keeps failing transiently sends four
// requests before it gives up, unless a switch of route resets the count.
constexpr uint32_t IN_PLACE_RETRIES = 3;
constexpr std::string_view STEP_LIMIT_TAIL = "); raise it with the `steps` key in settings.toml (0 \u2014 no limit)";

bool raised(const agent::AgentState& agent) { return agent.stop && agent.stop->load(); }

std::string failure_text(const agent::TurnFailure& failure)
{
    switch (failure.kind) {
    case agent::TurnFailure::Kind::Exchange: return agent::turn_error_text(failure.error);
    case agent::TurnFailure::Kind::Message: return failure.error.text;
    case agent::TurnFailure::Kind::StepLimit:
        return std::string(agent::TEXT_STEP_LIMIT_LEAD) + std::to_string(failure.step_limit) + std::string(STEP_LIMIT_TAIL);
    }
    return failure.error.text;
}

// Clamps to what the notice's 32-bit field holds: 5,000,000,000 ms becomes 4,294,967,295 and a
// negative span becomes 0.
uint32_t saturated_ms(std::chrono::milliseconds span)
{
    return span.count() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(std::max<int64_t>(0, span.count()));
}

// The last delay repeats for indexes past the end: with two delays, index 2 gives the second
// again. The empty list must be handled first, because size() - 1 would wrap around.
std::chrono::milliseconds delay_at(const agent::GoalState& goal, size_t index)
{
    if (goal.retry_delays.empty())
        return std::chrono::milliseconds(0);
    return goal.retry_delays[std::min(index, goal.retry_delays.size() - 1)];
}

// How one turn ran, before it is settled.
struct TurnRun {
    // Set only when the request succeeded and goal_work_turn gave a report; otherwise the run's
    // flags or error text tell how the turn ended.
    std::optional<agent::GoalTurnReport> report;
    agent::GoalTurnRun run;
};

// Loops until the turn has a report, an interruption, a refusal or a final error. Each `continue`
// sends another request that resumes from the history, and `waited` collects the time slept
// between them so that the caller can leave it out of the goal's running time.
TurnRun run_one_turn(GoalSession& session, agent::GoalState& goal, const agent::GoalTurnPlan& plan,
                     const std::string& message, std::vector<ai::ContentBlock>& attachments,
                     const GoalEngineHooks& hooks, std::chrono::milliseconds& waited)
{
    agent::AgentState& agent = *session.agent;
    TurnRun out;
    uint32_t attempts = 0;
    bool first_attempt = true;
    bool failed_before = false;
    bool overflow_asked = false;
    bool refusal_asked = false;
    agent::TurnStartMark mark;
    while (true) {
        // The note is queued on every pass, retries included, unlike the message and attachments,
        // which go out once.
        if (plan.harness_note && !text::trim_unicode_white_space(*plan.harness_note).empty())
            agent.pending_inserts.push_back(*plan.harness_note);
        // The trail start and the mark are taken once, before the first request, so that the
        // report covers everything the turn did across its retries.
        if (first_attempt) {
            agent::goal_trail_start(agent::agent_turn_scratch(agent).assembly.goal_trail, agent.history.size());
            mark.history_length = agent.history.size();
            mark.todo_revision = session.todo_revision ? session.todo_revision() : 0;
        }
        const std::string_view sent = first_attempt ? std::string_view(message) : std::string_view{};
        std::vector<ai::ContentBlock> blocks = first_attempt ? std::move(attachments) : std::vector<ai::ContentBlock>{};
        // A moved-from vector has no promised content; clearing it ensures that later turns, which
        // pass the same vector, send no attachments again.
        attachments.clear();
        first_attempt = false;
        const agent::TurnResult result = session.run(agent, sent, std::move(blocks));
        // Tested before the result is looked at, so a raised flag counts as an interruption even
        // when the request also succeeded or failed.
        if (raised(agent)) {
            out.run.interrupted = true;
            return out;
        }
        if (result && static_cast<ai::StopReason>(result->stop_reason) == ai::StopReason::Blocked) {
            // An extension's hook refused the input: no report, refused with the hook's reason.
            out.run.refused = true;
            out.run.hook_reason = agent::goal_hook_reason(result->answer);
            return out;
        }
        if (result && agent.pending_trouble) {
            // The loop left a request for the front end: the front end sees it and the turn runs
            // again from its history, whatever the answer.
            const int32_t code = *agent.pending_trouble;
            agent.pending_trouble.reset();
            ++agent.pending_trouble_count;
            if (hooks.on_turn_trouble)
                hooks.on_turn_trouble(code);
            continue;
        }
        if (result) {
            const std::vector<std::string> ideas = result->follow_ups.value_or(std::vector<std::string>{});
            out.report = goal_work_turn(session, plan, mark, ideas, {});
            if (!out.report)
                out.run.interrupted = raised(agent) || true;
            return out;
        }
        const agent::TurnFailure& failure = result.error();
        // A request can report its own cancellation, which ends the turn as interrupted even if
        // the flag is not raised.
        if (failure.kind == agent::TurnFailure::Kind::Exchange && failure.error.kind == agent::TurnErrorKind::Cancelled) {
            out.run.interrupted = true;
            return out;
        }
        if (failure.kind == agent::TurnFailure::Kind::Exchange && failure.error.kind == agent::TurnErrorKind::Refusal) {
            // The front end is asked about a refusal once per turn. A second refusal, a false
            // answer or no hook ends the turn as refused.
            if (!refusal_asked && hooks.on_turn_trouble) {
                refusal_asked = true;
                if (hooks.on_turn_trouble(-2))
                    continue;
            }
            out.run.refused = true;
            return out;
        }
        const std::string text = failure_text(failure);
        const bool overflow = failure.kind != agent::TurnFailure::Kind::StepLimit && agent::provider_error_rate_or_overflow(text);
        // Offered only when the overflow is the turn's first failure and at most once. If the hook
        // declines, the code goes on to classify the failure, but an overflow is never retried in
        // place, since resending the same history would overflow again.
        if (overflow && !failed_before && !overflow_asked && hooks.on_turn_trouble) {
            overflow_asked = true;
            if (hooks.on_turn_trouble(-1))
                continue;
        }
        // A failure that is not an exchange error has only its text, so an error record is rebuilt
        // from it for the classifier.
        const agent::TurnError error = failure.kind == agent::TurnFailure::Kind::Exchange ? failure.error
                                                                                         : agent::turn_error_from_text(text);
        const agent::FailureClassed classed = failure.kind == agent::TurnFailure::Kind::StepLimit
                                                  ? agent::FailureClassed{}
                                                  : agent::classify_provider_failure(error);
        const bool transient = !overflow && failure.kind != agent::TurnFailure::Kind::StepLimit &&
                               agent::failure_class_is_transient(classed.kind);
        // When the front end has switched, the retry count starts over, so the new account or
        // route gets all three in-place retries.
        if (classed.kind != agent::FailureClass::Blocked && hooks.on_failure_class &&
            hooks.on_failure_class(classed.kind, classed.status, !failed_before)) {
            failed_before = true;
            attempts = 0;
            continue;
        }
        failed_before = true;
        // The counter picks the delay before it is raised: the first retry uses delay 0 and is
        // announced as attempt 1 of 3, the third uses delay 2. The next transient failure falls
        // through to the error text.
        if (transient && attempts < IN_PLACE_RETRIES) {
            const std::chrono::milliseconds delay = delay_at(goal, attempts);
            ++attempts;
            if (hooks.on_wait_notice)
                hooks.on_wait_notice({text, attempts, IN_PLACE_RETRIES, saturated_ms(delay)});
            // The real time slept is measured, not the planned delay, so a sleep cut short by a
            // cancel adds only what it took.
            const Clock::time_point wait_start = Clock::now();
            const bool completed = sleep_unless_cancelled(agent.stop, delay, session.sleep);
            waited += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wait_start);
            if (!completed) {
                out.run.interrupted = true;
                return out;
            }
            continue;
        }
        // No report comes with the error; goal_turn_settle decides from this text what happens to
        // the goal.
        out.run.error_text = text;
        return out;
    }
}

} // namespace

GoalTurnMessage goal_turn_message(const agent::GoalState& goal, std::string_view person, bool todo_offered,
                                  bool brief)
{
    GoalTurnMessage out;
    if (goal.started) {
        // The inputs hold pointers into the goal, and into a static empty list when there is no
        // report, so the goal must stay unchanged until the prompt is written.
        agent::GoalNextTurnInputs in;
        in.request = &goal.request;
        in.turn = goal.turns_done + 1;
        in.report = goal.last_report ? &*goal.last_report : nullptr;
        in.trail = &goal.trail;
        in.proven = &goal.progress_marks;
        in.advisor_hint = goal.advisor;
        static const std::vector<std::string> no_claims;
        in.claims = goal.last_report ? &goal.last_report->claims : &no_claims;
        in.brief = brief;
        agent::goal_next_turn_prompt(in, out.message);
        return out;
    }
    out.message = goal.request.text;
    // Blank words from the person add nothing, so the goal's text does not end in empty lines.
    const std::string_view words = text::trim_unicode_white_space(person);
    if (!words.empty())
        out.message += "\n\n" + std::string(words);
    out.note = agent::goal_opening_instructions(goal.request, todo_offered);
    return out;
}

void goal_outcome_apply(agent::GoalState& goal, const agent::GoalTurnOutcome& outcome)
{
    switch (outcome.kind) {
    case Kind::Continue:
    case Kind::Note:
    case Kind::Undecided:
    case Kind::Wait: return;
    case Kind::Met: goal.status = {agent::GoalStatus::Kind::Met, std::nullopt}; return;
    case Kind::Pause: goal.status = {agent::GoalStatus::Kind::Paused, outcome.why}; return;
    case Kind::Stop: goal.status = {agent::GoalStatus::Kind::Stopped, outcome.why}; return;
    }
}

void goal_engine_run(GoalSession& session, agent::GoalState& goal, GoalFirstMessage first_message,
                     std::optional<uint32_t> turn_budget, const GoalEngineHooks& hooks)
{
    agent::AgentState& agent = *session.agent;
    goal.advisor = false;
    agent.goal_text = std::string(text::trim_unicode_white_space(goal.request.text));
    agent.goal_has_check = goal.request.check.has_value();
    // The largest value doubles as "no limit" and is never counted down; a budget of 2 allows two
    // turns.
    uint32_t budget_left = turn_budget.value_or(UINT32_MAX);

    while (budget_left > 0 && goal.status.kind == agent::GoalStatus::Kind::Running) {
        // The short message only while nothing else ran in the session since the goal's last turn.
        const uint32_t turns_seen = agent.turn_counter;
        const bool brief = goal.started && goal.turns_done != 0 && turns_seen == goal.agent_turn_seen &&
                           !goal.trail.push;
        GoalTurnMessage formed = goal_turn_message(goal, first_message.text, session.todo_offered, brief);
        std::string message = std::move(formed.message);
        std::optional<std::string> note = std::move(formed.note);
        goal.agent_turn_seen = turns_seen;
        // Must come after goal_turn_message, which reads this flag to choose between the opening
        // message and the next-turn prompt.
        goal.started = true;
        if (budget_left != UINT32_MAX)
            --budget_left;
        const agent::GoalTurnPlan plan = agent::goal_turn_plan_build(goal, std::move(note), false);
        const Clock::time_point start = Clock::now();
        std::chrono::milliseconds waited{0};
        TurnRun turn = run_one_turn(session, goal, plan, message, first_message.attachments, hooks, waited);
        // A turn of 90 s that slept 20 s between retries adds 70,000 ms. The clamp below keeps a
        // negative difference from becoming a huge unsigned number.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start) - waited;
        goal.ran_ms += static_cast<uint64_t>(std::max<int64_t>(0, elapsed.count()));
        if (turn.report && hooks.on_turn_report)
            hooks.on_turn_report(*turn.report);
        // Catches a cancel raised after the request returned, for example while the report hook
        // ran; the settlement then sees the report and the interruption together.
        if (raised(agent))
            turn.run.interrupted = true;
        const agent::GoalTurnOutcome outcome = agent::goal_turn_settle(goal, turn.run, turn.report ? &*turn.report : nullptr);
        // Applied before the hook, so that a front end recording the goal stores the new status.
        goal_outcome_apply(goal, outcome);
        if (hooks.on_turn_settled)
            hooks.on_turn_settled(goal);
        switch (outcome.kind) {
        case Kind::Continue:
        case Kind::Note:
        case Kind::Undecided:
        case Kind::Met:
        case Kind::Pause:
        case Kind::Stop: break;
        case Kind::Wait: {
            std::string text;
            {
                // The notice's text is formed in English whatever language is in use; the inner
                // block ends that scope before any hook runs.
                state::LangEnglishOnlyScope english;
                text = agent::goal_why_text(outcome.why);
            }
            bool switched = false;
            // A wait caused by an error first gives the front end a chance to switch account or
            // route; if it does, both the notice and the sleep are skipped.
            if (outcome.why.kind == agent::GoalStopReason::Kind::Error && hooks.on_failure_class) {
                const agent::FailureClassed classed =
                    agent::classify_provider_failure(agent::turn_error_from_text(outcome.why.text));
                if (classed.kind != agent::FailureClass::Blocked)
                    switched = hooks.on_failure_class(classed.kind, classed.status, true);
            }
            if (!switched) {
                if (hooks.on_wait_notice)
                    hooks.on_wait_notice({text, std::max(goal.trail.waits, goal.trail.rounds), 3, saturated_ms(outcome.delay)});
                // A cancelled wait pauses the goal. The break leaves the switch, so the reset
                // below is skipped, and the outer loop then ends because the status is no longer
                // Running.
                if (!sleep_unless_cancelled(agent.stop, outcome.delay, session.sleep)) {
                    goal.status = {agent::GoalStatus::Kind::Paused,
                                   agent::GoalStopReason{agent::GoalStopReason::Kind::Interrupted, {}}};
                    break;
                }
            }
            agent::goal_trail_reset_blocks(goal);
            break;
        }
        }
    }
    // The goal's text is cleared only when the goal has left Running; when just the budget ran
    // out, it stays with the agent.
    agent.goal_has_check = false;
    if (goal.status.kind != agent::GoalStatus::Kind::Running)
        agent.goal_text.clear();
}

} // namespace quarnel::turn
