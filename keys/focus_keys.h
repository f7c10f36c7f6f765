// keys/focus_keys.h: the input area's focus modes and the prompt-wide keys: the commands picker,
// the recall search over earlier prompts (Ctrl+R), the permission mode keys (Shift+Tab ask/auto,
// Ctrl+Y yolo) and the offered permission rule (Ctrl+N). UI thread only; the permission mode
// byte is shared with the session's checks and changed by compare-and-swap only.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/app_state.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"
#include "state/settings/permission_mode.h"

namespace quarnel::keys {

// The commands picker while one of its buttons is highlighted; the selection is closed first.
KeyOutcome picker_keys(app::AppState& state, const console::KeyEvent& key);

// The recall search's keys while it is open, else the prompt-wide keys; NotHandled passes on.
KeyOutcome recall_or_prompt_wide_keys(app::AppState& state, const console::KeyEvent& key);

// Shift+Tab: Ask (or no mode) becomes Auto, anything else Ask, marked as set in this session.
uint8_t permission_mode_switched(uint8_t byte);
// Ctrl+Y: into yolo saving the mode before it, or out of yolo restoring it.
uint8_t permission_yolo_toggled(uint8_t byte, app::SavedPermissionMode& saved);

// A paste into the open recall search's query: its first line's printable characters.
void recall_paste(app::AppState& state, std::string_view text);

} // namespace quarnel::keys
