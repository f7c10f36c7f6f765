// screen/palette_window.h: the command palette (Ctrl+P) drawn in place of the prompt: a title
// with the match count, the filter line with the cursor, the filtered actions with their
// descriptions and keys, and the key line. UI thread.
#pragma once

#include "app/palette_state.h"
#include "screen/window_box.h"

namespace quarnel::screen {

inline constexpr std::string_view PALETTE_TOO_SMALL = "commands: make the window larger; Esc closes";
inline constexpr std::string_view PALETTE_KEY_LINE = "type to filter \u00B7 \u2191\u2193 choose \u00B7 Enter \u2014 do it \u00B7 Esc \u2014 close";
inline constexpr std::string_view PALETTE_NOTHING = "nothing matches";

// Draws the open palette, or its one-line "make the window larger" message; writes the window
// height, the visible rows and the first shown position back into the palette.
WindowDrawn palette_window_draw(app::PaletteState& palette, const WindowRoles& roles, const WindowFrame& frame,
                                render::FrameLines& lines);

} // namespace quarnel::screen
