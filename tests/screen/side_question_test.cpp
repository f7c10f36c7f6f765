// The side question window: its room rule, the position in the title, the answer cache, the
// choice rows and key lines, the error role, an empty thread, and outside text made safe.

#include <gtest/gtest.h>

#include "screen/side_question.h"
#include "render/theme/theme.h"
#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace {

using namespace test_util;

// The answers' markdown without colours.
const app::Theme PLAIN = render::theme_build({.no_colour = true});

// The note is not a parameter and stays empty, so tests that want a last line under the answer set
// it on the exchange afterwards. The state defaults to a finished answer.
app::BtwExchange exchange_of(std::string question, std::string answer, uint8_t state = app::BTW_WHOLE)
{
    app::BtwExchange exchange;
    exchange.question = std::move(question);
    exchange.answer = std::move(answer);
    exchange.state = state;
    return exchange;
}

// Only the open flag is set; the thread, the input and the choices are empty, and each test adds
// what it needs.
app::SideQuestionState open_btw()
{
    app::SideQuestionState btw;
    btw.open = true;
    return btw;
}

TEST(SideQuestionWindow, FiveFreeRowsShowTheMessage)
{
    app::SideQuestionState btw = open_btw();
    render::FrameLines lines;
    // A row already in the frame uses up room and must survive: the window is drawn after it,
    // which is why the message is expected at index 1.
    render::frame_next_line(lines) = "live row";
    // Of the 7 rows one holds the live row and one more is held back, which leaves 5. The smallest
    // window, as the empty thread below shows, needs 6.
    const WindowDrawn drawn = side_question_draw(btw, box_plain_roles(), PLAIN, {60, 7, true}, lines); // 5 free
    ASSERT_EQ(lines.count, 2u);
    EXPECT_EQ(lines.lines[1], "btw: make the window larger; Esc closes");
    EXPECT_EQ(drawn.cursor, (std::pair<size_t, uint64_t>{1, 0}));
    // Height and choice rows are written back as zero, so nothing that reads them afterwards takes
    // the message for a drawn window.
    EXPECT_EQ(btw.height, 0u);
    EXPECT_EQ(btw.choice_rows, 0u);
}

TEST(SideQuestionWindow, EmptyThreadHasOneBodyRow)
{
    app::SideQuestionState btw = open_btw();
    btw.input = "why";
    btw.cursor = 3;
    render::FrameLines lines;
    const WindowDrawn drawn = side_question_draw(btw, box_plain_roles(), PLAIN, {40, 30, true}, lines);
    // The six rows are the title, one body row kept even for an empty thread, the separator, the
    // input, the key line and the bottom border.
    EXPECT_EQ(btw.height, 6u);
    EXPECT_EQ(btw.body_rows, 1u);
    const WindowShownFrame shown = window_show(lines, 40, 30, drawn.cursor);
    // Each row is 40 cells wide: the boxed rows hold 36 cells of text between borders and padding,
    // and the title's first 6 cells, 33 dashes and corner add up to the same. The key line is cut
    // to exactly 36 cells, the ellipsis included.
    const std::vector<std::string> expected = {
        "\u256D btw " + window_repeat("\u2500", 33) + "\u256E",
        window_box_row("", 36),
        "\u251C" + window_repeat("\u2500", 38) + "\u2524",
        window_box_row("\u203A why", 36),
        window_box_row("Enter ask \u00B7 Tab to input \u00B7 ^K pin \u00B7\u2026", 36),
        "\u2570" + window_repeat("\u2500", 38) + "\u256F",
    };
    EXPECT_EQ(shown.rows, expected);
    EXPECT_EQ(shown.cursor_row, 3);
    // The border, its padding and the two-cell prompt mark put the input text at column 4; the
    // cursor stands after the three letters of "why".
    EXPECT_EQ(shown.cursor_col, 4 + 3);
}

