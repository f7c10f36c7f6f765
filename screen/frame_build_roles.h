// screen/frame_build_roles.h: the theme's role sequences by name, as the frame's drawers read
// them out of the state's theme (borrowed for one frame). UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/app_state.h"

namespace quarnel::screen {

using render::ThemeRole;

struct FrameRoles {
    const app::Theme* theme = nullptr;
    uint64_t fingerprint = 0;

    std::string_view role(ThemeRole which) const { return theme->styles[size_t(which)]; }
    std::string_view reset() const { return theme->reset; }
    bool colours_on() const { return !theme->reset.empty(); }
    // ESC "[1m" when colours are on, else nothing.
    std::string_view bold() const { return colours_on() ? "\x1b[1m" : ""; }
};

// The roles of the state's theme with a fingerprint of every sequence.
FrameRoles frame_roles(const app::Theme& theme);


} // namespace quarnel::screen
