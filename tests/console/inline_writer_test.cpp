// The inline frame writer: exact bytes for the main moves, and random frame sequences fed into a
// real screen model, where the screen after incremental frames must be the one full redraws give.

#include "console/inline_writer.h"
#include "console/width.h"
#include "tests/console/vterm_screen.h"

#include <gtest/gtest.h>

#include <random>

namespace quarnel::console {
namespace {

using Lines = std::vector<std::string>;

const std::string SYNC_ON = "\x1b[?2026h";
const std::string SYNC_OFF = "\x1b[?2026l";

std::string draw(InlineWriter& writer, const Lines& live, size_t cursor_row, uint64_t cursor_col,
                 const Lines& history = {}, const Lines& overlay = {}, uint64_t overlay_column = 0)
{
    ScreenFrame frame;
    frame.history_lines = history;
    frame.live_lines = live;
    frame.overlay_lines = overlay;
    frame.cursor_row = cursor_row;
    frame.cursor_col = cursor_col;
    frame.overlay_column = overlay_column;
    return std::string(frame_write(writer, frame));
}

TEST(InlineWriter, FirstFrameThenOnlyChangedRows)
{
    InlineWriter writer = inline_writer_create(80, 24);
    EXPECT_EQ(draw(writer, {"one", "two"}, 1, 3), SYNC_ON + "\r\x1b[2Kone\r\n\r\x1b[2Ktwo" + SYNC_OFF);
    EXPECT_EQ(draw(writer, {"one", "two"}, 1, 3), "");
    EXPECT_EQ(draw(writer, {"uno", "two"}, 1, 3), SYNC_ON + "\x1b[A\runo\x1b[B" + SYNC_OFF);
    // The cursor alone moves.
    EXPECT_EQ(draw(writer, {"uno", "two"}, 0, 1), SYNC_ON + "\x1b[A\r\x1b[C" + SYNC_OFF);
    // Only the changed cells of a row, from the column where they start.
    EXPECT_EQ(draw(writer, {"uno", "twin"}, 1, 4), SYNC_ON + "\x1b[B\x1b[Cin" + SYNC_OFF);
}

TEST(InlineWriter, ShrinkingLiveAreaErasesOnce)
{
    InlineWriter writer = inline_writer_create(80, 24);
    draw(writer, {"a", "b", "c", "d", "e"}, 4, 0);
    EXPECT_EQ(draw(writer, {"a", "b", "c"}, 2, 0), SYNC_ON + "\x1b[A\r\x1b[J\x1b[A" + SYNC_OFF);
}

TEST(InlineWriter, LongLinesAreCutAndChangesBeyondTheWidthWriteNothing)
{
    InlineWriter writer = inline_writer_create(10, 5);
    const std::string bold = "\x1b[1m0123456789abcdef";
    EXPECT_EQ(draw(writer, {bold}, 0, 0), SYNC_ON + "\r\x1b[2K\x1b[1m0123456789\x1b[0m\r" + SYNC_OFF);
    EXPECT_EQ(draw(writer, {"\x1b[1m0123456789XYZ"}, 0, 0), "");
    // A wide character that does not fit whole is left out.
    EXPECT_EQ(draw(writer, {"012345678\xe4\xb8\x80"}, 0, 9), SYNC_ON + "\r\x1b[2K012345678" + SYNC_OFF);
}

TEST(InlineWriter, TooManyLiveLinesShowTheBottomOnes)
{
    InlineWriter writer = inline_writer_create(20, 3);
    EXPECT_EQ(draw(writer, {"a", "b", "c", "d"}, 3, 1), SYNC_ON + "\r\x1b[2Kc\r\n\r\x1b[2Kd" + SYNC_OFF);
    InlineWriter tiny = inline_writer_create(20, 1);
    EXPECT_EQ(draw(tiny, {"a", "b"}, 1, 1), SYNC_ON + "\r\x1b[2Kb" + SYNC_OFF);
}

TEST(InlineWriter, HistoryGoesAboveTheLiveArea)
{
    InlineWriter writer = inline_writer_create(80, 24);
    draw(writer, {"live"}, 0, 4);
    EXPECT_EQ(draw(writer, {"live"}, 0, 4, {"said", "done"}),
              SYNC_ON + "\r\x1b[Jsaid\r\ndone\r\n\r\x1b[2Klive" + SYNC_OFF);
    EXPECT_EQ(writer_borrowable_rows(writer), 2u);
    writer_resize(writer, 60, 20);
    EXPECT_EQ(writer_borrowable_rows(writer), 0u);
}

// A narrower terminal splits each live row wider than it: the next frame goes up past the pieces
// of the rows above the cursor and draws the live area afresh; a wider one splits nothing.
TEST(InlineWriter, ANarrowerTerminalsSplitRowsAreErasedFromTheLiveTop)
{
    InlineWriter writer = inline_writer_create(80, 24);
    const std::string rule(80, '-');
    draw(writer, {"tip", rule, "> x"}, 2, 3);
    writer_resize(writer, 30, 24);
    EXPECT_EQ(draw(writer, {"tip", std::string(30, '-'), "> x"}, 2, 3),
              SYNC_ON + "\x1b[4A\r\x1b[J\r\x1b[2Ktip\r\n\r\x1b[2K" + std::string(30, '-') + "\r\n\r\x1b[2K> x" +
                  SYNC_OFF);
    writer_resize(writer, 60, 24);
    EXPECT_EQ(draw(writer, {"tip", std::string(60, '-'), "> x"}, 2, 3),
              SYNC_ON + "\x1b[2A\r\x1b[2Ktip\x1b[B\r\x1b[2K" + std::string(60, '-') + "\x1b[B\r\x1b[2K> x" +
                  SYNC_OFF);
}

TEST(InlineWriter, TrailerTitleQueuesAndBell)
{
    InlineWriter writer = inline_writer_create(80, 24);
    draw(writer, {"x"}, 0, 1);
    writer.title = "quarnel";
    writer.bell_pending = true;
    EXPECT_EQ(draw(writer, {"x"}, 0, 1), "\x1b[22;0t\x1b]2;quarnel\x1b\\\x07");
    writer.title = "again";
    writer.raw_queue = "RAW";
    writer.notes_queue = "NOTE";
    writer.bell_pending = true;
    EXPECT_EQ(draw(writer, {"x"}, 0, 1), "\x1b]2;again\x1b\\NOTERAW");
    EXPECT_FALSE(writer.bell_pending);
    EXPECT_EQ(draw(writer, {"x"}, 0, 1), "");
}

TEST(InlineWriter, ClearLiveAndClearRequest)
{
    InlineWriter writer = inline_writer_create(80, 24);
    EXPECT_EQ(writer_clear_live(writer), "");
    draw(writer, {"a", "b"}, 1, 1);
    EXPECT_EQ(writer_clear_live(writer), "\x1b[A\r\x1b[J");
    writer.clear_requested = true;
    EXPECT_EQ(draw(writer, {"a"}, 0, 1), SYNC_ON + "\x1b[H\x1b[2J\x1b[3J\r\x1b[2Ka" + SYNC_OFF);
}

TEST(InlineWriter, BorrowedRowsGetTheirHistoryBack)
{
    InlineWriter writer = inline_writer_create(40, 10);
    draw(writer, {"live"}, 0, 0, {"h1", "h2", "h3"});
    ASSERT_EQ(writer_borrowable_rows(writer), 3u);
    test::VtermScreen screen(40, 10);
    // Start over on a model that saw everything from the beginning.
    InlineWriter fresh = inline_writer_create(40, 10);
    screen.feed(draw(fresh, {"live"}, 0, 0, {"h1", "h2", "h3"}));
    screen.feed(draw(fresh, {"live"}, 0, 0, {}, {"o1", "o2"}, 10));
    EXPECT_EQ(screen.rows(false)[0], "h1");
    EXPECT_EQ(screen.rows(false)[1], "h2        o1");
    EXPECT_EQ(screen.rows(false)[2], "h3        o2");
    EXPECT_EQ(draw(fresh, {"live"}, 0, 0, {}, {"o1", "o2"}, 10), "");
    screen.feed(draw(fresh, {"live"}, 0, 0, {"h4"}));
    const Lines rows = screen.rows(false);
    EXPECT_EQ(Lines(rows.begin(), rows.begin() + 5), (Lines{"h1", "h2", "h3", "h4", "live"}));
}

// Random frames: rows mostly stay, some change, history arrives now and then, overlays come
// and go. One writer draws incrementally, the other redraws every live row each frame.
const char* const PIECES[] = {"plain text ", "\x1b[1mbold\x1b[0m ", "\xe4\xb8\x80\xe4\xb8\x80 ", "e\xcc\x81 ",
                              "\x1b]8;;https://x.example\x1b\\link\x1b]8;;\x1b\\ ", "\xe2\x94\x80\xe2\x94\x80 ", "0123456789",
                              "\x1b[48;5;235m\x1b[38;5;77m> \x1b[0m", "\x1b[7mx\x1b[27m", "\x1b[4m\x1b[38;5;246m/0\x1b[0m", "x",
                              // Left open: the writer closes what a row leaves open.
                              "\x1b[41mopen "};

std::string random_line(std::mt19937& random, size_t row)
{
    std::string line = "r" + std::to_string(row) + " ";
    const size_t count = random() % 8;
    for (size_t i = 0; i < count; ++i)
        line += PIECES[random() % std::size(PIECES)];
    return line;
}

// A row from one frame to the next: often the same start with a new end (typing, a counter,
// a status word), sometimes a new line.
std::string edited_line(std::mt19937& random, const std::string& line, size_t row)
{
    if (random() % 3 == 0)
        return random_line(random, row);
    std::string kept = line.substr(0, styled_prefix_fit(line, random() % (styled_text_width(line) + 1)).length);
    // The frame builder's lines close what they open.
    if (kept.find('\x1b') != std::string::npos)
        kept += "\x1b]8;;\x1b\\\x1b[0m";
    for (size_t n = random() % 3; n > 0; --n)
        kept += PIECES[random() % std::size(PIECES)];
    return kept;
}

// Rows that leave a style or a link open: what goes out closes them, so the screen is the one
// the same rows give when they close what they open, written whole or as changed cells, as live
// rows and as history.
TEST(InlineWriterModel, RowsLeftOpenAreClosedOnTheScreen)
{
    const std::string close = "\x1b]8;;\x1b\\\x1b[0m";
    const Lines open_rows[] = {
        {"\x1b[41mred", "plain"},
        {"\x1b[1mbold \x1b[48;5;236mshade", "after", "\x1b[7mlast"},
        {"see \x1b]8;;https://x.example\x1b\\\x1b[4mthe link", "next row"},
    };
    for (const Lines& rows : open_rows) {
        Lines closed;
        for (const std::string& row : rows)
            closed.push_back(row + close);
        InlineWriter open_writer = inline_writer_create(30, 8), closed_writer = inline_writer_create(30, 8);
        test::VtermScreen open_screen(30, 8), closed_screen(30, 8);
        open_screen.feed(draw(open_writer, rows, 0, 0, rows));
        closed_screen.feed(draw(closed_writer, closed, 0, 0, closed));
        ASSERT_EQ(open_screen.styled_rows(), closed_screen.styled_rows()) << rows[0];
        // A changed last row: written as its changed cells, then whole when it is all new.
        for (const std::string& tail : {std::string("x"), std::string("\x1b[42mall new")}) {
            Lines open_next = rows, closed_next = closed;
            open_next.back() += tail;
            closed_next.back() = rows.back() + tail + close;
            open_screen.feed(draw(open_writer, open_next, 0, 0));
            closed_screen.feed(draw(closed_writer, closed_next, 0, 0));
            ASSERT_EQ(open_screen.styled_rows(), closed_screen.styled_rows()) << rows[0] << " + " << tail;
        }
    }
}

TEST(InlineWriter, ARowLeftOpenIsResetAndAClosedOneCostsNothing)
{
    InlineWriter writer = inline_writer_create(40, 5);
    EXPECT_EQ(draw(writer, {"\x1b[41mred"}, 0, 3), SYNC_ON + "\r\x1b[2K\x1b[41mred\x1b[0m" + SYNC_OFF);
    InlineWriter closed = inline_writer_create(40, 5);
    EXPECT_EQ(draw(closed, {"\x1b[41mred\x1b[0m"}, 0, 3), SYNC_ON + "\r\x1b[2K\x1b[41mred\x1b[0m" + SYNC_OFF);
    InlineWriter linked = inline_writer_create(6, 5);
    EXPECT_EQ(draw(linked, {"\x1b]8;;https://x\x1b\\abcdefgh"}, 0, 0),
              SYNC_ON + "\r\x1b[2K\x1b]8;;https://x\x1b\\abcdef\x1b]8;;\x1b\\\x1b[0m\r" + SYNC_OFF)
        << "a link cut open is closed";
}

TEST(InlineWriterModel, IncrementalFramesEndOnTheScreenOfFullRedraws)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        const uint16_t cols = uint16_t(20 + random() % 60), rows = uint16_t(4 + random() % 20);
        InlineWriter incremental = inline_writer_create(cols, rows);
        InlineWriter full = inline_writer_create(cols, rows);
        test::VtermScreen screen_a(cols, rows), screen_b(cols, rows);
        Lines live(1 + random() % (rows + 2));
        for (size_t j = 0; j < live.size(); ++j)
            live[j] = random_line(random, j);
        size_t history_count = 0;
        for (int step = 0; step < 60; ++step) {
            if (random() % 4 == 0) {
                live.resize(1 + random() % (rows + 2));
                for (auto& line : live)
                    if (line.empty())
                        line = random_line(random, history_count);
            }
            for (size_t j = 0; j < live.size(); ++j)
                if (random() % 3 == 0)
                    live[j] = edited_line(random, live[j], j);
            Lines history, overlay;
            if (random() % 5 == 0) {
                const size_t n = 1 + random() % 12;
                for (size_t i = 0; i < n; ++i)
                    history.push_back("h" + std::to_string(history_count++) + (random() % 6 == 0 ? std::string(cols + 3, '=') : ""));
            }
            const size_t borrowable = writer_borrowable_rows(incremental);
            ASSERT_EQ(borrowable, writer_borrowable_rows(full));
            if (random() % 2 == 0)
                for (size_t i = 0; i < borrowable; ++i)
                    overlay.push_back("[o" + std::to_string(i) + "]");
            ScreenFrame frame;
            frame.history_lines = history;
            frame.live_lines = live;
            frame.overlay_lines = overlay;
            frame.overlay_column = 8 + random() % 6;
            frame.cursor_row = random() % live.size();
            frame.cursor_col = random() % cols;
            screen_a.feed(frame_write(incremental, frame));
            full.stale = true;
            screen_b.feed(frame_write(full, frame));
            ASSERT_EQ(screen_a.styled_rows(), screen_b.styled_rows()) << "seed " << seed << " step " << step;
            ASSERT_EQ(screen_a.scrollback(), screen_b.scrollback()) << "seed " << seed << " step " << step;
            ASSERT_EQ(screen_a.cursor_row(), screen_b.cursor_row());

            // The live area is at the bottom of what the writer claimed: each shown line, cut to
            // the width, stands on its row.
            const size_t skip = live.size() > size_t(std::max(rows - 1, 1)) ? live.size() - std::max(rows - 1, 1) : 0;
            const int top = screen_a.cursor_row() - int(incremental.cursor_row);
            const Lines shown = screen_a.rows(false);
            for (size_t j = skip; j < live.size(); ++j) {
                const StyledPrefix fit = styled_prefix_fit(live[j], cols);
                std::string plain;
                StyledTextSegments segments(std::string_view(live[j]).substr(0, fit.length));
                for (std::string_view run; segments.next(run);)
                    plain += run;
                while (!plain.empty() && plain.back() == ' ')
                    plain.pop_back();
                ASSERT_EQ(shown[size_t(top) + j - skip], plain) << "seed " << seed << " step " << step << " row " << j;
            }
        }
    }
}

} // namespace
} // namespace quarnel::console
