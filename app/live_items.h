// app/live_items.h: finished items of the live list (the `!` commands, history folds and the
// /ship run's item above the prompt) move to the finished ones in the order they were started, so
// an item that ended early waits behind one still running. UI thread only.
#pragma once

#include "app/fwd.h"

namespace quarnel::app {

// Walks the running jobs from the first; stops at the first one still running, or at the /ship
// run's item while the run goes on. Every job before it leaves the live list and, unless it is a
// cancelled placeholder (no title), joins the finished jobs in the same order.
void live_items_retire(AppState& state);

} // namespace quarnel::app
