// app/theme/palette_candidate.h: one step of the search for the 256-colour palette index
// nearest to a theme colour that still stands out from the background; pure functions.
#pragma once

#include <cstdint>
#include <span>

namespace quarnel::app {

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

// The colour an xterm shows for a palette index: the 16 system colours, the 6x6x6 cube, the
// 24 greys.
Rgb palette_index_colour(uint8_t index);

// The contrast ratio of two colours by their relative luminance (sRGB), 1 to 21.
double colour_contrast_ratio(Rgb a, Rgb b);

// The integer red-mean distance the search ranks candidates by.
uint32_t palette_colour_distance(Rgb candidate, Rgb wanted);

struct PaletteSearchInputs {
    std::span<const uint8_t> excluded;
    Rgb background;
    double min_contrast = 0;
    Rgb wanted;
};

struct PaletteSearchState {
    uint32_t best_distance = UINT32_MAX;
    uint8_t best_index = 0;
    bool operator==(const PaletteSearchState&) const = default;
};

// Judges one candidate: an excluded one, or one with too little contrast against the
// background, leaves the state; a strictly nearer one becomes the best (ties keep the
// earlier index).
PaletteSearchState palette_candidate_step(const PaletteSearchInputs& inputs, PaletteSearchState state,
                                          uint8_t candidate);

} // namespace quarnel::app
