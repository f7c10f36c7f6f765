// app/session_events.cpp: another session shown in place of the current one (new or resumed),
// or the current one after a rewind.
#include "app/apply_event.h"
#include "app/git_jobs.h"
#include "app/notices.h"
#include "app/pane_status.h"
#include "app/ship_run_state.h"
#include "app/input_box.h"
#include "app/stream_state.h"
#include "platform/wall_clock.h"
#include "render/markdown.h"
#include "session/app_event_parts.h"
#include "app/app_effect.h"

namespace quarnel::app {

namespace {

constexpr uint8_t SHEET_KIND_MODEL_PICK = 13;
constexpr uint8_t SHEET_KIND_SWITCH = 15;
constexpr uint8_t RSI_BOTTOM_VIEW = 3;

// The previous session's turn ends.
void end_previous_turn(AppCtx& ctx)
{
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    if (state.sheet.open && state.sheet.kind == SHEET_KIND_MODEL_PICK)
        state.sheet.open = false;
    state.session_change_count += 1;
    if (ctx.pending_switch_target) {
        if (state.sheet.open && state.sheet.kind == SHEET_KIND_SWITCH)
            state.sheet.open = false;
        ctx.pending_switch_target.reset();
    }
    if (hooks.clear_turn_handles)
        hooks.clear_turn_handles(state);
    state.followups_running = false;
    state.recap_running = false;
    if (!state.side_job_running && !state.planning_running)
        state.busy_since.reset();
}

// The live turn, the transcript, the jobs and the queued messages start over.
void reset_turn_and_transcript(AppState& state)
{
    // The asking thread waits on the question's cell: it is told no rather than left waiting.
    if (state.pending_permission && state.pending_permission->reply)
        state.pending_permission->reply->answer(agent::PermissionAnswer::deny());
    state.pending_permission.reset();
    state.live_answer.clear();
    // The answer's renderer starts over too, or its unfinished line would open the new transcript.
    render::MarkdownRenderer& markdown = state.stream->markdown;
    markdown = render::markdown_renderer_new(std::move(markdown.theme), markdown.width);
    state.stream->answer_block_open = false;
    state.deferred_notices.clear();
    state.transcript.clear();
    state.transcript_dropped = 0;
    state.last_notice.reset();
    state.tail_is_turn_block = false;
    state.transcript_started = false;
    state.running_jobs.clear();
    state.queued_messages.clear();
    state.turn_running = 0;
}

// A /ship run belongs to the conversation it was asked in; the watch of its pull request's
// checks, which only the run's end would stop, stops with it.
void ship_run_drop(AppState& state)
{
    if (state.ship_run && state.ship_run->phase == ShipPhase::WatchingChecks)
        git_post_job(*state.git_jobs, tools::git::JobWatchChecks{std::nullopt});
    state.ship_run.reset();
}

void screen_clear(AppCtx& ctx)
{
    if (ctx.view)
        ctx.view->clear_all();
}

void render_history(AppCtx& ctx, const session::SessionHistory& history)
{
    AppHooks& hooks = app_hooks(ctx);
    if (hooks.peer_frame_render)
        hooks.peer_frame_render(*ctx.state, history);
    else if (!history.groups.empty() || !history.frames.empty())
        hook_missing(*ctx.state, "showing the session's history");
}

} // namespace

AppEffect session_loaded_apply(AppCtx& ctx, session::AppEventSessionLoaded&& event, Instant /*now*/)
{
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    end_previous_turn(ctx);

    reset_turn_and_transcript(state);
    render::output_log_clear(state.output_log);
    state.turn_usage_totals = {};
    state.session_usage_sums = {};
    state.session_cost = 0;
    state.stream->session_edits.clear(); // the panel's files are the loaded session's from now on
    // The old conversation's ended background subagents are not told to the new one: the worker
    // dropped their answers with the rest of the crew's record.
    state.subagent_reports.clear();
    state.usage_in = 0;
    state.usage_out = 0;
    state.history_tokens = 0;
    state.pending_tokens = 0;
    state.context_record.reset();
    state.context_record_extra = 0;
    ship_run_drop(state);
    state.side_job_running = false;
    state.side_job_cancel.reset();
    state.side_job_result.reset();
    state.rsi_slot = RsiSlot{};
    if (hooks.rsi_label_refresh)
        hooks.rsi_label_refresh(state);
    state.loop.run_active = false;
    state.loop.stop_text.reset();
    state.loop.steps = 0;

    if (hooks.bottom_view_close)
        hooks.bottom_view_close(state);
    state.bottom_view = 0;
    state.bottom_view_scroll = 0;

    if (state.linear_epoch == UINT64_MAX)
        fatal("Linear session epoch exhausted");
    state.linear_epoch += 1;
    if (hooks.cancel_pending_requests)
        hooks.cancel_pending_requests(ctx);
    state.session_started_at = platform::unix_time_millis();

    screen_clear(ctx);
    if (event.history.groups.empty()) {
        if (hooks.welcome_logo_draw)
            hooks.welcome_logo_draw(state, ctx.version_text);
    }
    render_history(ctx, event.history);
    app_push_notice_plain(state, event.notice, 0);
    // The worker's change of session emptied the pane's status line; the loaded one's goes back.
    pane_status_text_publish(state, ctx.pane_status);
    return EffectNone{};
}

AppEffect session_rewound_apply(AppCtx& ctx, session::AppEventSessionRewound&& event, Instant /*now*/)
{
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    end_previous_turn(ctx);
    reset_turn_and_transcript(state);
    screen_clear(ctx);
    render_history(ctx, event.history);
    if (hooks.worker_post_job)
        hooks.worker_post_job(ctx, "after-command");
    state.session_started_at = platform::unix_time_millis();
    // The conversation the run was asked in is gone from the point the rewind went back to.
    ship_run_drop(state);

    if (state.rsi_slot.state == 2 || state.rsi_slot.state == 3) {
        if (state.bottom_view == RSI_BOTTOM_VIEW) {
            if (hooks.bottom_view_close)
                hooks.bottom_view_close(state);
            state.bottom_view = 0;
        }
        state.rsi_slot = RsiSlot{};
        if (hooks.rsi_label_refresh)
            hooks.rsi_label_refresh(state);
    }
    if (state.input.text.empty()) {
        input_replace_text(state, event.message);
        if (hooks.command_menu_update)
            hooks.command_menu_update(state);
    }
    app_push_notice_plain(state, event.notice, 0);
    return EffectNone{};
}

} // namespace quarnel::app
