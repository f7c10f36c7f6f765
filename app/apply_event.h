// app/apply_event.h: applying one AppEvent to the UI's state on the UI thread (app_apply_event),
// the closing step after every effect (app_after_apply), and the appliers of the kinds it
// handles itself. UI thread only.
#pragma once

#include <functional>

#include "app/fwd.h"
#include "app/app_hooks.h"
#include "app/app_ctx.h"

namespace quarnel::app {

// Takes every effect of an event but the last, when one event yields several.
using EffectSink = std::function<void(AppEffect&&)>;

// Applies the event and returns its last effect (None when nothing is to be done); on return
// `redraw_needed` says whether to draw.
AppEffect app_apply_event(AppCtx& ctx, session::AppEvent event, Instant now, const EffectSink& sink);

// The same at the current monotonic time, for the loops that run before the main loop: the
// effects the applier hands back on the side are only released.
AppEffect app_apply_event_now(AppCtx& ctx, session::AppEvent event);

// The closing step after an effect: ends side jobs, marks a started turn, checks the terminal
// window.
void app_after_apply(AppCtx& ctx, const AppEffect& effect, Instant now);

// A `/context` sheet that waits for the work under way is refreshed once no turn, fold or `!`
// command runs; after every event, and after the effects that end a turn.
void context_sheet_follow(AppCtx& ctx);

// The hooks installed in the context (an empty set when none were).
AppHooks& app_hooks(AppCtx& ctx);

// ---- the kinds applied here ----
AppEffect turn_stream_apply(AppCtx& ctx, session::AppEventTurnStream&& event, Instant now);
AppEffect turn_end_apply(AppCtx& ctx, session::AppEvent&& event, Instant now);
AppEffect session_loaded_apply(AppCtx& ctx, session::AppEventSessionLoaded&& event, Instant now);
AppEffect session_rewound_apply(AppCtx& ctx, session::AppEventSessionRewound&& event, Instant now);
AppEffect shell_command_done_apply(AppCtx& ctx, session::AppEventShellCommandDone&& event, Instant now);
AppEffect ship_step_result_apply(AppCtx& ctx, session::AppEventShipStepResult&& event, Instant now);
AppEffect rewind_points_apply(AppCtx& ctx, session::AppEventRewindPoints&& event);
AppEffect rsi_progress_apply(AppCtx& ctx, session::AppEventRsiProgress&& event, Instant now);
AppEffect account_event_apply(AppCtx& ctx, session::AppEvent&& event, Instant now);
// The input kinds; without the console's decoder they answer that input is not available yet.
AppEffect input_event_apply(AppCtx& ctx, session::AppEvent&& event, Instant now, const EffectSink& sink);
// Whether a version reply names the host terminal `drovik`.
bool host_terminal_named(std::string_view reply);
// Every input event: the idle return, the time of the last input, the idle-restart deadline.
void input_clocks_update(AppState& state, Instant now);
// A turn ends: an RSI turn that was out is marked ended (answered, or failed or stopped) for the
// RSI step that follows once no turn runs.
void rsi_turn_closing(AppState& state, bool failed);
// The RSI slot's phase in the status line and in the progress row of the worker's phases.
void rsi_labels_refresh(AppState& state);
// The line under a measuring row: the text's words on one line, whole words until past 95 bytes.
std::string rsi_detail_text(std::string_view text);
// Parks an RSI run because a turn is busy.
AppEffect rsi_pause_busy(AppCtx& ctx, session::RsiRunState run);
std::string rsi_iteration_line(AppCtx& ctx, const session::RsiIteration& iteration, std::optional<double> best);

} // namespace quarnel::app
