// Cursor moves: the shortest form is chosen, and on a real screen model every move from a known
// place (also the pending wrap after the last column) lands on the target cell and changes no
// cell of the screen.

#include "console/cursor_move.h"
#include "tests/console/vterm_screen.h"

#include <gtest/gtest.h>

#include <random>

namespace quarnel::console {
namespace {

std::string at(uint64_t row, uint64_t col)
{
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

TEST(CursorMove, TheShortestFormIsChosen)
{
    const std::optional<CursorSpot> unknown;
    struct Case {
        const char* name;
        std::optional<CursorSpot> from;
        CursorSpot to;
        std::string bytes;
    };
    const Case cases[] = {
        {"already there", CursorSpot{3, 7}, {3, 7}, ""},
        {"one cell right", CursorSpot{3, 7}, {3, 8}, "\x1b[C"},
        {"one cell left is a backspace", CursorSpot{3, 7}, {3, 6}, "\b"},
        {"to the row's start", CursorSpot{3, 70}, {3, 0}, "\r"},
        {"far left is the absolute column", CursorSpot{3, 70}, {3, 8}, "\x1b[9G"},
        {"a few cells left", CursorSpot{3, 12}, {3, 9}, "\x1b[3D"},
        {"one row up, same column", CursorSpot{9, 4}, {8, 4}, "\x1b[A"},
        {"one row down and a cell left", CursorSpot{2, 4}, {3, 3}, "\x1b[B\b"},
        {"a tie goes to the absolute form", CursorSpot{2, 4}, {3, 0}, "\x1b[4H"},
        {"far away is the absolute position", CursorSpot{0, 0}, {28, 57}, "\x1b[29;58H"},
        {"home", CursorSpot{20, 30}, {0, 0}, "\x1b[H"},
        {"unknown place", unknown, {4, 2}, at(4, 2)},
        {"unknown place, a row's start", unknown, {4, 0}, "\x1b[5H"},
        {"the pending wrap is not a known column", CursorSpot{4, 80}, {4, 79}, at(4, 79)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        cursor_move_append(out, c.from, c.to, 80);
        EXPECT_EQ(out, c.bytes);
    }
    std::string out;
    column_move_append(out, std::nullopt, 0);
    EXPECT_EQ(out, "\r");
    out.clear();
    column_move_append(out, std::nullopt, 40);
    EXPECT_EQ(out, "\x1b[41G");
    out.clear();
    column_move_append(out, 39, 40);
    EXPECT_EQ(out, "\x1b[C");
}

// The cursor is put somewhere by an absolute move or by writing text up to a column (the last
// one leaves it in the pending wrap), then moved: it must stand on the target, and the text on
// the screen must be what it was.
TEST(CursorMove, EveryMoveLandsOnTheTargetOfAScreenModel)
{
    constexpr int COLS = 37, ROWS = 11;
    std::mt19937 random(7);
    for (int step = 0; step < 3000; ++step) {
        test::VtermScreen screen(COLS, ROWS);
        screen.feed("\x1b[2;1Hsome text on the second row\x1b[5;3Hand more");
        CursorSpot from{random() % ROWS, random() % COLS};
        if (random() % 3 == 0) {
            // Written up to a column, at most the last: the writer records the column after it.
            const uint64_t cells = 1 + random() % (COLS - from.col);
            screen.feed(at(from.row, from.col) + std::string(cells, 'w'));
            from.col += cells;
        } else {
            screen.feed(at(from.row, from.col));
        }
        const std::vector<std::string> before = screen.rows();
        const CursorSpot to{random() % ROWS, random() % COLS};
        std::string out;
        const bool known = random() % 5 != 0;
        cursor_move_append(out, known ? std::optional<CursorSpot>(from) : std::nullopt, to, COLS);
        screen.feed(out);
        ASSERT_EQ(screen.cursor_row(), int(to.row)) << "from " << from.row << "," << from.col << " step " << step;
        ASSERT_EQ(screen.cursor_col(), int(to.col)) << "from " << from.row << "," << from.col << " step " << step;
        ASSERT_EQ(screen.rows(), before);
        if (known && from.col < COLS) {
            std::string absolute;
            cursor_move_append(absolute, std::nullopt, to, COLS);
            EXPECT_LE(out.size(), absolute.size());
        }
    }
}

} // namespace
} // namespace quarnel::console
