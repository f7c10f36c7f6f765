// console/tui_screen.h: the UI's one screen, either the inline writer or the full-screen view,
// and the operations both forms answer. Owned by the UI thread.
#pragma once

#include "console/fullscreen_view.h"
#include "console/inline_writer.h"

#include <string_view>
#include <variant>

namespace quarnel::console {

using TuiScreen = std::variant<InlineWriter, FullscreenView>;

// Before the terminal is handed to another program: the inline form gives the bytes that
// remove its live area; the full-screen form forgets what the screen shows, marks a full
// redraw and gives no bytes.
std::string_view screen_release(TuiScreen& screen);

// The frame's bytes in either form.
std::string_view screen_frame_write(TuiScreen& screen, const ScreenFrame& frame);

} // namespace quarnel::console