TEST(SideQuestionWindow, PositionAtTheTopAndFollowingTheEnd)
{
    app::SideQuestionState btw = open_btw();
    std::string answer;
    for (int i = 0; i < 20; ++i)
        answer += "answer line " + std::to_string(i) + "\n";
    // The last newline is removed so that the answer is exactly 20 lines, which the total of 22
    // below depends on.
    answer.pop_back();
    btw.thread.push_back(exchange_of("q", answer));
    btw.thread.back().note = "done";
    btw.model_label = "mini";
    // Without following, the view stays at its scroll position, here the very top.
    btw.follow = false;
    render::FrameLines lines;
    side_question_draw(btw, box_plain_roles(), PLAIN, {60, 14, true}, lines); // 13 free: body 8 of 22
    // One row for the question, 20 for the answer and one for the note make 22. Of the 13 free
    // rows, the title, separator, input, key line and bottom border take 5, which leaves a body of
    // 8.
    EXPECT_EQ(btw.total_rows, 22u);
    EXPECT_EQ(btw.body_rows, 8u);
    EXPECT_NE(window_show(lines, 60, 14).rows[0].find(" 1-8/22 \u00B7 mini "), std::string::npos);
    EXPECT_EQ(window_show(lines, 60, 14).rows[1], window_box_row("\u203A q", 56));

    btw.follow = true;
    // Resetting the count starts a new frame in the same buffer. Without it the second window
    // would be drawn below the first and find less room.
    lines.count = 0;
    side_question_draw(btw, box_plain_roles(), PLAIN, {60, 14, true}, lines);
    const WindowShownFrame shown = window_show(lines, 60, 14);
    // Following puts the last 8 of the 22 rows in view, so the range starts at 22 - 8 + 1 = 15 and
    // the note is the last body row.
    EXPECT_NE(shown.rows[0].find(" 15-22/22 \u00B7 mini "), std::string::npos);
    EXPECT_EQ(shown.rows[8], window_box_row("done", 56));
}

TEST(SideQuestionWindow, AStreamingAnswerRendersOnlyItsOwnExchange)
{
    app::SideQuestionState btw = open_btw();
    btw.thread.push_back(exchange_of("first", "old answer"));
    btw.thread.push_back(exchange_of("second", "partial", app::BTW_THINKING));
    render::FrameLines lines;
    side_question_draw(btw, box_plain_roles(), PLAIN, {60, 30, true}, lines);
    // This has to hold before the rows are touched: the first draw is what fills them.
    ASSERT_TRUE(btw.thread[0].cached);
    // The planted text works as a probe. It survives the next draw only if the finished exchange
    // is taken from its cached rows, while the growing one must be rendered again to pick up its
    // new words.
    btw.thread[0].rows[0].text = "kept";
    btw.thread[1].answer += " more";
    lines.count = 0;
    side_question_draw(btw, box_plain_roles(), PLAIN, {60, 30, true}, lines);
    EXPECT_EQ(btw.thread[0].rows[0].text, "kept");
    EXPECT_EQ(btw.thread[1].rows[0].text, "partial more");
    // A resize renders every exchange again.
    lines.count = 0;
    side_question_draw(btw, box_plain_roles(), PLAIN, {50, 30, true}, lines);
    // Cached rows are laid out for one width, so going from 60 to 50 columns must discard them;
    // the planted text gives way to the real answer.
    EXPECT_EQ(btw.thread[0].rows[0].text, "old answer");
}

