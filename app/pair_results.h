// app/pair_results.h: the pair partners' log and state as the worker reports them. UI thread only.
#pragma once

#include "app/app_state.h"

namespace quarnel::session { // session/app_event.h
struct AppEventPairHistory;
struct AppEventPairState;
}

namespace quarnel::app {

// The log (its kind and lists) and the history entries replace the record's.
void pair_history_apply(PairRecord& pair, session::AppEventPairHistory&& event);

// A snapshot (the journal's pair record on resume): the run is rebuilt from its turn list, an
// active one paused by hand, and its label set. No snapshot, or one that does not read (a notice
// says so): the pair is cleared. Either way the log, the selection and the scroll start afresh and
// the view's revision moves on.
void pair_state_apply(AppState& state, session::AppEventPairState&& event);

} // namespace quarnel::app
