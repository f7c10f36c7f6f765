// app/limits/turn_finish.h: what ends every turn on the UI side, as far as the model, limit and
// usage records go: the usage record's marks, the interrupted line, the retry wait and the turn
// counters; and the done line of a long turn. UI thread only.
#pragma once

#include "app/ui_action.h"
#include "app/app_ctx.h"
#include "app/app_state.h"
#include "render/theme/theme.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::app {

// Appends one transcript line drawn in the theme's style of `role`: the turn's own end lines
// (the interrupted line, a failure's error lines, the sign-in hint).
void turn_line_push(AppState& state, render::ThemeRole role, std::string_view text);

// The last counts of a turn that the done line shows.
struct TurnCounts {
    uint64_t seconds = 0;
    uint64_t steps = 0;
    uint64_t files = 0;
};
// "done · 2m5s · 12 steps · 3 files" (files only when there are some); Russian plural forms
// when the UI speaks Russian.
std::string turn_done_text(const TurnCounts& counts);

// The finishing step: returns the next action (NoAction when nothing follows by itself). A
// failed turn's retry is planned unless the run of automatic turns reached its limit.
UiAction turn_finish(AppCtx& ctx, const std::optional<std::string>& failure, Instant now, uint64_t now_unix);

} // namespace quarnel::app
