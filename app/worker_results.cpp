// app/worker_results.cpp: the dispatch of forwarded events and the app's own bookkeeping kinds:
// notices, usage, finished work, history folds, the context gauge and terminal resizes.
#include "app/worker_results.h"

#include <algorithm>

#include "app/fold_notices.h"
#include "app/limits/fold_result.h"
#include "app/frame_state.h"
#include "app/git_reports.h"
#include "app/models/rotation.h"
#include "app/notices.h"
#include "app/pane_status.h"
#include "app/settings/settings_follow.h"
#include "app/models/models_state.h"
#include "session/app_event.h"

namespace quarnel::app {

namespace {

using session::AppEventKind;

// Applies events sent by other threads to the UI state. One switch on the event's kind treats the
// small ones on the spot and hands the rest to hooks or to appliers of their own, and the returned
// effect is what remains for the caller to carry out. Hooks may be unset, so each is tested before
// its call. Handlers clear redraw_needed where an event calls for no new frame. A separate table
// turns window actions into effects, and the context sheet is rebuilt when new gauge figures
// arrive.
constexpr const char* FOLD_TITLE = "\xE2\x89\xA1"; // ≡

} // namespace

bool fold_or_command_running(const AppState& state)
{
    // Jobs are told apart by title alone, so a fold's job row must carry exactly FOLD_TITLE to be
    // found. Finished rows can still be in the list and do not count.
    return std::any_of(state.running_jobs.begin(), state.running_jobs.end(), [](const JobRecord& job) {
        return !job.finished && (job.title == FOLD_TITLE || job.title == "!");
    });
}

namespace {

void work_done_apply(AppCtx& ctx, std::string text, Instant now)
{
    AppState& state = *ctx.state;
    ctx.pending_switch_target.reset();
    // The switching mark goes out with the last switch: with 2 in flight it stays, with 1 or 0 it
    // is cleared. This has to be read before the decrement, which has its own test so that a count
    // of 0 does not go below zero.
    if (state.switches_in_flight <= 1)
        state.accounts_window.switching = false;
    if (state.switches_in_flight > 0)
        --state.switches_in_flight;
    app_push_notice_plain(state, text);
    // The exchange empties previous_selection even when it is not used, so it serves one finished
    // piece of work. A switch-back account noted earlier is kept and not overwritten by this one.
    std::optional<ModelAccount> previous = std::exchange(state.previous_selection, std::nullopt);
    if (previous && state.switch_back_account.empty()) {
        state.switch_back_account = std::move(previous->account);
        state.switch_back_model = std::move(previous->model);
    }
    // The rotation moves on before the next turn is started, so the hook below meets the state
    // that this step leaves behind.
    if (state.models->pending_rotation)
        app_advance_rotation(state, now, false);
    AppHooks& hooks = app_hooks(ctx);
    if (hooks.session_start_next_turn)
        hooks.session_start_next_turn(ctx, now);
}

void resize_apply(AppCtx& ctx, session::AppEventResize size)
{
    AppState& state = *ctx.state;
    const ConsoleSize next{size.cols, size.rows};
    // A repeated size needs neither layout nor redraw. console_size_known lets the first event
    // through even if its size happens to equal the initial value of console_size.
    if (ctx.console_size_known && ctx.console_size == next) {
        ctx.redraw_needed = false;
        return;
    }
    ctx.console_size = next;
    ctx.console_size_known = true;
    if (ctx.view)
        ctx.view->resize(size.cols, size.rows);
    // A reported width of 0 is raised to 1, and the raised value is what gets compared and stored.
    // The view above is given the size as reported.
    const uint16_t cols = std::max<uint16_t>(size.cols, 1);
    // Must come before term_cols is overwritten, or the change of width could no longer be seen.
    if (cols != state.term_cols && state.bottom_view != BOTTOM_VIEW_NONE)
        state.bottom_view_scroll = 0;
    state.term_cols = cols;
    // layout_for_width overwrites content_width, so the old value is saved to compare with. The
    // terminal can change width while the content keeps its own, and then the transcript's scroll
    // position is left alone.
    const uint16_t old_width = state.content_width;
    layout_for_width(state, size.cols);
    if (state.content_width != old_width) {
        state.transcript_scroll = 0;
        if (state.role_state.drafts_pending != 0) {
            AppHooks& hooks = app_hooks(ctx);
            if (hooks.role_panel_update)
                hooks.role_panel_update(state);
        }
    }
    // Streamed text wraps at 8 columns or more: a content width of 3 gives 8, one of 120 stays
    // 120.
    state.stream_wrap_width = std::max<uint64_t>(state.content_width, 8);
    const uint16_t rows = std::max<uint16_t>(size.rows, 1);
    if (rows != state.term_rows && state.bottom_view != BOTTOM_VIEW_NONE)
        state.bottom_view_scroll = 0;
    state.term_rows = rows;
}

} // namespace

void layout_for_width(AppState& state, uint16_t cols)
{
    // The geometry is worked out on a separate layout filled from the state, with a width of at
    // least 1. Afterwards the panel widths and the content width are written back; term_cols is
    // left to the caller.
    PanelLayout layout{std::max<uint16_t>(cols, 1), state.side_panel_on, state.content_width, state.side_panel_widths};
    (void)panel_layout_for_sidebar(layout, state.settings.sidebar);
    state.side_panel_widths = layout.side_panel_widths;
    state.content_width = layout.content_width;
}

AppEffect worker_action_effect(const AppState& state, UiAction action)
{
    // The effect is a variant built by position, and that index has to be a compile-time constant,
    // so the slot number arrives as part of the argument's type. The lambda moves the action's
    // contents out, so it can be used once per action.
    auto slot = [&]<uint8_t N>(std::integral_constant<uint8_t, N>) {
        return AppEffect(std::in_place_index<N>,
                         EffectSlot<N>{std::move(action.texts), std::move(action.numbers), std::move(action.job)});
    };
    // Action variants and effect slots are numbered independently: variant 12 becomes slot 16, 35
    // becomes 47 and 36 becomes 48. A new case must not assume that the two numbers agree.
    switch (action.variant) {
    case 2:
        // An action that brings no job still starts a turn, with a default TurnJob.
        return EffectStartTurn{action.job ? std::move(*action.job) : TurnJob{}};
    case 3:
        return EffectStopTurn{};
    case 12:
        return slot(std::integral_constant<uint8_t, 16>{});
    case 35:
        // The goal's follow-up without an effect of its own shows the goal's view (form 4).
        if (action.numbers.empty())
            action.numbers.push_back(4);
        return slot(std::integral_constant<uint8_t, 47>{});
    case 36:
        return slot(std::integral_constant<uint8_t, 48>{});
    case 52: {
        EffectSwitchModel effect;
        // Without texts the model name is empty; the test keeps texts[0] from being read in an
        // empty list.
        effect.model = action.texts.empty() ? std::string() : std::move(action.texts[0]);
        for (const auto& entry : state.settings.model_efforts)
            effect.model_efforts.emplace_back(entry.key, entry.value);
        return effect;
    }
    case 19:
    case 61:
    case 62:
    case 63:
        return ui_action_effect(std::move(action));
    default:
        return EffectNone{};
    }
}

AppEffect accepted_action_effect(const AppState& state, UiAction action, std::initializer_list<uint8_t> accepted)
{
    // A refused action is dropped together with its contents, and the caller cannot tell this from
    // an accepted one that has no effect, as both give None.
    if (std::find(accepted.begin(), accepted.end(), action.variant) == accepted.end())
        return EffectNone{};
    return worker_action_effect(state, std::move(action));
}

void context_sheet_refresh(AppCtx& ctx)
{
    AppState& state = *ctx.state;
    // Each way out of this function sets context_sheet_live, so a true value from an earlier call
    // does not outlast the sheet or the work it was following.
    if (!state.sheet.open || state.sheet.kind != SHEET_CONTEXT) {
        state.context_sheet_live = false;
        return;
    }
    const bool idle = state.turn_running == 0;
    // With nothing recorded and nothing running there is nothing to rebuild from, and the sheet
    // keeps the text it has.
    if (!state.context_record && idle && !fold_or_command_running(state)) {
        state.context_sheet_live = false;
        return;
    }
    AppHooks& hooks = app_hooks(ctx);
    if (!hooks.context_parts_note) {
        state.context_sheet_live = false;
        hook_missing(state, "the context breakdown");
        return;
    }
    std::string note = hooks.context_parts_note(state);
    state.context_sheet_live = !idle || fold_or_command_running(state);
    // The sheet is checked again after the hook has run, so the note is written only while the
    // context sheet is still the open one.
    if (state.sheet.open && state.sheet.kind == SHEET_CONTEXT)
        state.sheet.text = std::move(note);
}

AppEffect app_apply_worker_event(AppCtx& ctx, session::AppEvent event, Instant now)
{
    AppState& state = *ctx.state;
    // Returning None does not mean that nothing happened: most handlers change the state directly.
    // A std::get must name the type that belongs to its case, as a mismatch throws
    // std::bad_variant_access.
    switch (session::app_event_kind(event)) {
    case AppEventKind::Resize:
        resize_apply(ctx, std::get<session::AppEventResize>(event));
        return EffectNone{};
    case AppEventKind::UsageUpdate:
        ai::usage_add(state.turn_usage_totals, std::get<session::AppEventUsageUpdate>(event).usage);
        // The totals are added up without asking for a frame of their own.
        ctx.redraw_needed = false;
        return EffectNone{};
    case AppEventKind::WorkDone:
        work_done_apply(ctx, std::move(std::get<session::AppEventWorkDone>(event).text), now);
        return EffectNone{};
    case AppEventKind::DreamResult:
        return dream_result_apply(ctx, std::get<session::AppEventDreamResult>(std::move(event)), now);
    case AppEventKind::WorkerUpdate:
        return worker_update_apply(ctx, std::get<session::AppEventWorkerUpdate>(std::move(event)), now);
    case AppEventKind::Notice:
        app_push_notice_plain(state, std::get<session::AppEventNotice>(event).text);
        return EffectNone{};
    case AppEventKind::HistoryFoldStarted:
        fold_started_apply(state, std::get<session::AppEventHistoryFoldStarted>(event), now);
        return EffectNone{};
    case AppEventKind::GitReport:
        // An event with an empty pointer is passed over. Otherwise the report is handed on as
        // movable, so anyone else sharing the pointer must not count on its contents afterwards.
        if (const std::shared_ptr<tools::git::GitReport>& report = std::get<session::AppEventGitReport>(event).report)
            return git_report_apply(ctx, std::move(*report), now);
        return EffectNone{};
    case AppEventKind::HistoryFoldResult: {
        AppHooks& hooks = app_hooks(ctx);
        if (hooks.fold_result_apply) {
            hooks.fold_result_apply(ctx, std::get<session::AppEventHistoryFoldResult>(std::move(event)), now);
        } else {
            // The fold is over even when its result cannot be shown.
            (void)fold_view_take(state, now);
            hook_missing(state, "history folding");
        }
        // Runs on both paths, after the fold's state has been dealt with, so the pane does not go
        // on showing the earlier status.
        pane_status_update(state, ctx.pane_status);
        return EffectNone{};
    }
    case AppEventKind::HistoryFoldProgress: {
        AppHooks& hooks = app_hooks(ctx);
        if (hooks.fold_progress_apply)
            hooks.fold_progress_apply(ctx, std::get<session::AppEventHistoryFoldProgress>(std::move(event)), now);
        else
            ctx.redraw_needed = false;
        return EffectNone{};
    }
    case AppEventKind::ContextGauge: {
        auto& gauge = std::get<session::AppEventContextGauge>(event);
        // The figures are stored before the refresh, because with no record and no work running
        // the refresh returns early and leaves the old text.
        state.context_record = gauge.figures;
        state.context_record_extra = gauge.extra;
        context_sheet_refresh(ctx);
        return EffectNone{};
    }
    case AppEventKind::GoalAccountSwitched:
        return goal_account_switch_notice(ctx, std::get<session::AppEventGoalAccountSwitched>(event).account, now);
    case AppEventKind::UpdateInstalled:
        return update_installed_apply(ctx, std::get<session::AppEventUpdateInstalled>(std::move(event)), now);
    case AppEventKind::PermissionAsk:
    case AppEventKind::ModelQuestion:
        // The event is passed on whole, since one applier serves both kinds and has to tell them
        // apart.
        return question_event_apply(ctx, std::move(event), now);
    case AppEventKind::TaskProgress:
    case AppEventKind::AutoTick:
    case AppEventKind::SheetOpen:
    case AppEventKind::PeerFrames:
    case AppEventKind::ResumeListLoaded:
    case AppEventKind::SkillsListed:
    case AppEventKind::PairListLoaded:
    case AppEventKind::NameListLoaded:
    case AppEventKind::ModelEffortsLoaded:
    case AppEventKind::RoleDraftReady:
    case AppEventKind::RoleState:
    case AppEventKind::RoleDrafting:
    case AppEventKind::NextStepReady:
    case AppEventKind::RolePresetsLoaded:
    case AppEventKind::JobUsage:
    case AppEventKind::SideJobResult:
    case AppEventKind::SuggestionResult:
    case AppEventKind::CommitMessageResult:
    case AppEventKind::PullRequestTextResult:
    case AppEventKind::FollowUpsResult:
    case AppEventKind::SideAnswer:
    case AppEventKind::ModelListFetched:
    case AppEventKind::ModelLimitsFetched:
    case AppEventKind::IndexExclusionOffer:
    case AppEventKind::PullRequestChecks:
    case AppEventKind::LinearAutopilot:
    case AppEventKind::LinearTick:
    case AppEventKind::LinearAutoUpdate:
    case AppEventKind::BooksUpdate:
    case AppEventKind::SkillsUpdated:
    case AppEventKind::MemoryListed:
    case AppEventKind::SchedulerTick:
    case AppEventKind::SwarmBoardUpdate:
    case AppEventKind::StatusText:
    case AppEventKind::FollowUpsNote:
    case AppEventKind::FollowUpsDue:
    case AppEventKind::FollowUpsList:
    case AppEventKind::FollowUpsReady:
    case AppEventKind::PairHistory:
    case AppEventKind::PairState:
        return list_result_apply(ctx, std::move(event), now);
    default:
        // A kind the event applier handles itself: nothing to do here.
        return EffectNone{};
    }
}

} // namespace quarnel::app
