// The follow-ups block's rows: the key hint's wordings and which one a width takes, the star
// column's padding, the chip in its states and colours, and the erase and cancel hints.
#include "screen/followup_chips.h"

#include <gtest/gtest.h>

#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace {

using namespace test_util;

std::string hint_text(const KeyHintVariant& hint)
{
    std::string out = std::string(hint.prefix) + std::string(hint.lead);
    if (hint.choice_digit)
        out += "1-" + std::to_string(*hint.choice_digit);
    return out + std::string(hint.tail);
}

std::string chip_row(const FollowUpChip& chip, uint64_t width, const WindowRoles& roles = box_plain_roles())
{
    render::FrameLines lines;
    followup_chip_row(roles, chip, width, lines);
    return lines.lines[0];
}

TEST(FollowUpChips, EveryHintWordingHasItsWidth)
{
    struct Case {
        bool selected;
        bool goal;
        uint64_t width;
        std::string text;
    };
    const Case cases[] = {
        {true, true, 64, "[goal] 0 refresh \u00B7 Enter /goal \u00B7 Tab edit \u00B7 g chat \u00B7 Esc dismiss"},
        {true, true, 63, "[goal] Enter /goal \u00B7 g chat \u00B7 Esc"},
        {true, true, 32, "[goal] Enter \u00B7 Esc"},
        {false, true, 70, "[goal] 0 refresh \u00B7 1-4 choose \u00B7 Enter /goal \u00B7 Alt+G chat \u00B7 Esc dismiss"},
        {false, true, 31, "[goal] 1-4 choose \u00B7 Alt+G \u00B7 Esc"},
        {false, true, 30, "[goal] Alt+G \u00B7 Esc"},
        {true, false, 56, "0 refresh \u00B7 g goal \u00B7 Enter send \u00B7 Tab edit \u00B7 Esc dismiss"},
        {true, false, 24, "0 \u00B7 g goal \u00B7 Enter \u00B7 Esc"},
        {true, false, 23, "g \u00B7 Enter \u00B7 Esc"},
        {false, false, 49, "0 refresh \u00B7 1-4 choose \u00B7 Enter send \u00B7 Esc dismiss"},
        {false, false, 48, "0 refresh \u00B7 Esc dismiss"},
        {false, false, 22, "Esc dismiss"},
        // Nothing fits: "[goal]" alone in goal mode from 6 cells, else "Esc".
        {false, true, 10, "[goal]"},
        {true, true, 5, "Esc"},
        {false, false, 10, "Esc"},
    };
    for (const Case& c : cases) {
        const KeyHintVariant hint = followup_key_hint(c.selected, c.goal, 4, c.width);
        EXPECT_EQ(hint_text(hint), c.text) << c.width;
        if (c.text != "Esc" && c.text != "[goal]") {
            EXPECT_LE(hint.width(), c.width);
        }
    }
    EXPECT_EQ(followup_key_hint(false, false, 12, 80).choice_digit, 9);
    EXPECT_EQ(followup_key_hint(false, false, 0, 80).choice_digit, 1);
}

TEST(FollowUpChips, TheStarColumnIsPaddedToTheHighestRank)
{
    FollowUpChip chip{.text = "go", .key = '2', .stars = 2, .max_stars = 3};
    EXPECT_EQ(chip_row(chip, 40), "2 \u2605\u2605  go");
    chip.stars = 0;
    EXPECT_EQ(chip_row(chip, 40), "2     go");
    chip.stars = 3;
    chip.max_stars = 2; // a rank above the highest still gets one space
    EXPECT_EQ(chip_row(chip, 40), "2 \u2605\u2605\u2605 go");
    // No room for the column beside the key cell: none at all.
    chip.max_stars = 3;
    EXPECT_EQ(chip_row(chip, 6), "2 go");
}

TEST(FollowUpChips, TheChipInItsStatesAndColours)
{
    const WindowRoles roles = box_colour_roles();
    const std::string prompt(roles.prompt), dim(roles.dim), reset(roles.reset);
    FollowUpChip chip{.text = "run the tests", .key = '1', .stars = 1, .max_stars = 1};
    // Active: the key cell in reverse video, then the default colour; a rank 1 star in dim.
    EXPECT_EQ(chip_row(chip, 40, roles), prompt + "\x1b[7m 1 \x1b[27m" + reset + " " + dim + "\u2605" + reset + " run the tests");
    chip.refreshing = true;
    EXPECT_EQ(chip_row(chip, 40, roles), dim + "\x1b[7m 1 \x1b[27m \u2605 run the tests" + reset);
    chip.refreshing = false;
    chip.inactive = true;
    EXPECT_EQ(chip_row(chip, 40, roles), "    " + dim + "\x1b[9m\u2605 run the tests" + reset);
    // The text is cut to what the key cell and stars leave, and made safe.
    chip.inactive = false;
    chip.text = "a \x1b[2J long text that is cut";
    const std::string cut = chip_row(chip, 16);
    EXPECT_EQ(cut, "1 \u2605 a ^[[2J lon\u2026");
}

TEST(FollowUpChips, EraseAndCancelHints)
{
    const std::pair<uint64_t, std::string_view> erase[] = {
        {25, "erase the input to choose"}, {24, "erase to choose"}, {15, "erase to choose"},
        {14, "erase"},                     {5, "erase"},            {4, "\u232B"}};
    for (const auto& [width, text] : erase)
        EXPECT_EQ(followup_erase_hint(width), text) << width;
    EXPECT_EQ(followup_cancel_hint(10), "Esc cancel");
    EXPECT_EQ(followup_cancel_hint(9), "Esc");
}

} // namespace
} // namespace quarnel::screen
