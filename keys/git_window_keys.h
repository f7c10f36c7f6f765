// keys/git_window_keys.h: the repository window's keys while it is open (it takes every key):
// moving the selection, a file's diff, staging, the push asked first and run on Enter or y, a
// fresh read, Esc. UI thread only.
#pragma once

#include "app/app_state.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome git_window_keys(app::AppState& state, const console::KeyEvent& key);

} // namespace quarnel::keys
