// screen/memory_window.h: drawing the memory window (`/memory`) over the prompt: the facts of
// both scopes with the header, the detail line or the deletion question, and the key line; or
// the fact form in the list's place. UI thread.
#pragma once

#include <string_view>

#include "app/fwd.h"
#include "render/frame_lines.h"
#include "screen/window_box.h"

namespace quarnel::screen {

inline constexpr std::string_view MEMORY_TOO_SMALL = "memory: make the window larger; Esc closes";
inline constexpr std::string_view MEMORY_KEYS =
    "Tab filter \xC2\xB7 Enter whole \xC2\xB7 ^N new \xC2\xB7 ^E edit \xC2\xB7 ^M move \xC2\xB7 ^P pin \xC2\xB7 Del del "
    "\xC2\xB7 F1 \xC2\xB7 Esc";
inline constexpr std::string_view MEMORY_FORM_KEYS =
    "Tab \xE2\x86\x91\xE2\x86\x93 field \xC2\xB7 Space \xE2\x86\x90\xE2\x86\x92 scope \xC2\xB7 Enter save \xC2\xB7 Esc back";

WindowDrawn memory_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                               render::FrameLines& lines);

} // namespace quarnel::screen
