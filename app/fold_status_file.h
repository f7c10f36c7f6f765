// app/fold_status_file.h: a finished history fold files its status item among the finished jobs,
// so the fold's report stays where it was shown. UI thread only.
#pragma once

#include "app/fwd.h"

namespace quarnel::app {

// Moves the first unfinished job titled "≡" from the running jobs (the others keep their order)
// to the end of the finished ones; nothing without one.
void fold_status_item_file(AppState& state);

} // namespace quarnel::app
