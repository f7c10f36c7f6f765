// Folding styled lines into rows.

#include "console/fold.h"
#include "console/width.h"

#include <gtest/gtest.h>

namespace quarnel::console {
namespace {

using Rows = std::vector<std::string>;

TEST(Fold, BreaksAtSpacesOrHard)
{
    EXPECT_EQ(fold_find_break("hello world", 0, 7), (FoldBreak{5, 6}));
    EXPECT_EQ(fold_line_rows("hello world", 7), (Rows{"hello", "world"}));
    EXPECT_EQ(fold_line_rows("abcdefghij", 4), (Rows{"abcd", "efgh", "ij"}));
    EXPECT_EQ(fold_line_rows(" abcdefgh", 4), (Rows{" abc", "defg", "h"}));
    EXPECT_EQ(fold_find_break("aaaa  bbbb", 0, 5), (FoldBreak{5, 6}));
    EXPECT_EQ(fold_line_rows("aaaa  bbbb", 5), (Rows{"aaaa ", "bbbb"}));
    EXPECT_EQ(fold_line_rows("\xe4\xb8\x80\xe4\xb8\x80", 1), (Rows{"\xe4\xb8\x80", "\xe4\xb8\x80"}));
    EXPECT_EQ(fold_line_rows("", 10), (Rows{""}));
    EXPECT_EQ(fold_line_rows("\x1b[1m\x1b[0m", 1), (Rows{"\x1b[1m\x1b[0m"}));
    EXPECT_EQ(fold_line_row_count("abcdefghij", 4), 3u);
    EXPECT_EQ(fold_line_row_count("", 4), 1u);
}

TEST(Fold, ContinuationRowsKeepTheirStyle)
{
    const std::string line = "\x1b[31m" + std::string(20, 'x') + "\x1b[0m";
    const Rows rows = fold_line_rows(line, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "\x1b[31m" + std::string(10, 'x') + "\x1b[0m");
    EXPECT_EQ(rows[1], "\x1b[31m" + std::string(10, 'x') + "\x1b[0m");

    const std::string open = "\x1b]8;;https://example.com\x1b\\";
    const std::string link = open + "aaaa bbbb" + "\x1b]8;;\x1b\\";
    const Rows linked = fold_line_rows(link, 5);
    ASSERT_EQ(linked.size(), 2u);
    EXPECT_EQ(linked[0], open + "aaaa\x1b]8;;\x1b\\\x1b[0m");
    EXPECT_EQ(linked[1], open + "bbbb\x1b]8;;\x1b\\");

    std::string collected;
    fold_collect_escapes(line, 0, collected);
    EXPECT_EQ(collected, "");
    fold_collect_escapes("a\x1b[1m" "b\x1b]8;;x\x1b\\c", 12, collected);
    EXPECT_EQ(collected, "\x1b[1m\x1b]8;;x");
}

TEST(Fold, EveryRowFitsAndNothingIsLost)
{
    const std::string lines[] = {
        "the quick brown fox jumps over the lazy dog",
        "\x1b[1mbold\x1b[0m and \xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80 wide and e\xcc\x81 marks",
        "nospacesatallinthislineofwords",
    };
    for (const std::string& line : lines) {
        for (uint64_t width = 1; width <= 12; ++width) {
            std::string rejoined;
            size_t start = 0;
            for (;;) {
                const FoldBreak cut = fold_find_break(line, start, width);
                const std::string_view piece = std::string_view(line).substr(start, cut.end - start);
                // A row is over the width only when its one character is wider.
                EXPECT_TRUE(styled_text_width(piece) <= std::max<uint64_t>(width, 2)) << line << " @" << width;
                rejoined.append(piece);
                if (cut.next > cut.end)
                    rejoined.push_back(line[cut.end]);
                if (cut.next >= line.size())
                    break;
                start = cut.next;
            }
            EXPECT_EQ(rejoined, line) << width;
        }
    }
}

// Continuation rows open with the hang and fold at the width less it; the first row keeps the
// whole width, and a hang that leaves no room is dropped.
TEST(Fold, HangingRowsOpenWithTheirPrefix)
{
    EXPECT_EQ(fold_line_rows_hanging("- aaa bbb ccc ddd", 8, "  ", 2), (Rows{"- aaa", "  bbb", "  ccc", "  ddd"}));
    EXPECT_EQ(fold_line_rows_hanging("short", 8, "  ", 2), (Rows{"short"}));
    EXPECT_EQ(fold_line_rows_hanging("aaaa bbbb", 4, "    ", 4), (Rows{"aaaa", "bbbb"}));
    // A styled bar as the hang, then the line's own styles collected before the row's text.
    const std::string line = "\x1b[2m| \x1b[0m\x1b[36mone two three\x1b[0m";
    EXPECT_EQ(fold_line_rows_hanging(line, 9, "\x1b[2m| \x1b[0m", 2),
              (Rows{"\x1b[2m| \x1b[0m\x1b[36mone two\x1b[0m",
                    "\x1b[2m| \x1b[0m\x1b[0m\x1b[36mthree\x1b[0m"}));
}

// A continuation row opens with the sequences still in force where it starts: the styles since
// the last whole reset and the link still open, not every sequence the line held before it, so a
// long line of styled words folds into rows of about the width each.
TEST(Fold, ContinuationRowsReplayOnlyWhatIsInForce)
{
    const std::string open = "\x1b]8;;https://example.com\x1b\\";
    struct Case {
        std::string line;
        size_t position;
        std::string collected;
    };
    const Case cases[] = {
        {"\x1b[1ma\x1b[0m\x1b[36mb", 14, "\x1b[0m\x1b[36m"},
        {"\x1b[1ma\x1b[3mb\x1b[0;0mc\x1b[4md", 22, "\x1b[0;0m\x1b[4m"},
        {"\x1b[1ma\x1b[m", 9, "\x1b[m"},
        // A reset does not close a link: the link opened before it is opened again.
        {open + "a\x1b[1mb\x1b[0mc", open.size() + 11, open + "\x1b[0m"},
        {open + "a\x1b]8;;\x1b\\b\x1b[2mc", open.size() + 13, "\x1b]8;;\x1b\\\x1b[2m"},
        {open + "a\x1b]8;;https://example.org\x1b\\b", open.size() + 29, "\x1b]8;;https://example.org\x1b\\"},
    };
    for (const Case& c : cases) {
        std::string collected;
        fold_collect_escapes(c.line, c.position, collected);
        EXPECT_EQ(collected, c.collected) << c.line;
    }

    std::string line;
    for (int i = 0; i < 2000; ++i)
        line += "\x1b[36mword\x1b[0m ";
    const Rows rows = fold_line_rows(line, 20);
    ASSERT_GT(rows.size(), 400u);
    std::string shown;
    for (const std::string& row : rows) {
        EXPECT_LE(styled_text_width(row), 20u);
        EXPECT_LT(row.size(), 200u);
        StyledTextSegments segments(row);
        for (std::string_view run; segments.next(run);)
            shown += run;
    }
    EXPECT_EQ(shown.size(), 2000u * 5 - (rows.size() - 1));
}

} // namespace
} // namespace quarnel::console
