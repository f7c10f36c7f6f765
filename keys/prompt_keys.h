// keys/prompt_keys.h: who gets one key: the modal states in their fixed order of precedence
// (windows, overlays, questions, the input area's focus modes) and then the prompt's own keys;
// what nobody takes goes back to the caller for the line editor. UI thread only.
#pragma once

#include <chrono>

#include "app/app_state.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

using Instant = std::chrono::steady_clock::time_point;

// The first state that is active and wants the key takes it; NotHandled when nobody did.
KeyOutcome prompt_key_dispatch(app::AppState& state, const console::KeyEvent& key, Instant now);

// Esc without modifiers at the prompt: stops running work, else the double Esc at rest (a second
// Esc within 800 ms on an empty input rewinds to before the person's last message).
KeyOutcome prompt_escape(app::AppState& state, Instant now);
// Ctrl+C: stops running work; at rest the first one arms and a second one while armed quits
// through the quit guard.
KeyOutcome interrupt_request(app::AppState& state);
// Refuses the first quit while settings edits are not written; otherwise quits.
KeyOutcome quit_guard_check(app::AppState& state);
// Ctrl+Enter: typed words or attachments are sent at once; on an empty input waiting words are.
KeyOutcome prompt_steer(app::AppState& state);
// Enter or Up on an empty input with words waiting.
KeyOutcome prompt_enter_waiting(app::AppState& state, const console::KeyEvent& key);
// Enter with only attachments, Backspace on an empty input (drops the last attachment).
KeyOutcome prompt_attachment_keys(app::AppState& state, const console::KeyEvent& key);

// Takes the input line as a submission and hands it on; a line that could not be sent stays in
// the input as it was. Nothing on a blank line.
KeyOutcome editor_submit_line(app::AppState& state);

} // namespace quarnel::keys
