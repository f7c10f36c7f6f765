// screen/memory_window.h: drawing the memory window (`/memory`) over the prompt: the facts of
// both scopes, one of them whole, the deletion question and the key line. UI thread.
#pragma once

#include <string_view>

#include "app/app_state.h"
#include "render/frame_lines.h"
#include "screen/window_box.h"

namespace quarnel::screen {

inline constexpr std::string_view MEMORY_TOO_SMALL = "memory: make the window larger; Esc closes";
inline constexpr std::string_view MEMORY_EMPTY = "no facts yet: `/memory add KEY TEXT`, or the model remembers one";
inline constexpr std::string_view MEMORY_KEYS =
    "\xE2\x86\x91\xE2\x86\x93 choose \xC2\xB7 Enter show \xC2\xB7 d delete \xC2\xB7 Esc close";

WindowDrawn memory_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                               render::FrameLines& lines);

} // namespace quarnel::screen
