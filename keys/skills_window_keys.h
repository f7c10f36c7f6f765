// keys/skills_window_keys.h: the skills window's keys (`/skills`): the list view with its search
// box and "Apply selected" button, and the card of one skill. UI thread.
#pragma once

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome skills_window_key(app::AppState& state, const console::KeyEvent& key);

} // namespace quarnel::keys
