// app/pair_results.h: the pair partners' log and state as the worker reports them. UI thread only.
#pragma once

#include "app/app_state.h"

namespace quarnel::app {

// The log (its kind and lists) and the history entries replace the record's.
void pair_history_apply(PairRecord& pair, session::AppEventPairHistory&& event);

// No snapshot: the pair is cleared. A snapshot to replay is not taken here yet (the pair's replay
// belongs to the pair programming that is still to come): a notice says so and the pair stays.
// Either way the log, the selection and the scroll start afresh and the view's revision moves on.
void pair_state_apply(AppState& state, session::AppEventPairState&& event);

} // namespace quarnel::app
