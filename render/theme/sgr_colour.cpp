/*
 * Reads a terminal style escape into a structured style and writes one back, and measures colours
 * so that a 24-bit one can be replaced by a palette index. sgr_parse and sgr_format are the two
 * ends; between them sgr_colour_rgb resolves a colour to channels and quantise_fg picks the
 * nearest index that is readable on a background. That search runs palette_candidate_step over the
 * indices, comparing redmean_distance first and contrast second. The lookup tables are constant
 * once built, so the functions share no changing state.
 */
#include "render/theme/sgr_colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "text/number.h"

namespace quarnel::render {

namespace {

// Conventional values for indices 0 to 15, which many terminals let the user redefine.
// sgr_colour_rgb gives no answer for these indices and quantise_fg starts above them.
constexpr std::array<Rgb, 16> SYSTEM_COLOURS{{
    {0, 0, 0}, {205, 0, 0}, {0, 205, 0}, {205, 205, 0}, {0, 0, 238}, {205, 0, 205}, {0, 205, 205},
    {229, 229, 229}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {92, 92, 255},
    {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
}};
// The steps are uneven: 95 from the first level to the second, then 40 each.
constexpr std::array<uint8_t, 6> CUBE_LEVELS{0, 95, 135, 175, 215, 255};

double linear_channel(uint8_t channel)
{
    // The palette searches measure every candidate's contrast: the 256 values are worked out by
    // the compiler (its pow gives the C library's bits for each of them), so building the first
    // theme loads no maths library before the first frame.
    static constexpr std::array<double, 256> LINEAR = [] {
        std::array<double, 256> table{};
        for (unsigned i = 0; i < table.size(); ++i) {
            const double c = i / 255.0;
            // The sRGB curve, linear near black. Channel 10 (0.0392) is still divided by 12.92,
            // while channel 11 (0.0431) takes the power branch.
            table[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return table;
    }();
    return LINEAR[channel];
}

std::optional<uint8_t> sgr_number(std::string_view text)
{
    const std::optional<uint64_t> value = text::parse_u64(text, text::LeadingPlus::allowed);
    // The range is tested before narrowing; otherwise 256 would turn into 0.
    if (!value || *value > 255)
        return std::nullopt;
    return uint8_t(*value);
}

// 38/48 followed by 5;n or 2;r;g;b, starting at params[at]; advances `at` past what it used.
std::optional<SgrColour> extended_colour(const std::vector<uint8_t>& params, size_t& at)
{
    if (at >= params.size())
        return std::nullopt;
    // The length test covers a sequence cut short, such as 38;5 without its index, which falls
    // through to nullopt.
    if (params[at] == 5 && at + 1 < params.size()) {
        at += 2;
        return SgrColour::indexed(params[at - 1]);
    }
    // For 38;2;88;166;255 `at` arrives as 1, and 1 + 3 < 5 holds; it leaves as 5 and the channels
    // are read back from positions 2 to 4.
    if (params[at] == 2 && at + 3 < params.size()) {
        at += 4;
        return SgrColour::of({params[at - 3], params[at - 2], params[at - 1]});
    }
    return std::nullopt;
}

} // namespace

// True for colours outside the standard sixteen. An indexed colour below 16 doesn't count, though
// it is written in the long 38;5;n form.
bool SgrColour::extended() const
{
    return kind == SgrColourKind::Rgb || (kind == SgrColourKind::Indexed && index >= 16);
}

// Accepts one complete escape and nothing around it. Parameters are split first and interpreted
// second, since an extended colour spans several. It is all or nothing: one number that is
// unknown, unreadable or above 255 rejects the whole escape, and so does 0, the reset.
std::optional<SgrStyle> sgr_parse(std::string_view escape)
{
    // The size test must come first: back() needs a non-empty view, and size() - 3 below would
    // wrap.
    if (escape.size() < 3 || escape.substr(0, 2) != "\x1b[" || escape.back() != 'm')
        return std::nullopt;
    std::vector<uint8_t> params;
    std::string_view rest = escape.substr(2, escape.size() - 3);
    for (;;) {
        const size_t semi = rest.find(';');
        // For the last parameter semi is npos, and substr then takes all that remains.
        const std::optional<uint8_t> number = sgr_number(rest.substr(0, semi));
        if (!number)
            return std::nullopt;
        params.push_back(*number);
        if (semi == std::string_view::npos)
            break;
        rest.remove_prefix(semi + 1);
    }
    SgrStyle style;
    for (size_t at = 0; at < params.size();) {
        // Parameters apply from left to right, so a later colour replaces an earlier one. The
        // bright ranges map onto indices 8 to 15: 90 - 82 = 8 and 107 - 92 = 15.
        const uint8_t v = params[at++];
        if (v >= 1 && v <= 9)
            style.add(v);
        else if (v >= 30 && v <= 37)
            style.fg = SgrColour::basic(uint8_t(v - 30));
        else if (v >= 90 && v <= 97)
            style.fg = SgrColour::basic(uint8_t(v - 82));
        else if (v >= 40 && v <= 47)
            style.bg = SgrColour::basic(uint8_t(v - 40));
        else if (v >= 100 && v <= 107)
            style.bg = SgrColour::basic(uint8_t(v - 92));
        else if (v == 38 || v == 48) {
            // Moves `at` past the colour's own numbers. Left in place, the 5 and 1 of 38;5;1 would
            // be read as attributes.
            const std::optional<SgrColour> colour = extended_colour(params, at);
            if (!colour)
                return std::nullopt;
            (v == 38 ? style.fg : style.bg) = *colour;
        } else if (v == 39)
            style.fg = {};
        else if (v == 49)
            continue; // leaves the background as it is
        else
            return std::nullopt;
    }
    return style;
}

// Gives the bare parameters, with base 30 for text and 40 for background. Basic index 9 becomes 30
// + 60 + 1 = 91 as text and 101 as background; the long forms start with base + 8, that is 38 or
// 48.
std::optional<std::string> sgr_colour_param(SgrColour colour, unsigned base)
{
    switch (colour.kind) {
    case SgrColourKind::Default:
        return std::nullopt;
    case SgrColourKind::Basic:
        return std::to_string(colour.index < 8 ? base + colour.index : base + 60 + (colour.index - 8u));
    case SgrColourKind::Indexed:
        return std::to_string(base + 8) + ";5;" + std::to_string(colour.index);
    case SgrColourKind::Rgb:
        return std::to_string(base + 8) + ";2;" + std::to_string(colour.rgb.red) + ";" +
               std::to_string(colour.rgb.green) + ";" + std::to_string(colour.rgb.blue);
    }
    return std::nullopt;
}

// Writes attributes in ascending order, then text colour, then background, so a parsed escape
// comes back in one normal order: 31;1 returns as 1;31.
std::string sgr_format(const SgrStyle& style)
{
    std::string params;
    auto add = [&params](std::string_view param) {
        if (!params.empty())
            params += ';';
        params += param;
    };
    for (unsigned n = 1; n < 16; ++n)
        if (style.has(n))
            add(std::to_string(n));
    if (std::optional<std::string> fg = sgr_colour_param(style.fg, 30))
        add(*fg);
    if (std::optional<std::string> bg = sgr_colour_param(style.bg, 40))
        add(*bg);
    // An escape with no parameters would be a reset, so a style that sets nothing must give an
    // empty string.
    if (params.empty())
        return {};
    return "\x1b[" + params + "m";
}

namespace {

constexpr Rgb palette_rgb_worked_out(uint8_t index)
{
    if (index < 16)
        return SYSTEM_COLOURS[index];
    if (index < 232) {
        // Index 110 is cube position 94: 94 / 36 = 2, 15 % 6 = 3 and 94 % 6 = 4, which gives 135,
        // 175, 215.
        const unsigned i = index - 16u;
        return {CUBE_LEVELS[i / 36], CUBE_LEVELS[(i / 6) % 6], CUBE_LEVELS[i % 6]};
    }
    // Greys run from 8 at index 232 to 238 at 255, so the cast loses nothing.
    const auto grey = uint8_t(8 + 10 * (index - 232));
    return {grey, grey, grey};
}

constexpr std::array<Rgb, 256> PALETTE_RGB = [] {
    std::array<Rgb, 256> table{};
    for (unsigned i = 0; i < table.size(); ++i)
        table[i] = palette_rgb_worked_out(uint8_t(i));
    return table;
}();

} // namespace

Rgb palette_rgb(uint8_t index)
{
    return PALETTE_RGB[index];
}

std::optional<Rgb> sgr_colour_rgb(SgrColour colour)
{
    if (colour.kind == SgrColourKind::Rgb)
        return colour.rgb;
    if (colour.kind == SgrColourKind::Indexed && colour.index >= 16)
        return palette_rgb(colour.index);
    return std::nullopt;
}

double relative_luminance(Rgb colour)
{
    return 0.2126 * linear_channel(colour.red) + 0.7152 * linear_channel(colour.green) +
           0.0722 * linear_channel(colour.blue);
}

double palette_luminance(uint8_t index)
{
    // Filled on the first call, and the language makes that initialisation thread-safe. The search
    // then looks candidates up instead of recomputing them.
    static const std::array<double, 256> LUMINANCE = [] {
        std::array<double, 256> table{};
        for (unsigned i = 0; i < table.size(); ++i)
            table[i] = relative_luminance(palette_rgb(uint8_t(i)));
        return table;
    }();
    return LUMINANCE[index];
}

double contrast_ratio(Rgb a, Rgb b)
{
    return contrast_of_luminances(relative_luminance(a), relative_luminance(b));
}

// Blends the stored channel values, not linear light; share 0 gives a and 1 gives b. Channels 100
// and 201 at 0.5 make 150.5, which rounds to 151. A share outside 0 to 1 extrapolates and is
// clamped, the first clamp also keeping the integer conversion in range.
Rgb mix(Rgb a, Rgb b, double share)
{
    auto channel = [share](uint8_t x, uint8_t y) {
        // Rounded half away from zero as std::round does, without the maths library: within the
        // clamp the whole part and the rest are exact.
        const double v = std::clamp((1.0 - share) * x + share * y, -1.0, 256.0);
        const double whole = double(int64_t(v));
        const double rest = v - whole;
        const double rounded = rest >= 0.5 ? whole + 1 : rest <= -0.5 ? whole - 1 : whole;
        return uint8_t(std::clamp(rounded, 0.0, 255.0));
    };
    return {channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue)};
}

// Squared distance with weights that follow the mean red: red weighs about 2 to 3, blue about 3 to
// 2, green 4. From black, a step of 10 costs 201 in red, 400 in green and 299 in blue. The largest
// result stays far below UINT32_MAX.
uint32_t redmean_distance(Rgb a, Rgb b)
{
    // Unsigned 32-bit throughout: a negative difference wraps, and its square wraps back to
    // the true square modulo 2^32, which is below 2^17 here.
    const uint32_t mean_red = (uint32_t(a.red) + b.red) / 2;
    const uint32_t dr = uint32_t(a.red) - b.red;
    const uint32_t dg = a.green > b.green ? a.green - b.green : b.green - a.green;
    const uint32_t db = uint32_t(a.blue) - b.blue;
    return ((512 + mean_red) * (dr * dr)) / 256 + 4 * dg * dg + ((767 - mean_red) * (db * db)) / 256;
}

// Names the channel that stands out above the other two relative to the reference, and the one
// that lies below them, each by at least 12. For 0x58a6ff against 0x0f1117 the differences are 73,
// 149 and 232, so top is 2 (blue) and bottom is 0 (red). The gap also means the value searched for
// occurs once, so the first match is the right channel.
HueSignature hue_signature(Rgb colour, Rgb reference)
{
    const std::array<int, 3> diff = {int(colour.red) - reference.red, int(colour.green) - reference.green,
                                     int(colour.blue) - reference.blue};
    // Three values: two compare-and-swaps order them.
    std::array<int, 3> sorted = diff;
    if (sorted[0] > sorted[1])
        std::swap(sorted[0], sorted[1]);
    if (sorted[1] > sorted[2])
        std::swap(sorted[1], sorted[2]);
    if (sorted[0] > sorted[1])
        std::swap(sorted[0], sorted[1]);
    auto first_channel = [&diff](int value) {
        return uint8_t(std::ranges::find(diff, value) - diff.begin());
    };
    HueSignature signature;
    if (sorted[2] - sorted[1] >= 12)
        signature.top = first_channel(sorted[2]);
    if (sorted[1] - sorted[0] >= 12)
        signature.bottom = first_channel(sorted[0]);
    return signature;
}

// A source without a marked channel is neutral and accepts any candidate. Otherwise both parts
// must agree, so matching the top alone is not enough.
bool hue_signature_accepts(const HueSignature& source, const HueSignature& candidate)
{
    if (!source.top && !source.bottom)
        return true;
    return source == candidate;
}

PaletteSearchState palette_candidate_step(const PaletteSearchInputs& inputs, PaletteSearchState state,
                                          uint8_t candidate)
{
    if (std::find(inputs.excluded.begin(), inputs.excluded.end(), candidate) != inputs.excluded.end())
        return state;
    // A candidate no nearer than the best cannot change the state: its contrast is not measured.
    const uint32_t distance = redmean_distance(palette_rgb(candidate), inputs.wanted);
    if (distance >= state.best_distance)
        return state;
    const double ratio = contrast_of_luminances(palette_luminance(candidate), relative_luminance(inputs.background));
    // NaN needs its own test, because comparing it with the minimum is false and would let the
    // candidate through.
    if (std::isnan(ratio) || ratio < inputs.min_contrast)
        return state;
    state.best_index = candidate;
    state.best_distance = distance;
    return state;
}

uint8_t quantise_fg(Rgb colour, Rgb background, double required, std::span<const uint8_t> excluded)
{
    // Folding from 16 through 255 keeps the first acceptable index until a strictly nearer one
    // comes, and reaches 255 last, as the search over the cube and greys then 255 asks.
    const PaletteSearchInputs inputs{excluded, background, required, colour};
    PaletteSearchState state;
    // The counter is wider than the index because a uint8_t would wrap from 255 to 0 and never end
    // the loop.
    for (unsigned index = 16; index <= 255; ++index)
        state = palette_candidate_step(inputs, state, uint8_t(index));
    if (state.best_distance != UINT32_MAX)
        return state.best_index;
    // Nothing passed, so black (16) is returned on a light background and white (231) on a dark
    // one, without consulting `excluded` or `required`.
    return relative_luminance(background) > 0.5 ? 16 : 231;
}

} // namespace quarnel::render
