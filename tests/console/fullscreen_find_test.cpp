// Find, selection, copy and clicks in the full-screen view.

#include "console/fullscreen_find.h"

#include <gtest/gtest.h>

namespace quarnel::console {
namespace {

using Lines = std::vector<std::string>;

// Builds the event of a character key; the shift flag is passed apart from the character, so a
// capital letter needs both.
KeyEvent ch(char32_t c, uint8_t mods = MOD_NONE) { return {KeyCode::character(c), mods}; }
KeyEvent key(KeyTag tag, uint8_t mods = MOD_NONE) { return {KeyCode::plain(tag), mods}; }

// Draws one frame with the history and a single live row. With the default 11 rows that leaves a
// history area of 10, the number the tests hand to find_handle_key.
FullscreenView view_with(const Lines& history, uint16_t cols = 60, uint16_t rows = 11)
{
    FullscreenView view = fullscreen_view_create(cols, rows);
    ScreenFrame frame;
    const Lines live = {"input"};
    frame.history_lines = history;
    frame.live_lines = live;
    fullscreen_view_draw(view, frame);
    return view;
}

// The frame carries no history lines: a frame brings new lines, and the view keeps those it was
// given before.
std::string redraw(FullscreenView& view)
{
    ScreenFrame frame;
    const Lines live = {"input"};
    frame.live_lines = live;
    return std::string(fullscreen_view_draw(view, frame));
}

TEST(FullscreenFind, TypingFindsCaseInsensitivelyAndStepsWrap)
{
    Lines history;
    // Three matches in different case among 40 lines, one of them inside styles, which must not
    // hide the word.
    for (int i = 0; i < 40; ++i)
        history.push_back(i == 3 ? "a foo here" : i == 20 ? "FOO again" : i == 30 ? "\x1b[1mFoo\x1b[0m bold" : "line " + std::to_string(i));
    FullscreenView view = view_with(history);
    find_open(view, "");
    EXPECT_EQ(view.find_state, FindState::Typing);
    EXPECT_EQ(view.find_bar, "\x1b[7m find: \xe2\x96\x8f (0/0) \xc2\xb7 Enter \xe2\x80\x94 next \xc2\xb7 Esc \xe2\x80\x94 close \x1b[27m");
    for (char32_t c : {U'F', U'o', U'o'})
        EXPECT_TRUE(find_handle_key(view, ch(c, c == 'F' ? MOD_SHIFT : MOD_NONE), 10));
    EXPECT_EQ(view.find_matches, (std::vector<size_t>{3, 20, 30}));
    EXPECT_EQ(view.find_current, 2u);
    EXPECT_EQ(view.find_bar, "\x1b[7m find: Foo\xe2\x96\x8f (3/3) \xc2\xb7 Enter \xe2\x80\x94 next \xc2\xb7 Esc \xe2\x80\x94 close \x1b[27m");
    // The newest match's line sits in the middle of the 10-row area.
    EXPECT_EQ(view.history.scroll_offset, 40u - (30u - 5u + 10u));
    // Enter changes the state but keeps the current match: the n after it goes from 2 round to 0,
    // and N goes back round to 2.
    EXPECT_TRUE(find_handle_key(view, key(KeyTag::Enter), 10));
    EXPECT_EQ(view.find_state, FindState::Browsing);
    EXPECT_TRUE(find_handle_key(view, ch('n'), 10));
    EXPECT_EQ(view.find_current, 0u);
    EXPECT_TRUE(find_handle_key(view, ch('N', MOD_SHIFT), 10));
    EXPECT_EQ(view.find_current, 2u);
    // Other keys reach the view while browsing; the top row shows the bar.
    EXPECT_FALSE(find_handle_key(view, key(KeyTag::PageUp), 10));
    // The browsing bar is part of the composed rows, so a draw is needed before it can be read
    // there.
    redraw(view);
    EXPECT_TRUE(view.composed_rows[0].starts_with("\x1b[7m find \xc2\xab" "Foo\xc2\xbb 3/3"));
    EXPECT_TRUE(find_handle_key(view, key(KeyTag::Esc), 10));
    EXPECT_EQ(view.find_state, FindState::Off);
}

TEST(FullscreenFind, EmptyQueriesAndNoMatches)
{
    FullscreenView view = view_with({"one", "two"});
    find_open(view, "");
    // Backspace on an empty query and a Tab are still taken by the find bar, so they can't reach
    // the view while the user is typing.
    EXPECT_TRUE(find_handle_key(view, key(KeyTag::Backspace), 10));
    EXPECT_EQ(view.find_query, "");
    EXPECT_TRUE(find_handle_key(view, key(KeyTag::Tab), 10));
    // Enter with nothing typed closes the find instead of browsing an empty query.
    EXPECT_TRUE(find_handle_key(view, key(KeyTag::Enter), 10));
    EXPECT_EQ(view.find_state, FindState::Off);

    // Opened with a query, the find skips the typing state and goes straight to browsing.
    find_open(view, "zzz");
    EXPECT_EQ(view.find_state, FindState::Browsing);
    EXPECT_TRUE(view.find_bar.find(" 0/0 ") != std::string::npos);
    // A step through an empty list is taken as handled and must leave the index at 0.
    EXPECT_TRUE(find_handle_key(view, ch('n'), 10));
    EXPECT_EQ(view.find_current, 0u);
    EXPECT_TRUE(find_handle_key(view, ch('/', MOD_ALT), 10));
    EXPECT_EQ(view.find_state, FindState::Typing);
}

TEST(FullscreenFind, HighlightSpans)
{
    std::string row = "foo and \x1b[1mFOO\x1b[0m";
    // The styles inside the row stay. The second match runs to the row's end, so its closing 27
    // comes after the row's own reset.
    find_highlight_row(row, "foo", 80, false);
    EXPECT_EQ(row, "\x1b[7mfoo\x1b[27m and \x1b[1m\x1b[7mFOO\x1b[0m\x1b[27m");
    std::string current = "xfoox";
    // The current match is bold as well as reversed, so its end has to turn off both, 22 and 27.
    find_highlight_row(current, "foo", 80, true);
    EXPECT_EQ(current, "x\x1b[1;7mfoo\x1b[22;27mx");
    std::string beyond = "abcfoo";
    // The match covers cells 3 to 5 but the width ends after cell 3; a match that does not fit
    // whole is left unmarked.
    find_highlight_row(beyond, "foo", 4, false);
    EXPECT_EQ(beyond, "abcfoo");
}

TEST(FullscreenSelection, HighlightAndCopy)
{
    std::string row = "\x1b[1mab\x1b[0mcdef";
    // Start and end are cells with the end left out, so 1 to 3 marks "bc". The row loses its own
    // styles when it is highlighted.
    selection_highlight_row(row, 1, 3);
    EXPECT_EQ(row, "a\x1b[7mbc\x1b[27mdef");
    std::string short_row = "ab";
    // Cells past the text are filled with spaces, here 2 and 3, so that the highlight reaches the
    // end of the range.
    selection_highlight_row(short_row, 1, 4);
    EXPECT_EQ(short_row, "a\x1b[7mb  \x1b[27m");

    FullscreenView view = view_with({"first line   ", "second  ", "   "}, 40, 4);
    // History rows 0..2 of a 3-row area.
    view.selection_active = true;
    // Positions are row and cell. The first row is copied from cell 6, the second up to its end
    // although the head lies at 30, and the trailing spaces of both are cut.
    view.selection_anchor = {0, 6};
    view.selection_head = {1, 30};
    EXPECT_EQ(selection_copy_text(view), "line\nsecond");
    view.selection_anchor = {2, 0};
    view.selection_head = {2, 3};
    EXPECT_EQ(selection_copy_text(view), "");
    std::string clip;
    // Two bytes give three base64 characters and one "=", wrapped in the terminal's clipboard
    // sequence.
    osc52_base64("hi", clip);
    EXPECT_EQ(clip, "\x1b]52;c;aGk=\x07");
}

// A zero-width mark sits in the cell of the character before it and goes with that character,
// into the copy and into the highlight, never on its own.
TEST(FullscreenSelection, ZeroWidthMarksGoWithTheirCharacter)
{
    const std::string accent = "\xcc\x81"; // U+0301 after "e" draws "é"
    const std::string joiner = "\xe2\x80\x8d";
    struct Case {
        std::string row;
        uint64_t start, end;
        std::string copied, highlighted;
    };
    // The ranges count cells, not bytes: "cafe" with its accent is 4 cells but 6 bytes. A range
    // from cell 4 therefore starts after the accent. A mark at the row's very start has no
    // character before it and goes with the next one.
    const Case cases[] = {
        {"cafe" + accent + " ok", 0, 4, "cafe" + accent, "\x1b[7mcafe" + accent + "\x1b[27m ok"},
        {"cafe" + accent + " ok", 4, 7, " ok", "cafe" + accent + "\x1b[7m ok\x1b[27m"},
        {"e" + accent + accent + "x", 1, 2, "x", "e" + accent + accent + "\x1b[7mx\x1b[27m"},
        {accent + "ab", 0, 1, accent + "a", "\x1b[7m" + accent + "a\x1b[27mb"},
        {"a" + joiner + "b", 0, 1, "a" + joiner, "\x1b[7ma" + joiner + "\x1b[27mb"},
    };
    for (const Case& c : cases) {
        std::string copied;
        row_plain_text_range(c.row, c.start, c.end, copied);
        EXPECT_EQ(copied, c.copied) << c.row << " " << c.start << "-" << c.end;
        std::string row = c.row;
        selection_highlight_row(row, c.start, c.end);
        EXPECT_EQ(row, c.highlighted) << c.row << " " << c.start << "-" << c.end;
    }
}

TEST(FullscreenSelection, SelectableStart)
{
    // The answer is the first cell after the leading bars: a bar and a space make 2, and two
    // spaces of indent with two such bars make 6. A bar at both ends gives 0, and a row of border
    // characters gives -1, nothing to select.
    EXPECT_EQ(row_selectable_start("\xe2\x94\x82 text", 80), 2);
    EXPECT_EQ(row_selectable_start("  \xe2\x94\x82 \xe2\x94\x82 text", 80), 6);
    EXPECT_EQ(row_selectable_start("\xe2\x94\x82 text \xe2\x94\x82", 80), 0);
    EXPECT_EQ(row_selectable_start("\xe2\x95\xad\xe2\x94\x80\xe2\x94\x80", 80), -1);
    EXPECT_EQ(row_selectable_start("plain", 80), 0);
}

TEST(FullscreenClick, FileReferences)
{
    const std::pair<std::string_view, std::optional<FileReference>> cases[] = {
        {"src/main.rs:42:7", FileReference{"src/main.rs", 42}},
        {"main.rs", FileReference{"main.rs", 0}},
        {"main.c", std::nullopt},
        {"main.c:3", FileReference{"main.c", 3}},
        {"e.g.", std::nullopt},
        {"./Makefile", FileReference{"./Makefile", 0}},
        {"docs/", std::nullopt},
        {"foo.rs:0", std::nullopt},
        {"(src/a.py),", FileReference{"src/a.py", 0}},
        {"https://x.rs", std::nullopt},
    };
    for (const auto& [word, expected] : cases)
        EXPECT_EQ(file_reference_parse(word), expected) << word;
}

TEST(FullscreenClick, LinksAndAreas)
{
    FullscreenView view = view_with({"see (https://example.com/a).", "bad http:// here", "edit src/x.cpp:12 now"}, 40, 5);
    // Rows 0..3 are the history area (three lines at its bottom), row 4 the live row.
    view.click_pending = true;
    // Cell 8 lies inside the address, which starts at cell 5 after the bracket. The bracket, and
    // the full stop behind it, are not part of the link.
    view.click_row = 1;
    view.click_col = 8;
    EXPECT_EQ(fullscreen_open_link(view).kind, ClickKind::Link);
    EXPECT_EQ(view.link_text, "https://example.com/a");
    EXPECT_EQ(view.status_text, "opening the link");
    view.click_pending = true;
    view.click_row = 2;
    view.click_col = 6;
    // A scheme with nothing after it is no link.
    EXPECT_EQ(fullscreen_open_link(view).kind, ClickKind::Nothing);
    view.click_pending = true;
    view.click_row = 3;
    view.click_col = 7;
    // The last number is the line taken from the reference; the path itself is left in link_text.
    EXPECT_EQ(fullscreen_open_link(view), (ClickTarget{ClickKind::File, 0, 0, 12}));
    EXPECT_EQ(view.link_text, "src/x.cpp");
    view.click_pending = true;
    view.click_row = 4;
    view.click_col = 2;
    // The row is counted from the top of the live area: screen row 4 less the 4 area rows is 0.
    // The column is passed on as it is.
    EXPECT_EQ(fullscreen_open_link(view), (ClickTarget{ClickKind::LiveArea, 0, 2, 0}));
    // The call before used up the pending click, so asking again finds nothing. This is why each
    // case above sets click_pending anew.
    EXPECT_EQ(fullscreen_open_link(view).kind, ClickKind::Nothing);
}

TEST(FullscreenClick, ALinkFoldedOverRowsIsFoundWhole)
{
    const std::string link = "https://example.com/" + std::string(10, 'p');
    // The link is 30 cells long, so at a width of 20 it takes one row of 20 and one of 10. Cell 5
    // falls inside both pieces.
    FullscreenView view = view_with({"go " + link}, 20, 6);
    // The line folds into "go" and two rows of the link at the bottom of the 5-row area.
    for (uint16_t row : {uint16_t(3), uint16_t(4)}) {
        view.click_pending = true;
        view.click_row = row;
        view.click_col = 5;
        EXPECT_EQ(fullscreen_open_link(view).kind, ClickKind::Link) << row;
        EXPECT_EQ(view.link_text, link) << row;
    }
}

TEST(FullscreenClick, WordAtColumn)
{
    std::string word;
    // The word starts at cell 3, not at the row's first cell, so the flag is off.
    EXPECT_FALSE(word_at_column("ab cd ef", 4, 80, word).at_start);
    EXPECT_EQ(word, "cd");
    word_at_column("ab cd", 2, 80, word);
    EXPECT_EQ(word, "");
    // The word fills all 6 cells, so it touches both ends of the row. Such a word may be a piece
    // of a longer one folded over several rows.
    const WordFlags edge = word_at_column("abcdef", 1, 6, word);
    EXPECT_TRUE(edge.at_start && edge.at_edge);
    EXPECT_EQ(word, "abcdef");
}

} // namespace
} // namespace quarnel::console
