/*
 * Feeds mouse_select with made-up mouse and key events over a small full-screen view, then checks
 * both the returned result and the view. The view carries the state from one call to the next: the
 * press count, the selection, the pending click, the status message and the terminal output that
 * holds the clipboard sequence. Time is passed in as an argument, so click gaps are exact to the
 * millisecond and no test has to sleep. A release acts on what the press before it left in the
 * view.
 */
#include "keys/mouse_select.h"

#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

console::FullscreenView view_of(std::vector<std::string> rows, uint64_t width = 40)
{
    console::FullscreenView v;
    v.history_width = width;
    // Read the row count before the move below, which leaves rows unspecified.
    v.area_rows = rows.size();
    v.rows_written = std::move(rows);
    return v;
}

// Takes the row first, as the tests read, and swaps the two for KeyCode::mouse, which wants the
// column first.
KeyEvent mouse(KeyTag tag, uint16_t row, uint16_t col) { return {KeyCode::mouse(tag, col, row), console::MOD_NONE}; }

// Clicks on one view with a clock of its own. It holds the view by reference, so the view must
// outlive it.
struct Clicker {
    console::FullscreenView& v;
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    MouseSelectResult click(uint16_t row, uint16_t col, milliseconds after = milliseconds(100))
    {
        // The clock moves before the press, and press and release share the same instant, so
        // `after` is exactly the gap between two presses.
        now += after;
        mouse_select(false, v, mouse(KeyTag::MouseDown, row, col), now);
        return mouse_select(false, v, mouse(KeyTag::MouseUp, row, col), now);
    }
};

// The last clipboard sequence written for the terminal, and the one a text should give.
std::string clipboard(const console::FullscreenView& v)
{
    const size_t at = v.pending_output.rfind("\x1b]52;c;");
    return at == std::string::npos ? "<none>" : v.pending_output.substr(at);
}

std::string sequence_of(std::string_view text)
{
    std::string out = "\x1b]52;c;";
    // The encoder appends to out, so the prefix stays in front; the BEL byte then closes the OSC
    // 52 sequence.
    text::base64_encode(out, text);
    return out + "\x07";
}

TEST(MouseSelect, ClickCountsWithinTheGap)
{
    auto v = view_of({"alpha beta"});
    Clicker c{v};
    // The fourth quick press on the same cell starts again at 1 rather than reaching 4.
    const std::vector<uint8_t> counts = {1, 2, 3, 1};
    for (uint8_t want : counts) {
        c.click(0, 2);
        EXPECT_EQ(v.press_count, want);
    }
    // The limit is inclusive: a gap of 400 ms still raises the count from 1 to 2, while 401 ms
    // resets it.
    c.click(0, 2, milliseconds(400));
    EXPECT_EQ(v.press_count, 2);
    c.click(0, 2, milliseconds(401));
    EXPECT_EQ(v.press_count, 1);
    // Brings the count to 2 first; without the change of column the next click would give 3.
    c.click(0, 2);
    c.click(0, 3);
    EXPECT_EQ(v.press_count, 1) << "another cell starts again";
}

