// tui/jobs_poke.h: the run loop's step for background jobs: when the session's job table changed,
// the UI's jobs view is brought up to date and the open job output window gets the new output.
// UI thread.
#pragma once

#include <optional>

#include "app/fwd.h"

namespace quarnel::tui {

// Syncs the jobs view and follows the open job output when the table changed since the last
// step; true when the screen should be drawn again.
bool tui_jobs_poke(app::AppState& state);

// While a job runs, the loop looks again this soon.
std::optional<app::Instant> tui_jobs_deadline(const app::AppState& state, app::Instant now);

} // namespace quarnel::tui