// An answer is markdown: its marks give way to the styles, a fence spans its lines and a table is
// laid out whole; a blank line stays an empty row.
TEST(SideQuestionWindow, AnAnswerIsRenderedAsMarkdown)
{
    app::SideQuestionState btw = open_btw();
    btw.thread.push_back(exchange_of("q", "# Title\n\nsome **bold** and `code`\n```\nint x;\n```\n| a | b |\n|---|---|\n| 1 | 2 |"));
    render::FrameLines lines;
    side_question_draw(btw, box_plain_roles(), PLAIN, {60, 30, true}, lines);
    std::string shown;
    // The rows are joined into one string so that a mark left in any row is found, wherever the
    // layout put it.
    for (const std::string& row : window_show(lines, 60, 30).rows)
        shown += row + "\n";
    for (const char* mark : {"# Title", "**", "`code`", "```", "|---|"})
        EXPECT_EQ(shown.find(mark), std::string::npos) << mark << "\n" << shown;
    EXPECT_NE(shown.find("some bold and code"), std::string::npos) << shown;
    EXPECT_NE(shown.find("int x;"), std::string::npos) << shown;
    const std::vector<app::BtwRow>& rows = btw.thread[0].rows;
    ASSERT_GE(rows.size(), 2u);
    EXPECT_TRUE(rows[1].text.empty());
    // The second row is the blank line between the title and the paragraph: it is kept as a row of
    // its own, with no text and no width.
    EXPECT_EQ(rows[1].width, 0u);

    // With colours the heading and the bold words carry their styles.
    const app::Theme colours = render::theme_build({});
    app::SideQuestionState coloured = open_btw();
    coloured.thread.push_back(exchange_of("q", "# Title\nsome **bold**"));
    lines.count = 0;
    side_question_draw(coloured, box_colour_roles(), colours, {60, 30, true}, lines);
    EXPECT_NE(coloured.thread[0].rows[0].text.find(colours.styles[size_t(render::ThemeRole::Heading)]), std::string::npos);
    // This source has no blank line after the title, so the bold words are in the second row. The
    // escape is the terminal's bold code and must stand right before the word.
    EXPECT_NE(coloured.thread[0].rows[1].text.find("\x1b[1mbold"), std::string::npos) << coloured.thread[0].rows[1].text;
}

TEST(SideQuestionWindow, ChoicesAndKeyLines)
{
    app::SideQuestionState btw = open_btw();
    btw.thread.push_back(exchange_of("q", "a"));
    // Ten choices are given but only eight are drawn, which matches the keys 1 to 8 offered in the
    // key line.
    for (int i = 0; i < 10; ++i)
        btw.choices.push_back("choice " + std::to_string(i + 1));
    // The selection is a bit mask with the first choice in the lowest bit, so this value marks the
    // second one alone.
    btw.selected = 0b10;
    render::FrameLines lines;
    side_question_draw(btw, box_plain_roles(), PLAIN, {70, 40, true}, lines);
    EXPECT_EQ(btw.choice_rows, 8u);
    WindowShownFrame shown = window_show(lines, 70, 40);
    // title, 2 body rows (question, answer; no note), separator, 8 choices, input, key line.
    EXPECT_EQ(shown.rows[4], window_box_row("1   choice 1", 66));
    EXPECT_EQ(shown.rows[5], window_box_row("2 \u2713 choice 2", 66));
    // Any marked choice changes what the keys do: digits toggle and Esc clears the marks first.
    // With no marks, as below, Esc closes the window.
    EXPECT_EQ(shown.rows[13], window_box_row("Enter ask \u00B7 Tab edit \u00B7 1-8 toggle \u00B7 Esc clear", 66));

    btw.selected = 0;
    lines.count = 0;
    side_question_draw(btw, box_plain_roles(), PLAIN, {90, 40, true}, lines);
    EXPECT_EQ(window_show(lines, 90, 40).rows[13],
              window_box_row("1-8 pick \u00B7 Enter ask \u00B7 Tab to input \u00B7 ^K pin \u00B7 ^Y copy \u00B7 ^L clear \u00B7 Esc close", 86));

    // Typing: the numbers go, the choices are struck out and the key line is the general one.
    const WindowRoles roles = box_colour_roles();
    btw.input = "x";
    btw.cursor = 1;
    lines.count = 0;
    side_question_draw(btw, roles, PLAIN, {90, 40, true}, lines);
    shown = window_show(lines, 90, 40);
    // The number gives way to blanks of the same width, so the choice texts stay in their column
    // while the user types.
    EXPECT_EQ(shown.rows[4], window_box_row("    choice 1", 86));
    // Strikethrough is an escape code that the plain rows don't show, so the raw line is checked;
    // this is also why this draw uses the coloured roles.
    EXPECT_NE(lines.lines[4].find("\x1b[9m"), std::string::npos);
    EXPECT_EQ(shown.rows[13], window_box_row("Enter ask \u00B7 Tab to input \u00B7 ^K pin \u00B7 ^Y copy \u00B7 ^L clear \u00B7 \u2191\u2193 scroll \u00B7 Esc close", 86));
}

