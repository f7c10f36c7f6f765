// render/theme/theme_contrast.h: how well a built theme's roles stand out from its palette's
// background, as the theme picker shows it; pure, any thread.
#pragma once

#include <span>

#include "render/theme/theme.h"

namespace quarnel::render {

// The smallest contrast ratio of the listed roles against the palette's background (an empty
// escape counts as the palette's text colour); roles in the terminal's own standard colours
// cannot be measured and are skipped. Positive infinity when nothing could be measured.
double theme_min_contrast(std::span<const ThemeRole> roles, const Theme& theme, const PaletteRow& palette);

} // namespace quarnel::render
