// keys/window_press.h: a left mouse press on the lines of an open window (the command palette, the
// roles list, the todo, jobs, books, skills, memory and schedule windows, the Linear board, the
// repository window and the swarm board), counted from the window's first line as it was last
// drawn. UI thread only.
#pragma once

#include <cstdint>

#include "app/app_state.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// Hands the press to the open window: OUTCOME_NOT_HANDLED when none of these windows is open (the
// press has other uses), else the window's answer; a press on a window line that is no row or
// button is taken and does nothing.
KeyOutcome modal_mouse_press(app::AppState& state, uint64_t line, uint64_t column);

// The windows on their own. A press on a row selects it; on the palette's selected row it runs it,
// on a books heading it folds or unfolds it; `steps` is the todo list's length.
KeyOutcome palette_press(app::AppState& state, uint64_t line);
KeyOutcome todo_window_press(app::TodoWindow& window, size_t steps, uint64_t line);
KeyOutcome jobs_window_press(app::JobView& window, uint64_t line);
KeyOutcome linear_board_press(app::LinearBoard& board, uint64_t line);
KeyOutcome books_window_press(app::BooksWindow& window, uint64_t line);
KeyOutcome skills_window_press(app::SkillsWindow& window, uint64_t line, uint64_t column);
KeyOutcome git_window_press(app::GitWindow& window, uint64_t line);
KeyOutcome memory_window_press(app::MemoryWindow& window, uint64_t line);
KeyOutcome schedule_window_press(app::ScheduleWindowState& window, uint64_t line);

} // namespace quarnel::keys
