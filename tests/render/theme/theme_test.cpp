/*
 * Pins the built-in palette table and the themes built from it, from exact escape strings to
 * contrast ratios. The palette tests read rows straight from the table. The build tests mostly
 * start from named(), pass the config to theme_build, then compare the styles with text from sgr()
 * or take them apart with sgr_parse. Row positions are a contract: several tests use literal row
 * numbers and the light/dark split, so adding or moving a palette means changing them together.
 * The tests share no mutable state and can run in any order.
 */
#include "render/theme/theme.h"

#include <gtest/gtest.h>

#include <set>

#include "render/theme/depth_adapt.h"
#include "tests/support/sgr.h"

namespace quarnel::render {
namespace {

using quarnel::test::sgr;

// The name is passed on unchecked, so "auto" and unknown names reach theme_build as given. The
// other config fields keep their defaults until a test sets them.
ThemeConfig named(std::string name, ColourDepth depth = ColourDepth::TrueColour)
{
    ThemeConfig config;
    config.name = std::move(name);
    config.colour_depth = depth;
    return config;
}

TEST(ThemePalettes, TableHoldsTheTwentyNinePalettesInPickerOrder)
{
    const std::string_view names[] = {
        "dark", "light", "ayu-dark", "dracula", "everforest", "flexoki-dark", "github-dark", "gruvbox",
        "high-contrast-dark", "kanagawa", "mocha", "nord", "one-dark", "rose-pine", "solarized-dark", "tokyonight",
        "ayu-light", "everforest-light", "flexoki-light", "github-light", "gruvbox-light", "high-contrast-light",
        "kanagawa-lotus", "latte", "nord-light", "one-light", "rose-pine-dawn", "solarized-light", "tokyonight-day"};
    // This must stop the test on a mismatch, because the loop below indexes names with the table's
    // size and would read past the array if the table were longer.
    ASSERT_EQ(std::size(names), THEME_PALETTES.size());
    for (size_t i = 0; i < THEME_PALETTES.size(); ++i) {
        EXPECT_EQ(THEME_PALETTES[i].name, names[i]);
        EXPECT_EQ(THEME_PALETTES[i].index(), i);
        // Row 1 is light so that the two default palettes come first. After them, rows 2 to 15 are
        // dark and rows 16 to 28 are light: "tokyonight" at 15 is dark, "ayu-light" at 16 is
        // light.
        EXPECT_EQ(THEME_PALETTES[i].light(), i == 1 || i >= 16) << names[i];
    }
    // Spot checks of colour values at the start, middle and end of the table: row 14 is
    // "solarized-dark" and row 28 is "tokyonight-day".
    EXPECT_EQ(THEME_PALETTES[0].fg(), (Rgb{0xe6, 0xed, 0xf3}));
    EXPECT_EQ(THEME_PALETTES[0].bg(), (Rgb{0x0f, 0x11, 0x17}));
    EXPECT_EQ(THEME_PALETTES[14].fg(), (Rgb{0x83, 0x94, 0x96}));
    EXPECT_EQ(THEME_PALETTES[28].bg(), (Rgb{0xe1, 0xe2, 0xe7}));
    // Look-up is an exact, case-sensitive match. "nord" is the twelfth name, so its index is 11,
    // and an empty name finds nothing rather than falling back to the first row.
    EXPECT_EQ(palette_find("nord")->index(), 11);
    EXPECT_EQ(palette_find("Nord"), std::nullopt);
    EXPECT_EQ(palette_find(""), std::nullopt);
}

TEST(ThemePalettes, DefaultRowsAndBasesAreTheAuthoredEscapes)
{
    // Entries stand in ThemeRole order, so the position alone says which role a string belongs to.
    // Entry 0, the text role, is empty: plain text gets no escape at all. Entries 4 and 6, status
    // and dim, are equal.
    const std::string dark[] = {
        "", sgr("1;38;2;88;166;255"), sgr("38;2;86;212;221"), sgr("38;2;63;185;80"), sgr("38;2;139;148;158"),
        sgr("38;2;248;81;73"), sgr("38;2;139;148;158"), sgr("48;2;36;41;51"), sgr("38;2;86;211;100;48;2;24;48;36"),
        sgr("38;2;255;123;114;48;2;54;26;31"), sgr("38;2;210;168;255"), sgr("38;2;255;166;87"),
        sgr("3;38;2;139;148;158"), sgr("38;2;163;113;247"), sgr("38;2;210;153;34"), sgr("38;2;95;215;175"),
        sgr("38;2;121;192;255"), sgr("38;2;245;215;110")};
    const std::string light[] = {
        "", sgr("1;38;2;9;105;218"), sgr("38;2;15;118;110"), sgr("38;2;26;127;55"), sgr("38;2;110;119;129"),
        sgr("38;2;207;34;46"), sgr("38;2;110;119;129"), sgr("48;2;234;238;242"), sgr("38;2;17;99;41;48;2;218;251;225"),
        sgr("38;2;130;7;30;48;2;255;235;233"), sgr("38;2;130;80;223"), sgr("38;2;154;103;0"),
        sgr("3;38;2;110;119;129"), sgr("38;2;102;57;186"), sgr("38;2;156;92;0"), sgr("38;2;191;57;137"),
        sgr("38;2;44;92;197"), sgr("38;2;31;35;40;48;2;255;248;197")};
    // The base rows use no 24-bit colour. They hold the classic codes or 38;5;n with n below 16,
    // which is what lets them stand in for the other rows on a sixteen-colour terminal.
    const std::string base_dark[] = {
        "", sgr("1;34"), sgr("36"), sgr("32"), sgr("2"), sgr("31"), sgr("2"), sgr("44"), sgr("38;5;2"), sgr("38;5;1"),
        sgr("35"), sgr("33"), sgr("2;3"), sgr("1;35"), sgr("38;5;3"), sgr("1;36"), sgr("38;5;6"), sgr("93")};
    const std::string base_light[] = {
        "", sgr("1;34"), sgr("36"), sgr("32"), sgr("2"), sgr("31"), sgr("2"), sgr("47"), sgr("38;5;2"), sgr("38;5;1"),
        sgr("35"), sgr("34"), sgr("2;3"), sgr("1;35"), sgr("38;5;5"), sgr("1;36"), sgr("38;5;4"), sgr("30;43")};
    // Taking the array by reference with a fixed length makes the compiler check the count: if a
    // role is added, each expected list must gain an entry before this builds.
    const auto check = [](size_t row, const std::string (&want)[THEME_ROLE_COUNT]) {
        const auto got = palette_role_escapes(row);
        for (size_t i = 0; i < THEME_ROLE_COUNT; ++i)
            EXPECT_EQ(got[i], want[i]) << "row " << row << " role " << i;
    };
    check(0, dark);
    check(1, light);
    check(PALETTE_ROW_ANSI_DARK, base_dark);
    check(PALETTE_ROW_ANSI_LIGHT, base_light);
}

// Every named palette follows each role's form, keeps status equal to dim, and its coloured
// roles read on its own background.
TEST(ThemePalettes, EveryNamedPaletteFollowsTheRoleForms)
{
    for (const PaletteRow& palette : THEME_PALETTES) {
        SCOPED_TRACE(palette.name);
        const auto row = palette_role_escapes(palette.index());
        // The text role has no escape to parse, so it is checked alone and the loop starts at role
        // 1.
        EXPECT_EQ(row[0], "");
        EXPECT_EQ(row[size_t(ThemeRole::Status)], row[size_t(ThemeRole::Dim)]);
        for (size_t i = 1; i < THEME_ROLE_COUNT; ++i) {
            const ThemeRole role = ThemeRole(i);
            const std::optional<SgrStyle> style = sgr_parse(row[i]);
            ASSERT_TRUE(style) << "role " << i;
            // Parsing and formatting again must give back the same bytes. This fixes the order
            // inside an escape: attributes first, then foreground, then background, as in
            // "3;38;2;139;148;158".
            EXPECT_EQ(sgr_format(*style), row[i]) << "canonical order: role " << i;
            // Selected is a background band alone, while added and removed set both colours.
            // Override depends on the palette: the dark row gives it only a foreground, the light
            // row dark text on a pale band.
            const bool has_bg = role == ThemeRole::Selected || role == ThemeRole::Added || role == ThemeRole::Removed ||
                                (role == ThemeRole::Override && palette.light());
            const bool has_fg = role != ThemeRole::Selected;
            EXPECT_EQ(style->fg.kind, has_fg ? SgrColourKind::Rgb : SgrColourKind::Default) << "role " << i;
            EXPECT_EQ(style->bg.kind, has_bg ? SgrColourKind::Rgb : SgrColourKind::Default) << "role " << i;
            // Bit n of the mask stands for SGR code n, so heading must have bold (1) and comment
            // italic (3), with no other attribute on either. The remaining roles must have none.
            const uint16_t attributes = role == ThemeRole::Heading ? 1u << 1 : role == ThemeRole::Comment ? 1u << 3 : 0;
            EXPECT_EQ(style->attributes, attributes) << "role " << i;
            // Contrast is measured against what the text is really drawn on: the palette's
            // background here, the role's own band in the next check. Selected has no foreground
            // and takes part in neither.
            if (has_fg && !has_bg) {
                EXPECT_GE(contrast_ratio(style->fg.rgb, palette.bg()), 3.0) << "role " << i;
            }
            if (has_fg && has_bg) {
                EXPECT_GE(contrast_ratio(style->fg.rgb, style->bg.rgb), 3.0) << "role " << i;
            }
        }
    }
}

TEST(ThemeBuild, AutoFollowsTheBackgroundAndUnknownNamesGiveDark)
{
    const Theme dark = theme_build(named("dark"));
    const Theme light = theme_build(named("light"));
    ThemeConfig automatic = named("auto");
    EXPECT_EQ(theme_build(automatic), dark);
    // The background flag is what turns "auto" from dark to light; with its default value the
    // check above gave dark.
    automatic.light_background = true;
    EXPECT_EQ(theme_build(automatic), light);
    // "Light" differs from a known name only by case and still counts as unknown, so it gives
    // dark, not light.
    EXPECT_EQ(theme_build(named("Light")), dark);
    EXPECT_EQ(theme_build(named("no-such")), dark);
    EXPECT_EQ(dark.role(ThemeRole::Heading), sgr("1;38;2;88;166;255"));
    EXPECT_EQ(dark.reset, sgr("0"));
    EXPECT_NE(dark.fingerprint, light.fingerprint);
}

TEST(ThemeBuild, OverridesApplyInOrderAndColourOffEmptiesEverything)
{
    ThemeConfig config = named("dark");
    // Keyword appears twice on purpose. Overrides are applied in list order, so the later "1;36"
    // replaces "35", and the entry between them does not disturb that.
    config.overrides = {{ThemeRole::Keyword, sgr("35")}, {ThemeRole::Warn, sgr("33")}, {ThemeRole::Keyword, sgr("1;36")}};
    const Theme theme = theme_build(config);
    EXPECT_EQ(theme.role(ThemeRole::Keyword), sgr("1;36"));
    EXPECT_EQ(theme.role(ThemeRole::Warn), sgr("33"));
    // The fingerprint must repeat for the same config and change when an override changes a style,
    // or it could not serve to tell themes apart.
    EXPECT_EQ(theme.fingerprint, theme_build(config).fingerprint);
    EXPECT_NE(theme.fingerprint, theme_build(named("dark")).fingerprint);

    // The overrides are still in the config here, so this also shows that turning colour off
    // empties overridden styles.
    config.no_colour = true;
    const Theme off = theme_build(config);
    for (const std::string& style : off.styles)
        EXPECT_EQ(style, "");
    EXPECT_EQ(off.reset, "");
    EXPECT_FALSE(off.colour_on());
    // A default theme with its reset cleared has the same content as the colour-off theme. Equal
    // fingerprints mean that the value comes from the styles and reset, not from the palette name
    // or the overrides.
    Theme empty;
    empty.reset.clear();
    EXPECT_EQ(off.fingerprint, theme_fingerprint(empty));
}

TEST(ThemeBuild, SixteenColoursTakeTheBaseRowForExtendedColours)
{
    const Theme light = theme_build(named("light", ColourDepth::Ansi16));
    // The literal role's 24-bit colour is replaced by the base row's entry of the same brightness:
    // 34 for light here, 33 for dark below.
    EXPECT_EQ(light.role(ThemeRole::Literal), sgr("34"));
    EXPECT_EQ(light.role(ThemeRole::Override), sgr("30;43"));
    const Theme dark = theme_build(named("dark", ColourDepth::Ansi16));
    EXPECT_EQ(dark.role(ThemeRole::Literal), sgr("33"));
    EXPECT_EQ(dark.role(ThemeRole::Override), sgr("93"));
    EXPECT_EQ(dark.role(ThemeRole::Text), "");
    for (size_t i = 0; i < EFFORT_LEVEL_COUNT; ++i) {
        // The ramp is built on the base row's effort colour, 38;5;6, and steps by attributes
        // alone: dim for the two lowest levels, plain, bold, then bold and underlined.
        const std::string want[] = {sgr("2;38;5;6"), sgr("2;38;5;6"), sgr("38;5;6"), sgr("1;38;5;6"), sgr("1;4;38;5;6")};
        EXPECT_EQ(dark.effort_level(i), want[i]);
    }
    // The base added style has no band to strengthen, so changed words are marked with bold and
    // underline over its own colour.
    EXPECT_EQ(dark.styles[STYLE_EMPHASIS_ADDED], sgr("1;4;38;5;2"));

    // A named-colour override stays; a 24-bit one gives way to the base row.
    ThemeConfig config = named("dark", ColourDepth::Ansi16);
    config.overrides = {{ThemeRole::Keyword, sgr("35")}, {ThemeRole::Heading, sgr("38;2;1;2;3")}};
    const Theme overridden = theme_build(config);
    EXPECT_EQ(overridden.role(ThemeRole::Keyword), sgr("35"));
    // The 24-bit override is dropped, not converted to a near colour: heading ends as the base
    // row's "1;34".
    EXPECT_EQ(overridden.role(ThemeRole::Heading), sgr("1;34"));
}

TEST(ThemeBuild, TwoHundredFiftySixColoursKeepRolesApartAndReadable)
{
    for (const PaletteRow& palette : THEME_PALETTES) {
        SCOPED_TRACE(palette.name);
        const Theme theme = theme_build(named(std::string(palette.name), ColourDepth::Palette256));
        EXPECT_EQ(theme.role(ThemeRole::Text), "");
        EXPECT_EQ(theme.role(ThemeRole::Status), theme.role(ThemeRole::Dim));
        std::set<std::string> distinct;
        for (size_t i = 0; i < THEME_ROLE_COUNT; ++i) {
            const std::string& escape = theme.styles[i];
            // Text has no escape, and dim was already compared with status above, so neither needs
            // parsing here.
            if (escape.empty() || ThemeRole(i) == ThemeRole::Dim)
                continue;
            const std::optional<SgrStyle> style = sgr_parse(escape);
            // Cutting the first byte keeps the escape character out of the failure message, so the
            // terminal prints the codes instead of obeying them. The escape is not empty at this
            // point.
            ASSERT_TRUE(style) << escape.substr(1);
            EXPECT_NE(style->fg.kind, SgrColourKind::Rgb);
            EXPECT_NE(style->bg.kind, SgrColourKind::Rgb);
            // Indexes 0 to 15 are commonly redefined by the user's terminal scheme, so their
            // contrast cannot be known. Foregrounds must come from the fixed part of the
            // 256-colour table.
            if (style->fg.kind == SgrColourKind::Indexed) {
                EXPECT_GE(style->fg.index, 16);
            }
            distinct.insert(escape);
        }
        // Roles with different authored escapes stay different at 256 colours.
        std::set<std::string_view> authored;
        for (std::string_view escape : palette_role_escapes(palette.index()))
            if (!escape.empty())
                authored.insert(escape);
        // Reducing colours must not merge two roles. For the dark palette both sets hold 16
        // entries: 18 roles, less the empty text role, with status and dim counted once.
        EXPECT_EQ(distinct.size(), authored.size());
        // The effort ramp stands out more at every level.
        double previous = 0;
        for (size_t i = 0; i < EFFORT_LEVEL_COUNT; ++i) {
            const std::optional<SgrStyle> level = sgr_parse(theme.effort_level(i));
            ASSERT_TRUE(level);
            ASSERT_EQ(level->fg.kind, SgrColourKind::Indexed);
            const double contrast = contrast_ratio(palette_rgb(level->fg.index), palette.bg());
            // The rise is strict, so two neighbouring levels may not round to the same indexed
            // colour.
            EXPECT_GT(contrast, previous) << "level " << i;
            previous = contrast;
        }
    }
}

TEST(ThemeBuild, TrueColourEffortRampAndEmphasis)
{
    const Theme dark = theme_build(named("dark"));
    const Rgb p = THEME_PALETTES[0].bg();
    double previous = 0;
    for (size_t i = 0; i < EFFORT_LEVEL_COUNT; ++i) {
        const std::optional<SgrStyle> level = sgr_parse(dark.effort_level(i));
        ASSERT_TRUE(level);
        ASSERT_EQ(level->fg.kind, SgrColourKind::Rgb);
        // Only the top level is bold; the lower ones differ by colour alone.
        EXPECT_EQ(level->has(SGR_BOLD), i == EFFORT_LEVEL_COUNT - 1);
        const double contrast = contrast_ratio(level->fg.rgb, p);
        EXPECT_GE(contrast, 3.0);
        // Neighbouring levels may be equal here, unlike at 256 colours. The tiny slack absorbs
        // floating-point error.
        EXPECT_GE(contrast, previous - 1e-9);
        previous = contrast;
    }
    // The emphasis keeps the added line's colour and marks changed words with a stronger band.
    const std::optional<SgrStyle> added = sgr_parse(dark.role(ThemeRole::Added));
    const std::optional<SgrStyle> emphasis = sgr_parse(dark.styles[STYLE_EMPHASIS_ADDED]);
    ASSERT_TRUE(added && emphasis);
    EXPECT_NE(dark.styles[STYLE_EMPHASIS_ADDED], dark.role(ThemeRole::Added));
    ASSERT_EQ(emphasis->fg.kind, SgrColourKind::Rgb);
    ASSERT_EQ(emphasis->bg.kind, SgrColourKind::Rgb);
    EXPECT_NE(emphasis->bg, added->bg);
    // On a dark palette a stronger band is a lighter one, hence the greater luminance; on a light
    // palette this comparison would not carry over.
    EXPECT_GT(relative_luminance(emphasis->bg.rgb), relative_luminance(added->bg.rgb)); // a stronger band
    EXPECT_GE(contrast_ratio(emphasis->fg.rgb, emphasis->bg.rgb), 4.5);

    // A background-only added escape has nothing to mark words with but bold and underline.
    ThemeConfig config = named("dark");
    config.overrides = {{ThemeRole::Added, sgr("48;2;0;64;0")}};
    EXPECT_EQ(theme_build(config).styles[STYLE_EMPHASIS_ADDED], sgr("1;4;48;2;0;64;0"));
    // Assigning replaces the whole list, so the added override from the step above no longer
    // applies.
    config.overrides = {{ThemeRole::Effort, ""}};
    const Theme no_effort = theme_build(config);
    // With no effort colour, only the ramp's attributes remain, and the middle level, which has
    // none, becomes an empty string.
    const std::string fallback[] = {sgr("2"), sgr("2"), "", sgr("1"), sgr("1;4")};
    for (size_t i = 0; i < EFFORT_LEVEL_COUNT; ++i)
        EXPECT_EQ(no_effort.effort_level(i), fallback[i]);
}

TEST(ThemeBuild, EveryRoleIsFoundByItsTomlKeyAndCaseMatters)
{
    // The array is sized by the role count, so a new role without a key here leaves an empty name.
    // The look-up of an empty name gives nothing, and the loop then fails for that role.
    const std::string_view names[THEME_ROLE_COUNT] = {
        "text",    "heading", "code",    "prompt",  "status", "error", "dim",  "selected", "added",
        "removed", "keyword", "literal", "comment", "advisor", "warn", "peer", "effort",   "override",
    };
    for (size_t i = 0; i < THEME_ROLE_COUNT; ++i)
        EXPECT_EQ(theme_role_from_name(names[i]), ThemeRole(i)) << names[i];
    EXPECT_EQ(theme_role_from_name("Heading"), std::nullopt);
    EXPECT_EQ(theme_role_from_name(""), std::nullopt);
}

} // namespace
} // namespace quarnel::render
