// keys/commands/auto_status.h: the text `/auto` answers with: whether automatic turns are on,
// the run of them so far, and what waits in each of their sources, in the order they are served.
// UI thread (the todo list is locked while read).
#pragma once

#include <string>

#include "app/fwd.h"

namespace quarnel::keys {

// The first lines: on or off, in a row of the most, the last kind, this session's count, why
// the run stopped and whether the conversation was just opened.
std::string auto_turns_status_text(const app::AppState& state);

// The whole report: the lines above, then the goal, the letters, the jobs, the list and the
// schedule runs waiting, and the order they start turns in. In the UI language.
std::string auto_status_text(const app::AppState& state);

} // namespace quarnel::keys
