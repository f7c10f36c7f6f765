// tui/idle_dream_start.h: the idle session's memory pass: the session's background host made
// with the dream starter at the run's start, and the pass started once the idle step asks for
// it. UI thread only.
#pragma once

#include <filesystem>

#include "app/fwd.h"
#include "session/run/setup/run_session.h"
#include "tui/terminal_detect.h"

namespace quarnel::tui {

// The host of the session's background passes: the dream pass on the session's memory and task
// runner, on `memory_dream_model` when set (else the session's model at the pass's start), and the
// repository's cleanup pass in the working directory (`memory_dream_cleanup`).
void idle_dream_host_install(UiContext& ui, const session::RunSession& session,
                             const std::filesystem::path& working_dir);

// The idle step's memory pass: started when the session has idled long enough (a would-run
// note under observe), the repository's cleanup pass just before it; a start that fails is told
// in one line. True when something was shown.
bool idle_dream_due(UiContext& ui, app::Instant now);

} // namespace quarnel::tui
