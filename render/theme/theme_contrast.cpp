/*
 * Finds the least readable of a set of roles. Each role's escape is parsed back into colours, gaps
 * are filled from the palette, and the lowest contrast ratio is kept; a role whose escape or
 * colours cannot be resolved is passed over.
 */
#include "render/theme/theme_contrast.h"

#include <cmath>
#include <limits>

namespace quarnel::render {

namespace {

// Default keeps the palette's colour; a standard colour (its look is the terminal's) gives none.
std::optional<Rgb> measured(SgrColour colour, Rgb palette_colour)
{
    if (colour.kind == SgrColourKind::Default)
        return palette_colour;
    return sgr_colour_rgb(colour);
}

} // namespace

double theme_min_contrast(std::span<const ThemeRole> roles, const Theme& theme, const PaletteRow& palette)
{
    double smallest = std::numeric_limits<double>::infinity();
    for (ThemeRole role : roles) {
        const std::string& escape = theme.role(role);
        Rgb fg = palette.fg();
        Rgb bg = palette.bg();
        if (!escape.empty()) {
            const std::optional<SgrStyle> style = sgr_parse(escape);
            if (!style)
                continue;
            // An escape that sets its own background is measured against that one, not the
            // palette's.
            const std::optional<Rgb> style_bg = measured(style->bg, palette.bg());
            const std::optional<Rgb> style_fg = measured(style->fg, palette.fg());
            if (!style_bg || !style_fg)
                continue;
            bg = *style_bg;
            fg = *style_fg;
            // Dim is reckoned as halfway to the background: white on black is measured as 128,
            // 128, 128.
            if (style->has(SGR_DIM))
                fg = mix(fg, bg, 0.5);
        }
        const double ratio = contrast_ratio(fg, bg);
        if (!std::isnan(ratio))
            smallest = std::min(smallest, ratio);
    }
    return smallest;
}

} // namespace quarnel::render
