// screen/fold_status.h: the progress of a history fold, drawn in place of its pseudo tool-call
// row: one row in narrow or short terminals (or when `fold_view` asks for it), else a six-line
// card with a bar of what is summarised, folded and kept, the fold's steps and its status. All of
// it follows from the fold status and the frame's instant. UI thread only.
#pragma once

#include <cstdint>

#include "app/fwd.h"
#include "render/frame_lines.h"
#include "screen/live_rows.h"

namespace quarnel::screen {

// Appends the row or the card for the fold's pseudo row `row` (its label may carry the keep note).
void fold_status_draw(const app::AppState& state, render::FrameLines& lines, const LiveFrame& frame,
                      const app::ToolCallRow& row);

} // namespace quarnel::screen
