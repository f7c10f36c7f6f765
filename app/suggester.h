// app/suggester.h: the suggester of the grey tail as the UI thread sees it: the prediction job
// asked for when the armed pause has passed, whether a request is still awaited (the input's
// waiting dots), and the applying of its answer and of the planning worker's terminal title.
// UI thread only.
#pragma once

#include <optional>

#include "agent/planning/planning_worker.h"
#include "app/app_ctx.h"
#include "session/fwd.h"

namespace quarnel::app {

// A request older than this no longer shows the dots.
inline constexpr auto SUGGESTER_WAIT_SHOWN = std::chrono::seconds(9);
// The dots' phase changes at this pace.
inline constexpr auto SUGGESTER_DOTS_STEP = std::chrono::milliseconds(125);

// When the suggester deadline has passed: disarms it and, with a suggester model set, makes the
// prediction job for the input as it is now (the last 12 prompts, the session's aim, last task
// and recent turns with it), recording the text asked, the request's start and its new serial.
// None while the deadline has not come or no suggester is set.
std::optional<agent::PlanningJob> suggester_job_due(AppState& state, Instant now);

// The planning worker's terminal-title job for the session as it is now, on the suggester's model
// (the last 12 prompts, the aim, the last task and the recent turns; nothing typed, no effort);
// none without a suggester model.
std::optional<agent::PlanningJob> terminal_title_job(const AppState& state);

// A request is in flight for the typed input: fewer than 9 seconds old, the input not empty,
// beginning with the text asked, the cursor at its end, no command menu shown, colours on, and
// no grey tail that already extends the input.
bool suggester_waiting(const AppState& state, std::optional<Instant> now);

// The prediction for request `serial`: a late one is dropped (false: nothing to draw); the
// newest stops the waiting and, when not empty, becomes the suggester's text (the input it was
// asked for followed by the completion), after which the tail is chosen again.
bool suggestion_result_apply(AppCtx& ctx, const session::RequestAnswer& answer, Instant now);

// The planning worker's terminal title: its title line, when not empty, becomes the session's
// title (the window title and the pane status follow it). False when nothing changed.
bool terminal_title_apply(AppCtx& ctx, const session::RequestAnswer& answer);

} // namespace quarnel::app
