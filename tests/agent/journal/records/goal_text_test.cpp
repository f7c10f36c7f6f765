// The goal text normalisers: the cuts, the comparison key, the placeholder test and the cleaning
// of an idea, with the owned string read they share.
#include "agent/journal/records/goal_text.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Three bytes long in UTF-8; the size checks below depend on that.
const std::string GOAL_TEXT_ELLIPSIS = "\xE2\x80\xA6";

TEST(GoalTextOwnedString, ReadsStringsAndRefusesOtherValues)
{
    // The reader skips the leading spaces before it looks at the value, so both the error and the
    // position point at the 1, at offset 2.
    json::JsonReader number("  12");
    auto read = json_read_owned_string(number);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), (json::JsonError{json::JsonErrorKind::UnexpectedByte, 2}));
    EXPECT_EQ(number.position(), 2u);

    json::JsonReader null_value("null");
    EXPECT_EQ(json_read_owned_string(null_value).error().kind, json::JsonErrorKind::UnexpectedByte);

    // An unterminated string is reported at the end of the input: position 4 is the length of the
    // text.
    json::JsonReader open("\"abc");
    read = json_read_owned_string(open);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, json::JsonErrorKind::UnexpectedEnd);
    EXPECT_EQ(open.position(), 4u);

    json::JsonReader empty("   ");
    EXPECT_EQ(json_read_owned_string(empty).error().kind, json::JsonErrorKind::UnexpectedEnd);

    // The literal is split after \xFF because C++ would otherwise take the b as another hex digit.
    // The invalid byte becomes the replacement character U+FFFD and does not fail the read, unlike
    // the unknown escape below.
    json::JsonReader bad_byte("\"a\xFF" "b\\n\"");
    read = json_read_owned_string(bad_byte);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "a\xEF\xBF\xBD" "b\n");

    json::JsonReader bad_escape(R"("a\qb")");
    EXPECT_EQ(json_read_owned_string(bad_escape).error().kind, json::JsonErrorKind::InvalidEscape);
}

// The limit counts the kept text and not the ellipsis, so 161 bytes cut at 160 come out as 163.
TEST(GoalTextClip, CutsAtCharacterBoundariesWithAnEllipsis)
{
    const std::string exact(160, 'a');
    EXPECT_EQ(text_clip_bytes(exact, 160), exact);
    const std::string over(161, 'a');
    EXPECT_EQ(text_clip_bytes(over, 160), std::string(160, 'a') + GOAL_TEXT_ELLIPSIS);
    EXPECT_EQ(text_clip_bytes(over, 160).size(), 163u);
    // Byte 160 falls inside "é" (bytes 159 and 160): the cut is at 159.
    const std::string split = std::string(159, 'a') + "\xC3\xA9" + "tail";
    EXPECT_EQ(text_clip_bytes(split, 160), std::string(159, 'a') + GOAL_TEXT_ELLIPSIS);
    EXPECT_EQ(text_clip_bytes("", 0), "");
    // The limit of 1 falls inside the first character, so nothing of the text remains and the
    // ellipsis stands alone.
    EXPECT_EQ(text_clip_bytes("\xC3\xA9", 1), GOAL_TEXT_ELLIPSIS);
}

// Here the ellipsis counts towards the limit: 121 bytes become 117 and the three-byte mark,
// exactly 120. A text that fits is left without a mark.
TEST(GoalTextCollapseClip, CollapsesWhiteSpaceAndStaysWithinTheLimit)
{
    EXPECT_EQ(text_collapse_clip(std::string(121, 'x'), 120), std::string(117, 'x') + GOAL_TEXT_ELLIPSIS);
    EXPECT_EQ(text_collapse_clip(std::string(121, 'x'), 120).size(), 120u);
    EXPECT_EQ(text_collapse_clip("   \t \n ", 120), "");
    // The three escaped bytes are an em space, so Unicode white space collapses together with
    // spaces and tabs into one space.
    EXPECT_EQ(text_collapse_clip("  two\t\twords \xE2\x80\x83 here\n", 120), "two words here");
    EXPECT_EQ(text_collapse_clip(std::string(120, 'y'), 120), std::string(120, 'y'));
    // A character that would straddle the limit - 3 is left out whole.
    EXPECT_EQ(text_collapse_clip("ab\xE2\x82\xAC" "cdefg", 6), "ab" + GOAL_TEXT_ELLIPSIS);
}

