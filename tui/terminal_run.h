// tui/terminal_run.h: one run of the interactive terminal UI: the terminal taken over, the view
// built, the session started and run until the person leaves, the terminal given back. Main
// thread, which becomes the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "session/host_services.h"
#include "session/run/interactive.h"
#include "session/task/crew.h"

namespace quarnel::tui {

// Builds the command-line side's services for one run (the command line lives above the UI and
// installs its maker here); without one the UI's errands answer that they are not available yet.
// The invocation is the command line the session was set up from: a sign-in checks its new key,
// and rebuilds the run, under its rules (`--url`).
using HostServicesMaker =
    std::function<std::unique_ptr<session::HostServices>(session::RunSession&, const session::Invocation&)>;
void tui_host_services_install(HostServicesMaker maker);

// How long the run waits at its end for errands that still run before it lets them go.
inline constexpr std::chrono::milliseconds ERRAND_JOIN_LIMIT{1000};

// The session's subagents at the run's end: every running task is told to stop (background ones
// too), then the run waits, looking every 10 ms, at most `most`, for none to run. True when none
// runs any more.
inline constexpr std::chrono::milliseconds TASKS_STOP_LIMIT{2000};
bool tasks_wind_down(session::Crew& crew, std::chrono::milliseconds most);

// The error is one line: why the interactive mode is unavailable ("the standard input and output
// are not a terminal").
Result<session::InteractiveUiOutcome> tui_run(session::RunSession& session, const session::UiModelCheck& model,
                                              const session::LaunchRecord& record,
                                              const session::SessionPlace& place, session::ServiceBlock& services);

} // namespace quarnel::tui
