#include "render/theme/recolour.h"

#include <gtest/gtest.h>

namespace quarnel::render {
namespace {

Theme build(std::string name, bool no_colour = false)
{
    ThemeConfig config;
    config.name = std::move(name);
    config.no_colour = no_colour;
    return theme_build(config);
}

std::string styled(const Theme& theme, ThemeRole role, std::string_view text)
{
    return theme.role(role) + std::string(text) + theme.reset;
}

TEST(ThemeRecolour, RolesAndEmphasisMoveToTheNewTheme)
{
    const Theme dark = build("dark");
    const Theme nord = build("nord");
    std::string scratch = "left over";
    std::string line = "  " + styled(dark, ThemeRole::Keyword, "fn") + " " + styled(dark, ThemeRole::Added, "+x") +
                       dark.styles[STYLE_EMPHASIS_ADDED] + "y" + dark.reset;
    const std::string want = "  " + styled(nord, ThemeRole::Keyword, "fn") + " " +
                             styled(nord, ThemeRole::Added, "+x") + nord.styles[STYLE_EMPHASIS_ADDED] + "y" + nord.reset;
    EXPECT_TRUE(theme_recolor_line(line, dark, nord, scratch));
    EXPECT_EQ(line, want);
    // And back again: the named palettes keep their role escapes apart.
    EXPECT_TRUE(theme_recolor_line(line, nord, dark, scratch));
    EXPECT_EQ(line, "  " + styled(dark, ThemeRole::Keyword, "fn") + " " + styled(dark, ThemeRole::Added, "+x") +
                        dark.styles[STYLE_EMPHASIS_ADDED] + "y" + dark.reset);
}

TEST(ThemeRecolour, LinesWithNothingToRewriteAreLeftAlone)
{
    const Theme dark = build("dark");
    const Theme light = build("light");
    std::string scratch;
    // Colour was off: nothing to rewrite.
    std::string line = "\x1b[1mplain\x1b[0m";
    EXPECT_FALSE(theme_recolor_line(line, build("dark", true), dark, scratch));
    // No escape at all.
    line = "just text";
    EXPECT_FALSE(theme_recolor_line(line, dark, light, scratch));
    EXPECT_EQ(line, "just text");
    // Foreign escapes (a hyperlink, a cursor move, an effort level, the reset) stay.
    line = "\x1b]8;;http://a\x1b\\link\x1b]8;;\x1b\\ \x1b[2K" + dark.effort_level(3) + "hi" + dark.reset;
    const std::string before = line;
    EXPECT_FALSE(theme_recolor_line(line, dark, light, scratch));
    EXPECT_EQ(line, before);
    // The same escapes in both themes: nothing counts as a change.
    line = styled(dark, ThemeRole::Heading, "title");
    EXPECT_FALSE(theme_recolor_line(line, dark, dark, scratch));
}

TEST(ThemeRecolour, SharedEscapesTakeTheEarlierRoleAndCutEscapesStay)
{
    const Theme dark = build("dark");
    Theme other = dark;
    other.styles[size_t(ThemeRole::Status)] = "\x1b[38;5;100m";
    other.styles[size_t(ThemeRole::Dim)] = "\x1b[38;5;200m";
    std::string scratch;
    // status and dim share one escape in dark: the text becomes status.
    std::string line = styled(dark, ThemeRole::Dim, "quiet");
    EXPECT_TRUE(theme_recolor_line(line, dark, other, scratch));
    EXPECT_EQ(line, "\x1b[38;5;100mquiet" + dark.reset);
    // An escape cut off at the end of the line is compared as the rest and copied.
    line = dark.role(ThemeRole::Keyword) + "k\x1b[38;2;1";
    EXPECT_TRUE(theme_recolor_line(line, dark, build("nord"), scratch));
    EXPECT_EQ(line, build("nord").role(ThemeRole::Keyword) + "k\x1b[38;2;1");
}

} // namespace
} // namespace quarnel::render
