// app/limits/fold_progress.h: a running history fold's progress as the UI follows it: the fold
// view opens at the fold's start when nothing shows it yet, and the view's figures (what the
// model has written, its rate, the history's size) follow the fold's own throughput meter. UI
// thread only.
#pragma once

#include "app/app_state.h"
#include "session/fwd.h"

namespace quarnel::app {

// Applies one progress event of the fold at `now`.
void fold_progress_apply(AppState& state, const session::AppEventHistoryFoldProgress& event, Instant now);

} // namespace quarnel::app
