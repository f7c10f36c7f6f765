#include "tui/goal_turns.h"

#include "agent/goals/goal_settle.h"
#include "agent/goals/goal_texts.h"
#include "app/goal_checks.h"
#include "app/notices.h"
#include "app/status_line.h"
#include "app/turn_begin.h"
#include "keys/commands/goal_slot.h"
#include "keys/commands/linear_run.h"
#include "session/app_event_parts.h"
#include "session/goal/session_goal.h"
#include "text/white_space.h"

#include <algorithm>
#include <utility>

namespace quarnel::tui {

namespace {

using GoalKind = agent::GoalStatus::Kind;

// The theme style of the line a goal's later turn opens with.
constexpr uint8_t GOAL_LINE_STYLE = 1;

template <typename T> std::optional<T> nonzero(T value)
{
    return value == 0 ? std::nullopt : std::optional<T>(value);
}

// The fields of the held view the person's commands change.
void take_person_fields(agent::GoalState& goal, const agent::GoalView& view)
{
    goal.request.check = view.check;
    goal.request.final_check = view.final_check;
    goal.request.audit = view.audit;
    goal.request.turns = nonzero(view.turns);
    goal.request.minutes = nonzero(view.minutes);
    goal.request.dollars_cents = view.cents == 0 ? std::nullopt : std::optional<uint64_t>(view.cents);
    goal.status = view.status;
    goal.trail = view.trail;
}

// The owner's state shown again as the held goal.
void publish(app::AppState& state, const agent::GoalState& goal)
{
    state.goal_state.active = agent::goal_view_from_state(goal);
    state.goal_state.engine = agent::goal_summary_from_state(goal, goal.ran_ms, 0, 0);
    keys::goal_changed(state);
}

// Met, or given up: stopped, or paused by the engine (a pause the person asked for is no end).
bool goal_has_ended(const agent::GoalState& goal)
{
    using Why = agent::GoalStopReason::Kind;
    const agent::GoalStatus& status = goal.status;
    return status.kind == GoalKind::Met || status.kind == GoalKind::Stopped
        || (status.kind == GoalKind::Paused && status.reason && status.reason->kind != Why::Asked
            && status.reason->kind != Why::Interrupted);
}

void goal_end_tell(GoalTurnOwner& owner, app::AppState& state, const agent::GoalState& goal)
{
    const agent::GoalStatus& status = goal.status;
    if (status.kind == GoalKind::Met) {
        const std::vector<agent::GoalLogEntry>& log = goal.trail.log;
        owner.ended(state, true, log.empty() || log.back().r.empty() ? goal.request.text : log.back().r);
        return;
    }
    if (goal_has_ended(goal))
        owner.ended(state, false, status.reason ? agent::goal_why_text(*status.reason) : std::string("the goal stopped"));
}

void settle(GoalTurnOwner& owner, app::AppState& state, const agent::GoalTurnReport* report, app::Instant now)
{
    // A goal set afresh or cleared while the turn ran takes nothing from the turn: its weighing,
    // or its failure, was the earlier goal's.
    if (owner.turn_generation != state.goal_state.generation) {
        owner.goal.reset();
        owner.not_before.reset();
        state.goal_state.last_turn_failure.reset();
    }
    // What the person did while the turn ran (a pause, a new check, a revision) holds.
    goal_owner_sync(owner, state.goal_state.active);
    if (!owner.goal || owner.turn_generation != state.goal_state.generation) {
        owner.turn_out = false;
        owner.reported = false;
        return;
    }
    agent::GoalState& goal = *owner.goal;
    const bool was_running = goal.status.kind == GoalKind::Running;
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(now - owner.started_at);
    // A turn that ended without its weighing failed (its failure text) or was stopped.
    std::optional<std::string> failure =
        report ? std::nullopt : std::exchange(state.goal_state.last_turn_failure, std::nullopt);
    std::optional<std::string> hook_reason = std::exchange(owner.hook_reason, std::nullopt);
    if (report)
        hook_reason.reset();
    const agent::GoalTurnOutcome outcome =
        session::session_goal_turn_settle(goal, report, report == nullptr, uint64_t(std::max<int64_t>(0, ran.count())),
                                          std::move(failure), std::move(hook_reason));
    owner.turn_out = false;
    owner.reported = false;
    owner.not_before.reset();
    if (outcome.kind == agent::GoalTurnOutcome::Kind::Wait)
        owner.not_before = now + outcome.delay;
    publish(state, goal);
    // A weighed turn that ended the goal closed its work: the turn's digest, which follows the
    // report, says so under the goal's text.
    if (report && was_running && goal.status.kind != GoalKind::Running)
        state.turn_closed_work = goal.request.text;
    if (goal.status.kind != GoalKind::Running) {
        if (was_running && goal_has_ended(goal))
            app::goal_ended_notices(state, agent::goal_status_line(goal, false), agent::goal_report_lines(goal));
        else
            app::app_push_notice_plain(state, agent::goal_status_line(goal, false));
    } else if (owner.not_before) {
        // The goal runs on after a pause: the person sees why it waits and for how long.
        const agent::GoalStopReason& why = outcome.why;
        const uint64_t seconds = uint64_t((outcome.delay.count() + 999) / 1000);
        app::app_push_notice_plain(state, agent::goal_wait_note_text(why.text.empty() ? agent::goal_why_text(why) : why.text,
                                                                     seconds));
    } else if (goal.request.pr != 0) {
        // The model's word does not meet a goal tied to a pull request: its checks do, once
        // GitHub has run them on what was pushed.
        (void)app::goal_checks_relook(state);
    }
    if (was_running && owner.ended)
        goal_end_tell(owner, state, goal);
}

// The base commit the goal's first turn took. A proof goal without a base keeps it, so that its
// evidence is run against the tree it began with, and the journal's goal record carries it; a
// base known already stays, and a goal set afresh while the turn ran has none of this turn's.
void base_take(GoalTurnOwner& owner, app::AppState& state, std::string commit)
{
    if (commit.empty() || owner.turn_generation != state.goal_state.generation)
        return;
    goal_owner_sync(owner, state.goal_state.active);
    if (!owner.goal)
        return;
    std::optional<agent::GoalProof>& proof = owner.goal->request.proof;
    if (!proof || proof->base)
        return;
    proof->base = std::move(commit);
    publish(state, *owner.goal);
}

// The person revised the goal's text or check while its turn ran (a goal set afresh is another
// generation's and takes nothing from the turn anyway).
bool goal_changed_in_turn(const GoalTurnOwner& owner, const std::optional<agent::GoalView>& view)
{
    return view && (view->text != owner.turn_text || view->check != owner.turn_check);
}

// The turn weighed the goal as it was: its verdict and what it found do not count for the goal
// as it stands now.
void goal_turn_invalidate(agent::GoalTurnReport& report)
{
    report.verdict = agent::JudgeVerdict::NotYet;
    report.reason = "the goal or its verification changed during this turn";
    report.check_run.reset();
    report.proven.clear();
    report.claims.clear();
    report.next_idea.reset();
}

} // namespace

void goal_owner_sync(GoalTurnOwner& owner, const std::optional<agent::GoalView>& view)
{
    // A wait the settlement asked for belongs to the goal it settled: the next goal starts at once.
    if (!view) {
        owner.goal.reset();
        owner.not_before.reset();
        return;
    }
    if (!owner.goal || owner.goal->request.text != view->text || owner.goal->turns_done > view->done) {
        if (owner.goal && owner.goal->request.text != view->text)
            owner.not_before.reset();
        // A goal the owner has not run yet (or another one): taken from the view, fresh when no
        // turn of it ran.
        agent::GoalState taken = agent::goal_state_from_view(*view);
        taken.status = view->status;
        taken.started = view->done != 0;
        owner.goal = std::move(taken);
        return;
    }
    take_person_fields(*owner.goal, *view);
}

std::optional<app::TurnJob> goal_turn_due(GoalTurnOwner& owner, app::AppState& state, app::Instant now)
{
    if (state.turn_running != 0)
        return std::nullopt;
    if (owner.turn_out && !owner.reported && owner.goal) {
        // The turn ended without being weighed: it failed or the person stopped it.
        settle(owner, state, nullptr, now);
        return std::nullopt;
    }
    owner.turn_out = false;
    goal_owner_sync(owner, state.goal_state.active);
    if (!owner.goal || owner.goal->status.kind != GoalKind::Running || state.auto_turns.off)
        return std::nullopt;
    // A goal waiting on its pull request's checks takes no turn until they decide.
    if (state.goal_state.checks_wait)
        return std::nullopt;
    if (owner.not_before && now < *owner.not_before)
        return std::nullopt;
    owner.not_before.reset();
    // Linear auto's consent follows the goal it was given for, and never an Ultra cycle.
    keys::linear_auto_consent_check(state);
    // In the ultra cycle's working phase the goal's turn carries the cycle's note: the approved
    // goal to execute, then each repair round's.
    std::string note;
    app::UltraCycle& cycle = state.cycle_state;
    if ((cycle.phase == app::ULTRA_WORKING || cycle.phase == app::ULTRA_JUDGING) && cycle.pending_prompt) {
        note = std::move(cycle.pending_prompt->text);
        if (cycle.pending_prompt->second)
            note += "\n\n" + *cycle.pending_prompt->second;
        cycle.pending_prompt.reset();
        cycle.turn_in_flight = true;
    }
    const bool first = !owner.goal->started;
    session::GoalTurnStart start = session::session_goal_turn_start(*owner.goal, first ? note : "", false);
    if (!first && !note.empty())
        start.message += "\n\n" + note;
    owner.turn_out = true;
    owner.reported = false;
    owner.hook_reason.reset();
    owner.turn_generation = state.goal_state.generation;
    owner.turn_text = owner.goal->request.text;
    owner.turn_check = owner.goal->request.check;
    owner.started_at = now;
    owner.pending.emplace(std::move(start.message), std::move(start.context));
    // The goal's own message goes to the model as the request's text. The transcript shows the
    // first turn as the command that set the goal with the goal's words as the person's message,
    // and every later turn as the goal's line with the turn it is.
    const agent::GoalState& goal = *owner.goal;
    const std::string& text = goal.request.text;
    if (first) {
        app::app_push_notice(state, agent::goal_first_turn_echo(text, agent::goal_is_proof(goal.request)),
                             app::NoticeStyle{}, 0);
    } else {
        app::NoticeStyle style;
        style.style = GOAL_LINE_STYLE;
        app::app_push_notice(state, agent::goal_turn_notice_text(goal.turns_done, agent::goal_ceilings_of(goal.request).turns),
                             style, 0);
    }
    app::TurnJob job = app::app_turn_begin(state, "", {}, now);
    job.preface = "goal";
    if (first && !text::trim_unicode_white_space(text).empty())
        job.echo = "\xE2\x80\xBA " + text;
    return job;
}

void goal_turn_update_apply(GoalTurnOwner& owner, app::AppState& state, session::AppEventWorkerUpdate&& update,
                            app::Instant now)
{
    if (!owner.turn_out || !owner.goal)
        return; // a turn this owner did not start
    switch (update.kind) {
    case session::WorkerUpdateKind::GoalBase:
        base_take(owner, state, std::move(update.text));
        return;
    case session::WorkerUpdateKind::HookReason:
        owner.hook_reason = agent::goal_hook_reason(update.text);
        return;
    case session::WorkerUpdateKind::GoalReport:
        state.phase_since.reset();
        if (update.report && goal_changed_in_turn(owner, state.goal_state.active)) {
            goal_turn_invalidate(*update.report);
            update.text = agent::goal_turn_progress_line(*update.report);
        }
        break;
    case session::WorkerUpdateKind::GoalCheckStarted:
        // The status row names the weighing with its own clock: a judge model, or the check.
        state.phase_word = update.flag ? app::STATUS_JUDGING : app::STATUS_CHECKING;
        state.phase_since = now;
        state.busy_since = now;
        return;
    case session::WorkerUpdateKind::GoalView:
    case session::WorkerUpdateKind::CycleReport:
    case session::WorkerUpdateKind::StashRestored:
    case session::WorkerUpdateKind::GoalVerdict:
    case session::WorkerUpdateKind::StoredLabels:
        return;
    }
    if (!update.text.empty())
        app::app_push_notice_plain(state, update.text);
    owner.reported = true;
    settle(owner, state, update.report ? &*update.report : nullptr, now);
}

} // namespace quarnel::tui
