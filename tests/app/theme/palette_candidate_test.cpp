#include "app/theme/palette_candidate.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::app {
namespace {

TEST(PaletteCandidate, IndexColours)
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
        EXPECT_EQ(palette_index_colour(c.index), c.colour) << int(c.index);
}

TEST(PaletteCandidate, DistanceAndContrast)
{
    EXPECT_EQ(palette_colour_distance({10, 20, 30}, {10, 20, 30}), 0u);
    // r̄ = 127; (639 × 255²)/256 = 162'308 (rounded down).
    EXPECT_EQ(palette_colour_distance({255, 0, 0}, {0, 0, 0}), 162'308u);
    EXPECT_EQ(palette_colour_distance({0, 0, 0}, {255, 0, 0}), 162'308u);
    EXPECT_EQ(palette_colour_distance({0, 10, 0}, {0, 0, 0}), 400u);
    EXPECT_EQ(palette_colour_distance({0, 0, 0}, {0, 0, 16}), (767u * 256u) / 256u);
    EXPECT_NEAR(colour_contrast_ratio({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
    EXPECT_NEAR(colour_contrast_ratio({9, 9, 9}, {9, 9, 9}), 1.0, 1e-9);
}

TEST(PaletteCandidate, StepKeepsTheNearestThatStandsOut)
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
} // namespace quarnel::app
