// keys/picker_window_keys.h: the keys of the picker (the rewind points, the ways to fold the
// history): ↑↓ and the page keys move the highlight, Enter takes the row, Esc or Ctrl+C closes
// it; every other key is taken while it is open. UI thread.
#pragma once

#include <functional>
#include <string>

#include "app/fwd.h"
#include "app/ui_action.h"
#include "console/input_event.h"

namespace quarnel::keys {

// Runs a line as if the person had submitted it (a slash command).
using PickerLineRun = std::function<app::KeyOutcome(app::AppState&, const std::string& line)>;

// NotHandled when the picker is closed. Enter closes it, then a row marked to go to the line
// puts its command into the input line; any other row's command runs through `run`.
app::KeyOutcome picker_window_keys(app::AppState& state, const console::KeyEvent& key, const PickerLineRun& run);

} // namespace quarnel::keys
