// keys/swarm_board_keys.h: the swarm board window's keys (`/swarm board`): Tab and Shift+Tab
// change the pane, the arrows and pages walk it, Enter on a member starts "@name " in the
// prompt, Esc closes. UI thread only.
#pragma once

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome swarm_board_key(app::AppState& state, const console::KeyEvent& key);

} // namespace quarnel::keys
