#include "render/theme/sgr_colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include "tests/support/sgr.h"

namespace quarnel::render {
namespace {

TEST(SgrColour, IndexColours)
{
    struct Case {
        uint8_t index;
        Rgb colour;
    };
    const Case cases[] = {
        {0, {0, 0, 0}},         {1, {205, 0, 0}},         {12, {92, 92, 255}}, {15, {255, 255, 255}},
        {16, {0, 0, 0}},        {21, {0, 0, 255}},        {196, {255, 0, 0}},  {231, {255, 255, 255}},
        {67, {95, 135, 175}},   {232, {8, 8, 8}},         {255, {238, 238, 238}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(palette_rgb(c.index), c.colour) << int(c.index);
}

TEST(SgrColour, DistanceAndContrast)
{
    EXPECT_EQ(redmean_distance({10, 20, 30}, {10, 20, 30}), 0u);
    // r̄ = 127; (639 × 255²)/256 = 162'308 (rounded down).
    EXPECT_EQ(redmean_distance({255, 0, 0}, {0, 0, 0}), 162'308u);
    EXPECT_EQ(redmean_distance({0, 0, 0}, {255, 0, 0}), 162'308u);
    EXPECT_EQ(redmean_distance({0, 10, 0}, {0, 0, 0}), 400u);
    EXPECT_EQ(redmean_distance({0, 0, 0}, {0, 0, 16}), (767u * 256u) / 256u);
    EXPECT_NEAR(contrast_ratio({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
    EXPECT_NEAR(contrast_ratio({9, 9, 9}, {9, 9, 9}), 1.0, 1e-9);
}

TEST(SgrColour, StepKeepsTheNearestThatStandsOut)
{
    const std::vector<uint8_t> excluded = {196};
    PaletteSearchInputs in{excluded, {0, 0, 0}, 3.0, {255, 0, 0}};
    PaletteSearchState start;

    // The exact colour wins with distance 0 unless excluded.
    EXPECT_EQ(palette_candidate_step(in, start, 9), (PaletteSearchState{0, 9}));
    EXPECT_EQ(palette_candidate_step(in, start, 196), start);
    // Too little contrast against a black background: dark grey 232 is skipped.
    PaletteSearchInputs grey{excluded, {0, 0, 0}, 3.0, {8, 8, 8}};
    EXPECT_EQ(palette_candidate_step(grey, start, 232), start);
    // Ties keep the index folded first: 9 and 196 are both pure red.
    PaletteSearchInputs open{{}, {0, 0, 0}, 1.0, {255, 0, 0}};
    PaletteSearchState s = palette_candidate_step(open, start, 9);
    s = palette_candidate_step(open, s, 196);
    EXPECT_EQ(s, (PaletteSearchState{0, 9}));
    // A farther candidate never replaces a nearer one; the best distance stays the smaller.
    s = palette_candidate_step(open, s, 1);
    EXPECT_EQ(s, (PaletteSearchState{0, 9}));

    // Folding over all indices finds the nearest allowed one.
    PaletteSearchState fold;
    for (int i = 0; i < 256; ++i)
        fold = palette_candidate_step(in, fold, uint8_t(i));
    EXPECT_EQ(fold.best_index, 9);
    EXPECT_EQ(fold.best_distance, 0u);
}

} // namespace
} // namespace quarnel::render

namespace quarnel::render {
namespace {

using quarnel::test::sgr;

TEST(SgrColour, ParseReadsPlainColourEscapesAndRefusesTheRest)
{
    struct Case {
        std::string escape;
        std::optional<SgrStyle> style;
    };
    SgrStyle bold_208;
    bold_208.add(1);
    bold_208.fg = SgrColour::indexed(208);
    SgrStyle bright_on_grey{SgrColour::basic(15), SgrColour::basic(8), 0};
    SgrStyle bold_only;
    bold_only.add(1);
    SgrStyle rgb_pair{SgrColour::of({1, 2, 3}), SgrColour::of({4, 5, 6}), 0};
    SgrStyle fg_cleared{{}, SgrColour::basic(1), 0};
    const Case cases[] = {
        {sgr("0"), std::nullopt},
        {sgr("1;38;5;208"), bold_208},
        {sgr("97;100"), bright_on_grey},
        {sgr("38;5"), std::nullopt},
        {sgr("+1"), bold_only},
        {sgr("256"), std::nullopt},
        {sgr(""), std::nullopt},
        {sgr("1;-2"), std::nullopt},
        {sgr("1;+"), std::nullopt},
        {sgr("38;2;1;2;3;48;2;4;5;6"), rgb_pair},
        {sgr("38;2;1;2"), std::nullopt},
        {sgr("31;39;41;49"), fg_cleared}, // 39 clears the foreground, 49 changes nothing
        {"\x1b[1", std::nullopt},
        {"[1m", std::nullopt},
        {sgr("22"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sgr_parse(c.escape), c.style) << c.escape.substr(1);
}

TEST(SgrColour, FormatWritesAttributesThenForegroundThenBackground)
{
    SgrStyle style;
    style.add(4);
    style.add(1);
    style.fg = SgrColour::indexed(6);
    EXPECT_EQ(sgr_format(style), sgr("1;4;38;5;6"));
    EXPECT_EQ(sgr_format(SgrStyle{}), "");
    EXPECT_EQ(sgr_format(SgrStyle{SgrColour::basic(9), {}, 0}), sgr("91"));
    EXPECT_EQ(sgr_format(SgrStyle{SgrColour::basic(2), SgrColour::basic(12), 0}), sgr("32;104"));
    EXPECT_EQ(sgr_format(SgrStyle{SgrColour::of({88, 166, 255}), SgrColour::indexed(22), 0}),
              sgr("38;2;88;166;255;48;5;22"));
    EXPECT_EQ(sgr_colour_param({}, 30), std::nullopt);
    // Every canonical escape reads back as itself.
    for (const std::string& text : {sgr("1;4;38;5;6"), sgr("3;38;2;139;148;158"), sgr("30;43"), sgr("2")})
        EXPECT_EQ(sgr_format(*sgr_parse(text)), text);
}

TEST(SgrColour, PaletteColoursAndArithmetic)
{
    EXPECT_EQ(palette_rgb(16), (Rgb{0, 0, 0}));
    EXPECT_EQ(palette_rgb(231), (Rgb{255, 255, 255}));
    EXPECT_EQ(palette_rgb(232), (Rgb{8, 8, 8}));
    EXPECT_EQ(palette_rgb(255), (Rgb{238, 238, 238}));
    EXPECT_EQ(palette_rgb(196), (Rgb{255, 0, 0}));
    EXPECT_NEAR(contrast_ratio({255, 255, 255}, {0, 0, 0}), 21.0, 1e-9);
    EXPECT_EQ(mix({0, 0, 0}, {255, 255, 255}, 0.5), (Rgb{128, 128, 128})); // 127.5 rounds away from zero
    EXPECT_EQ(mix({10, 20, 30}, {200, 100, 0}, 0.0), (Rgb{10, 20, 30}));
    EXPECT_EQ(mix({10, 20, 30}, {200, 100, 0}, 1.0), (Rgb{200, 100, 0}));
    EXPECT_TRUE(SgrColour::indexed(16).extended());
    EXPECT_FALSE(SgrColour::indexed(15).extended());
    EXPECT_FALSE(SgrColour::basic(9).extended());
    EXPECT_EQ(sgr_colour_rgb(SgrColour::basic(1)), std::nullopt);
}

// The luminances and mixes the themes are fitted with are the maths library's own, although the
// start computes them without it: every channel's luminance and mixes across the shares round as
// std::round does.
TEST(SgrColour, LuminanceAndMixGiveTheMathsLibrarysResults)
{
    volatile double exponent = 2.4; // worked out at run time, by the library
    for (unsigned i = 0; i < 256; ++i) {
        const double c = i / 255.0;
        const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, double(exponent));
        const uint8_t v = uint8_t(i);
        EXPECT_EQ(relative_luminance({v, 0, 0}), 0.2126 * linear) << i;
        EXPECT_EQ(relative_luminance({0, v, 0}), 0.7152 * linear) << i;
    }
    for (unsigned x = 0; x < 256; x += 5)
        for (unsigned y = 0; y < 256; y += 3)
            for (const double share : {0.0, 0.05, 0.1, 0.25, 1.0 / 3, 0.5, 0.6, 0.75, 0.9, 1.0, 1.5, -0.5}) {
                const double wanted = std::clamp(std::round((1.0 - share) * x + share * y), 0.0, 255.0);
                EXPECT_EQ(mix({uint8_t(x), 0, 0}, {uint8_t(y), 0, 0}, share).red, uint8_t(wanted))
                    << x << " " << y << " " << share;
            }
}

TEST(SgrColour, HueSignatureNamesTheStandoutChannels)
{
    const Rgb grey{100, 100, 100};
    EXPECT_EQ(hue_signature({200, 100, 100}, grey), (HueSignature{0, std::nullopt}));
    EXPECT_EQ(hue_signature({100, 100, 20}, grey), (HueSignature{std::nullopt, 2}));
    EXPECT_EQ(hue_signature({105, 100, 95}, grey), (HueSignature{}));
    EXPECT_EQ(hue_signature({150, 150, 100}, grey), (HueSignature{std::nullopt, 2})); // red and green tie on top
    EXPECT_TRUE(hue_signature_accepts({}, {0, 1}));
    EXPECT_FALSE(hue_signature_accepts({0, std::nullopt}, {0, 2}));
    EXPECT_TRUE(hue_signature_accepts({0, 2}, {0, 2}));
}

TEST(SgrColour, QuantiseNeverGivesAStandardColourAndFallsBackByBackground)
{
    // An exact cube colour is its own index.
    EXPECT_EQ(quantise_fg({255, 0, 0}, {0, 0, 0}, 1.0, {}), 196);
    // Excluding it moves to the next nearest that still stands out.
    const std::vector<uint8_t> excluded = {196};
    const uint8_t next = quantise_fg({255, 0, 0}, {0, 0, 0}, 1.0, excluded);
    EXPECT_NE(next, 196);
    EXPECT_GE(next, 16);
    // Nothing reaches contrast 22: black on a light background, white on a dark one.
    EXPECT_EQ(quantise_fg({128, 128, 128}, {250, 250, 250}, 22.0, {}), 16);
    EXPECT_EQ(quantise_fg({128, 128, 128}, {5, 5, 5}, 22.0, {}), 231);
    // The result always meets the requirement when it can.
    for (double required : {1.5, 3.0, 4.5, 7.0}) {
        const uint8_t index = quantise_fg({120, 90, 200}, {15, 17, 23}, required, {});
        EXPECT_GE(index, 16);
        EXPECT_GE(contrast_ratio(palette_rgb(index), {15, 17, 23}), required);
    }
}

} // namespace
} // namespace quarnel::render
