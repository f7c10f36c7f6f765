// render/theme/depth_adapt.h: the theme's escapes brought to the terminal's colour depth, and the
// escapes no palette stores (the effort ramp, the emphasis of changed words in diff lines), all
// computed when a theme is built; pure functions, any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "render/theme/theme.h"

namespace quarnel::render {

using RoleEscapes = std::array<std::string, THEME_ROLE_COUNT>;

// True colour keeps the escapes; 256 colours maps each 24-bit colour to the nearest palette index
// that keeps its contrast, side and hue (distinct roles stay distinct); 16 colours takes the base
// row's escape for every role that uses a colour beyond the standard sixteen.
RoleEscapes adapt_roles(const RoleEscapes& authored, ColourDepth depth, const PaletteRow& palette);

// The five effort levels from the effort escape before and after adaptation, weakest first.
std::array<std::string, EFFORT_LEVEL_COUNT> effort_ramp_build(std::string_view authored, std::string_view adapted,
                                                              ColourDepth depth, const PaletteRow& palette);

// The emphasis of changed words inside `added` or `removed` lines.
std::string emphasis_build(std::string_view authored, std::string_view adapted, ColourDepth depth,
                           const PaletteRow& palette);

} // namespace quarnel::render