TEST(MouseSelect, DoubleClickTakesTheRunOfItsClass)
{
    // Columns are screen cells, not bytes. The bold escape takes no cell, so column 5 is the "e"
    // of "hello"; each wide character takes two, so column 8 is the right half of the second one.
    // The message counts characters: the six Cyrillic letters are 12 bytes and still give 6.
    struct Case {
        const char* row;
        uint16_t col;
        const char* copied;
        const char* message;
    } cases[] = {
        {"see docs/guide.md:42 now", 6, "docs/guide.md:42", "copied 16 characters"},
        {"a,b", 2, "b", "copied 1 character"},
        {"say \x1b[1mhello\x1b[0m there", 5, "hello", "copied 5 characters"},
        {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 mir", 1,
         "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "copied 6 characters"},
        {"wide \xe4\xb8\xad\xe6\x96\x87 x", 8, "\xe4\xb8\xad\xe6\x96\x87", "copied 2 characters"},
    };
    for (const Case& t : cases) {
        // A new view for each row, so that no press count or output carries over from the row
        // before.
        auto v = view_of({t.row});
        Clicker c{v};
        c.click(0, t.col);
        // The release of the second click does the copying, so its result is the one to check.
        const MouseSelectResult r = c.click(0, t.col);
        EXPECT_TRUE(r.consumed) << t.row;
        EXPECT_EQ(clipboard(v), sequence_of(t.copied)) << t.row;
        EXPECT_EQ(v.status_text, t.message) << t.row;
        EXPECT_TRUE(v.selection_active) << "the selection stays on screen: " << t.row;
    }
    // A run of blanks is white space at the end of what the row gives: nothing is copied.
    auto blank = view_of({"x    y"});
    Clicker c{blank};
    c.click(0, 3);
    c.click(0, 3);
    EXPECT_TRUE(blank.pending_output.empty());
    EXPECT_TRUE(blank.status_text.empty());
}

TEST(MouseSelect, TripleClickTakesTheRowText)
{
    auto v = view_of({"\xe2\x94\x82 inside the box   ", "        "});
    Clicker c{v};
    c.click(0, 5);
    c.click(0, 5);
    const MouseSelectResult r = c.click(0, 5);
    // From after the "│ " margin to the last character that is not blank.
    EXPECT_EQ(r.count, 14u);
    EXPECT_EQ(clipboard(v), sequence_of("inside the box"));

    v.pending_output.clear();
    // The long pause and the new cell each restart the count, so these three clicks end at exactly
    // 3.
    c.click(1, 3, milliseconds(1000));
    c.click(1, 3);
    c.click(1, 3);
    EXPECT_EQ(v.press_count, 3);
    // A row of blanks: the third press leaves a one-cell selection, the release a pending click.
    EXPECT_TRUE(v.click_pending);
    EXPECT_EQ(v.selection_active, false);
}

TEST(MouseSelect, DragCopiesAcrossRowsAndSkipsBoxEdges)
{
    // The selection runs from the "l" of "line" to the "a" of "last", both ends included. The
    // box's top edge adds neither text nor an empty line, and the third row loses its margin: 4 +
    // 1 + 6 + 1 + 2 = 14 characters, line breaks counted.
    auto v = view_of({"first line",
                      "\xe2\x95\xad\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80",
                      "\xe2\x94\x82 in box",
                      "last"});
    Clicker c{v};
    mouse_select(false, v, mouse(KeyTag::MouseDown, 0, 6), c.now);
    EXPECT_TRUE(mouse_select(false, v, mouse(KeyTag::MouseDrag, 2, 3), c.now).redraw);
    // The release is on a cell no drag event reported, so the release itself must extend the
    // selection.
    const MouseSelectResult r = mouse_select(false, v, mouse(KeyTag::MouseUp, 3, 1), c.now);
    EXPECT_EQ(clipboard(v), sequence_of("line\nin box\nla"));
    EXPECT_EQ(r.count, 14u);
    EXPECT_EQ(v.status_text, "copied 14 characters");
}

TEST(MouseSelect, ReleaseOnThePressedCellIsAClickUnlessDragged)
{
    auto v = view_of({"open https://example.com now"});
    Clicker c{v};
    const MouseSelectResult r = c.click(0, 8);
    EXPECT_TRUE(r.plain_click);
    EXPECT_TRUE(v.click_pending);
    EXPECT_EQ((std::pair{v.click_row, v.click_col}), (std::pair<uint16_t, uint16_t>{0, 8}));
    EXPECT_TRUE(v.pending_output.empty()) << "a click copies nothing";

    // Long enough that the next press counts as a first one and not as a double click, which would
    // select the whole run.
    c.now += milliseconds(1000);
    mouse_select(false, v, mouse(KeyTag::MouseDown, 0, 8), c.now);
    EXPECT_FALSE(v.click_pending) << "a press clears the pending click";
    // Going out to column 10 and back leaves one cell selected. The release then copies that cell,
    // the "p" of "https", where an unmoved press would leave a pending click.
    mouse_select(false, v, mouse(KeyTag::MouseDrag, 0, 10), c.now);
    mouse_select(false, v, mouse(KeyTag::MouseDrag, 0, 8), c.now);
    const MouseSelectResult back = mouse_select(false, v, mouse(KeyTag::MouseUp, 0, 8), c.now);
    EXPECT_FALSE(back.plain_click);
    EXPECT_EQ(back.count, 1u);
    EXPECT_EQ(clipboard(v), sequence_of("p"));
}

TEST(MouseSelect, OtherKeysDropSelectionAndMessage)
{
    auto v = view_of({"alpha beta"});
    Clicker c{v};
    c.click(0, 1);
    c.click(0, 1);
    ASSERT_EQ(v.status_text, "copied 5 characters");
    // The key isn't consumed, so it can still do its own work; the redraw is asked for because a
    // selection and a message went away.
    const MouseSelectResult r = mouse_select(false, v, {KeyCode::character(U'x'), console::MOD_NONE}, c.now);
    EXPECT_FALSE(r.consumed);
    EXPECT_TRUE(r.redraw);
    EXPECT_FALSE(v.selection_active);
    EXPECT_TRUE(v.status_text.empty());
    // With nothing left to drop, a further key asks for no redraw.
    EXPECT_FALSE(mouse_select(false, v, {KeyCode::character(U'y'), console::MOD_NONE}, c.now).redraw);
    // The message of a clicked link goes the same way.
    v.status_text = "opening the link";
    EXPECT_TRUE(mouse_select(false, v, {KeyCode::character(U'z'), console::MOD_NONE}, c.now).redraw);
    EXPECT_TRUE(v.status_text.empty());
}

TEST(MouseSelect, HeldMouseOnlyConsumes)
{
    auto v = view_of({"alpha"});
    // With the first argument true, a mouse event is swallowed without starting a selection, while
    // a keyboard key still passes through.
    const MouseSelectResult r = mouse_select(true, v, mouse(KeyTag::MouseDown, 0, 1), Clock::now());
    EXPECT_TRUE(r.consumed);
    EXPECT_FALSE(v.selection_active);
    EXPECT_FALSE(mouse_select(true, v, {KeyCode::character(U'x'), console::MOD_NONE}, Clock::now()).consumed);
    // A release with nothing selected is consumed and does nothing.
    const MouseSelectResult up = mouse_select(false, v, mouse(KeyTag::MouseUp, 0, 1), Clock::now());
    EXPECT_TRUE(up.consumed);
    EXPECT_EQ(up.count, 0u);
}

} // namespace
} // namespace quarnel::keys
