// tui/background_starters.h: the threads the terminal UI starts at its start beside the session
// worker, each on its own and reporting through the services it feeds: the code index's first
// build (only when this UI owns the project's index and the index is not switched off). UI thread.
#pragma once

#include <memory>

#include "session/run/setup/run_session.h"

namespace quarnel::tui {

// Starts what the session's services want built in the background; returns at once.
void tui_background_threads_start(session::RunSession& session);

} // namespace quarnel::tui
