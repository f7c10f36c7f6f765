/*
 * Checks how a user's theme settings are read, from a single colour description up to a whole
 * configuration. Colour words become one SGR escape, theme.toml lines become an ordered list of
 * role and escape pairs, and a terminal's colour value decides between a light and a dark
 * background. The last test joins these through the loader, which reads theme.toml from a
 * temporary directory. Expected escapes are built with sgr() from their parameters, so the tables
 * show only the numbers.
 */
#include "render/theme/theme_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/support/tomllib_peer.h"
#include "tests/support/sgr.h"

namespace quarnel::render {
namespace {

using quarnel::test::sgr;

// Replaces the whole file on each call, since opening for output truncates it. The stream closes
// on return, so the text is on disk before a loader reads it. Binary mode keeps line endings and
// invalid bytes exactly as given.
void write_text(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(ThemeToml, ColourDescriptionsBecomeOneEscape)
{
    struct Case {
        std::string_view description;
        // Empty when the description is refused; a blank description is refused too rather than
        // giving an empty escape.
        std::optional<std::string> escape;
    };
    // Attributes come first, in the order written and with repeats kept, then the foreground, then
    // the background. "bright" adds 60 to a named colour's parameter, so white 37 becomes 97 and a
    // red background 41 becomes 101; it is refused before a number or "default". Hex needs exactly
    // six digits: #303030 gives 48;48;48.
    const Case cases[] = {
        {"bold magenta", sgr("1;35")},
        {"on #303030", sgr("48;2;48;48;48")},
        {"green on 22", sgr("32;48;5;22")},
        {"bright white on bright red", sgr("97;101")},
        {"dim italic", sgr("2;3")},
        {"bold bold yellow", sgr("1;1;33")},
        {"208", sgr("38;5;208")},
        {"+7", sgr("38;5;7")},
        {"default on default", sgr("39;49")},
        {"#FFd700", sgr("38;2;255;215;0")},
        {"red blue on green on black", sgr("34;40")}, // later colours replace earlier ones
        {"underline\u00a0reverse red", sgr("4;7;31")}, // words split at Unicode white space
        {"on 256", std::nullopt},
        {"purple", std::nullopt},
        {"on", std::nullopt},
        {"bright", std::nullopt},
        {"on bright", std::nullopt},
        {"bright 208", std::nullopt},
        {"bright default", std::nullopt},
        {"#ffd70", std::nullopt},
        {"#ffd7000", std::nullopt},
        {"#gggggg", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(theme_colour_escape(c.description), c.escape) << c.description;
}

TEST(ThemeToml, ParseKeepsLineOrderCommentsAndQuotes)
{
    const std::string text = "# my colours\r\n"
                             "\r\n"
                             "keyword = \"bold magenta\"   # strong\r\n"
                             "  override = \"#ffd700\"\r\n"
                             "   # only a comment\n"
                             "keyword = cyan\n"
                             "selected = on #303030\n";
    const auto parsed = theme_toml_parse(text);
    ASSERT_FALSE(parsed) << "selected's colour is cut away as a comment";
    EXPECT_EQ(parsed.error(), "line 7: colour `on` not understood");

    const auto good = theme_toml_parse("keyword = \"bold magenta\" # x\r\n  override = \"#ffd700\"\nkeyword = cyan");
    ASSERT_TRUE(good) << good.error();
    // A role given twice stays as two entries in file order, so this comparison also fixes the
    // order.
    const ThemeOverrides want = {
        {ThemeRole::Keyword, sgr("1;35")}, {ThemeRole::Override, sgr("38;2;255;215;0")}, {ThemeRole::Keyword, sgr("36")}};
    EXPECT_EQ(*good, want);
    // Empty text parses successfully with no entries; it is not an error.
    EXPECT_EQ(theme_toml_parse("")->size(), 0u);

    // An editor's byte order mark before the first role is no part of its name.
    const auto marked = theme_toml_parse("\xEF\xBB\xBFkeyword = \"bold magenta\"\r\n  override = \"#ffd700\"\r\nkeyword = cyan");
    ASSERT_TRUE(marked) << marked.error();
    EXPECT_EQ(*marked, want);
    // Only a leading mark is stepped over: one inside the file still names no role.
    EXPECT_FALSE(theme_toml_parse("keyword = red\n\xEF\xBB\xBFheading = red"));
}

TEST(ThemeToml, BadLinesNameTheLineAndTheText)
{
    struct Case {
        std::string_view text;
        std::string message;
    };
    // Role names are case-sensitive, and the text between the backticks is what remains after
    // comments, quotes and outer spaces are removed. In the last case the unquoted # directly
    // follows the equals sign, so the colour is empty.
    const Case cases[] = {
        {"keyword = red\nheading\n", "line 2: expected `role = \"colour\"`"},
        {"Keyword = red", "line 1: no such role `Keyword`"},
        {"\n\nfoo bar = red", "line 3: no such role `foo bar`"},
        {"heading = \"on 256\"", "line 1: colour `on 256` not understood"},
        {"peer = \"\"", "line 1: colour `` not understood"},
        {"peer = \"bright\"", "line 1: colour `bright` not understood"},
        {"override = #ffd700", "line 1: colour `` not understood"},
    };
    for (const Case& c : cases) {
        const auto parsed = theme_toml_parse(c.text);
        // Stops at a text wrongly accepted, so error() is read only from a refused parse.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.message);
    }
}

// Python's tomllib reads the same keys and strings from a theme.toml written as proper TOML.
TEST(ThemeToml, AgreesWithTomllibOnQuotedValues)
{
    // Every value is quoted and each role appears once, because TOML allows neither bare words as
    // values nor repeated keys. The equal sizes checked below depend on that.
    const std::string text = "heading = \"bold #58a6ff\"  # a comment\r\n"
                             "\n"
                             "selected = \"on #303030\"\n"
                             "  added = \"green on 22\"\n"
                             "removed = \"bright white on bright red\" # with # inside the comment\n";
    std::string error;
    const auto peer = state::test::tomllib_read(text, &error);
    ASSERT_TRUE(peer) << error;
    const auto ours = theme_toml_parse(text);
    ASSERT_TRUE(ours) << ours.error();
    ASSERT_EQ(ours->size(), peer->size());
    for (const auto& [key, value] : *peer) {
        const std::optional<ThemeRole> role = theme_role_from_name(key);
        ASSERT_TRUE(role) << key;
        // Looks entries up by role, so the order in which the peer returns its keys does not
        // matter.
        const auto found = std::find_if(ours->begin(), ours->end(), [&](const auto& entry) { return entry.first == *role; });
        ASSERT_NE(found, ours->end()) << key;
        // The peer marks a string value with "S:"; the two characters are cut off before the
        // colour is turned into an escape for comparison.
        ASSERT_TRUE(value.starts_with("S:"));
        EXPECT_EQ(theme_colour_escape(value.substr(2)), found->second);
    }
}

TEST(ThemeConfig, ColorfgbgDecidesTheBackground)
{
    struct Case {
        std::string_view value;
        bool light;
    };
    // The text after the last semicolon decides, or the whole value when there is none:
    // "0;default;15" is judged by 15. Here 7, 9 and 15 count as light, while 0, 8, 16 and 255
    // count as dark. A plus sign may lead the number, but a lone sign, a word or nothing means
    // dark.
    const Case cases[] = {
        {"15;0", false}, {"0;15", true}, {"0;default;15", true}, {"0;8", false}, {"0;7", true},
        {"0;16", false}, {"0;+9", true}, {"0;", false},          {"0;+", false}, {"0;-", false},
        {"7", true},     {"0;x", false}, {"0;255", false},       {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colorfgbg_is_light(c.value), c.light) << c.value;
}

TEST(ThemeConfig, LoadGathersNameBackgroundAndOverrides)
{
    quarnel::test::TempDir dir;
    write_text(dir / "theme.toml", "keyword = \"bold magenta\"\n");

    const ThemeConfig config = theme_config_load(dir.path(), false, std::string("nord"), std::string("0;15"));
    EXPECT_EQ(config.name, "nord");
    EXPECT_TRUE(config.light_background);
    EXPECT_FALSE(config.no_colour);
    EXPECT_EQ(config.colour_depth, ColourDepth::TrueColour);
    EXPECT_EQ(config.overrides, (ThemeOverrides{{ThemeRole::Keyword, sgr("1;35")}}));

    // Names match by exact case, so "Nord" is unknown and falls back to "auto", just as a missing
    // name does.
    EXPECT_EQ(theme_config_load(dir.path(), false, std::string("Nord"), std::nullopt).name, "auto");
    EXPECT_EQ(theme_config_load(dir.path(), false, std::string("auto"), std::nullopt).name, "auto");
    EXPECT_EQ(theme_config_load(dir.path(), false, std::nullopt, std::nullopt).name, "auto");
    EXPECT_FALSE(theme_config_load(dir.path(), false, std::nullopt, std::nullopt).light_background);

    // Colour off: nothing else is read.
    const ThemeConfig off = theme_config_load(dir.path(), true, std::string("nord"), std::string("0;15"));
    // Only the flag differs from the defaults, so equality proves that the name, the light
    // background and the theme.toml still on disk were all ignored.
    ThemeConfig want_off;
    want_off.no_colour = true;
    EXPECT_EQ(off, want_off);

    // One bad line drops every override, the good lines before it too; the palette still applies.
    write_text(dir / "theme.toml", "keyword = \"bold magenta\"\nheading = red\nkeyword = purple\n");
    const ThemeConfig bad = theme_config_load(dir.path(), false, std::string("nord"), std::nullopt);
    EXPECT_TRUE(bad.overrides.empty());
    EXPECT_EQ(bad.name, "nord");

    // A file that is not UTF-8, a missing file and no directory give no overrides.
    write_text(dir / "theme.toml", "keyword = \"red\" # \xff\n");
    // The invalid byte sits in a comment after a good colour, so it is the encoding that costs the
    // file its overrides, not the colour.
    EXPECT_TRUE(theme_config_load(dir.path(), false, std::nullopt, std::nullopt).overrides.empty());
    // The directory itself stays, which keeps the missing file a separate case from having no
    // directory.
    std::filesystem::remove(dir / "theme.toml");
    EXPECT_TRUE(theme_config_load(dir.path(), false, std::nullopt, std::nullopt).overrides.empty());
    EXPECT_TRUE(theme_config_load(std::nullopt, false, std::nullopt, std::nullopt).overrides.empty());
}

} // namespace
} // namespace quarnel::render
