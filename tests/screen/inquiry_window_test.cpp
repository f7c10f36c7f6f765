// The question window drawn at fixed sizes, without colours so the lines read as the screen
// shows them: its parts, the tab bar's two forms, the layouts it gives up to fit, the too-small
// line, the review page, the cursor and the rows recorded for clicks.

#include <gtest/gtest.h>

#include "screen/inquiry_window.h"
#include "state/lang/lang.h"

namespace quarnel::screen {
namespace {

using app::Inquiry;
using app::InquiryMode;

// Builds Inquiry values by hand, draws them through one helper and compares whole lines, the
// cursor and the recorded click rows, or asks directly for layout heights and key-line texts. The
// theme made here clears its reset code so that a line holds only what is visible and can be
// compared as text. Option cursors count from 0 and the row after the last option is the free-text
// row, whereas chosen is a set of bits, one for each option. A current equal to the number of
// questions means the review page.
app::Theme iw_plain()
{
    app::Theme theme;
    theme.reset.clear();
    return theme;
}

// Options are named opt1, opt2 and so on, so an expected line shows which one it holds. An
// undescribed option has an empty description and takes no second row.
app::InquiryQuestion iw_question(std::string header, std::string text, size_t options, bool described = false)
{
    app::InquiryQuestion q;
    q.header = std::move(header);
    q.text = std::move(text);
    for (size_t i = 0; i < options; ++i)
        q.options.push_back({"opt" + std::to_string(i + 1), described ? "about option " + std::to_string(i + 1) : ""});
    return q;
}

struct InquiryDrawn {
    std::vector<std::string> lines;
    InquiryCursor cursor;
};

// Rows put in front with before are left out of the returned lines, but the cursor still counts
// them, because it is a position in the whole frame. The inquiry is not const: drawing writes its
// hit_rows.
InquiryDrawn iw_draw(Inquiry& inquiry, uint64_t width, uint64_t height, size_t before = 0)
{
    render::FrameLines frame;
    for (size_t i = 0; i < before; ++i)
        render::frame_next_line(frame) = "above";
    const app::Theme theme = iw_plain();
    InquiryDrawn drawn;
    drawn.cursor = inquiry_draw(inquiry, theme, width, height, frame);
    for (size_t i = before; i < frame.count; ++i)
        drawn.lines.push_back(frame.lines[i]);
    return drawn;
}

TEST(InquiryWindow, OneQuestionWideWithSpacing)
{
    Inquiry inquiry;
    inquiry.mode = InquiryMode::Question;
    inquiry.questions = {iw_question("Pick", "Which one?", 2, true)};
    // Cursor 1 is the second option, while chosen 1 is the lowest bit, the first option. The
    // marker and the tick therefore stand on different rows.
    inquiry.questions[0].cursor = 1;
    inquiry.questions[0].chosen = 1;
    const InquiryDrawn drawn = iw_draw(inquiry, 80, 20, 3);
    const std::vector<std::string> want = {
        "\u258C ? Which one?",
        "\u258C ",
        "\u258C   1. opt1 \u221A",
        "\u258C      about option 1",
        "\u258C \u203A 2. opt2",
        "\u258C      about option 2",
        "\u258C   3. Type something else",
        "\u258C ",
        "\u258C \u2191\u2193 or digits choose \u00B7 Enter answer \u00B7 Esc answer in the chat",
    };
    EXPECT_EQ(drawn.lines, want);
    // Three rows stand above and the selected option is the window's row 4, so the frame row is 7.
    // Column 2 is the marker's.
    EXPECT_EQ(drawn.cursor, (InquiryCursor{3 + 4, 2}));
    ASSERT_EQ(inquiry.hit_rows.size(), 3u);
    // Unlike the cursor, the row here counts from the window's own top: 4, not 7. An option can be
    // clicked across all 80 columns.
    EXPECT_EQ(inquiry.hit_rows[1], (app::InquiryHitRow{1, 1, 4, 0, 80}));
    EXPECT_EQ(inquiry.hit_rows[2], (app::InquiryHitRow{1, 2, 6, 0, 80}));
}

TEST(InquiryWindow, LayoutsGiveUpSpacingThenDescriptionsThenText)
{
    Inquiry inquiry;
    inquiry.mode = InquiryMode::Question;
    inquiry.questions = {iw_question("Pick", "l1\nl2\nl3\nl4\nl5", 2, true)};
    // The 80 columns less the bar and the space after it.
    const uint64_t n = 78;
    EXPECT_EQ(inquiry_layout_height(inquiry, {4, 0, 1}, n), 4u + 1 + 2 + 2 + 1 + 1 + 1);
    EXPECT_EQ(inquiry_layout_height(inquiry, {4, 0, 0}, n), 10u);
    // Step 1 leaves room for a single description line, so 10 becomes 9. Step 2 leaves none, and
    // with two text lines, two options, the free row and the key line the height is 6.
    EXPECT_EQ(inquiry_layout_height(inquiry, {4, 1, 0}, n), 9u);
    EXPECT_EQ(inquiry_layout_height(inquiry, {2, 2, 0}, n), 6u);
    // Six lines: the text cut to two lines, the second ending in "…", no descriptions.
    const InquiryDrawn drawn = iw_draw(inquiry, 80, 6);
    const std::vector<std::string> want = {
        "\u258C ? l1",
        "\u258C   l2\u2026",
        "\u258C \u203A 1. opt1",
        "\u258C   2. opt2",
        "\u258C   3. Type something else",
        "\u258C \u2191\u2193 or digits choose \u00B7 Enter answer \u00B7 Esc answer in the chat",
    };
    EXPECT_EQ(drawn.lines, want);
}

TEST(InquiryWindow, TooSmallShowsOneLineWhateverFits)
{
    Inquiry inquiry;
    inquiry.mode = InquiryMode::Startup;
    inquiry.questions = {iw_question("Working copy", "Q", 2)};
    // The first size has too few rows and the second too few columns; either alone is enough for
    // the short form.
    for (const auto& [w, h] : std::vector<std::pair<uint64_t, uint64_t>>{{80, 3}, {15, 20}}) {
        const InquiryDrawn drawn = iw_draw(inquiry, w, h);
        ASSERT_EQ(drawn.lines.size(), 1u);
        // The line may be cut to the width, so it is compared as a beginning of the full text.
        EXPECT_TRUE(std::string("startup: enlarge window \u00B7 arrows/Enter choose \u00B7 Esc exit")
                        .starts_with(drawn.lines[0]));
        EXPECT_EQ(drawn.cursor, (InquiryCursor{0, 0}));
    }
}

TEST(InquiryWindow, TabBarWideAndCompact)
{
    Inquiry inquiry;
    inquiry.mode = InquiryMode::Question;
    inquiry.questions = {iw_question("Lang", "Which?", 2), iw_question("Size", "How big?", 2)};
    // An answered question gets the filled mark, and the open one keeps the empty mark.
    inquiry.questions[1].chosen = 1;
    const InquiryDrawn wide = iw_draw(inquiry, 60, 30);
    EXPECT_EQ(wide.lines[0], "\u258C \u2190 [\u25CB Lang]  \u25CF Size  \u221A Submit \u2192");
    ASSERT_GE(inquiry.hit_rows.size(), 3u);
    // A tab's hit has 0 in front where an option's has 1. The brackets belong to the tab: it
    // starts at cell 4 and its 8 cells end before 12.
    EXPECT_EQ(inquiry.hit_rows[0], (app::InquiryHitRow{0, 0, 0, 4, 12}));
    EXPECT_EQ(inquiry.hit_rows[1], (app::InquiryHitRow{0, 1, 0, 14, 20}));
    // The Submit tab takes the number after the last question, the same number that current has on
    // the review page.
    EXPECT_EQ(inquiry.hit_rows[2], (app::InquiryHitRow{0, 2, 0, 22, 30}));
    const InquiryDrawn compact = iw_draw(inquiry, 59, 30);
    // The count includes the Submit tab, so two questions give three.
    EXPECT_EQ(compact.lines[0], "\u258C \u2039 1/3 [\u25CB Lang] \u203A");
    EXPECT_EQ(compact.lines[1], "\u258C ? Which?"); // no spacing below 60 columns
}

TEST(InquiryWindow, ReviewPage)
{
    Inquiry inquiry;
    inquiry.mode = InquiryMode::Question;
    inquiry.questions = {iw_question("Lang", "Which?", 2), iw_question("Size", "How big?", 2)};
    // With only options allowed and none chosen, the question is still open, and the review says
    // so in place of an answer.
    inquiry.questions[0].options_only = true;
    // Both bits are set, so both option names are listed, and the free text follows them, trimmed,
    // after its own mark.
    inquiry.questions[1].chosen = 0b11;
    inquiry.questions[1].multi = true;
    inquiry.questions[1].free_text = " more ";
    inquiry.current = 2;
    // The review rows are the two questions and then the submit row, so 2 selects the last.
    inquiry.review_cursor = 2;
    const InquiryDrawn drawn = iw_draw(inquiry, 59, 30);
    const std::vector<std::string> want = {
        "\u258C \u2039 3/3 [\u221A Submit] \u203A",
        "\u258C ? Review your answers",
        "\u258C   1. Lang  choose an option (required)",
        "\u258C   2. Size  opt1, opt2, \u00B6 more",
        "\u258C \u203A Submit answers",
        "\u258C \u2191\u2193 Enter \u00B7 Tab next \u00B7 Esc chat",
    };
    EXPECT_EQ(drawn.lines, want);
    EXPECT_EQ(drawn.cursor, (InquiryCursor{4, 2}));
}

TEST(InquiryWindow, FreeRowShowsTheCaretAndScrollsLongText)
{
    Inquiry inquiry;
    inquiry.mode = InquiryMode::Startup;
    inquiry.questions = {iw_question("Working copy", "Q", 1)};
    app::InquiryQuestion& q = inquiry.questions[0];
    // There is one option, so 1 is the free row. While it is selected and empty it shows the hint
    // and not the label.
    q.cursor = 1;
    q.free_label = "Name the worktree";
    q.free_hint = "type a worktree name";
    InquiryDrawn drawn = iw_draw(inquiry, 40, 10);
    EXPECT_EQ(drawn.lines[2], "\u258C \u203A 2. type a worktree name");
    // The caret waits at the start of the hint: 2 cells for the bar, 2 for the marker and 3 for
    // the number make column 7.
    EXPECT_EQ(drawn.cursor, (InquiryCursor{2, 7}));
    // 42 characters, more than the row can hold, with a different ending so that the visible part
    // can be told.
    q.free_text = std::string(40, 'x') + "yz";
    q.caret = q.free_text.size();
    drawn = iw_draw(inquiry, 40, 10);
    // 38 inner cells less the marker and number: 33 cells, one kept for the caret at the end.
    EXPECT_EQ(drawn.lines[2], "\u258C \u203A 2. " + std::string(30, 'x') + "yz");
    // 32 characters are visible, so the caret lands in column 39, the last one of the 40.
    EXPECT_EQ(drawn.cursor, (InquiryCursor{2, 2 + 5 + 32}));
    q.cursor = 0;
    drawn = iw_draw(inquiry, 40, 10);
    // Without the selection the text is shown from its start. The mark and its space take 2 of the
    // 33 cells and the ellipsis 1, which leaves 30 letters.
    EXPECT_EQ(drawn.lines[2], "\u258C   2. \u00B6 " + std::string(30, 'x') + "\u2026");
}

TEST(InquiryWindow, ChoiceOfferLastRowAndKeyLines)
{
    Inquiry inquiry;
    inquiry.mode = InquiryMode::ChoiceOffer;
    inquiry.questions = {iw_question("Index exclusions", "Exclude these?", 2)};
    inquiry.questions[0].multi = true;
    InquiryDrawn drawn = iw_draw(inquiry, 50, 10);
    EXPECT_EQ(drawn.lines[1], "\u258C \u203A 1. [ ] opt1");
    // The last row says what Enter would do there: with nothing ticked it skips, and after a tick
    // it adds.
    EXPECT_EQ(drawn.lines[3], "\u258C   Skip exclusions");
    EXPECT_EQ(drawn.lines.back(), "\u258C Space check\u00B7Enter add/rebuild\u00B7Esc skip");
    // The value is a bit set, so 2 ticks the second option only.
    inquiry.questions[0].chosen = 2;
    drawn = iw_draw(inquiry, 50, 10);
    EXPECT_EQ(drawn.lines[3], "\u258C   Add checked rules + rebuild");
    inquiry.questions[0].multi = false;
    // The range in the text comes from the number of options, here two.
    EXPECT_EQ(inquiry_key_line_text(inquiry, 80), "\u2191\u2193 choose \u00B7 Enter or 1\u20132 pick \u00B7 Esc cancel");
}

// With the Russian UI every key line and too-small line is shown in Russian, but for the two key
// lines of the check-box offer, which exist in English only, and the one of key names alone.
TEST(InquiryWindow, KeyLinesHaveTheirRussianTwins)
{
    struct Case {
        const char* name;
        InquiryMode mode;
        bool stop_only;
        size_t questions;
        bool multi;
        bool options_only;
        bool free_row_selected;
        bool review;
    };
    const Case cases[] = {
        {"startup", InquiryMode::Startup, false, 1, false, false, false, false},
        {"goal card", InquiryMode::GoalOffer, true, 1, false, false, false, false},
        {"plan card", InquiryMode::RsiPlan, false, 1, false, false, false, false},
        {"offer of three", InquiryMode::ChoiceOffer, false, 1, false, false, false, false},
        {"stop-only free row", InquiryMode::Question, true, 1, false, false, true, false},
        {"stop-only ticks", InquiryMode::Question, true, 1, true, false, false, false},
        {"stop-only ticks, two", InquiryMode::Question, true, 2, true, false, false, false},
        {"stop-only choice", InquiryMode::Question, true, 1, false, false, false, false},
        {"stop-only choice, two", InquiryMode::Question, true, 2, false, false, false, false},
        {"stop-only review", InquiryMode::Question, true, 2, false, false, false, true},
        {"review", InquiryMode::Question, false, 2, false, false, false, true},
        {"options only", InquiryMode::Question, false, 1, false, true, false, false},
        {"free row", InquiryMode::Question, false, 1, false, false, true, false},
        {"choice", InquiryMode::Question, false, 1, false, false, false, false},
        {"choice, two", InquiryMode::Question, false, 2, false, false, false, false},
        {"ticks", InquiryMode::Question, false, 1, true, false, false, false},
        {"ticks, two", InquiryMode::Question, false, 2, true, false, false, false},
    };
    // The language is shared by the whole process and is put back at the end. The checks in
    // between are all EXPECT, so a failure cannot leave the test before that.
    state::set_ui_language(state::UiLanguage::Russian);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inquiry inquiry;
        inquiry.mode = c.mode;
        inquiry.stop_only = c.stop_only;
        for (size_t i = 0; i < c.questions; ++i) {
            inquiry.questions.push_back(iw_question("Q", "Which?", 3));
            inquiry.questions.back().multi = c.multi;
            inquiry.questions.back().options_only = c.options_only;
            // Each question has three options, numbered 0 to 2, so 3 is the free row after them.
            if (c.free_row_selected)
                inquiry.questions.back().cursor = 3;
        }
        inquiry.current = c.review ? c.questions : 0;
        // A wide and a narrow window, because the key line may have a shorter form with a
        // translation of its own.
        for (const uint64_t width : {80u, 40u}) {
            const std::string_view key_line = inquiry_key_line_text(inquiry, width);
            // Key names and a command only: the same in both languages.
            if (key_line == "\u2191\u2193 Enter \u00B7 /stop")
                continue;
            // The key line comes back in English even now, and a text without a translation is
            // returned unchanged, so a difference shows that one exists.
            EXPECT_NE(state::translate_ui_text(key_line), key_line) << width;
        }
        const std::string_view too_small = inquiry_too_small_text(inquiry);
        EXPECT_NE(state::translate_ui_text(too_small), too_small);
    }
    // Kept out of the table because the expectation is the other way round: the key lines must
    // come back unchanged, while the too-small line is still translated.
    Inquiry offer;
    offer.mode = InquiryMode::ChoiceOffer;
    offer.questions = {iw_question("Index exclusions", "Exclude these?", 2)};
    offer.questions[0].multi = true;
    const std::string_view too_small = inquiry_too_small_text(offer);
    EXPECT_NE(state::translate_ui_text(too_small), too_small);
    for (const uint64_t width : {80u, 40u}) {
        const std::string_view key_line = inquiry_key_line_text(offer, width);
        EXPECT_EQ(state::translate_ui_text(key_line), key_line) << "English only";
    }
    state::set_ui_language(state::UiLanguage::English);
}

TEST(InquiryWindow, ModelTextIsMadeTerminalSafe)
{
    Inquiry inquiry;
    inquiry.mode = InquiryMode::Question;
    inquiry.questions = {iw_question("Pick", "go\x1b[2Jaway", 2)};
    const InquiryDrawn drawn = iw_draw(inquiry, 80, 20);
    // The theme adds no codes of its own here, so an escape byte in a line could come only from
    // the question's text.
    for (const std::string& line : drawn.lines)
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

} // namespace
} // namespace quarnel::screen
