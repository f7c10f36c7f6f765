// The full-screen view: geometry, the badge, exact bytes of its row writing, and random frames
// on a real screen model ending where full repaints end.

#include "console/fullscreen_view.h"
#include "console/inline_writer.h"
#include "console/width.h"
#include "tests/console/vterm_screen.h"

#include <gtest/gtest.h>

#include <random>

namespace quarnel::console {
namespace {

using Rows = std::vector<std::string>;

// Draws one frame and returns its bytes as a string of their own, so a test can compare them after
// further draws. Leaving out the history means no new lines, not an empty history.
std::string view_draw(FullscreenView& view, const Rows& live, const Rows& history = {}, size_t cursor_row = 0,
                      uint64_t cursor_col = 0, bool fills = false)
{
    ScreenFrame frame;
    frame.history_lines = history;
    frame.live_lines = live;
    frame.cursor_row = cursor_row;
    frame.cursor_col = cursor_col;
    frame.live_fills_screen = fills;
    return std::string(fullscreen_view_draw(view, frame));
}

TEST(FullscreenGeometry, LiveRowsAndTheHistoryArea)
{
    FullscreenView view = fullscreen_view_create(40, 4);
    // Of 4 rows one is kept for the history, so 3 of the 5 live rows fit and the upper 2 are
    // hidden.
    view_draw(view, {"1", "2", "3", "4", "5"});
    EXPECT_EQ(view.area_rows, 1u);
    EXPECT_EQ(view.live_hidden, 2u);
    EXPECT_EQ(view.composed_rows, (Rows{"", "3", "4", "5"}));
    // When the live rows may fill the screen, the history gives up its last row and just "1" is
    // lost.
    view_draw(view, {"1", "2", "3", "4", "5"}, {}, 0, 0, true);
    EXPECT_EQ(view.area_rows, 0u);
    EXPECT_EQ(view.composed_rows, (Rows{"2", "3", "4", "5"}));

    // With a single row the live part takes it and the history area is empty.
    FullscreenView one = fullscreen_view_create(40, 1);
    view_draw(one, {"only"});
    EXPECT_EQ(one.area_rows, 0u);

    FullscreenView short_history = fullscreen_view_create(40, 6);
    // A history shorter than its area sits at the bottom, right above the live row; the 5-row area
    // starts with 3 blank rows.
    view_draw(short_history, {"input"}, {"first", "second"});
    EXPECT_EQ(short_history.composed_rows, (Rows{"", "", "", "first", "second", "input"}));
}

TEST(FullscreenGeometry, SidePanelOnWideTerminals)
{
    FullscreenView view = fullscreen_view_create(130, 5);
    // 130 columns less the panel's 34 leave 96 for the history, which is wrapped at that width
    // too.
    fullscreen_set_panel(view, {"panel one", "panel two"}, "", 34);
    view_draw(view, {"input"}, {std::string(100, 'h')});
    EXPECT_EQ(view.history_width, 96u);
    EXPECT_EQ(view.history.wrap_width, 96u);
    EXPECT_EQ(view.composed_rows[0], std::string(96, ' ') + " \xe2\x94\x82 panel one");
    // The 100 characters fold into rows of 96 and 4, the last two of the 4-row area. The row of 4
    // is padded to 96 as well, so that the 3-cell separator stands in the same column on each row.
    EXPECT_EQ(view.composed_rows[2], std::string(96, 'h') + " \xe2\x94\x82 ");
    EXPECT_EQ(styled_text_width(view.composed_rows[3]), 96u + 3u);

    // At 119 columns the panel is set but not shown, and the history keeps the whole width.
    FullscreenView narrow = fullscreen_view_create(119, 5);
    fullscreen_set_panel(narrow, {"panel one"}, "", 34);
    view_draw(narrow, {"input"});
    EXPECT_EQ(narrow.history_width, 119u);
}

TEST(FullscreenGeometry, ScrollBadge)
{
    // One live row leaves an area of 20, so 1000 lines can be scrolled by at most 980.
    FullscreenView view = fullscreen_view_create(60, 21);
    Rows lines;
    for (int i = 0; i < 1000; ++i)
        lines.push_back("line " + std::to_string(i));
    view_draw(view, {"input"}, lines);
    // The offset counts rows up from the bottom. 940 of the 980 are still above, 95.9 percent, and
    // the badge cuts this to 95; at 980 nothing is above and it shows 0.
    view.history.scroll_offset = 40;
    view_draw(view, {"input"});
    EXPECT_EQ(fullscreen_scroll_badge(view), "\xe2\x86\x91" "40 \xc2\xb7 95%");
    EXPECT_NE(view.composed_rows[0].find("\x1b[2m\x1b[7m \xe2\x86\x91" "40 \xc2\xb7 95% \x1b[27m\x1b[0m"), std::string::npos);
    view.history.scroll_offset = 980;
    EXPECT_EQ(fullscreen_scroll_badge(view), "\xe2\x86\x91" "980 \xc2\xb7 0%");
}

TEST(FullscreenWrite, FirstFrameUnchangedFrameAndTails)
{
    FullscreenView view = fullscreen_view_create(40, 3);
    // The first frame clears the screen, so the blank top row needs no write: the cursor goes down
    // one row instead. The last move puts it on column 3, which is cell 2 counted from 0.
    EXPECT_EQ(view_draw(view, {"input"}, {"hello"}, 0, 2),
              "\x1b[?2026h\x1b[H\x1b[2J\x1b[B\x1b[2Khello\x1b[3H\x1b[2Kinput\x1b[3G\x1b[?2026l");
    // An equal frame gives no bytes at all, not even the pair that opens and closes a synchronized
    // update.
    EXPECT_EQ(view_draw(view, {"input"}, {}, 0, 2), "");
    // A row changed after its 20th byte: only the changed cells, then the erase of the cells it
    // gave up.
    const std::string longer = "0123456789abcdefghijKLMNOP";
    view_draw(view, {longer}, {}, 0, 0);
    // The first 20 cells agree, so writing starts at column 21; the erase takes the 4 cells left
    // of the longer text, and the return puts the cursor on cell 0.
    EXPECT_EQ(view_draw(view, {"0123456789abcdefghijXY"}, {}, 0, 0),
              "\x1b[?2026h\x1b[21GXY\x1b[K\r\x1b[?2026l");
    // A short row too, from its first changed cell (the cursor is there already).
    EXPECT_EQ(view_draw(view, {"short"}, {}, 0, 0), "\x1b[?2026hshort\x1b[K\r\x1b[?2026l");
}

TEST(FullscreenWrite, QueuedBytesAndTheBell)
{
    FullscreenView view = fullscreen_view_create(40, 3);
    view_draw(view, {"input"});
    // Queued raw bytes go out bare, without the update pair around them, and no bell is written in
    // that draw. The flag is set again for the next draw, which has nothing else to send and
    // rings.
    view.raw_queue = "R";
    view.bell_pending = true;
    EXPECT_EQ(view_draw(view, {"input"}), "R");
    view.bell_pending = true;
    EXPECT_EQ(view_draw(view, {"input"}), "\x07");
    // Pending output, unlike the raw queue, is written inside the update pair.
    view.pending_output = "\x1b]52;c;eA==\x07";
    EXPECT_EQ(view_draw(view, {"input"}), "\x1b[?2026h\x1b]52;c;eA==\x07\x1b[?2026l");
    // After a release the screen may hold anything, so the next draw starts with a full clear
    // although the rows are the same.
    fullscreen_release(view);
    EXPECT_TRUE(view_draw(view, {"input"}).starts_with("\x1b[?2026h\x1b[H\x1b[2J"));
}

TEST(FullscreenModel, IncrementalFramesEndOnTheScreenOfFullRepaints)
{
    // Pieces that are hard to compare cell by cell: wide characters, a combining mark, links,
    // shades, a word that can't be broken and a style left open.
    static const char* const WORDS[] = {"alpha ", "\x1b[1mbold\x1b[0m ", "\xe4\xb8\x80\xe4\xb8\x80 ", "long-word-without-breaks ",
                                        "\x1b]8;;https://x.example\x1b\\link\x1b]8;;\x1b\\ ", "\xe2\x94\x80 ",
                                        "\x1b[48;5;235m\x1b[38;5;77m> \x1b[0m", "\x1b[7mx\x1b[27m ", "e\xcc\x81 ", "x",
                                        "\x1b[41mleft open "};
    // The seeds are fixed, so a failure comes back from its seed and step. All choices draw on one
    // generator: one more or one less call to it changes every later frame of that seed.
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 random(seed);
        // Odd seeds get 120 to 159 columns and even ones 30 to 139, so wide layouts with a side
        // panel and narrow ones both occur. The height is 3 to 22 rows.
        const uint16_t cols = uint16_t(seed % 2 ? 120 + random() % 40 : 30 + random() % 110), rows = uint16_t(3 + random() % 20);
        FullscreenView a = fullscreen_view_create(cols, rows), b = fullscreen_view_create(cols, rows);
        test::VtermScreen screen_a(cols, rows), screen_b(cols, rows);
        // The number at the front differs from line to line, so a row shown in the wrong place is
        // seen even when the words agree.
        auto line = [&](size_t n) {
            std::string text = std::to_string(n) + ": ";
            for (size_t i = random() % 10; i > 0; --i)
                text += WORDS[random() % std::size(WORDS)];
            return text;
        };
        Rows live(1 + random() % 4);
        for (size_t step = 0; step < 50; ++step) {
            // Each live line is replaced, edited at its end or left alone with a chance of about a
            // third each, which mixes full rewrites, partial ones and rows that must not be
            // written.
            for (auto& text : live) {
                if (random() % 3 == 0) {
                    text = line(step);
                } else if (random() % 2 == 0) {
                    // The same start with a new end, as typing or a changing count makes it.
                    text.resize(styled_prefix_fit(text, random() % (styled_text_width(text) + 1)).length);
                    // The frame builder's lines close what they open.
                    if (text.find('\x1b') != std::string::npos)
                        text += "\x1b]8;;\x1b\\\x1b[0m";
                    text += WORDS[random() % std::size(WORDS)];
                }
            }
            Rows history;
            for (size_t n = random() % 4; n > 0; --n)
                history.push_back(line(step * 10 + n));
            if (random() % 5 == 0) {
                Rows panel;
                for (size_t n = random() % 6; n > 0; --n)
                    panel.push_back("p" + std::to_string(step));
                // Both views get the same panel, offset and frame; the way they repaint must stay
                // the one difference between them.
                fullscreen_set_panel(a, panel, "", 30);
                fullscreen_set_panel(b, panel, "", 30);
            }
            if (random() % 4 == 0) {
                // The range goes up to total_rows, more than the area leaves to scroll, so offsets
                // past the top are drawn too.
                const uint64_t offset = random() % (a.history.total_rows + 1);
                a.history.scroll_offset = b.history.scroll_offset = offset;
            }
            ScreenFrame frame;
            frame.history_lines = history;
            frame.live_lines = live;
            frame.cursor_row = random() % live.size();
            frame.cursor_col = random() % cols;
            screen_a.feed(fullscreen_view_draw(a, frame));
            // The second view repaints everything on each frame and serves as the reference; the
            // first one writes what changed since its last frame.
            b.full_redraw = true;
            screen_b.feed(fullscreen_view_draw(b, frame));
            // Styles are compared along with the text, as a wrong pen or a link left open would
            // not show in plain rows.
            ASSERT_EQ(screen_a.styled_rows(), screen_b.styled_rows()) << "seed " << seed << " step " << step;
            ASSERT_EQ(screen_a.cursor_row(), screen_b.cursor_row());
            ASSERT_EQ(screen_a.cursor_col(), screen_b.cursor_col());
        }
    }
}

} // namespace
} // namespace quarnel::console

