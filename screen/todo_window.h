// screen/todo_window.h: drawing the todo window (`/todo`) over the prompt: the steps with their
// state marks, numbers, waits and times, the field being typed, and the key line. UI thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agent/planning/todo_step.h"
#include "app/fwd.h"
#include "render/frame_lines.h"
#include "screen/window_box.h"
#include "transcript/todo_row.h"

namespace quarnel::screen {

inline constexpr std::string_view TODO_TOO_SMALL = "todo: make the window larger; Esc closes";
inline constexpr std::string_view TODO_EMPTY = "no steps yet \xC2\xB7 Ctrl+N adds one";
inline constexpr std::string_view TODO_BROWSE_KEYS =
    "Space done \xC2\xB7 \xE2\x86\x92 doing \xC2\xB7 Enter edit \xC2\xB7 a after \xC2\xB7 b blocked \xC2\xB7 ^N new "
    "\xC2\xB7 ^X remove \xC2\xB7 ^\xE2\x86\x91\xE2\x86\x93 move \xC2\xB7 F1 keys \xC2\xB7 Esc close";

using transcript::todo_display_state;
using transcript::todo_waits_text;

// The row the window opens on: the first step in progress, else the first one ready, else the
// first not done, else 0.
size_t todo_open_row(const std::vector<agent::TodoStep>& steps);

// The byte where the shown part of a one-line field begins so that the cursor stays within
// `width` cells.
size_t text_view_start(std::string_view text, size_t cursor, uint64_t width);

// Draws the open window from the session's list; nothing when it is closed.
WindowDrawn todo_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                             render::FrameLines& lines);

} // namespace quarnel::screen
