// screen/stop_banner.h: the line that says why the last turn stopped short (and that Enter
// continues, where it does), and the notice that the session will go on by itself. UI thread
// only.
#pragma once

#include <cstdint>

#include "app/fwd.h"
#include "render/frame_lines.h"

namespace quarnel::screen {

// At most one line each, at the transcript `width`; nothing while a turn runs, a question waits
// or a goal or ultra cycle runs (the banner).
void stop_banner_draw(const app::AppState& state, render::FrameLines& lines, uint64_t width);
void continue_notice_draw(const app::AppState& state, render::FrameLines& lines, uint64_t width);


} // namespace quarnel::screen