namespace quarnel::console {
namespace {

// Rows that leave a style or a link open: the screen is the one the same rows give when they
// close what they open, on the first frame and after a change.
TEST(FullscreenModel, RowsLeftOpenAreClosedOnTheScreen)
{
    // Ends an open link and resets the styles; a reset alone does not close a link.
    const std::string close = "\x1b]8;;\x1b\\\x1b[0m";
    const Rows open_rows[] = {
        {"\x1b[41mred", "plain"},
        {"\x1b[1mbold \x1b[48;5;236mshade", "after", "\x1b[7mlast"},
        {"see \x1b]8;;https://x.example\x1b\\\x1b[4mthe link", "next row"},
    };
    for (const Rows& rows : open_rows) {
        Rows closed;
        for (const std::string& row : rows)
            closed.push_back(row + close);
        FullscreenView open_view = fullscreen_view_create(40, 8), closed_view = fullscreen_view_create(40, 8);
        test::VtermScreen open_screen(40, 8), closed_screen(40, 8);
        // The same rows serve as history and as live rows, so both parts of the screen are drawn
        // with rows left open.
        open_screen.feed(view_draw(open_view, rows, rows));
        closed_screen.feed(view_draw(closed_view, closed, closed));
        ASSERT_EQ(open_screen.styled_rows(), closed_screen.styled_rows()) << rows[0];
        // Put in front of the first row, each piece changes it from its first cell on while its
        // open end stays. The second piece also opens a background of its own.
        for (const std::string& tail : {std::string("x"), std::string("\x1b[42mall new")}) {
            Rows open_next = rows, closed_next = closed;
            open_next.front() = tail + open_next.front();
            // The close goes after the whole row, so the reference holds the same open styles up
            // to its last character.
            closed_next.front() = tail + rows.front() + close;
            open_screen.feed(view_draw(open_view, open_next));
            closed_screen.feed(view_draw(closed_view, closed_next));
            ASSERT_EQ(open_screen.styled_rows(), closed_screen.styled_rows()) << rows[0] << " + " << tail;
        }
    }
}

TEST(FullscreenWrite, ARowLeftOpenIsReset)
{
    FullscreenView view = fullscreen_view_create(40, 3);
    // The reset is added by the view: the row has none, and without it the red background would
    // stay set for whatever is written next.
    EXPECT_EQ(view_draw(view, {"\x1b[41mred"}),
              "\x1b[?2026h\x1b[H\x1b[2J\x1b[3H\x1b[2K\x1b[41mred\x1b[0m\r\x1b[?2026l");
}

// Typing at the end of a shaded input row: the shade stays set between frames, so each further
// character is only its own byte; what paints with the background (an erase, a whole row) or
// gives the screen away first goes back to the default state.
TEST(FullscreenWrite, TheInputRowsShadeStaysSetForTheNextCharacter)
{
    const std::string shade = "\x1b[48;5;235m", close = "\x1b[0m";
    // An input row as the frame brings it: shaded, with a prompt of 2 cells, and closed at its
    // end. The text typed therefore starts at cell 2.
    auto input = [&](std::string_view typed) { return shade + "> " + std::string(typed) + close; };
    FullscreenView view = fullscreen_view_create(40, 3), repaint = fullscreen_view_create(40, 3);
    test::VtermScreen screen(40, 3), repainted(40, 3);
    // Draws the same rows in an incremental view and in one that repaints in full, compares the
    // two screens, and returns the incremental bytes for the exact checks below.
    auto step = [&](const Rows& live, uint64_t col) {
        const std::string bytes = view_draw(view, live, {}, 0, col);
        screen.feed(bytes);
        repaint.full_redraw = true;
        repainted.feed(view_draw(repaint, live, {}, 0, col));
        EXPECT_EQ(screen.styled_rows(), repainted.styled_rows()) << live[0];
        return bytes;
    };
    step({input("")}, 2);
    // The cursor already stands on cell 2, so no move is needed. The shade is written once more,
    // because the full row drawn before ended in the default state.
    EXPECT_EQ(step({input("a")}, 3), "\x1b[?2026h" + shade + "a\x1b[?2026l");
    // The shade is still set from the last frame, so the new character is the whole content of
    // this one.
    EXPECT_EQ(step({input("ab")}, 4), "\x1b[?2026hb\x1b[?2026l");
    // The pen holds the styles that are in force on the terminal between frames; empty means the
    // default state.
    EXPECT_EQ(view.pen, shade);
    // A shorter row erases its end in the default state.
    EXPECT_EQ(step({input("a")}, 3), "\x1b[?2026h\b\x1b[m\x1b[K\x1b[?2026l");
    EXPECT_TRUE(view.pen.empty());
    // Sets the shade again, so that the plain row after it has a pen to reset.
    step({input("ab")}, 4);
    // Plain text after the shade starts from the default state.
    EXPECT_TRUE(step({"plain row"}, 0).starts_with("\x1b[?2026h\r\x1b[mplain"));
    step({input("abc")}, 5);
    // The shade has to be written again: the draw before rewrote more than the end of the row and
    // left the default state behind.
    EXPECT_EQ(step({input("abcd")}, 6), "\x1b[?2026h" + shade + "d\x1b[?2026l");
    std::string out;
    // Closing writes the reset and empties the pen, so the second call has nothing to add.
    fullscreen_pen_close(view, out);
    EXPECT_EQ(out, "\x1b[m");
    out.clear();
    fullscreen_pen_close(view, out);
    EXPECT_TRUE(out.empty());
}

TEST(ScreenForms, ReleaseInBothForms)
{
    InlineWriter inline_screen = inline_writer_create(40, 10);
    const std::vector<std::string> live = {"a", "b"};
    ScreenFrame frame;
    frame.live_lines = live;
    frame.cursor_row = 1;
    EXPECT_FALSE(frame_write(inline_screen, frame).empty());
    // The cursor was left on live row 1, so one step up and a return reach the first live cell,
    // and the erase below clears both rows.
    EXPECT_EQ(writer_clear_live(inline_screen), "\x1b[A\r\x1b[J");

    FullscreenView full = fullscreen_view_create(40, 10);
    fullscreen_view_draw(full, frame);
    // Here the release is checked by its mark: the next draw has to repaint everything.
    fullscreen_release(full);
    EXPECT_TRUE(full.full_redraw);
}

} // namespace
} // namespace quarnel::console

