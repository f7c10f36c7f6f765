// screen/picker_window.h: the picker drawn in place of the prompt: its title, the rows to choose
// from with the highlighted one marked, and the key line. UI thread.
#pragma once

#include <string_view>

#include "app/picker_window_state.h"
#include "screen/window_box.h"

namespace quarnel::screen {

inline constexpr std::string_view PICKER_KEY_LINE = "\u2191\u2193 choose \u00B7 Enter \u2014 do it \u00B7 Esc \u2014 close";
inline constexpr std::string_view PICKER_TOO_SMALL = "the list: make the window larger; Esc closes";

// Draws the open picker (nothing when it has no rows), or its one-line "make the window larger"
// message; keeps the first shown row such that the highlighted one is in view.
WindowDrawn picker_window_draw(app::PickerWindow& picker, const WindowRoles& roles, const WindowFrame& frame,
                               render::FrameLines& lines);

} // namespace quarnel::screen
