// render/theme/sgr_colour.h: the colour escapes of the theme as values (parse and write SGR
// colour escapes), the 256-colour palette and the colour arithmetic the depth adaptation and the
// theme picker measure with; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::render {

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

enum class SgrColourKind : uint8_t { Default, Basic, Indexed, Rgb };

// Default (nothing set), Basic 0..15 (the terminal's own configurable colours), Indexed 0..255
// or a 24-bit colour.
struct SgrColour {
    SgrColourKind kind = SgrColourKind::Default;
    uint8_t index = 0; // Basic and Indexed
    Rgb rgb;           // Rgb only
    bool operator==(const SgrColour&) const = default;

    static SgrColour basic(uint8_t index) { return {SgrColourKind::Basic, index, {}}; }
    static SgrColour indexed(uint8_t index) { return {SgrColourKind::Indexed, index, {}}; }
    static SgrColour of(Rgb rgb) { return {SgrColourKind::Rgb, 0, rgb}; }
    // Rgb, or Indexed 16..255: colours whose look the terminal's settings do not change.
    bool extended() const;
};

// A plain colour escape: foreground, background and attributes (bit n for SGR attribute n,
// 1..9: 1 bold, 2 dim, 3 italic, 4 underline, 7 reverse).
struct SgrStyle {
    SgrColour fg;
    SgrColour bg;
    uint16_t attributes = 0;
    bool operator==(const SgrStyle&) const = default;

    bool has(unsigned attribute) const { return (attributes >> attribute) & 1u; }
    void add(unsigned attribute) { attributes = uint16_t(attributes | (1u << attribute)); }
};

inline constexpr unsigned SGR_BOLD = 1;
inline constexpr unsigned SGR_DIM = 2;
inline constexpr unsigned SGR_UNDERLINE = 4;

// ESC "[" parameters "m" with only attributes 1..9, colours and 39/49; none ("not plain") for
// anything else, a reset included.
std::optional<SgrStyle> sgr_parse(std::string_view escape);
// Attributes ascending, then the foreground, then the background; nothing set gives "".
std::string sgr_format(const SgrStyle& style);
// The colour's parameter for base 30 (foreground) or 40 (background); none for Default.
std::optional<std::string> sgr_colour_param(SgrColour colour, unsigned base);

// The colour an xterm shows for a palette index: the 16 system colours, the 6x6x6 cube, the
// 24 greys.
Rgb palette_rgb(uint8_t index);
// The colour of Rgb or Indexed 16..255; none for the others.
std::optional<Rgb> sgr_colour_rgb(SgrColour colour);

// WCAG 2 relative luminance, 0 to 1.
double relative_luminance(Rgb colour);
// The relative luminance of `palette_rgb(index)`, worked out once for all 256 indices: the
// palette searches measure every candidate.
double palette_luminance(uint8_t index);
// The WCAG 2 contrast ratio of two colours, 1 to 21.
double contrast_ratio(Rgb a, Rgb b);
// The same ratio from the two relative luminances.
inline double contrast_of_luminances(double la, double lb)
{
    return ((la > lb ? la : lb) + 0.05) / ((la < lb ? la : lb) + 0.05);
}
// (1 - share) × a + share × b per channel, rounded half away from zero.
Rgb mix(Rgb a, Rgb b, double share);
// The integer red-mean distance candidates are ranked by.
uint32_t redmean_distance(Rgb a, Rgb b);

// The channel (0 red, 1 green, 2 blue) that rises most and the one that falls most against a
// reference, each only when it stands 12 or more apart from the middle one.
struct HueSignature {
    std::optional<uint8_t> top;
    std::optional<uint8_t> bottom;
    bool operator==(const HueSignature&) const = default;
};
HueSignature hue_signature(Rgb colour, Rgb reference);
// A source with neither top nor bottom accepts every candidate.
bool hue_signature_accepts(const HueSignature& source, const HueSignature& candidate);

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

// The palette index 16..255 nearest to `colour` among those standing out from `background` by
// at least `required` and not excluded; when none does, black on a light background, else white.
uint8_t quantise_fg(Rgb colour, Rgb background, double required, std::span<const uint8_t> excluded);

} // namespace quarnel::render
