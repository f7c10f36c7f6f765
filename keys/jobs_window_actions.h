// keys/jobs_window_actions.h: what the jobs window does to a job: show its output, stop it while it
// runs, take it off the list with its log once it has ended; and the job output sheet's own keys.
// UI thread; the job table is locked only for the look-up and the removal.
#pragma once

#include <cstdint>

#include "app/fwd.h"
#include "app/ui_action.h"
#include "console/input_event.h"

namespace quarnel::keys {

// Stops the running job, or removes the ended one from the table and the list (its log file
// deleted); says which in a flash notice.
app::KeyOutcome jobs_window_stop_or_remove(app::AppState& state, uint32_t job);

// Opens the job's output window from the jobs window.
app::KeyOutcome jobs_window_output_open(app::AppState& state, uint32_t job);

// The job output sheet: k stops or removes the job shown; Esc and q close the sheet and go back
// to the jobs window when it was opened from there. Other keys are the sheet's.
app::KeyOutcome job_output_sheet_keys(app::AppState& state, const console::KeyEvent& key);

} // namespace quarnel::keys
