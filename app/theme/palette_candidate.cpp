/*
 * Ranks palette indexes by how near their colours come to a wanted one, passing over those that
 * are excluded or contrast too little with the background. palette_candidate_step takes the search
 * state by value and returns the new one, so a search threads that result through its calls and
 * nothing is kept here. Each index becomes an RGB colour first, then is tested for contrast, and
 * only then measured for distance.
 */
#include "app/theme/palette_candidate.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quarnel::app {

namespace {

constexpr std::array<Rgb, 16> SYSTEM_COLOURS{{
    {0, 0, 0}, {205, 0, 0}, {0, 205, 0}, {205, 205, 0}, {0, 0, 238}, {205, 0, 205}, {0, 205, 205},
    {229, 229, 229}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {92, 92, 255},
    {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
}};
constexpr std::array<uint8_t, 6> CUBE_LEVELS{0, 95, 135, 175, 215, 255};

double linear_channel(uint8_t channel)
{
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relative_luminance(Rgb colour)
{
    return 0.2126 * linear_channel(colour.red) + 0.7152 * linear_channel(colour.green) +
           0.0722 * linear_channel(colour.blue);
}

} // namespace

Rgb palette_index_colour(uint8_t index)
{
    if (index < 16)
        return SYSTEM_COLOURS[index];
    if (index < 232) {
        // The offset is read as three base-6 digits, red first: index 110 gives 94, digits 2, 3,
        // 4, so {135, 175, 215}.
        const unsigned i = index - 16u;
        return {CUBE_LEVELS[i / 36], CUBE_LEVELS[(i / 6) % 6], CUBE_LEVELS[i % 6]};
    }
    // Runs from 8 at index 232 to 238 at 255, so the cast loses nothing.
    const auto grey = uint8_t(8 + 10 * (index - 232));
    return {grey, grey, grey};
}

double colour_contrast_ratio(Rgb a, Rgb b)
{
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    // The 0.05 keeps the divisor above zero for black; larger over smaller makes the argument
    // order irrelevant.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

uint32_t palette_colour_distance(Rgb candidate, Rgb wanted)
{
    // Unsigned 32-bit throughout: a negative difference wraps, and its square wraps back to
    // the true square modulo 2^32, which is below 2^17 here.
    const uint32_t mean_red = (uint32_t(candidate.red) + wanted.red) / 2;
    const uint32_t dr = uint32_t(candidate.red) - wanted.red;
    const uint32_t dg = candidate.green > wanted.green ? candidate.green - wanted.green : wanted.green - candidate.green;
    const uint32_t db = uint32_t(candidate.blue) - wanted.blue;
    // Squares are formed before weighting and dividing, since a wrapped difference is only right
    // again once squared. Red 255 against 205: mean 230, 742 * 2500 / 256 = 7246.
    return ((512 + mean_red) * (dr * dr)) / 256 + 4 * dg * dg + ((767 - mean_red) * (db * db)) / 256;
}

PaletteSearchState palette_candidate_step(const PaletteSearchInputs& inputs, PaletteSearchState state,
                                          uint8_t candidate)
{
    if (std::find(inputs.excluded.begin(), inputs.excluded.end(), candidate) != inputs.excluded.end())
        return state;
    const Rgb colour = palette_index_colour(candidate);
    const double ratio = colour_contrast_ratio(colour, inputs.background);
    // NaN compares false with `<`, so it needs its own test to be rejected.
    if (std::isnan(ratio) || ratio < inputs.min_contrast)
        return state;
    const uint32_t distance = palette_colour_distance(colour, inputs.wanted);
    // Must come before the minimum is stored, or no candidate would compare as nearer. If none
    // qualifies, the distance stays UINT32_MAX with index 0.
    if (distance < state.best_distance)
        state.best_index = candidate;
    state.best_distance = std::min(state.best_distance, distance);
    return state;
}

} // namespace quarnel::app
