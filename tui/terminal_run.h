// tui/terminal_run.h: one run of the interactive terminal UI: the terminal taken over, the view
// built, the session started and run until the person leaves, the terminal given back. Main
// thread, which becomes the UI thread.
#pragma once

#include "session/run/interactive.h"

namespace quarnel::tui {

// The error is one line: why the interactive mode is unavailable ("the standard input and output
// are not a terminal").
Result<session::InteractiveUiOutcome> tui_run(session::RunSession& session, const session::UiModelCheck& model,
                                              const session::LaunchRecord& record,
                                              const session::SessionPlace& place, session::ServiceBlock& services);

} // namespace quarnel::tui