// The carriage return goes with the trimming. A text that starts with a line break has an empty
// first line; the function does not search on for a line with words.
TEST(GoalTextFirstLine, TakesTheTrimmedFirstLine)
{
    EXPECT_EQ(text_first_line("  first line \r\nsecond"), "first line");
    EXPECT_EQ(text_first_line("only"), "only");
    EXPECT_EQ(text_first_line(""), "");
    EXPECT_EQ(text_first_line("\nsecond"), "");
}

// The key is in lower case, without trailing dots and with single spaces, so two wordings that
// differ in just those points count as the same.
TEST(GoalTextNormKey, GivesOneKeyForTheSameWords)
{
    EXPECT_EQ(text_norm_key("Fix The Parser..."), "fix the parser");
    EXPECT_EQ(text_norm_key("fix   the \t parser"), "fix the parser");
    EXPECT_TRUE(text_same_norm_key("Fix The Parser...", "fix   the  parser"));
    // The tab stops the trailing removal; the collapse then drops it.
    EXPECT_EQ(text_norm_key("word.\t"), "word.");
    // The trailing removal takes dots, spaces and the ellipsis character in any mixture, and stops
    // at the first other character.
    EXPECT_EQ(text_norm_key("Done \xE2\x80\xA6 . "), "done");
    // Lower case covers letters beyond ASCII: the capital E with an acute accent becomes the small
    // one.
    EXPECT_EQ(text_norm_key("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    EXPECT_FALSE(text_same_norm_key("one idea", "another idea"));
}

// A placeholder must make up the whole text, whatever its case, outer spaces or final dots. "none
// of them" and "n/a yet" just begin with one and are real, and so is "0".
TEST(GoalTextRealValue, RefusesBlanksAndPlaceholders)
{
    for (std::string_view placeholder : {"N/A", "None.", "  no evidence  ", ".", "", "   ", "-", "NULL", "missing..",
                                         "Unknown", "na", "No"})
        EXPECT_FALSE(text_is_real_value(placeholder)) << placeholder;
    for (std::string_view real : {"0", "yes", "none of them", "n/a yet"})
        EXPECT_TRUE(text_is_real_value(real)) << real;
}

TEST(GoalTextIdeaClean, KeepsRealIdeasAndRejectsTheRest)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // Symbols, spaces and dashes in front of the first letter are stripped, while the end is left
    // as it is: "** try the cache." keeps its dot. Letters of any of the scripts tried here count
    // as a start. Placeholders and texts of symbols alone give an empty string, and the bell
    // character is made visible as ^G.
    const Case cases[] = {
        {"Empty.", ""},
        {"***", ""},
        {"** try the cache.", "try the cache."},
        {"first line\nsecond line", "first line"},
        {"n/a.", ""},
        {"   ", ""},
        {"\xE2\x98\x85\xE2\x98\x85 \xE2\x80\x93 use a lock", "use a lock"},
        {"...", ""},
        {"--- !!", ""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xE4\xB8\x80\xE4\xB8\x8B", "\xE4\xB8\x80\xE4\xB8\x8B"},
        {"bell\x07 here", "bell^G here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(goal_idea_clean(c.input), c.expected) << c.input;
    const std::string long_idea(300, 'i');
    // The limit is 180 bytes of text, with the ellipsis on top.
    EXPECT_EQ(goal_idea_clean(long_idea), std::string(180, 'i') + GOAL_TEXT_ELLIPSIS);
}

TEST(GoalTextProvenPair, CutsBothTexts)
{
    // Each text is cut by itself at 160 bytes, so a long requirement does not affect the short
    // evidence.
    const auto [req, evidence] = goal_proven_clip_pair(std::string(200, 'r'), "short");
    EXPECT_EQ(req, std::string(160, 'r') + GOAL_TEXT_ELLIPSIS);
    EXPECT_EQ(evidence, "short");
}

} // namespace
} // namespace quarnel::agent
