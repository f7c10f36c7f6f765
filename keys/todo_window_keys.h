// keys/todo_window_keys.h: the todo window (`/todo`): its opener and its keys. Every change goes
// to the session's shared list through its one edit operation; the window reads the list back.
// UI thread only (the list is shared under its own lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/planning/todo_step.h"
#include "app/fwd.h"
#include "app/todo_window_state.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

inline constexpr size_t TODO_FIELD_MAX_CHARS = 200;

// Opens the window on the session's list, on the given row (clamped) or, without one, on the step
// most likely wanted (the first in progress, else the first ready, else the first not done).
void todo_window_open(app::AppState& state, std::optional<size_t> row = std::nullopt);

// The steps as the window shows them (a copy taken under the list's lock); none without a list.
std::vector<agent::TodoStep> todo_window_steps(app::AppState& state);

// The window's keys: Redraw, or TodoChanged after the list took a change.
KeyOutcome todo_window_key(app::AppState& state, const console::KeyEvent& key);

// Inserts a typed character at the cursor: control characters and a 201st character are refused.
bool todo_edit_insert_char(std::string& field, size_t& cursor, char32_t ch);
// Removes the character that begins at byte `at` of the field; false at its end.
bool todo_edit_remove_char(std::string& field, size_t at);
// Opens the After field on step `index` with the numbers it waits for, "2 5", the cursor at the end.
void todo_after_edit_begin(app::TodoWindow& window, size_t index, const std::vector<uint32_t>& waits);

} // namespace quarnel::keys
