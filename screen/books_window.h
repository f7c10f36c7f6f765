// screen/books_window.h: drawing the books window (`/books`) in the place of the prompt: the
// tree with its fold markers and checkboxes, the shelf edit line, and the hint row. UI thread.
#pragma once

#include <string_view>

#include "app/fwd.h"
#include "render/frame_lines.h"
#include "screen/window_box.h"

namespace quarnel::screen {

inline constexpr std::string_view BOOKS_TOO_SMALL = "books: make the window larger; Esc closes";

// Draws the open window and settles its page, selection and scroll; nothing when it is closed.
WindowDrawn books_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                              render::FrameLines& lines);

} // namespace quarnel::screen
