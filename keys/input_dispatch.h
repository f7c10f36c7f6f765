// keys/input_dispatch.h: every key, click, paste and terminal report that the screen does not take
// itself passes through input_dispatch, which gives it to its owner (the modal states, the picker,
// the paste's destination, the line editor) and returns one outcome. UI thread only.
#pragma once

#include <chrono>

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// Focus back after at least this long away resets the usage tracker's activity instants.
inline constexpr std::chrono::seconds FOCUS_RETURN_RESET{300};

KeyOutcome input_dispatch(app::AppState& state, const console::InputEvent& event,
                          std::chrono::steady_clock::time_point now);

} // namespace quarnel::keys