TEST(SideQuestionWindow, RatingsAndTheAnsweringKeyLine)
{
    app::SideQuestionState btw = open_btw();
    btw.choices = {"one", "three"};
    btw.ratings = {1, 3};
    // The stars are padded to this width so that the choices line up: one star and two blanks take
    // as much room as three stars.
    btw.rating_width = 3;
    render::FrameLines lines;
    side_question_draw(btw, box_plain_roles(), PLAIN, {40, 30, true}, lines);
    const WindowShownFrame shown = window_show(lines, 40, 30);
    EXPECT_EQ(shown.rows[3], window_box_row("1   \u2605   one", 36));
    EXPECT_EQ(shown.rows[4], window_box_row("2   \u2605\u2605\u2605 three", 36));

    btw.thread.push_back(exchange_of("q", "", app::BTW_ASKING));
    lines.count = 0;
    side_question_draw(btw, box_plain_roles(), PLAIN, {70, 30, true}, lines);
    // The choices are still in the state, but while an answer is being asked for they are not
    // drawn and the row count drops to zero.
    EXPECT_EQ(btw.choice_rows, 0u);
    // The last line is the bottom border, so the key line is the one before it, however tall the
    // window is.
    EXPECT_EQ(window_show(lines, 70, 30).rows[lines.count - 2],
              window_box_row("answering\u2026 \u00B7 \u2191\u2193 scroll \u00B7 Esc stop \u00B7 ^C close", 66));
    EXPECT_EQ(window_show(lines, 70, 30).rows[2], window_box_row("asking\u2026", 66));
}

TEST(SideQuestionWindow, FailedExchangeShowsItsErrorInTheErrorRole)
{
    const WindowRoles roles = box_colour_roles();
    app::SideQuestionState btw = open_btw();
    btw.thread.push_back(exchange_of("q", "", app::BTW_FAILED));
    btw.thread.back().note = "the provider refused";
    render::FrameLines lines;
    side_question_draw(btw, roles, PLAIN, {60, 30, true}, lines);
    // The empty answer takes no row, so the note follows the question directly, at index 2. The
    // role must come immediately before the text.
    EXPECT_NE(lines.lines[2].find(std::string(roles.error) + "the provider refused"), std::string::npos);
}

TEST(SideQuestionWindow, InputViewKeepsTheCursorVisible)
{
    EXPECT_EQ(input_view_start("hello", 5, 10), 0u);
    // The cursor after the last letter needs a cell of its own: starting at 6 shows four letters
    // and the cursor in 5 cells, while starting at 5 would need 6.
    EXPECT_EQ(input_view_start("abcdefghij", 10, 5), 6u);
    // Cursor and result are byte offsets, but the room is in cells. Each character is 3 bytes and
    // 2 cells: from offset 6 one character and the cursor take 3 of the 4 cells, from offset 3
    // they would take 5.
    EXPECT_EQ(input_view_start("\u4e2d\u6587\u5b57", 9, 4), 6u);
}

TEST(SideQuestionWindow, OutsideTextIsMadeSafe)
{
    app::SideQuestionState btw = open_btw();
    // The same hostile string goes into every text the window can show, because each one reaches
    // the screen by a different row.
    btw.thread.push_back(exchange_of(WINDOW_HOSTILE, WINDOW_HOSTILE + "\r\nsecond"));
    btw.thread.back().note = WINDOW_HOSTILE;
    btw.choices = {WINDOW_HOSTILE};
    btw.model_label = WINDOW_HOSTILE;
    btw.input = WINDOW_HOSTILE;
    btw.cursor = 3;
    render::FrameLines lines;
    side_question_draw(btw, box_plain_roles(), PLAIN, {120, 30, true}, lines);
    EXPECT_TRUE(window_all_free_of_controls(lines));
    // Title, question and the answer's first line come before it, so "second" at row 3 shows that
    // the hostile text added no rows and that the carriage return left nothing behind.
    EXPECT_EQ(window_show(lines, 120, 30).rows[3], window_box_row("second", 116));
}

} // namespace
} // namespace quarnel::screen
