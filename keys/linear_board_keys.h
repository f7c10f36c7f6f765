// keys/linear_board_keys.h: the Linear board's keys. Every action becomes a `/linear` text for
// the session's Linear thread (views, start, show, open, state, priority, comment, new, run and a
// roadmap plan's apply); the rest move, filter and queue within the window. UI thread only.
#pragma once

#include <string>

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome linear_board_handle_key(app::AppState& state, const console::KeyEvent& key);
// The F1 help of the board in the UI language.
std::string linear_board_help_text();

} // namespace quarnel::keys
