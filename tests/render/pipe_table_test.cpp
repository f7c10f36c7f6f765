// Pipe tables: splitting, separator rows, grid and record layouts.

#include "render/pipe_table.h"

#include <gtest/gtest.h>

#include "console/width.h"
#include "style_fixture.h"

namespace quarnel::render {
namespace {

using test::colour_roles;
using test::tagged;

// Plain roles are the default, so expected lines can be written without escapes. A refused table
// is recorded as a failure but does not stop the test, and the caller then compares whatever lines
// were written.
std::vector<std::string> table(std::vector<std::string> rows, uint64_t width, const StyleRoles& roles = test::plain_roles())
{
    std::vector<std::string> out;
    EXPECT_TRUE(table_render(rows, roles, width, out));
    return out;
}

using Lines = std::vector<std::string>;

TEST(TableSplitRow, CellsOfARow)
{
    struct Case {
        std::string_view row;
        std::vector<std::string_view> cells;
    };
    // The pipes at both ends are borders and make no cells. A pipe inside backticks or after a
    // backslash does not split, and cells keep their blanks and the backslash for later steps. A
    // lone `|` still gives one empty cell, so a row is never without cells.
    const Case cases[] = {
        {"| a | b |", {" a ", " b "}},
        {"a|b", {"a", "b"}},
        {"| `x|y` | z |", {" `x|y` ", " z "}},
        {"| a\\|b | c |", {" a\\|b ", " c "}},
        {"|", {""}},
        {"||", {""}},
        {"|a||b|", {"a", "", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table_split_row(c.row), c.cells) << c.row;
}

TEST(TableRender, RowsWithoutAValidSeparatorAreNoTable)
{
    // The second row decides. It is refused when a cell has colons without a dash, is empty or
    // holds letters, and a single row has no separator at all.
    const std::vector<std::vector<std::string>> cases = {
        {"| a | b |"},
        {"| a | b |", "| :: | -- |"},
        {"| a | b |", "| -- || -- |"},
        {"| a | b |", "| -- | x |"},
        {"| a | b |", "| a | b |"},
    };
    for (const auto& rows : cases) {
        std::vector<std::string> out;
        EXPECT_FALSE(table_render(rows, colour_roles(), 80, out)) << rows.back();
        // A refusal must leave the output untouched, so the caller can print the rows as ordinary
        // text.
        EXPECT_TRUE(out.empty());
    }
}

TEST(TableRender, HeaderOnlyGrid)
{
    // Each column is its widest cell plus one blank on either side, hence 3 and 4 dashes. Without
    // body rows the rule under the header is left out.
    EXPECT_EQ(table({"| a | bb |", "|---|---|"}, 80), (Lines{
                                                          "\u256D\u2500\u2500\u2500\u252C\u2500\u2500\u2500\u2500\u256E",
                                                          "\u2502 a \u2502 bb \u2502",
                                                          "\u2570\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500\u256F",
                                                      }));
}

TEST(TableRender, AlignmentAndColumnCount)
{
    // Three separator cells give three columns; the body's fourth cell is dropped.
    const Lines got = table({"| l | c |", "|:--|:-:|--:|", "| a | b | c | d |", "| long | x | yyyy |"}, 80);
    // The header has only two cells, so its third is drawn empty. Widths are 4, 1 and 4, taken
    // from the longest cell in each column.
    EXPECT_EQ(got, (Lines{
                       "\u256D\u2500\u2500\u2500\u2500\u2500\u2500\u252C\u2500\u2500\u2500\u252C\u2500\u2500\u2500\u2500\u2500\u2500\u256E",
                       "\u2502 l    \u2502 c \u2502      \u2502",
                       "\u251C\u2500\u2500\u2500\u2500\u2500\u2500\u253C\u2500\u2500\u2500\u253C\u2500\u2500\u2500\u2500\u2500\u2500\u2524",
                       "\u2502 a    \u2502 b \u2502    c \u2502",
                       "\u2502 long \u2502 x \u2502 yyyy \u2502",
                       "\u2570\u2500\u2500\u2500\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2500\u256F",
                   }));
}

TEST(TableRender, CentreDropsTheOddSpaceBefore)
{
    // The column is 4 wide, so `a` leaves 3 spaces: one goes before it and two after. `ab` leaves
    // an even 2, split equally. Index 3 is the first body row, after the top border, the header
    // and the rule.
    const Lines got = table({"| head |", "|:-:|", "| a |", "| ab |"}, 80);
    EXPECT_EQ(got[3], "\u2502  a   \u2502");
    EXPECT_EQ(got[4], "\u2502  ab  \u2502");
}

TEST(TableRender, NarrowTerminalShrinksTheWidestColumnAndWraps)
{
    // Natural widths 2 and 40; the budget at width 30 is 30 - 7 = 23: the narrow column keeps 2,
    // the wide one gets 21 and wraps, and every body row is then ruled off.
    const std::string wide = "alpha beta gamma delta epsilon zeta eta";
    const Lines got = table({"| id | text |", "|---|---|", "| 1 | " + wide + " |", "| 2 | short |"}, 30);
    // The 7 is made of three borders and four padding blanks. Wrapped and ruled lines must be
    // exactly as wide as the others, or the right edge would be ragged.
    for (const std::string& line : got)
        EXPECT_EQ(console::styled_text_width(line), 2 + 21 + 7) << line;
    // The rules at 2, 6 and 8 are copied from the result to keep the list readable, so they prove
    // nothing here; the last check of the test looks at how they begin.
    EXPECT_EQ(got, (Lines{
                       "\u256D\u2500\u2500\u2500\u2500\u252C" + std::string() + [] {
                           // The text column's border is 21 plus its two padding blanks, so 23
                           // dashes.
                           std::string s;
                           for (int i = 0; i < 23; ++i)
                               s += "\u2500";
                           return s;
                       }() + "\u256E",
                       "\u2502 id \u2502 text                  \u2502",
                       got[2],
                       "\u2502 1  \u2502 alpha beta gamma      \u2502",
                       "\u2502    \u2502 delta epsilon zeta    \u2502",
                       "\u2502    \u2502 eta                   \u2502",
                       got[6],
                       "\u2502 2  \u2502 short                 \u2502",
                       got[8],
                   }));
    EXPECT_TRUE(got[2].starts_with("\u251C") && got[6].starts_with("\u251C") && got[8].starts_with("\u2570"));
}

TEST(TableRender, TooNarrowColumnsBecomeRecords)
{
    // At width 16 the grid would leave 16 - 7 = 9 for both columns. In a record, `description:
    // one` is exactly 16 wide and stays on one line, while `description: five` would be 17, so the
    // value moves to an indented line of its own.
    const Lines got = table({"| name | description |", "|---|---|", "| a | one two three four |", "| b | five |"}, 16);
    EXPECT_EQ(got, (Lines{
                       "name: a",
                       "description: one",
                       "  two three four",
                       "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500",
                       "name: b",
                       "description:",
                       "  five",
                   }));
}

TEST(TableRender, HeaderOnlyRecordHasNoLabels)
{
    // Borders and padding of three columns take 10 of the 12, leaving 2 for three cells, so a grid
    // is impossible. With no values to label, the header cells are simply listed.
    EXPECT_EQ(table({"| alpha | beta | gamma |", "|-|-|-|"}, 12), (Lines{"alpha", "beta", "gamma"}));
}

TEST(TableRender, HeaderCellsAreBoldThroughInnerResets)
{
    // The reset that ends the code span also ends bold, so bold has to be opened again after it.
    // Borders are dimmed separately, which keeps them out of the bold.
    const Lines got = table({"| a `c` b |", "|---|"}, 80, colour_roles());
    EXPECT_EQ(tagged(got[1]), "{dim}\u2502 {/}{b}a {code}c{/}{b} b{/} {dim}\u2502{/}");
    EXPECT_EQ(tagged(got[0]), "{dim}\u256D\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256E{/}");
}

TEST(TableRender, ColoursOffHasNoEscapes)
{
    for (const std::string& line : table({"| **a** | b |", "|---|---|", "| `x` | [l](https://a.b) |"}, 80))
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

TEST(TableWrapCell, ReopensStylesOnEachLine)
{
    const StyleRoles roles = colour_roles();
    // `plain bold` and `words here` are both exactly 10 wide. Bold is closed at the line end and
    // opened again on the next, so that it cannot run into the border or a neighbouring cell.
    const std::string styled = "plain " + std::string("\x1b[1m") + "bold words here" + roles.reset + " end";
    std::vector<std::string> tagged_lines;
    for (const std::string& line : table_wrap_cell(styled, 10, 10, roles.reset))
        tagged_lines.push_back(tagged(line));
    EXPECT_EQ(tagged_lines, (Lines{"plain {b}bold{/}", "{b}words here{/}", "end"}));
    EXPECT_EQ(table_wrap_cell("", 5, 5, roles.reset), (Lines{""}));
    // A width of 0 is treated as 1, so each line takes a character and the wrapping comes to an
    // end. An empty cell, checked just above, still gives one line.
    EXPECT_EQ(table_wrap_cell("abcdef", 0, 0, ""), (Lines{"a", "b", "c", "d", "e", "f"}));
}

} // namespace
} // namespace quarnel::render
