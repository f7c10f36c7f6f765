// app/apply_event.cpp: the dispatch of one event and the steps after it.
#include "app/apply_event.h"
#include "app/app_effect.h"

#include "app/notices.h"
#include "app/pane_status.h"
#include "app/worker_results.h"
#include "session/app_event.h"

namespace quarnel::app {

namespace {

using session::AppEventKind;

// An installed apply_worker_event hook replaces the built-in applier entirely; it does not run
// before or after it. The event is moved into whichever one runs, so it must not be read here
// afterwards.
AppEffect apply_forwarded(AppCtx& ctx, session::AppEvent&& event, Instant now)
{
    AppHooks& hooks = app_hooks(ctx);
    if (hooks.apply_worker_event)
        return hooks.apply_worker_event(ctx, std::move(event), now);
    return app_apply_worker_event(ctx, std::move(event), now);
}

} // namespace

AppHooks& app_hooks(AppCtx& ctx)
{
    // The hook set is created on first use, so callers get a valid reference even when none was
    // installed. The reference holds only while ctx.hooks keeps this object; code that swaps the
    // hook set must not keep an older reference.
    if (!ctx.hooks)
        ctx.hooks = std::make_shared<AppHooks>();
    return *ctx.hooks;
}

AppEffect app_apply_event_now(AppCtx& ctx, session::AppEvent event)
{
    // The empty sink takes each side effect and lets it go, so only the returned last effect can
    // be carried out by the caller.
    return app_apply_event(ctx, std::move(event), std::chrono::steady_clock::now(), [](AppEffect&&) {});
}

AppEffect app_apply_event(AppCtx& ctx, session::AppEvent event, Instant now, const EffectSink& sink)
{
    // Raised before the applier runs, so an applier that clears it has the last word on drawing.
    ctx.redraw_needed = true;
    AppEffect effect;
    // The kind is read before any move. Each std::get below relies on the kind and the held
    // alternative agreeing, so a new kind needs its case paired with its own event type.
    switch (session::app_event_kind(event)) {
    case AppEventKind::InputBytes:
    case AppEventKind::InputEvent:
        effect = input_event_apply(ctx, std::move(event), now, sink);
        break;
    case AppEventKind::TurnStream:
        effect = turn_stream_apply(ctx, std::get<session::AppEventTurnStream>(std::move(event)), now);
        break;
    case AppEventKind::TurnFailed:
    case AppEventKind::TurnClosed:
    case AppEventKind::TurnFinished:
    case AppEventKind::TurnErrored:
    case AppEventKind::TurnKeyRefused:
    case AppEventKind::TurnJobEnded:
        effect = turn_end_apply(ctx, std::move(event), now);
        // The pane host hears the figures the turn left, however it ended.
        pane_status_update(*ctx.state, ctx.pane_status);
        break;
    case AppEventKind::SessionLoaded:
        effect = session_loaded_apply(ctx, std::get<session::AppEventSessionLoaded>(std::move(event)), now);
        break;
    case AppEventKind::SessionRewound:
        effect = session_rewound_apply(ctx, std::get<session::AppEventSessionRewound>(std::move(event)), now);
        break;
    case AppEventKind::ShellCommandDone:
        effect = shell_command_done_apply(ctx, std::get<session::AppEventShellCommandDone>(std::move(event)), now);
        break;
    case AppEventKind::ShipStepResult:
        effect = ship_step_result_apply(ctx, std::get<session::AppEventShipStepResult>(std::move(event)), now);
        break;
    case AppEventKind::RewindPoints:
        effect = rewind_points_apply(ctx, std::get<session::AppEventRewindPoints>(std::move(event)));
        break;
    case AppEventKind::TaskProgress: {
        // This is a reference into the event, not a copy. It must not be used once the else branch
        // has moved the event away.
        const auto& progress = std::get<session::AppEventTaskProgress>(event);
        AppHooks& hooks = app_hooks(ctx);
        // Progress that carries a task id goes to the background-task hook. With an empty id, or
        // with no such hook, it takes the same path as the kinds not listed here.
        if (!progress.task_id.empty() && hooks.background_task_apply) {
            std::optional<AppEffect> started = hooks.background_task_apply(*ctx.state, progress, now);
            // A hook that answers with no effect still handled the event, so the result is None
            // and the event is not forwarded as well.
            effect = started ? std::move(*started) : AppEffect{EffectNone{}};
        } else
            effect = apply_forwarded(ctx, std::move(event), now);
        break;
    }
    case AppEventKind::RsiProgress:
        effect = rsi_progress_apply(ctx, std::get<session::AppEventRsiProgress>(std::move(event)), now);
        break;
    case AppEventKind::ModelCatalogStale:
    case AppEventKind::ActiveAccountChanged:
    case AppEventKind::AdvisorAnswer:
    case AppEventKind::ErrandDone:
    case AppEventKind::SettingsChanged:
    case AppEventKind::PeerLetter:
        effect = account_event_apply(ctx, std::move(event), now);
        break;
    default:
        effect = apply_forwarded(ctx, std::move(event), now);
        break;
    }

    // Runs after the applier has changed the state, but before app_after_apply marks a started
    // turn as running. Swapped, a StartTurn effect would already block the refresh.
    context_sheet_follow(ctx);
    app_after_apply(ctx, effect, now);
    return effect;
}

void context_sheet_follow(AppCtx& ctx)
{
    AppState& state = *ctx.state;
    // All three conditions must hold: a live sheet, no turn, and no fold or command. Otherwise
    // nothing happens now and a later event tries again.
    if (state.context_sheet_live && state.turn_running == 0 && !fold_or_command_running(state)) {
        AppHooks& hooks = app_hooks(ctx);
        if (hooks.context_sheet_refresh)
            hooks.context_sheet_refresh(state);
    }
}

void app_after_apply(AppCtx& ctx, const AppEffect& effect, Instant now)
{
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    // This block stands before the StartTurn block because both write busy_since. In the other
    // order, an effect that matched both would lose the clock the new turn had just started.
    if (effect_ends_side_jobs(effect)) {
        state.side_job_cancel.reset();
        state.side_job_result.reset();
        state.side_job_running = false;
        // Follow-ups and planning share this clock with the side job, so it stops only when
        // neither of them still runs.
        if (!state.followups_running && !state.planning_running)
            state.busy_since.reset();
    }
    if (effect_is(effect, AppEffectKind::StartTurn)) {
        state.busy_since = now; // the status row's clock starts with the turn
        // The hook takes over marking the turn as running. Without it the two fields below are set
        // here, so turn_running does not stay 0 during a started turn.
        if (hooks.turn_started)
            hooks.turn_started(ctx, now);
        else {
            state.turn_running = 1;
            state.activity_started_at = now;
        }
        // Published after the turn is marked, so the text is made from a state that already shows
        // it running.
        pane_status_text_publish(state, ctx.pane_status);
    }
    if (!effect_is(effect, AppEffectKind::Quit) && hooks.terminal_window_check)
        hooks.terminal_window_check(ctx);
}

} // namespace quarnel::app
