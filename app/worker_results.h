// app/worker_results.h: applying the events that other threads send with their results
// (app_apply_worker_event) and the app's own bookkeeping kinds; the goal, list and question kinds
// have their own modules. UI thread only.
#pragma once

#include <initializer_list>

#include "app/fwd.h"
#include "app/apply_event.h"
#include "app/app_ctx.h"

namespace quarnel::app {

// Applies one forwarded event; the effect it asks for (None for most).
AppEffect app_apply_worker_event(AppCtx& ctx, session::AppEvent event, Instant now);

// Rebuilds the open context sheet's text.
void context_sheet_refresh(AppCtx& ctx);
// Whether a fold (its job row titled "≡") or a shell command ("!") is still running: the context
// sheet then keeps following the work.
bool fold_or_command_running(const AppState& state);
// The side panel geometry and content width for the state's terminal width and settings.
void layout_for_width(AppState& state, uint16_t cols);

// The effect of a window's action: turns (2, 3), the goal's (35, 36), a model switch (52, with
// the per-model efforts of the settings) and the table's own; None for any other.
AppEffect worker_action_effect(const AppState& state, UiAction action);
// The effect of an action when its variant is one of `accepted`; otherwise None.
AppEffect accepted_action_effect(const AppState& state, UiAction action, std::initializer_list<uint8_t> accepted);

// ---- the kinds of the other modules ----
AppEffect goal_account_switch_notice(AppCtx& ctx, std::string_view account, Instant now);
AppEffect dream_result_apply(AppCtx& ctx, session::AppEventDreamResult&& event, Instant now);
AppEffect update_installed_apply(AppCtx& ctx, session::AppEventUpdateInstalled&& event, Instant now);
// A resumed session's stored labels are kept; when the worker switched to the stored model, the
// model label names it.
void stored_labels_apply(AppState& state, const session::AppEventWorkerUpdate& update);
AppEffect worker_update_apply(AppCtx& ctx, session::AppEventWorkerUpdate&& event, Instant now);
AppEffect question_event_apply(AppCtx& ctx, session::AppEvent&& event, Instant now);
AppEffect list_result_apply(AppCtx& ctx, session::AppEvent&& event, Instant now);

} // namespace quarnel::app
