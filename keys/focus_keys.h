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

// The recall search over the prompt history (newest first, each text once).
void recall_open(app::AppState& state);
void recall_close(app::AppState& state);
void recall_search_again(app::AppState& state);
void recall_type_char(app::AppState& state, char32_t c);
void recall_backspace(app::AppState& state);
// A paste into the query: its first line's printable characters.
void recall_paste(app::AppState& state, std::string_view text);

} // namespace quarnel::keys
