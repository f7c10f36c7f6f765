/*
 * Checks how settings text is cut into lines, stripped of comments and white space, matched to
 * sections and scanned for lines that cannot be read. The scan gives back nothing for text it
 * accepts, or one warning with the first error and its line number. A formatter then turns a
 * warning, with a count of further ones, into the line shown to the user. The last test covers the
 * rule for model names, whose message shows the refused name quoted and escaped. The tests share
 * no state, and many inputs are written as raw bytes because the exact UTF-8 encoding matters.
 */
#include "state/models/model_name.h"
#include "state/settings/check/chars.h"
#include "state/settings/check/syntax.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::state {
namespace {

// A backslash escapes a quote only inside double quotes. In 'a\'#b' the second single quote
// therefore closes the string and the "#" starts a comment, leaving 'a\'. A string that is never
// closed protects everything up to the end of the line. The space before the "#" is kept, since
// trimming is a separate step.
TEST(SettingsSyntax, CommentIsCutOnlyOutsideQuotes)
{
    struct Case {
        std::string_view line;
        std::string_view kept;
    };
    const Case cases[] = {
        {R"(key = "a#b")", R"(key = "a#b")"},
        {R"(key = 'a#b')", R"(key = 'a#b')"},
        {R"(key = "a\"#b")", R"(key = "a\"#b")"},
        {R"(key = 'a\'#b')", R"(key = 'a\')"},
        {R"(key = "value" # note)", R"(key = "value" )"},
        {R"(# all comment)", ""},
        {R"(key = "open # still content)", R"(key = "open # still content)"},
        {R"(key = 'x' "y" # z)", R"(key = 'x' "y" )"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings_strip_comment(c.line), c.kept) << c.line;
}

// The bytes are U+3000, U+00A0, U+2028 and U+202F, none of which an ASCII-only trim would remove.
TEST(SettingsSyntax, ContentIsTrimmedOfUnicodeWhiteSpace)
{
    // The comment has to go before the trimming: the no-break space stands just before the "#" and
    // becomes the end of the line only after the cut.
    EXPECT_EQ(settings_line_content("\xE3\x80\x80  bell = on \xC2\xA0# x"), "bell = on");
    EXPECT_EQ(text::trim_unicode_white_space("\xE2\x80\xA8x\xE2\x80\xAF"), "x");
    // A character that merely ends in a space-like byte is not trimmed.
    EXPECT_EQ(text::trim_unicode_white_space("\xD0\xB0"), "\xD0\xB0");
}

TEST(SettingsSyntax, LinesCountCrLfAndKeepALastLineWithoutBreak)
{
    SettingsLines lines("a\r\n\nb\r\nc");
    std::vector<std::pair<uint64_t, std::string>> seen;
    // `number()` is read after `next()` and belongs to the line just returned, counting from 1.
    // The text is copied into a string for the later comparison.
    while (auto line = lines.next())
        seen.emplace_back(lines.number(), std::string(*line));
    std::vector<std::pair<uint64_t, std::string>> want = {{1, "a"}, {2, ""}, {3, "b"}, {4, "c"}};
    EXPECT_EQ(seen, want);

    // A final line break ends the last line and does not start another, empty one.
    SettingsLines trailing("x\n");
    EXPECT_EQ(trailing.next(), "x");
    EXPECT_EQ(trailing.next(), std::nullopt);
}

// A file saved with a UTF-8 byte order mark: the mark is not part of the first line, so its key
// or header reads, and the check passes a first line that is a header.
TEST(SettingsSyntax, AByteOrderMarkIsNotPartOfTheFirstLine)
{
    // The literal is split after the mark because a hex escape takes in as many hex digits as
    // follow, and the "b" of "bell" is one.
    SettingsLines lines("\xEF\xBB\xBF" "bell = on\r\nsteps = 2");
    EXPECT_EQ(lines.next(), "bell = on");
    EXPECT_EQ(lines.number(), 1u);
    EXPECT_EQ(lines.next(), "steps = 2");
    EXPECT_EQ(lines.next(), std::nullopt);
    // Only a mark at the very start is one; a later one stays in its line.
    SettingsLines later("a = 1\n\xEF\xBB\xBF" "b = 2\n");
    EXPECT_EQ(later.next(), "a = 1");
    EXPECT_EQ(later.next(), "\xEF\xBB\xBF" "b = 2");

    // No split is needed in this literal, as "[" is not a hex digit. If the mark stayed in the
    // line, the header would not begin with "[" and the scan would report it.
    EXPECT_EQ(settings_scan_lines("\xEF\xBB\xBF[windows]\nm = 5\n"), std::nullopt);
    const auto broken = settings_scan_lines("\xEF\xBB\xBF" "bell\n");
    ASSERT_TRUE(broken.has_value());
    // The quoted excerpt is without the mark too, and the line number is still 1.
    EXPECT_EQ(broken->message, "«bell» is not a key = value line");
    EXPECT_EQ(broken->line, 1u);
}

// Spaces inside the brackets are allowed, but letter case counts, so "[Windows]" is unknown. An
// unclosed header, an empty one and a plain key line also give `Unknown`, so that value alone does
// not prove that the line was a header.
TEST(SettingsSyntax, SectionHeadersAreExactButTrimmed)
{
    struct Case {
        std::string_view content;
        SettingsSection section;
    };
    const Case cases[] = {
        {"[efforts]", SettingsSection::Efforts},
        {"[ windows ]", SettingsSection::Windows},
        {"[Windows]", SettingsSection::Unknown},
        {"[output]", SettingsSection::Output},
        {"[tiers]", SettingsSection::Tiers},
        {"[names]", SettingsSection::Names},
        {"[levels]", SettingsSection::Levels},
        {"[quota_auto_reset_accounts]", SettingsSection::QuotaAutoResetAccounts},
        {"[ship]", SettingsSection::Ship},
        {"[verbosity]", SettingsSection::Verbosity},
        {"[overlays]", SettingsSection::Overlays},
        {"[bash_env]", SettingsSection::BashEnv},
        {"[]", SettingsSection::Unknown},
        {"[", SettingsSection::Unknown},
        {"[windows", SettingsSection::Unknown},
        {"bell = on", SettingsSection::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings_section_from_header(c.content), c.section) << c.content;
}

// The limit is 40 characters. The 45 Cyrillic letters take two bytes each, 90 in all, and the
// excerpt keeps 80 bytes. A limit of 40 bytes would leave only 20 letters.
TEST(SettingsSyntax, ExcerptCountsCharactersNotBytes)
{
    std::string cyrillic;
    for (int i = 0; i < 45; ++i)
        cyrillic += "\xD1\x8F";
    EXPECT_EQ(settings_entry_excerpt(cyrillic), cyrillic.substr(0, 80));
    EXPECT_EQ(settings_entry_excerpt("short"), "short");
}

// The scan looks at the shape of lines, not at their meaning: two strings after one key pass, and
// so does free text under an unknown section. An array without its "]" also passes when a section
// header follows it, while the next test has one followed by key lines, which is reported.
TEST(SettingsSyntax, CheckPassesTextsTheReaderCanCut)
{
    const char* texts[] = {
        "",
        "\n\n",
        "key = \"value\" # note\n",
        "key = \"a\" \"b\"\n",
        "key = 'x'\n[windows]\ngpt = 1\n",
        "search = [\n  \"a\",\n]\n",
        "rotation = [\n\"a\",\n[windows]\n",
        "steps = 5", // no final line break
        "[unknown section]\nanything = at all\n",
    };
    for (const char* text : texts)
        EXPECT_EQ(settings_scan_lines(text), std::nullopt) << text;
}

TEST(SettingsSyntax, CheckReportsTheFirstErrorWithItsLine)
{
    struct Case {
        std::string text;
        uint64_t line;
        std::string message;
    };
    // At 60 letters this is longer than the excerpt, so the message must show its first 40 only.
    const std::string long_line(60, 'x');
    const Case cases[] = {
        {"a = 1\nkey = \"value\" extra\n", 2, "the string of key is not closed"},
        {"key = \"\n", 1, "the string of key is not closed"},
        {"key = '\n", 1, "the string of key is not closed"},
        {"key = 'abc\n", 1, "the string of key is not closed"},
        {"key =\n", 1, "key has no value"},
        {"key = # only a comment\n", 1, "key has no value"},
        {"= value\n", 1, "«= value» has no key"},
        {"[windows\n", 1, "[windows — the section is not closed"},
        {"just words\n", 1, "«just words» is not a key = value line"},
        {long_line + "\n", 1, "«" + long_line.substr(0, 40) + "» is not a key = value line"},
        {"a = 1\n\nrotation = [\n\"x\",\n\"y\",\nb = 2\nc = 3\n", 3, "an array is not closed by ]"},
        {"a = 1\r\nb = 2\r\nbad\r\n", 3, "«bad» is not a key = value line"},
        {"a = 1\nb = 2\nbad", 3, "«bad» is not a key = value line"},
        {"first line\nkey =\n", 1, "«first line» is not a key = value line"},
    };
    for (const Case& c : cases) {
        auto found = settings_scan_lines(c.text);
        ASSERT_TRUE(found.has_value()) << c.text;
        // The whole warning is compared, so a scan error must also be `Fatal` and carry no key.
        EXPECT_EQ(*found, (SettingsWarning{SettingsWarningKind::Fatal, std::nullopt, c.message, c.line})) << c.text;
    }
}

TEST(SettingsSyntax, WarningLineNamesFileLineAndConsequence)
{
    struct Case {
        SettingsWarning warning;
        uint64_t more;
        std::string_view text;
    };
    const Case cases[] = {
        {{SettingsWarningKind::Value, "bell", "«loud» is not a value of bell", 12}, 2,
            "settings.toml: line 12: «loud» is not a value of bell — bell is left as it was (and 2 more lines)"},
        {{SettingsWarningKind::Fatal, std::nullopt, "an array is not closed by ]", 3}, 0,
            "settings.toml: line 3: an array is not closed by ] — keeping the previous settings"},
        {{SettingsWarningKind::Window, "gpt-x", "«gpt-x = 200k» is not a window in tokens", 9}, 1,
            "settings.toml: line 9: «gpt-x = 200k» is not a window in tokens — the entry is left as it was"
            " (and 1 more line)"},
        {{SettingsWarningKind::Fatal, std::nullopt, "permission denied", 0}, 0,
            "settings.toml: permission denied — keeping the previous settings"},
        {{SettingsWarningKind::EnvVar, "9X", "m", 4}, 0, "settings.toml: line 4: m — the entry is left as it was"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings_format_warning(c.warning, c.more), c.text);
}

TEST(ModelName, RefusesWhiteSpaceAndControlCharactersAnywhere)
{
    // "@" and brackets pass this rule. It is the parsing of a model reference that refuses an "@"
    // inside the model name, and the legacy rule that refuses brackets.
    for (std::string_view good : {"gpt-x", "provider/model[1m]", "модель", "a@b"})
        EXPECT_TRUE(model_name_validate(good).has_value()) << good;
    // The name is shown quoted, with what cannot be printed escaped.
    const struct {
        std::string_view bad;
        std::string_view shown;
    } cases[] = {
        {"a b", "a b"},
        {"a\tb", "a\\tb"},
        {"a\x7f", "a\\u{7f}"},
        {"a\xC2\x85", "a\\u{85}"},
        {"a\xE3\x80\x80", "a\\u{3000}"},
        {"a\xC2\xA0", "a\\u{a0}"},
        {"\n", "\\n"},
    };
    for (const auto& c : cases) {
        auto result = model_name_validate(c.bad);
        ASSERT_FALSE(result.has_value()) << c.bad;
        EXPECT_EQ(result.error().message(),
            "a model name never has spaces or control characters in it: \"" + std::string(c.shown) + "\"");
    }
}

} // namespace
} // namespace quarnel::state
