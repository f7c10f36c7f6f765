// app/turn_events.cpp: the running turn's stream, the run ceiling of a self-paced run, and the
// four ways a turn reports its end.
#include "app/notes_digest.h"
#include "app/apply_event.h"
#include "app/auto_turns.h"
#include "app/follow_ups_apply.h"
#include "app/limits/turn_ended.h"
#include "app/models/model_choice.h"
#include "app/models/model_label.h"
#include "app/models/models_state.h"
#include "app/notices.h"
#include "app/pair_run.h"
#include "app/pane_status.h"
#include "app/schedule_start.h"
#include "app/scheduler.h"
#include "app/stream_state.h"
#include "session/app_event.h"
#include "state/lang/lang.h"

#include <algorithm>
#include <utility>

namespace quarnel::app {

namespace {

constexpr uint64_t UNITS_PER_CENT = 10'000'000'000ULL;

// The ceiling's text when this usage update reached it.
std::optional<std::string> run_ceiling_step(AppState& state)
{
    LoopRecord& loop = state.loop;
    uint32_t max_steps = 0;
    uint32_t max_cents = 0;
    if (loop.limits) {
        std::lock_guard hold(loop.limits->lock);
        max_steps = loop.limits->max_steps;
        max_cents = loop.limits->max_cents;
    }
    if (!loop.run_active || loop.stop_text)
        return std::nullopt;
    loop.steps += 1;
    if (max_steps != 0 && loop.steps >= max_steps) {
        const std::string count = max_steps == 1 ? "1 step" : std::to_string(max_steps) + " steps";
        return notice_text("a run is {} at most", {count});
    }
    if (max_cents != 0) {
        const uint64_t spent = state.session_cost > loop.cost_base ? state.session_cost - loop.cost_base : 0;
        if (spent / UNITS_PER_CENT >= max_cents) {
            const std::string cents = (max_cents % 100 < 10 ? "0" : "") + std::to_string(max_cents % 100);
            return notice_text("a run is ${}.{} at most", {std::to_string(max_cents / 100), cents});
        }
    }
    return std::nullopt;
}

void log_error(AppState& state, std::string_view error)
{
    render::output_log_push(state.output_log, render::TranscriptItemKind::StopNotice, error);
    app_push_error_notice(state, error);
}

ai::EffortLevel adopt(AppCtx& ctx, const session::TurnRecord& turn, AdoptMode mode)
{
    AppHooks& hooks = app_hooks(ctx);
    if (hooks.turn_model_adopt)
        return hooks.turn_model_adopt(ctx, turn, mode);
    // Without the transcript's adoption the turn's own model and account are taken as they are.
    AppState& state = *ctx.state;
    if (!turn.model.empty())
        state.current_model = turn.model;
    if (!turn.account.empty())
        tui_set_account(state, turn.account);
    app_model_label(state);
    return state.effort_level;
}

void footer_refresh(AppCtx& ctx)
{
    AppHooks& hooks = app_hooks(ctx);
    if (hooks.turn_footer_refresh)
        hooks.turn_footer_refresh(*ctx.state);
}

void start_next_turn(AppCtx& ctx, Instant now)
{
    AppHooks& hooks = app_hooks(ctx);
    if (hooks.session_start_next_turn)
        hooks.session_start_next_turn(ctx, now);
}

AppEffect turn_ended(AppCtx& ctx, const session::TurnRecord& turn, ai::EffortLevel effort, Instant now)
{
    start_next_turn(ctx, now);
    return EffectTurnEnded{turn.model, turn.account, effort};
}

void finished_apply(AppCtx& ctx, const session::TurnRecord& turn)
{
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    if (ctx.pending_switch_target)
        ctx.switch_target_reached = ctx.pending_switch_target->account == turn.account;
    if (state.switches_in_flight > 0)
        state.switches_in_flight -= 1;
    if (state.accounts_window.switching) {
        state.accounts_window.switching = false;
        if (state.settings_unsaved && !state.settings_edit_noted) {
            state.settings_edit_noted = true;
            app_push_notice_plain(state,
                                  "the settings edits are in force in this session; to the file \xE2\x80\x94 /settings "
                                  "\xE2\x86\x92 save (or Ctrl+S)",
                                  1);
        }
        if (hooks.picker_reset)
            hooks.picker_reset(state);
    }
    if (state.previous_selection && state.previous_selection->account == turn.account) {
        state.previous_selection.reset();
        if (hooks.switch_back_line)
            hooks.switch_back_line(state, turn.account);
    }
}

// The accounts panel follows the account a failed turn names: a composite row is chosen, no
// account clears the choice; a plain account (one of a composite's sources, or the session's
// own) leaves it as it is, since the status row marks the chosen label as a composite.
void errored_account_follow(AppCtx& ctx, const std::string& account)
{
    AppState& state = *ctx.state;
    AccountsPanel& panel = state.accounts_panel;
    std::optional<std::string> chosen;
    if (!account.empty()) {
        const auto row = std::ranges::find(panel.composites, account);
        if (row == panel.composites.end())
            return;
        chosen = *row;
    }
    panel.selected_label = chosen;
    if (const auto& told = app_hooks(ctx).active_account_set)
        told(state, chosen);
}

// Rewrites the first ": NAME " of the error with the name the account list shows.
std::string with_shown_name(std::string_view error, std::string_view named, std::string_view shown)
{
    std::string out(error);
    const std::string needle = ": " + std::string(named) + " ";
    const size_t at = out.find(needle);
    if (at != std::string::npos)
        out.replace(at + 2, named.size(), shown);
    return out;
}

// The turn's end as the turn-failure rules apply it; until they are installed the turn is marked
// ended and its error shown.
AppEffect turn_failed_or_closed(AppCtx& ctx, std::optional<std::string> error,
                                std::optional<std::vector<std::string>> suggestions, Instant now)
{
    AppHooks& hooks = app_hooks(ctx);
    if (hooks.turn_ended)
        return hooks.turn_ended(ctx, std::move(error), std::move(suggestions), now);
    AppState& state = *ctx.state;
    state.turn_running = 0;
    followups_turn_end(state, now);
    if (error)
        log_error(state, *error);
    return EffectNone{};
}

// A turn that finished on its own: not failed, not stopped by the person.
bool ended_well(const AppState& state, bool finished)
{
    return finished && state.turn_running != 2 && !state.models->last_turn_failed;
}

// The model ended its answer, but the turn never showed it writing, thinking or calling a tool: a
// turn that only acted through its calls (a letter answered with send_message) did answer.
bool answered_nothing(const AppState& state, bool finished)
{
    return ended_well(state, finished) && state.turn_running == 1 && state.stream->step_ended &&
           !state.stream->text_seen;
}

// The stop banner of a turn's end, which also decides whether Enter on the empty prompt carries
// the work on. Only a turn that finished on its own (not failed, not stopped by the person) has
// one: a model that ended its answer without writing or thinking anything says so first (Enter
// would only ask it again); then a spent step limit, then an answer cut at the output limit. Any
// other end shows none. The step-limit mark is read once.
void stop_banner_set(AppState& state, bool finished)
{
    StreamState& stream = *state.stream;
    const bool well = ended_well(state, finished);
    uint8_t kind = uint8_t(STOP_BANNER_NONE);
    uint8_t reason = ai::STOP_REASON_NONE;
    if (answered_nothing(state, finished)) {
        kind = 3;
        reason = stream.last_stop;
    } else if (well && stream.step_limit_hit) {
        kind = 1;
    } else if (well && stream.last_stop == uint8_t(ai::StopReason::MaxTokens)) {
        kind = 0;
    }
    stream.step_limit_hit = false;
    state.live.stop_banner = stop_banner_word(kind, 0, reason);
}

// How the turn went, for the automatic turns that wait on it: stopped by the person, failed,
// refused or blocked, answered with nothing, cut at the output limit or ended well.
AutoTurnOutcome turn_outcome_of(const AppState& state, const session::AppEvent& event, bool failed)
{
    if (state.turn_running == 2)
        return AutoTurnOutcome::Interrupted;
    if (failed)
        return AutoTurnOutcome::Failed;
    const bool finished = std::holds_alternative<session::AppEventTurnFinished>(event);
    const bool answer_ended = finished || std::holds_alternative<session::AppEventTurnClosed>(event);
    const uint8_t stop = state.stream->last_stop;
    if (answer_ended && (stop == uint8_t(ai::StopReason::Refusal) || stop == uint8_t(ai::StopReason::Blocked)))
        return AutoTurnOutcome::Refused;
    if (answered_nothing(state, answer_ended))
        return AutoTurnOutcome::Empty;
    if (finished && stop == uint8_t(ai::StopReason::MaxTokens))
        return AutoTurnOutcome::OutputLimit;
    return AutoTurnOutcome::EndedWell;
}

// A turn that carried peers' letters and whose model refused them or answered nothing owes each
// sender a word that a person is needed; the letters are the turn's in any case.
void peer_replies_plan(AppState& state, bool answer_ended)
{
    const std::vector<AppState::LetterWake> served = std::exchange(state.letters_in_turn, {});
    const uint8_t stop = state.stream->last_stop;
    const bool refused =
        answer_ended && (stop == uint8_t(ai::StopReason::Refusal) || stop == uint8_t(ai::StopReason::Blocked));
    if (served.empty() || (!refused && !answered_nothing(state, answer_ended)))
        return;
    const std::string_view text = state::translate_ui_text(refused ? "the model refused your message; a person is needed"
                                                                   : "the model answered your message with nothing; a person is needed");
    for (const AppState::LetterWake& letter : served)
        if (!letter.from.empty())
            state.peer_replies_due.push_back({letter.from, std::string(text), letter.id});
}

// The context in use after a turn that gave output. The provider's count of the turn's last
// request and its answer, as the step ends keep it, stands; when no request of the turn was
// counted (no step ended, or the provider reported no input), the gauge takes the size estimate
// of the context items, which already holds the turn's own messages. A turn that gave no output
// leaves the gauge as it was.
void turn_result_gauge(AppState& state, const session::TurnResultFigures& result)
{
    if (result.status != session::TURN_SUMMARY_OUTPUT)
        return;
    if (state.stream->requests != 0 && state.history_tokens != 0)
        return;
    state.history_tokens = result.context_tokens;
    state.pending_tokens = 0;
}

} // namespace

AppEffect turn_stream_apply(AppCtx& ctx, session::AppEventTurnStream&& event, Instant now)
{
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    const bool usage = event.update.kind == session::TURN_STREAM_USAGE;
    if (hooks.stream_event_apply)
        hooks.stream_event_apply(state, std::move(event.update), now);
    else
        hook_missing(state, "the turn's stream view");
    if (!usage)
        return EffectNone{};
    // The pane host hears the figures as they grow during the turn, not only at its end.
    pane_status_update(state, ctx.pane_status);
    std::optional<std::string> stop = run_ceiling_step(state);
    if (!stop)
        return EffectNone{};
    state.loop.stop_text = std::move(stop);
    if (state.turn_running == 1) {
        state.turn_running = 2;
        return EffectStopTurn{};
    }
    return EffectNone{};
}

AppEffect turn_end_apply(AppCtx& ctx, session::AppEvent&& event, Instant now)
{
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    // A scheduled run's result goes into its schedule before anything else starts.
    std::optional<std::string> failure;
    if (const auto* failed = std::get_if<session::AppEventTurnFailed>(&event))
        failure = failed->error;
    else if (const auto* errored = std::get_if<session::AppEventTurnErrored>(&event))
        failure = errored->error;
    else if (const auto* refused = std::get_if<session::AppEventTurnKeyRefused>(&event))
        failure = refused->error;
    // The closing step reads it: a failed turn does not end normally.
    if (failure)
        state.models->last_turn_failed = true;
    // The cycles' step between turns runs once the model's turn is over in the UI; a job's end
    // (a command's, a fold's) is no turn of the model.
    if (!std::holds_alternative<session::AppEventTurnJobEnded>(event)) {
        state.goal_state.last_turn_failure = state.turn_running == 2 ? std::nullopt : failure;
        const bool finished = std::holds_alternative<session::AppEventTurnFinished>(event) ||
                              std::holds_alternative<session::AppEventTurnClosed>(event);
        state.turn_end_due = AppState::TurnEndDue{failure, !failure && finished && state.turn_running == 1,
                                                  state.turn_running == 2};
    }
    schedule_turn_finished(state, failure, schedule_wall_now());
    auto_turn_outcome(state, turn_outcome_of(state, event, failure.has_value()), now);
    rsi_turn_closing(state, failure.has_value());
    stop_banner_set(state, std::holds_alternative<session::AppEventTurnFinished>(event));
    // The follow-ups under the answer wait for the turn's end to be over in the UI; a turn the
    // person stopped has none, nor one whose model answered nothing.
    auto* closed = std::get_if<session::AppEventTurnClosed>(&event);
    const bool answer_ended = closed || std::holds_alternative<session::AppEventTurnFinished>(event);
    const bool answered = answer_ended && state.turn_running == 1 && !answered_nothing(state, answer_ended);
    if (!std::holds_alternative<session::AppEventTurnJobEnded>(event))
        peer_replies_plan(state, answer_ended);
    followups_turn_closed(state, closed ? std::move(closed->suggestions) : std::nullopt, answered);
    // A pair partner's turn is recorded; the other partner's turn goes first in the queue, which
    // the turn's end drains.
    if (std::optional<TurnJob> partner = pair_turn_end(state, failure.has_value()))
        state.queued_messages.push_front({{}, {}, std::move(*partner)});
    // A card of the work for the drovik notes column, when the notes mode finds it worth one;
    // after the pair's step, so that a run the turn completed is told in it.
    const std::optional<std::string> closed_work = std::exchange(state.turn_closed_work, std::nullopt);
    turn_note_digest(state,
                     std::holds_alternative<session::AppEventTurnFinished>(event) ||
                         std::holds_alternative<session::AppEventTurnClosed>(event),
                     failure, now, closed_work.has_value(), closed_work);
    if (auto* failed = std::get_if<session::AppEventTurnFailed>(&event)) {
        AppEffect effect = turn_failed_or_closed(ctx, std::move(failed->error), std::nullopt, now);
        // A failed end does not drain the queue: a partner's turn waiting there starts now.
        if (effect_is(effect, AppEffectKind::None) && state.turn_running == 0 && !state.queued_messages.empty() &&
            state.queued_messages.front().prepared && state.queued_messages.front().prepared->pair) {
            TurnJob job = std::move(*state.queued_messages.front().prepared);
            state.queued_messages.pop_front();
            return EffectStartTurn{std::move(job)};
        }
        return effect;
    }

    // A turn closed with its follow-ups ends as a finished one does.
    const session::TurnRecord* finished_turn = closed ? &closed->turn : nullptr;
    const session::TurnResultFigures* result = closed ? &closed->result : nullptr;
    if (auto* finished = std::get_if<session::AppEventTurnFinished>(&event)) {
        finished_turn = &finished->turn;
        result = &finished->result;
    }
    if (finished_turn) {
        turn_result_gauge(state, *result);
        turn_end_restart_timer(state, now);
        finished_apply(ctx, *finished_turn);
        const ai::EffortLevel effort = adopt(ctx, *finished_turn, AdoptMode::Finished);
        return turn_ended(ctx, *finished_turn, effort, now);
    }
    if (auto* errored = std::get_if<session::AppEventTurnErrored>(&event)) {
        turn_end_restart_timer(state, now);
        footer_refresh(ctx);
        errored_account_follow(ctx, errored->turn.account);
        // The failure is told once, in the transcript's error lines; the output log keeps the
        // text as the provider gave it, after the words the turn wrote.
        turn_failure_show(ctx, errored->error);
        render::output_log_push(state.output_log, render::TranscriptItemKind::StopNotice, errored->error);
        const ai::EffortLevel effort = adopt(ctx, errored->turn, AdoptMode::Errored);
        return turn_ended(ctx, errored->turn, effort, now);
    }
    if (auto* refused = std::get_if<session::AppEventTurnKeyRefused>(&event)) {
        footer_refresh(ctx);
        std::string shown = refused->account;
        std::string error = std::move(refused->error);
        if (!refused->account.empty()) {
            if (hooks.account_display_name)
                shown = hooks.account_display_name(state, refused->account);
            error = with_shown_name(error, refused->account, shown);
        }
        log_error(state, error);
        const ai::EffortLevel effort = adopt(ctx, refused->turn, AdoptMode::Refused);
        if (!refused->account.empty()) {
            state.switch_back_model = state.current_model;
            state.switch_back_account = refused->account;
            if (state.pending_refusal && hooks.pending_refusal_show)
                hooks.pending_refusal_show(state);
            const std::string notice = notice_text("key refused: {} \xE2\x80\x94 needs a sign-in", {shown});
            if (hooks.refusal_may_wait && hooks.refusal_may_wait(state))
                state.pending_refusal = PendingRefusal{notice, refused->account};
            else
                app_push_error_notice(state, notice);
        }
        return turn_ended(ctx, refused->turn, effort, now);
    }
    auto& ended = std::get<session::AppEventTurnJobEnded>(event);
    if (!ended.turn) {
        app_push_notice_translated(state, ended.text);
        start_next_turn(ctx, now);
        return EffectNone{};
    }
    const ai::EffortLevel effort = adopt(ctx, *ended.turn, AdoptMode::Finished);
    return turn_ended(ctx, *ended.turn, effort, now);
}

} // namespace quarnel::app
