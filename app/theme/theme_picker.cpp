/*
 * Builds the theme picker's swatch and contrast rows, and separately spells the search setting as
 * text. theme_picker_rows makes a theme from each palette, draws squares in its role colours and
 * measures the weakest contrast of two role groups. It also records the depth and colour-off flag
 * it used, which theme_picker_rows_stale compares with the current ones to tell whether a rebuild
 * is due.
 */
#include "app/theme/theme_picker.h"

#include <array>
#include <limits>

#include "render/theme/theme_contrast.h"

namespace quarnel::app {

namespace {

using render::ThemeRole;

constexpr std::array<ThemeRole, 13> ACCENT_ROLES = {
    ThemeRole::Heading, ThemeRole::Prompt, ThemeRole::Code,    ThemeRole::Error, ThemeRole::Added,
    ThemeRole::Removed, ThemeRole::Keyword, ThemeRole::Literal, ThemeRole::Advisor, ThemeRole::Warn,
    ThemeRole::Peer,    ThemeRole::Effort,  ThemeRole::Override,
};
constexpr std::array<ThemeRole, 3> MUTED_ROLES = {ThemeRole::Status, ThemeRole::Dim, ThemeRole::Comment};
// The squares appear in this order. Each role is also in ACCENT_ROLES, so the accent minimum
// covers every square shown.
constexpr std::array<ThemeRole, 8> SWATCH_ROLES = {
    ThemeRole::Heading, ThemeRole::Prompt, ThemeRole::Keyword, ThemeRole::Literal,
    ThemeRole::Added,   ThemeRole::Removed, ThemeRole::Error,  ThemeRole::Warn,
};
constexpr std::string_view SWATCH_SQUARE = "\u25a0";

render::Theme palette_theme(const render::PaletteRow& palette, render::ColourDepth depth)
{
    // Only the name and depth are set; the other fields keep their defaults.
    render::ThemeConfig config;
    config.name = std::string(palette.name);
    config.colour_depth = depth;
    return render::theme_build(config);
}

} // namespace

void theme_picker_rows(ThemePickerState& picker)
{
    picker.built_depth = picker.depth;
    // Stored as 0 or 1, so a built picker never holds THEME_PICKER_NEVER_BUILT, which is 2.
    picker.built_no_colour = picker.no_colour ? 1 : 0;
    constexpr double NONE = std::numeric_limits<double>::infinity();
    picker.swatches.resize(THEME_PICKER_ROWS);
    // resize keeps old text, so row 0 is emptied here and the palette rows inside the loop.
    picker.swatches[0].clear();
    // Overwrites every pair, so row 0, and all rows when colour is off, end up with infinity for
    // no figure.
    picker.contrasts.assign(THEME_PICKER_ROWS, {NONE, NONE});
    for (const render::PaletteRow& palette : render::THEME_PALETTES) {
        // Shifted by one because row 0 is "auto": palette index 0 fills row 1.
        std::string& swatch = picker.swatches[size_t(palette.index()) + 1];
        swatch.clear();
        if (picker.no_colour)
            continue;
        const render::Theme theme = palette_theme(palette, picker.depth);
        for (ThemeRole role : SWATCH_ROLES) {
            swatch += theme.role(role);
            swatch += SWATCH_SQUARE;
            // Reset after each square, so its colour does not run into whatever is drawn next.
            swatch += theme.reset;
        }
        picker.contrasts[size_t(palette.index()) + 1] = {render::theme_min_contrast(ACCENT_ROLES, theme, palette),
                                                         render::theme_min_contrast(MUTED_ROLES, theme, palette)};
    }
}

bool theme_picker_rows_stale(const ThemePickerState& picker)
{
    // A fresh state is stale even when its default built depth equals the current depth.
    return picker.built_no_colour == THEME_PICKER_NEVER_BUILT || picker.built_depth != picker.depth ||
           picker.built_no_colour != (picker.no_colour ? 1 : 0);
}

void search_setting_text(const state::SearchChain& search, std::string& out)
{
    // The caller's string is reused, so old text goes first; a kind outside the cases leaves it
    // empty.
    out.clear();
    switch (search.kind) {
    case state::ListChoiceKind::Auto:
        out = "auto";
        return;
    case state::ListChoiceKind::Off:
        out = "off";
        return;
    case state::ListChoiceKind::List:
        out = "[";
        // The separator goes before every item but the first; an empty list gives "[]".
        for (size_t i = 0; i < search.items.size(); ++i) {
            if (i > 0)
                out += ", ";
            out += '"';
            out += search.items[i];
            out += '"';
        }
        out += "]";
        return;
    }
}

} // namespace quarnel::app