namespace quarnel::console {
namespace {

TEST(FullscreenWrite, APanelChangeRewritesOnlyThePanelLine)
{
    FullscreenView view = fullscreen_view_create(130, 3);
    fullscreen_set_panel(view, {"tasks", "notes"}, "", 34);
    view_draw(view, {"input"});
    fullscreen_set_panel(view, {"changed", "notes"}, "", 34);
    // The panel's text starts after 96 history cells and 3 of the separator, on column 100.
    // "changed" is longer than "tasks" and covers it, so nothing is erased, and the row with
    // "notes" is not touched.
    EXPECT_EQ(view_draw(view, {"input"}), "\x1b[?2026h\x1b[1;100Hchanged\x1b[3H\x1b[?2026l");
    fullscreen_set_panel(view, {"less", "notes"}, "", 34);
    // "less" leaves 3 cells of "changed" behind. The panel is the last thing on the row, so an
    // erase to the row's end can take them.
    EXPECT_EQ(view_draw(view, {"input"}), "\x1b[?2026h\x1b[1;100Hless\x1b[K\x1b[3H\x1b[?2026l");
}

} // namespace
} // namespace quarnel::console

namespace quarnel::console {
namespace {

TEST(FullscreenWrite, AHistoryPartChangeBesideThePanelWritesOnlyTheChangedStretch)
{
    FullscreenView view = fullscreen_view_create(130, 3);
    fullscreen_set_panel(view, {"tasks"}, "", 34);
    view_draw(view, {"input abc"});
    // The 8 cells of "input ab" agree, so just column 9 is written.
    EXPECT_EQ(view_draw(view, {"input abd"}), "\x1b[?2026h\x1b[9Gd\r\x1b[?2026l");
    // A shorter text: the cells it gave up are blanked up to the common trailing spaces.
    EXPECT_EQ(view_draw(view, {"input"}), "\x1b[?2026h\x1b[7G   \r\x1b[?2026l");
}

} // namespace
} // namespace quarnel::console
