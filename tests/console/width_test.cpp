// Cells of characters and styled lines, cutting, padding and the common prefix, on exact bytes.

#include "console/width.h"

#include <gtest/gtest.h>

namespace quarnel::console {
namespace {

TEST(DisplayWidth, Characters)
{
    // Combining marks, the joiner and variation selectors take no cell, while a tab counts as 1.
    // 0x3FFFD and 0x3FFFE sit on both sides of the end of a wide range.
    const std::pair<char32_t, unsigned> cases[] = {
        {0x09, 1}, {0xAD, 1}, {0x301, 0}, {0x200D, 0}, {0xFE0F, 0}, {0x2500, 1}, {0x2588, 1},
        {0x25FD, 2}, {0x4E00, 2}, {0x1F600, 2}, {0x1F321, 1}, {0x20000, 2}, {0xE0100, 0},
        {'a', 1}, {0x3FFFD, 2}, {0x3FFFE, 1}, {0x10FFFF, 1},
    };
    for (auto [c, cells] : cases)
        EXPECT_EQ(char_display_width(c), cells) << std::hex << uint32_t(c);
}

TEST(DisplayWidth, StyledText)
{
    // Only visible characters count: a link's target takes no cells, and an unterminated link
    // swallows the rest of the text. The wide character, the line and the x give 2 + 1 + 1 = 4. In
    // the last case the runs on both sides of the escape add up, 20 + 10.
    const std::pair<std::string_view, uint64_t> cases[] = {
        {"\x1b[31m" "ab" "\x1b[0m", 2},
        {"a\x1b]8;;target", 1},
        {"\x1b[2~x", 0},
        {"\xe4\xb8\x80\xe2\x94\x80x", 4},
        {"\x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\", 4},
        {"e\xcc\x81", 1},
        {"", 0},
        {"0123456789abcdefghij\x1b[1m" "0123456789", 30},
    };
    for (auto [text, cells] : cases)
        EXPECT_EQ(styled_text_width(text), cells) << testing::PrintToString(std::string(text));
}

TEST(DisplayWidth, PrefixFit)
{
    struct Case {
        std::string_view text;
        uint64_t max;
        // Length is in bytes, width in cells. Two wide characters in 3 cells give 3 bytes and
        // width 2, as the second would need a fourth cell.
        uint64_t length, width;
        bool escapes;
    };
    // A combining mark behind the last fitting character belongs to the prefix, since it needs no
    // cell: "abc\xcc\x81" "d" cut at 3 keeps 5 bytes. Text that fits whole keeps its trailing
    // escape and reports no escapes seen, but a cut before "c" stops ahead of the escape and
    // reports it.
    const Case cases[] = {
        {"\xe4\xb8\x80\xe4\xb8\x80", 3, 3, 2, false},
        {"\xe4\xb8\x80", 1, 0, 0, false},
        {"ab\x1b[1m" "c", 2, 2, 2, true},
        {"ab\x1b[0m", 2, 6, 2, false},
        {"abcdef", 3, 3, 3, false},
        {"\x1b[1m" "abcdef", 3, 7, 3, true},
        {"ab" "e\xcc\x81", 3, 5, 3, false},
        {"abc\xcc\x81" "d", 3, 5, 3, true == false},
        {"abcdefghijklmnop", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        const StyledPrefix fit = styled_prefix_fit(c.text, c.max);
        EXPECT_EQ(fit.length, c.length) << testing::PrintToString(std::string(c.text));
        EXPECT_EQ(fit.width, c.width) << testing::PrintToString(std::string(c.text));
        EXPECT_EQ(fit.escapes_seen, c.escapes) << testing::PrintToString(std::string(c.text));
    }
}

TEST(DisplayWidth, FitPadAppend)
{
    std::string line = "abc";
    line_fit_pad_append(line, 5, "|");
    EXPECT_EQ(line, "abc  |");
    line = "\x1b[1m" "abcdef";
    line_fit_pad_append(line, 3, "");
    EXPECT_EQ(line, "\x1b[1m" "abc\x1b[0m");
    line = "\x1b]8;;https://a\x1b\\linktext";
    line_fit_pad_append(line, 4, "#");
    // A cut inside a link closes the link before the reset, so neither the link nor a style
    // reaches the suffix.
    EXPECT_EQ(line, "\x1b]8;;https://a\x1b\\link\x1b]8;;\x1b\\\x1b[0m#");
    line = "\x1b[1m" "ab\x1b[0m";
    line_fit_pad_append(line, 3, "");
    // The reset comes before the padding even when the text already ended in one, so the blank has
    // the default style.
    EXPECT_EQ(line, "\x1b[1m" "ab\x1b[0m\x1b[0m ");
    line = "\xe4\xb8\x80";
    line_fit_pad_append(line, 1, "x");
    // A character of 2 cells can't fit into 1, so it is dropped and a blank keeps the width.
    EXPECT_EQ(line, " x");
}

TEST(DisplayWidth, OpenLink)
{
    // A link is closed by the same sequence with an empty target. The opening one may carry
    // parameters and may end in BEL instead of ESC backslash.
    EXPECT_FALSE(text_ends_in_open_link("\x1b]8;;https://a\x1b\\x\x1b]8;;\x1b\\"));
    EXPECT_TRUE(text_ends_in_open_link("\x1b]8;;https://a\x1b\\x"));
    EXPECT_TRUE(text_ends_in_open_link("\x1b]8;id=1;https://a\x07x"));
    EXPECT_FALSE(text_ends_in_open_link("plain \x1b[1mbold"));
    EXPECT_FALSE(text_ends_in_open_link(""));
}

TEST(DisplayWidth, OpenStyleAndRowClosing)
{
    // Zeros need care: in "38;5;0" the last one is a colour number, not a reset, and in "0;1" the
    // reset is followed by a new style. An open link doesn't count as a style, yet it makes the
    // row need closing.
    const struct {
        std::string text;
        bool style_open;
        bool needs_close; // written whole and uncut
    } cases[] = {
        {"plain", false, false},
        {"", false, false},
        {"\x1b[41mred", true, true},
        {"\x1b[41mred\x1b[0m", false, false},
        {"\x1b[1mbold\x1b[m tail", false, false},
        {"\x1b[0;1mbold", true, true},
        {"\x1b[1mbold\x1b[22m", true, true}, // taken back piece by piece: closed to be sure
        {"\x1b[38;5;0mblack", true, true},
        {"\x1b[0;0m", false, false},
        {"\x1b]8;;https://a\x1b\\link", false, true},
        {"\x1b]8;;https://a\x1b\\link\x1b]8;;\x1b\\", false, false},
        {"a\x1b", false, false}, // a lone ESC at the end sets nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_ends_in_open_style(c.text), c.style_open) << c.text;
        EXPECT_EQ(styled_row_needs_close(c.text, false), c.needs_close) << c.text;
        EXPECT_TRUE(styled_row_needs_close(c.text, true)) << "a cut after escapes is always closed";
    }
}

TEST(DisplayWidth, SegmentsAndContains)
{
    StyledTextSegments segments("\x1b[1m" "ab\x1b[2~" "cd\x1b]8;;x\x1b\\" "e");
    std::vector<std::string> runs;
    // Runs come out in order with the escapes between them left out; next returns false once the
    // text is used up.
    for (std::string_view run; segments.next(run);)
        runs.emplace_back(run);
    EXPECT_EQ(runs, (std::vector<std::string>{"ab", "cd", "e"}));
    StyledTextSegments none("\x1b[1m\x1b[0m");
    std::string_view run;
    // Text made of escapes alone gives no run at all, not an empty one.
    EXPECT_FALSE(none.next(run));
    // Both letters start with the byte \xc3 in UTF-8, so the search has to compare whole
    // characters to tell them apart.
    EXPECT_TRUE(text_contains_char(U'é', "caf\xc3\xa9"));
    EXPECT_FALSE(text_contains_char(U'è', "caf\xc3\xa9"));
    EXPECT_TRUE(text_contains_char('/', "a/b"));
}

} // namespace
} // namespace quarnel::console
