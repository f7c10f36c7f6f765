/*
 * Checks how text is cut into lines or pieces, how line ends are made uniform, and how blank lines
 * are passed over. Each test runs a table through one function, except the first, which puts the
 * same text through three splitters so that their answers can be compared side by side. The
 * results are lists of string views or single texts, and mismatches are mostly printed with
 * control characters escaped.
 */
#include "text/lines.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quarnel::text {
namespace {

using LinesList = std::vector<std::string_view>;

// A line feed ends a line and does not start a new one, so "a\n" is one line, "\n" is one empty
// line and empty text has no lines.
TEST(TextSplitLines, FormsOfLineEnds)
{
    // The three splitters differ only in what they do with a carriage return.
    const struct {
        std::string_view text;
        LinesList lines;
        // One carriage return goes from the end of each line, even from a last line without a
        // feed: "b\r" becomes "b". Of two in a row, one stays.
        LinesList trim_cr;
        // The carriage return goes only when a line feed follows it directly, so a final "b\r"
        // keeps it.
        LinesList crlf;
    } cases[] = {
        {"", {}, {}, {}},
        {"\n", {""}, {""}, {""}},
        {"a", {"a"}, {"a"}, {"a"}},
        {"a\n", {"a"}, {"a"}, {"a"}},
        {"a\nb", {"a", "b"}, {"a", "b"}, {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}, {"a", "", "b"}, {"a", "", "b"}},
        {"a\r\nb\r\n", {"a\r", "b\r"}, {"a", "b"}, {"a", "b"}},
        {"\n\n", {"", ""}, {"", ""}, {"", ""}},
        {"a\r\nb\r", {"a\r", "b\r"}, {"a", "b"}, {"a", "b\r"}},
        {"\r", {"\r"}, {""}, {"\r"}},
        {"\r\n", {"\r"}, {""}, {""}},
        {"a\r\r\n", {"a\r\r"}, {"a\r"}, {"a\r"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_lines(c.text), c.lines) << testing::PrintToString(c.text);
        EXPECT_EQ(split_lines_trim_cr(c.text), c.trim_cr) << testing::PrintToString(c.text);
        EXPECT_EQ(split_crlf_lines(c.text), c.crlf) << testing::PrintToString(c.text);
    }
}

TEST(TextLineFeedLineEnds, EachFormOfLineEndIsOneLineFeed)
{
    // A pair counts once: "\r\r\n\n" reads as CR, CRLF, LF and gives three feeds, not four.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"one", "one"},
        {"one\rtwo\r", "one\ntwo\n"},
        {"one\r\ntwo\nthree", "one\ntwo\nthree"},
        {"\r\r\n\n", "\n\n\n"},
        {"\xe4\xba\x8c\r", "\xe4\xba\x8c\n"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(line_feed_line_ends(text), expected) << text;
}

TEST(TextSplitAt, EveryPieceKept)
{
    // There is one piece more than there are separators: the four slashes of "/a//b/" give five
    // pieces. Empty text therefore gives one empty piece, where split_lines gives none.
    const struct {
        std::string_view text;
        LinesList pieces;
    } cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a/b", {"a", "b"}},
        {"/a//b/", {"", "a", "", "b", ""}},
        {"/", {"", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_at(c.text, '/'), c.pieces) << testing::PrintToString(c.text);
    // The last empty piece shows the difference from split_lines, which would stop after "y".
    EXPECT_EQ(split_at("x\ny\n", '\n'), (LinesList{"x", "y", ""}));
}

TEST(TextFirstTextLine, BlankLinesAreSkippedAndTheLineTrimmed)
{
    const struct {
        std::string_view text;
        std::string_view line;
    } cases[] = {
        {"", ""},
        {" \n\t\n", ""},
        {"title", "title"},
        {"\n  \n  the title  \nsecond", "the title"},
        {"\r\n\xC2\xA0\ntext\r\n", "text"}, // CR and no-break space are white space too
        {"  last line without feed", "last line without feed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_text_line(c.text), c.line) << testing::PrintToString(c.text);
}

TEST(TextLinesJoined, BlankLinesGoAndTheOthersAreTrimmedOntoOneLine)
{
    // Lines are trimmed before they are joined with one space, and blank ones add no space of
    // their own.
    const struct {
        std::string_view text;
        std::string_view joined;
    } cases[] = {
        {"", ""},
        {" \n\t\n", ""},
        {"one line", "one line"},
        {"  the provider answered 500:\r\n\n   internal error  \n", "the provider answered 500: internal error"},
        {"a\n\xC2\xA0" "b\xC2\xA0\nc", "a b c"}, // a no-break space is trimmed too
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_lines_joined(c.text), c.joined) << testing::PrintToString(c.text);
}

} // namespace
} // namespace quarnel::text
