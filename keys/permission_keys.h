// keys/permission_keys.h: the keys of a pending permission question: the answers (digits, y,
// Enter, Esc, Ctrl+Y), typed words as a reason to deny, the selection, and the card's details
// (Ctrl+O, PageUp, PageDown). An answer goes into the question's reply cell, which wakes the
// asking thread; the UI thread never waits. UI thread only.
#pragma once

#include <functional>
#include <string>

#include "app/ui_action.h"
#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// What the question's keys hand on to the rest of the UI; an empty one is not available yet.
struct PermissionKeyHooks {
    // Ctrl+C after the deny: stops the running turn; its outcome is the key's.
    std::function<app::KeyOutcome(app::AppState&)> interrupt_request;
    // Enter on "/permissions": the permissions overview; the question stays.
    std::function<app::KeyOutcome(app::AppState&)> slash_permissions;
    // An open text viewer's scroll keys; outcome 71 for any other key.
    std::function<app::KeyOutcome(app::AppState&, const console::KeyEvent&)> sheet_scroll_key;
    // Empties the input line after recording an undo step of it; the built-in form when empty.
    std::function<void(app::AppState&)> input_clear;
    // Enter on another `/command`: the command runs (or is refused) as from the prompt; the
    // question stays.
    std::function<app::KeyOutcome(app::AppState&, const std::string&)> slash_command;
    // A window such a command opened over the card (the jobs list, say): it takes the keys until
    // it closes, so that its Esc does not deny the call.
    std::function<bool(const app::AppState&)> window_over_card;
};

// Step 3 of the prompt's key dispatch, while a permission question is pending and the input
// area is the prompt: outcome 71 when the key goes on (a letter is typed into the prompt).
app::KeyOutcome permission_question_keys(app::AppState& state, const console::KeyEvent& key,
                                         const PermissionKeyHooks& hooks);

// Ctrl+O folds or unfolds the card's details; PageUp and PageDown scroll them while unfolded.
// False when the key is none of these.
bool permission_card_extra_keys(app::AppState& state, const console::KeyEvent& key);

// Reads the shared mode byte into the saved mode, as switching to yolo keeps it for switching
// back (Ask without the mark when no mode is set). Nothing without a shared mode or when the mode
// is already yolo.
void permission_mode_save(app::AppState& state);

} // namespace quarnel::keys
