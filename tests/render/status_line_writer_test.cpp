// The item writer of one-row summaries: items that do not fit are taken back whole with their
// separator and end the line; text before any item keeps its cut prefix; escapes take no cells.
#include <gtest/gtest.h>

#include "render/status_line_writer.h"

namespace quarnel::render {
namespace {

std::string items(uint64_t cells, std::initializer_list<std::string_view> texts)
{
    std::string line;
    StatusLineWriter w(line, cells);
    w.push_text("model");
    for (std::string_view text : texts)
        w.push_item(text);
    return line;
}

TEST(StatusLineWriter, ItemsGiveWayFromTheFirstThatDoesNotFit)
{
    struct Case {
        uint64_t cells;
        std::string expected;
    };
    const Case cases[] = {
        {40, "model \u00b7 alpha \u00b7 beta \u00b7 gamma"},
        {28, "model \u00b7 alpha \u00b7 beta \u00b7 gamma"}, // exactly full
        {27, "model \u00b7 alpha \u00b7 beta"},
        // "gamma" ends inside; "x" after it would fit but is dropped too.
        {20, "model \u00b7 alpha \u00b7 beta"},
        {13, "model \u00b7 alpha"},
        {5, "model"},
        {3, "mod"}, // before any item the cut prefix stays
    };
    for (const Case& c : cases) {
        std::string line;
        StatusLineWriter w(line, c.cells);
        w.push_text("model");
        w.push_item("alpha");
        w.push_item("beta");
        w.push_item("gamma");
        if (c.cells == 20)
            w.push_item("x");
        EXPECT_EQ(line, c.expected) << c.cells;
    }
}

TEST(StatusLineWriter, AnItemCutInItsSecondPieceLeavesNothingOfIt)
{
    std::string line;
    StatusLineWriter w(line, 15);
    w.push_text("m");
    w.push_item("queued ");
    w.push_number(12345);
    EXPECT_EQ(line, "m");
    EXPECT_TRUE(w.full());
    EXPECT_EQ(w.cells_left(), 14u);
    w.push_item("x");
    EXPECT_EQ(line, "m");
}

TEST(StatusLineWriter, EscapesTakeNoCellsAndNumbersTakeTheirForms)
{
    std::string line;
    StatusLineWriter w(line, 30);
    w.escape("\x1b[1m");
    w.push_text("m");
    w.push_item("n ");
    w.push_number(42);
    w.push_item("");
    w.push_count(12'345);
    w.push_item("");
    w.push_duration(3, 400'000'000);
    EXPECT_EQ(line, "\x1b[1mm \u00b7 n 42 \u00b7 12.3k \u00b7 3.4s");
    EXPECT_EQ(w.cells_left(), 30u - 23u);
}

TEST(StatusLineWriter, OutsideTextIsMadeSafeBeforeItIsMeasured)
{
    std::string line;
    StatusLineWriter w(line, 40);
    w.set_no_separator();
    w.begin_item();
    w.push_sanitized("a\x1b[31mb");
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.substr(0, 1), "a");
}

TEST(StatusLineWriter, NoSeparatorHoldsForOneItemOnly)
{
    EXPECT_EQ(items(80, {}), "model");
    std::string line;
    StatusLineWriter w(line, 80);
    w.set_no_separator();
    w.push_item("one");
    w.push_item("two");
    EXPECT_EQ(line, "one \u00b7 two");
}

} // namespace
} // namespace quarnel::render
