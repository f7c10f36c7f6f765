// keys/background_window_keys.h: the background jobs window and the schedule window opened from
// their commands, and the keys that move in them and close them. UI thread only.
#pragma once

#include "app/fwd.h"
#include "app/ui_action.h"
#include "console/input_event.h"

namespace quarnel::keys {

// Opens the jobs window (the schedule window closes), its selection and scroll kept on the list.
void jobs_window_open(app::AppState& state);
// Opens the schedule window (the jobs window closes), its selection and scroll kept on the list.
void schedule_window_open(app::AppState& state);

// The jobs window's keys: Esc closes it, F1 opens the keys table, the arrows, Home, End, the page
// keys and the wheel move the cursor; Enter and k or Delete act on the cursor's job.
app::KeyOutcome jobs_window_keys(app::AppState& state, const console::KeyEvent& key);
// The schedule window's keys: Esc closes it, F1 opens the keys table, the same keys move it.
app::KeyOutcome schedule_window_keys(app::AppState& state, const console::KeyEvent& key);

} // namespace quarnel::keys
