// keys/window_press.h: a left mouse press on the lines of an open window (the roles list, the
// books and skills windows), counted from the window's first line as it was last drawn. UI thread only.
#pragma once

#include <cstdint>

#include "app/app_state.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// Hands the press to the open window: OUTCOME_NOT_HANDLED when none of these windows is open (the
// press has other uses), else the window's answer; a press on a window line that is no row or
// button is taken and does nothing.
KeyOutcome modal_mouse_press(app::AppState& state, uint64_t line, uint64_t column);

// The two windows on their own.
KeyOutcome books_window_press(app::BooksWindow& window, uint64_t line);
KeyOutcome skills_window_press(app::SkillsWindow& window, uint64_t line, uint64_t column);

} // namespace quarnel::keys
