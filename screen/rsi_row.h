// screen/rsi_row.h: the one row that shows an improvement run's long phase (auditing sessions,
// capturing the baseline, evaluating an iteration) with a gauge, its running time and how to
// cancel. UI thread only.
#pragma once

#include "app/fwd.h"
#include "render/frame_lines.h"
#include "screen/live_rows.h"

namespace quarnel::screen {

// Appends the row while a phase of kind 1, 4 or 6 runs and nothing else holds the prompt.
void rsi_progress_row_draw(const app::AppState& state, render::FrameLines& lines, const LiveFrame& frame);

} // namespace quarnel::screen
