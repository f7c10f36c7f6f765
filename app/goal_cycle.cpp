// app/goal_cycle.cpp: goal adoption, cycle phases, follow-ups and the swarm board's tick.
#include "app/goal_cycle.h"

#include "app/app_hooks.h"
#include "app/apply_event.h"
#include "app/notices.h"
#include "session/app_event_parts.h"

namespace quarnel::app {
namespace {

using GoalKind = agent::GoalStatus::Kind;

void offer_proposal(AppCtx& ctx) {
    AppHooks& hooks = app_hooks(ctx);
    if (hooks.goal_proposal_offer)
        hooks.goal_proposal_offer(*ctx.state);
}

} // namespace

bool turn_status_equals(const agent::GoalStatus& a, const agent::GoalStatus& b) {
    if (a.kind != b.kind)
        return false;
    // Reasons count only for these two kinds, so two Running statuses are equal whatever reasons
    // they hold.
    if (a.kind != GoalKind::Paused && a.kind != GoalKind::Stopped)
        return true;
    // Two missing reasons are equal; one missing against one present is not.
    if (!a.reason || !b.reason)
        return a.reason.has_value() == b.reason.has_value();
    if (a.reason->kind != b.reason->kind)
        return false;
    // For a reason kind that carries no text, a difference in the text field is ignored.
    return !agent::goal_stop_reason_has_text(a.reason->kind) || a.reason->text == b.reason->text;
}

uint8_t cycle_phase_category(std::string_view word) {
    if (word == "asking")
        return 1;
    if (word == "approving")
        return 2;
    for (std::string_view working :
         {"working", "planning", "critique", "designing", "splitting", "confirming", "hypothesis"})
        if (word == working)
            return 3;
    if (word == "judging")
        return 4;
    // The match is exact, so "Working" and an empty word both end up here.
    return 0;
}

void goal_state_apply(AppCtx& ctx, std::optional<agent::GoalView> report) {
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    // A met goal is handled as no goal at all: it is not held, and it gives the cycle no name.
    if (report && report->status.kind == GoalKind::Met)
        report.reset();
    if (hooks.cancel_pending_requests)
        hooks.cancel_pending_requests(ctx);
    UltraCycle& cycle = state.cycle_state;
    // The name has to be copied before the report is moved into the state below. When a phase was
    // reported, the name is settled further down instead.
    if (report && !cycle.phase_reported && cycle.name.empty())
        cycle.name = report->text;
    std::optional<std::string> notice;
    // The hook runs before the swap, so it can still compare the old goal in the state with the
    // new report.
    if (hooks.goal_resume_notice)
        notice = hooks.goal_resume_notice(state, report);
    state.goal_state.active = std::move(report);
    if (notice)
        app_push_notice_plain(state, *notice);
    if (!cycle.phase_reported)
        return;
    // cycle_phase_apply raises this flag and the next goal report uses it up, so the settling
    // below happens once per reported phase.
    cycle.phase_reported = false;
    if (cycle.name.empty()) {
        // With neither a name nor a goal, a working phase (3) falls back to 0, while 1, 2 and 4
        // stay as they are.
        if (state.goal_state.active)
            cycle.name = state.goal_state.active->text;
        else if (cycle.phase == 3)
            cycle.phase = 0;
    }
    offer_proposal(ctx);
}

void cycle_phase_apply(AppCtx& ctx, const std::optional<CycleReport>& report) {
    AppState& state = *ctx.state;
    if (!report) {
        state.cycle_state = UltraCycle{};
        return;
    }
    UltraCycle cycle;
    // The held goal's text wins over the name in the report.
    if (state.goal_state.active)
        cycle.name = state.goal_state.active->text;
    else if (report->name)
        cycle.name = *report->name;
    // The session kept the proposal, the artifact and the round: the cycle carries on from them.
    if (!report->detail.empty())
        cycle.proposed_goal = report->detail;
    if (!report->detail2.empty()) {
        cycle.artifact = report->detail2;
        cycle.deep = true;
    }
    cycle.repair_rounds = report->number;
    cycle.flags = report->flags;
    // An unknown word still counts as reported although its phase is 0; only a missing word leaves
    // the flag down.
    cycle.phase_reported = report->phase_word.has_value();
    cycle.phase = report->phase_word ? cycle_phase_category(*report->phase_word) : 0;
    state.cycle_state = std::move(cycle);
    offer_proposal(ctx);
}

UiAction swarm_board_tick(AppCtx& ctx) {
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    // All three hooks are checked first, so the tick never does half of its work.
    if (!hooks.swarm_board_shown || !hooks.swarm_board_redraw || !hooks.swarm_lead_step) {
        hook_missing(state, "the swarm board");
        return UiAction::nothing();
    }
    // Read before the redraw and the lead step, because the summary is due only when the board was
    // shown before them and is hidden after them.
    bool shown_before = hooks.swarm_board_shown(state);
    UiAction window = hooks.swarm_board_redraw(state);
    std::optional<TurnJob> lead = hooks.swarm_lead_step(state);
    if (shown_before && !hooks.swarm_board_shown(state) && state.turn_running == 0 && !lead) {
        if (hooks.swarm_board_announce)
            hooks.swarm_board_announce(state);
        else
            hook_missing(state, "the swarm board's summary");
        return window;
    }
    // A tick returns one action, so a lead turn takes the place of the redraw's action.
    if (lead) {
        UiAction turn = UiAction::of(UiActionKind::StartTurn);
        turn.job = std::move(*lead);
        return turn;
    }
    return window;
}

} // namespace quarnel::app
