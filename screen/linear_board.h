// screen/linear_board.h: drawing the Linear board over the prompt: the views' tabs and filter,
// one line per issue (its queue place, id, state, title and the columns the view shows), a
// roadmap plan under review, and the hint or quick-input line. UI thread.
#pragma once

#include <string_view>

#include "app/fwd.h"
#include "render/frame_lines.h"
#include "screen/window_box.h"

namespace quarnel::screen {

inline constexpr std::string_view LINEAR_BOARD_TOO_SMALL = "linear: make the window larger; Esc closes";

WindowDrawn linear_board_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                              render::FrameLines& lines);

} // namespace quarnel::screen
