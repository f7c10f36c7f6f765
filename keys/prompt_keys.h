// keys/prompt_keys.h: who gets one key: the modal states in their fixed order of precedence
// (windows, overlays, questions, the input area's focus modes) and then the prompt's own keys;
// what nobody takes goes back to the caller for the line editor. UI thread only.
#pragma once

#include <chrono>

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

using Instant = std::chrono::steady_clock::time_point;

// The first state that is active and wants the key takes it; NotHandled when nobody did.
KeyOutcome prompt_key_dispatch(app::AppState& state, const console::KeyEvent& key, Instant now);

// The schedules of the session that are armed, counted under their lock.
size_t armed_schedules(const app::AppState& state);

// Refuses the first quit while settings edits are not written; otherwise quits.
KeyOutcome quit_guard_check(app::AppState& state);
// Takes the input line as a submission and hands it on; a line that could not be sent stays in
// the input as it was. Nothing on a blank line.
KeyOutcome editor_submit_line(app::AppState& state);

} // namespace quarnel::keys
