// screen/git_window_view.h: the repository window drawn over the transcript: a box with the
// title and header on its top line, the rows, and the hint (or the waiting question with its
// "runs: " line). Reads the state; writes back the page it was given. UI thread.
#pragma once

#include "app/fwd.h"
#include "render/frame_lines.h"
#include "screen/window_box.h"

namespace quarnel::screen {

// Nothing (drawn = false) while the window is closed.
WindowDrawn git_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                            render::FrameLines& lines);

} // namespace quarnel::screen
