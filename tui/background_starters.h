// tui/background_starters.h: the threads the terminal UI starts at its start beside the session
// worker, each on its own and reporting through the services it feeds: the code index's first
// build (only when this UI owns the project's index and the index is not switched off). Started
// once the first frame is out, so that their work does not hold that frame up. UI thread.
#pragma once

#include <memory>

namespace quarnel::tools {
struct CodeIndexService;
}

namespace quarnel::tui {

// Starts what the session's services want built in the background (none: nothing to build);
// returns at once.
void tui_background_threads_start(const std::shared_ptr<tools::CodeIndexService>& code_index);

} // namespace quarnel::tui
