// app/theme/theme_picker_state.h: what the accounts window keeps for its theme picker: the
// swatch and contrast figures of each row and the colour settings they were built for. UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "render/theme/theme.h"

namespace quarnel::app {

// Row 0 is "auto", row k + 1 the palette with index k.
inline constexpr size_t THEME_PICKER_ROWS = render::PALETTE_COUNT + 1;
// The recorded colour-off flag before the rows were ever built.
inline constexpr uint8_t THEME_PICKER_NEVER_BUILT = 2;

struct ThemePickerState {
    std::string palette_name = "auto"; // copied from the app state's ThemeConfig
    render::ColourDepth depth = render::ColourDepth::TrueColour;
    bool no_colour = false;
    render::ColourDepth built_depth = render::ColourDepth::TrueColour;
    uint8_t built_no_colour = THEME_PICKER_NEVER_BUILT;
    std::vector<std::string> swatches;                 // THEME_PICKER_ROWS texts once built
    std::vector<std::pair<double, double>> contrasts;  // (accent minimum, muted minimum); infinity: none
};

} // namespace quarnel::app
