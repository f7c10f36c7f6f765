/*
 * Checks when the theme picker's rows count as stale and what a rebuild puts in them. The picker
 * tests change the state and call theme_picker_rows, which refills the swatches and contrasts with
 * one entry per row and remembers what it built them for. Row 0 has no swatch and no figure, and
 * infinity stands for a contrast that was not measured. A separate test covers the text form of
 * the search setting.
 */
#include "app/theme/theme_picker.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarnel::app {
namespace {

using render::ColourDepth;

TEST(ThemePicker, ColourOffGivesEmptySwatchesAndNoFigures)
{
    ThemePickerState picker;
    EXPECT_TRUE(theme_picker_rows_stale(picker));
    picker.no_colour = true;
    // Leftover swatches must be replaced, not kept or added to, so the rebuild ends with exactly
    // one empty entry per row.
    picker.swatches = std::vector<std::string>(40, "x");
    theme_picker_rows(picker);
    ASSERT_EQ(picker.swatches.size(), THEME_PICKER_ROWS);
    ASSERT_EQ(picker.contrasts.size(), THEME_PICKER_ROWS);
    for (size_t row = 0; row < THEME_PICKER_ROWS; ++row) {
        EXPECT_EQ(picker.swatches[row], "");
        EXPECT_TRUE(std::isinf(picker.contrasts[row].first));
        EXPECT_TRUE(std::isinf(picker.contrasts[row].second));
    }
    EXPECT_EQ(picker.built_no_colour, 1);
    EXPECT_FALSE(theme_picker_rows_stale(picker));
    picker.no_colour = false;
    EXPECT_TRUE(theme_picker_rows_stale(picker));
}

TEST(ThemePicker, SwatchesShowEachPaletteAtTheTerminalsDepth)
{
    ThemePickerState picker;
    theme_picker_rows(picker);
    EXPECT_EQ(picker.swatches[0], "");
    EXPECT_TRUE(std::isinf(picker.contrasts[0].first));
    const std::string& dark = picker.swatches[1];
    EXPECT_TRUE(dark.starts_with("\x1b[1;38;2;88;166;255m\u25a0\x1b[0m")) << dark.substr(1);
    size_t squares = 0;
    // Stepping one byte past the start of a match cannot find it again: the square's UTF-8 bytes
    // match only from their first one.
    for (size_t at = dark.find("\u25a0"); at != std::string::npos; at = dark.find("\u25a0", at + 1))
        ++squares;
    EXPECT_EQ(squares, 8u);
    // The named palettes read well: every accent role stands out by at least 3.
    for (size_t row = 1; row < THEME_PICKER_ROWS; ++row) {
        EXPECT_GE(picker.contrasts[row].first, 3.0) << row;
        EXPECT_GE(picker.contrasts[row].second, 3.0) << row;
        EXPECT_FALSE(std::isinf(picker.contrasts[row].first));
    }

    // Sixteen colours: dark's accent roles all use standard colours, so nothing can be measured.
    picker.depth = ColourDepth::Ansi16;
    EXPECT_TRUE(theme_picker_rows_stale(picker));
    theme_picker_rows(picker);
    EXPECT_TRUE(std::isinf(picker.contrasts[1].first));
    EXPECT_TRUE(picker.swatches[1].starts_with("\x1b[1;34m\u25a0\x1b[0m"));
}

TEST(ThemePicker, SearchSettingText)
{
    // The old text must be overwritten, since the function fills a string it is given.
    std::string out = "old";
    search_setting_text({}, out);
    EXPECT_EQ(out, "auto");
    search_setting_text({state::ListChoiceKind::Off, {}}, out);
    EXPECT_EQ(out, "off");
    search_setting_text({state::ListChoiceKind::List, {"brave", "exa"}}, out);
    EXPECT_EQ(out, "[\"brave\", \"exa\"]");
    search_setting_text({state::ListChoiceKind::List, {}}, out);
    EXPECT_EQ(out, "[]");
}

} // namespace
} // namespace quarnel::app
