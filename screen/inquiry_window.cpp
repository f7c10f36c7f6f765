// screen/inquiry_window.cpp: laying out and drawing the question window.
#include "screen/inquiry_window.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "console/fold.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

namespace quarnel::screen {

namespace {

using app::Inquiry;
using app::InquiryMode;
using app::InquiryQuestion;

// Lays out a question window in the rows it is given and reports where the terminal cursor
// belongs. inquiry_draw takes the first of five layouts whose inquiry_layout_height fits, then
// pushes the tab bar, the question or review page and the key line through a shared IqDraw. The
// height is computed apart from the drawing, so both must wrap at the same widths and count the
// same blank lines. Drawing also writes to the Inquiry: it corrects the current page, sets the
// scroll and refills hit_rows with the window-relative areas of tabs and rows.
constexpr size_t IQ_PLAIN = 0;
// Like the two beside it, an index into theme.styles, used through IqDraw::style.
constexpr size_t IQ_ACCENT = 3;
constexpr size_t IQ_DIM = 6;
// From this window width on, the page gets blank lines between its blocks, the key line its long
// texts, and the tab bar may list the tabs.
constexpr uint64_t IQ_WIDE = 60;
// As a line limit it drops out of the min with the number of wrapped pieces, so the text is shown
// whole.
constexpr uint64_t IQ_UNLIMITED = std::numeric_limits<uint64_t>::max();

// The pieces of a plain line wrapped at a width (an empty line is one empty piece).
std::vector<std::string_view> iq_wrap(std::string_view line, uint64_t width)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // The body runs before the test, which is how an empty line still yields its one piece. A
    // piece stops at cut.end and the next begins at cut.next, so whatever lies between is not
    // drawn.
    do {
        const console::FoldBreak cut = console::fold_find_break(line, start, std::max<uint64_t>(width, 1));
        pieces.push_back(line.substr(start, cut.end - start));
        // A break that does not advance would repeat the same piece for ever.
        if (cut.next <= start)
            break;
        start = cut.next;
    } while (start < line.size());
    return pieces;
}

// The lines of a text from outside, each made terminal-safe.
std::vector<std::string> iq_safe_lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        // The split comes before the cleaning, so line breaks still separate lines. A text that
        // ends in a newline gives a last empty line: "a\n" becomes "a" and "".
        const size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        // Copied into a string of its own, because the view may point into a temporary that ends
        // with this statement.
        lines.emplace_back(text::display_safe_text(line).view());
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Wraps each line by itself, so a line break in the text always starts a new piece. The pieces are
// copies and stay valid when holder is filled again or goes away.
std::vector<std::string> iq_text_pieces(std::string_view text, uint64_t width, std::vector<std::string>& holder)
{
    holder = iq_safe_lines(text);
    std::vector<std::string> pieces;
    for (const std::string& line : holder)
        for (std::string_view piece : iq_wrap(line, width))
            pieces.emplace_back(piece);
    return pieces;
}

// Takes off the 2 cells of "? " or the blank prefix that stands before each question line. Both
// the height and the drawing use it; the floor of 1 keeps a tiny window wrapping.
uint64_t iq_text_width(uint64_t n) { return std::max<uint64_t>(n >= 2 ? n - 2 : 0, 1); }

// Puts a description under its label: the pointer takes 2 cells, a number such as "1. " takes 3,
// and with several choices the "[x] " box takes 4 more.
uint64_t iq_description_indent(const InquiryQuestion& question) { return question.multi ? 9 : 5; }

uint64_t iq_description_width(const InquiryQuestion& question, uint64_t n)
{
    const uint64_t c = iq_description_indent(question);
    return std::max<uint64_t>(n > c ? n - c : 0, 1);
}

// Mode 0 shows each description, mode 1 just the one under the cursor, and a higher mode none. The
// count and the drawing both ask here, so they agree on which rows grow.
bool iq_description_shown(const InquiryQuestion& question, size_t option, uint8_t mode)
{
    if (question.options[option].description.empty())
        return false;
    return mode == 0 || (mode == 1 && option == question.cursor);
}

// Counts the lines the descriptions will take, at most 2 each, matching the limit in iq_rows. If
// the two limits differ, the chosen layout no longer fits its height.
uint64_t iq_description_lines(const InquiryQuestion& question, uint8_t mode, uint64_t n)
{
    uint64_t total = 0;
    const uint64_t width = std::max<uint64_t>(n >= iq_description_indent(question) ? n - iq_description_indent(question) : 0, 1);
    for (size_t i = 0; i < question.options.size(); ++i) {
        if (!iq_description_shown(question, i, mode))
            continue;
        std::vector<std::string> holder;
        total += std::min<uint64_t>(2, iq_text_pieces(question.options[i].description, width, holder).size());
    }
    return total;
}

// The free row comes after the options, so a cursor at options.size() or beyond is on it.
bool iq_free_selected(const InquiryQuestion& question)
{
    return question.has_free_row() && question.cursor >= question.options.size();
}

// The drawing's context: the frame, the theme and the window's first line.
struct IqDraw {
    render::FrameLines& lines;
    const app::Theme& theme;
    uint64_t width = 0; // W
    uint64_t inner = 0; // N
    // The value of lines.count before the window's first push; positions in hit_rows are counted
    // from here.
    size_t first_line = 0;

    std::string_view style(size_t which) const { return theme.styles[which]; }
    std::string_view reset() const { return theme.reset; }
    // The number of lines pushed so far, so the line just pushed has index window_line() - 1.
    size_t window_line() const { return lines.count - first_line; }
};

// A new window line that holds the bar.
std::string& inquiry_push_line(IqDraw& draw)
{
    // The bar and its space take 2 cells on each line, which is why the inner width is width - 2
    // and cursor columns start at 2.
    std::string& line = render::frame_next_line(draw.lines);
    line += draw.style(IQ_ACCENT);
    line += "\u258C ";
    line += draw.reset();
    return line;
}

// The question text, wrapped, at most `max_lines` pieces; a cut one ends in "…".
void inquiry_push_text_block(IqDraw& draw, std::string_view text, uint64_t max_lines)
{
    const uint64_t width = iq_text_width(draw.inner);
    std::vector<std::string> holder;
    const std::vector<std::string> pieces = iq_text_pieces(text, width, holder);
    const size_t shown = size_t(std::min<uint64_t>(pieces.size(), max_lines));
    for (size_t i = 0; i < shown; ++i) {
        std::string& line = inquiry_push_line(draw);
        line += draw.style(IQ_ACCENT);
        line += i == 0 ? "? " : "  ";
        // Bold is written only with a reset to end it; with colours off both are empty and no
        // escape reaches the line.
        if (!draw.reset().empty())
            line += "\x1b[1m";
        // The last line shown gives up one cell for the ellipsis, and only when pieces remain
        // after it: with 6 pieces and a limit of 4, the fourth is cut.
        if (i + 1 == shown && shown < pieces.size()) {
            line += render::text_fit_width(pieces[i], width > 1 ? width - 1 : 0);
            line += "\u2026";
        } else {
            line += pieces[i];
        }
        line += draw.reset();
    }
}

void iq_blank(IqDraw& draw, uint8_t spacing)
{
    // A blank line is still a window line: it carries the bar and counts in the height as spacing.
    if (spacing)
        inquiry_push_line(draw);
}

std::string_view iq_mark(const Inquiry& inquiry, size_t tab)
{
    // The tab past the last question is the submit page, which has its own mark and no answer to
    // look up.
    if (tab >= inquiry.questions.size())
        return "\u221A ";
    return app::inquiry_question_answered(inquiry.questions[tab]) ? "\u25CF " : "\u25CB ";
}

std::string iq_tab_label(const Inquiry& inquiry, size_t tab)
{
    if (tab >= inquiry.questions.size())
        return std::string(state::translate_ui_text("Submit"));
    return std::string(text::display_safe_text(inquiry.questions[tab].header).view());
}

void iq_tab_bar(IqDraw& draw, Inquiry& inquiry)
{
    const size_t q = inquiry.questions.size();
    uint64_t sum = 0;
    // A rough upper bound, not the drawn width. Two headers of 8 cells give 28, so the list needs
    // an inner width of 44, while with the English "Submit" it draws 38: the arrows, three marks,
    // two gaps, the labels and one pair of brackets.
    for (const InquiryQuestion& question : inquiry.questions)
        sum += console::styled_text_width(text::display_safe_text(question.header).view()) + 6;
    std::string& line = inquiry_push_line(draw);
    if (draw.width >= IQ_WIDE && sum + 16 <= draw.inner) {
        line += draw.style(IQ_DIM);
        line += "\u2190 ";
        line += draw.reset();
        // Counted from the window's left edge: 2 cells of bar and 2 of the arrow. It has to move
        // with each thing appended to the line, or clicks land on the wrong tab.
        uint64_t col = 4;
        for (size_t j = 0; j <= q; ++j) {
            if (j > 0) {
                line += "  ";
                col += 2;
            }
            const bool current = j == inquiry.current;
            const std::string label = iq_tab_label(inquiry, j);
            const std::string_view mark = iq_mark(inquiry, j);
            line += draw.style(current ? IQ_ACCENT : IQ_DIM);
            if (current)
                line += "[";
            line += mark;
            line += label;
            if (current)
                line += "]";
            line += draw.reset();
            const uint64_t cells =
                console::styled_text_width(mark) + console::styled_text_width(label) + (current ? 2 : 0);
            // The leading 0 marks a tab, where rows of the page use 1. The tab bar is the first
            // thing drawn, so its window line is 0, and the brackets of the current tab belong to
            // its area.
            inquiry.hit_rows.push_back({0, j, 0, col, col + cells});
            col += cells;
        }
        line += draw.style(IQ_DIM);
        line += " \u2192";
        line += draw.reset();
        return;
    }
    // The compact form names the current tab alone and adds no hit areas. The submit page counts
    // as a page, so the second of three questions reads 2/4.
    line += draw.style(IQ_ACCENT);
    line += "\u2039 ";
    text::push_decimal(inquiry.current + 1, line);
    line += "/";
    text::push_decimal(q + 1, line);
    line += " [";
    line += iq_mark(inquiry, inquiry.current);
    render::push_text_ellipsized(line, iq_tab_label(inquiry, inquiry.current), draw.width > 14 ? draw.width - 14 : 0);
    line += "] \u203A";
    line += draw.reset();
}

// Appends a piece cut to the cells left of N; answers the cells taken.
void iq_piece(std::string& line, std::string_view piece, uint64_t& used, uint64_t inner)
{
    // used grows from piece to piece along one line, so a long piece leaves less for those after
    // it; the test stops the unsigned subtraction from wrapping.
    used += render::push_text_ellipsized(line, piece, inner > used ? inner - used : 0);
}

std::string iq_row_number(size_t row)
{
    std::string number;
    text::push_decimal(row + 1, number);
    number += ". ";
    return number;
}

// Rows of the question page; answers the cursor when the selected row was drawn.
std::optional<InquiryCursor> iq_rows(IqDraw& draw, Inquiry& inquiry, InquiryQuestion& question,
                                     const InquiryLayout& layout, uint64_t height, uint64_t layout_height)
{
    const uint64_t n = draw.inner;
    const size_t options = question.options.size();
    const size_t rows = question.row_count();
    const uint64_t descriptions = iq_description_lines(question, layout.descriptions, n);
    // What remains of the layout's height once the rows and their descriptions are taken off:
    // tabs, question text, blank lines and the key line. layout_height must come from this same
    // layout and inner width, or the subtraction is meaningless.
    const uint64_t fixed = layout_height - options - descriptions - (question.has_free_row() ? 1 : 0);
    int64_t left = int64_t(height) - int64_t(fixed);
    left = std::max<int64_t>(left, 0);
    // Too few lines for all rows, so the list scrolls just far enough to make the selected row the
    // last one visible. With 4 lines left and the cursor on row 6, it starts at 3 and shows rows 3
    // to 6. A layout can be drawn without fitting only when it is the last candidate, which has no
    // descriptions, so a row is one line here.
    if (uint64_t(left) < rows + descriptions) {
        // Without a line to draw on, left - 1 would wrap to a huge number and reset the scroll to
        // 0.
        if (left == 0)
            inquiry.scroll = question.cursor;
        else
            inquiry.scroll = question.cursor < uint64_t(left) - 1 ? 0 : question.cursor + 1 - size_t(left);
    } else {
        inquiry.scroll = 0;
    }
    const bool choice_offer = inquiry.mode == InquiryMode::ChoiceOffer;
    std::optional<InquiryCursor> cursor;
    for (size_t row = inquiry.scroll; row < rows && left > 0; ++row) {
        std::string& line = inquiry_push_line(draw);
        // The area covers the whole width of the row's own line; description lines get none.
        inquiry.hit_rows.push_back({1, row, draw.window_line() - 1, 0, draw.width});
        --left;
        const bool selected = row == question.cursor;
        uint64_t used = 0;
        if (row < options) {
            const app::InquiryOption& option = question.options[row];
            line += draw.style(selected ? IQ_ACCENT : IQ_PLAIN);
            iq_piece(line, selected ? "\u203A " : "  ", used, n);
            iq_piece(line, iq_row_number(row), used, n);
            // chosen is a bit set with bit i for option i: 5 ticks the first and third. With
            // several choices the box stands before the label; a single choice gets a dim check
            // mark after it.
            if (question.multi)
                iq_piece(line, (question.chosen >> row) & 1 ? "[x] " : "[ ] ", used, n);
            iq_piece(line, text::display_safe_text(option.label).view(), used, n);
            if (!question.multi && ((question.chosen >> row) & 1)) {
                line += draw.style(IQ_DIM);
                iq_piece(line, " \u221A", used, n);
            }
            line += draw.reset();
            if (selected)
                cursor = InquiryCursor{draw.lines.count - 1, 2};
            if (!iq_description_shown(question, row, layout.descriptions))
                continue;
            const uint64_t indent = std::min<uint64_t>(n, iq_description_indent(question));
            const uint64_t width = iq_description_width(question, n);
            std::vector<std::string> holder;
            const std::vector<std::string> pieces = iq_text_pieces(option.description, width, holder);
            // The lines still left can cut a description shorter than its limit of 2; the ellipsis
            // below then marks the cut.
            const size_t drawn = size_t(std::min<uint64_t>({2, pieces.size(), uint64_t(left)}));
            for (size_t i = 0; i < drawn; ++i) {
                std::string& more = inquiry_push_line(draw);
                --left;
                if (draw.width > 2)
                    more.append(indent, ' ');
                more += draw.style(IQ_DIM);
                if (i + 1 == drawn && drawn < pieces.size()) {
                    more += render::text_fit_width(pieces[i], width > 1 ? width - 1 : 0);
                    more += "\u2026";
                } else {
                    more += pieces[i];
                }
                more += draw.reset();
            }
            continue;
        }
        // In this mode the row after the options is an action and not a text field. Its wording
        // follows the state: cancel for a single choice, otherwise skip or add, depending on
        // whether anything is ticked.
        if (choice_offer) {
            line += draw.style(selected ? IQ_ACCENT : IQ_DIM);
            iq_piece(line, selected ? "\u203A " : "  ", used, n);
            const std::string_view last = !question.multi    ? "Cancel"
                                          : question.chosen ? "Add checked rules + rebuild"
                                                            : "Skip exclusions";
            iq_piece(line, state::translate_ui_text(last), used, n);
            line += draw.reset();
            if (selected)
                cursor = InquiryCursor{draw.lines.count - 1, 2};
            continue;
        }
        const std::string number = iq_row_number(row);
        if (selected) {
            line += draw.style(IQ_ACCENT);
            iq_piece(line, "\u203A ", used, n);
            iq_piece(line, number, used, n);
            line += draw.reset();
            const uint64_t room = n > used ? n - used : 0;
            // The cells used by the pointer and the number, 5 for "3. ". With the bar's 2 the text
            // starts at column 7, where the cursor rests while the hint is shown.
            const uint64_t head = used;
            if (question.free_text.empty()) {
                line += draw.style(IQ_DIM);
                render::push_text_ellipsized(line, state::translate_ui_text(question.free_hint), room);
                line += draw.reset();
                cursor = InquiryCursor{draw.lines.count - 1, 2 + head};
            } else {
                const std::string_view text = question.free_text;
                const size_t caret = std::min(question.caret, text.size());
                // One cell is kept back so the caret still has a place after the last character of
                // a full field.
                const uint64_t window = head >= n ? room : (room > 0 ? room - 1 : 0);
                // Long text is shown from start on so that the caret stays in view. The cursor
                // column adds the width from start to the caret: 4 cells of text after a head of 5
                // give 2 + 5 + 4 = 11.
                const size_t start = render::text_caret_scroll_start(text, caret, window);
                line += render::text_fit_width(text.substr(start), room);
                cursor = InquiryCursor{draw.lines.count - 1,
                                       2 + head + console::styled_text_width(text.substr(start, caret - start))};
            }
            continue;
        }
        line += draw.style(IQ_DIM);
        iq_piece(line, "  ", used, n);
        iq_piece(line, number, used, n);
        line += draw.reset();
        line += draw.style(IQ_DIM);
        // When the row is not selected, typed text is shown behind a mark so that it reads as an
        // answer; without any, the row's label takes its place.
        if (!question.free_text.empty()) {
            iq_piece(line, "\u00B6 ", used, n);
            iq_piece(line, question.free_text, used, n);
        } else {
            iq_piece(line, state::translate_ui_text(question.free_label), used, n);
        }
        line += draw.reset();
    }
    return cursor;
}

// The answer shown on the review page for a question.
std::string iq_review_answer(const InquiryQuestion& question)
{
    std::string answer;
    for (size_t i = 0; i < question.options.size(); ++i)
        if ((question.chosen >> i) & 1) {
            if (!answer.empty())
                answer += ", ";
            answer += text::display_safe_text(question.options[i].label).view();
        }
    const std::string_view typed = text::trim_unicode_white_space(question.free_text);
    if (!typed.empty()) {
        if (!answer.empty())
            answer += ", ";
        answer += "\u00B6 ";
        answer += typed;
    }
    return answer;
}

std::optional<InquiryCursor> iq_review(IqDraw& draw, Inquiry& inquiry, uint8_t spacing, uint64_t height)
{
    const size_t q = inquiry.questions.size();
    const uint64_t tabs = q >= 2 ? 1 + spacing : 0;
    inquiry_push_text_block(draw, state::translate_ui_text("Review your answers"), 1);
    iq_blank(draw, spacing);
    // The lines that are not rows: the tab bar with its blank line, the title, the key line and a
    // blank line on each side of the list.
    int64_t left = std::max<int64_t>(int64_t(height) - int64_t(tabs + 2 * spacing + 2), 0);
    // Position q is the submit row after the last question, so the cursor may equal q but not pass
    // it.
    inquiry.review_cursor = std::min(inquiry.review_cursor, q);
    // Starts at 0 while the cursor's row fits, else makes it the last row shown: with 3 lines and
    // the cursor on row 4, rows 2 to 4 are drawn. With no lines left the subtraction is avoided.
    const size_t first = inquiry.review_cursor + 1 < size_t(left) ? 0
                         : left == 0                             ? inquiry.review_cursor
                                                                 : inquiry.review_cursor + 1 - size_t(left);
    uint64_t widest = 0;
    for (const InquiryQuestion& question : inquiry.questions)
        widest = std::max(widest, console::styled_text_width(text::display_safe_text(question.header).view()));
    // The widest header and a gap of 2, so that answers line up. The column is measured from the
    // end of the row number: with a widest header of 8, answers start 10 cells after it.
    const uint64_t column = widest + 2;
    std::optional<InquiryCursor> cursor;
    // left goes down in the loop's step, so the early continue for the submit row counts its line
    // as well.
    for (size_t p = first; p <= q && left > 0; ++p, --left) {
        std::string& line = inquiry_push_line(draw);
        inquiry.hit_rows.push_back({1, p, draw.window_line() - 1, 0, draw.width});
        const bool selected = p == inquiry.review_cursor;
        if (selected)
            cursor = InquiryCursor{draw.lines.count - 1, 2};
        uint64_t used = 0;
        line += draw.style(selected ? IQ_ACCENT : IQ_PLAIN);
        iq_piece(line, selected ? "\u203A " : "  ", used, draw.inner);
        if (p == q) {
            iq_piece(line, state::translate_ui_text("Submit answers"), used, draw.inner);
            line += draw.reset();
            continue;
        }
        const InquiryQuestion& question = inquiry.questions[p];
        iq_piece(line, iq_row_number(p), used, draw.inner);
        const uint64_t after_number = used;
        iq_piece(line, text::display_safe_text(question.header).view(), used, draw.inner);
        // A header already cut at the inner width gets no padding, so the line cannot grow past
        // the window.
        while (used < after_number + column && used < draw.inner) {
            line += ' ';
            ++used;
        }
        line += draw.reset();
        // An unanswered question says what submitting will mean: one limited to its options needs
        // a choice, while another is left to the model.
        if (app::inquiry_question_answered(question)) {
            iq_piece(line, iq_review_answer(question), used, draw.inner);
        } else {
            line += draw.style(IQ_DIM);
            iq_piece(line,
                     state::translate_ui_text(question.options_only
                                                  ? "choose an option (required)"
                                                  : "not answered \u2014 the model will decide and say so"),
                     used, draw.inner);
            line += draw.reset();
        }
    }
    return cursor;
}

} // namespace

// Picks the key help for the mode and the page. It returns the English text, which inquiry_draw
// translates and cuts to the inner width, so a new text here also needs to be known to the
// translation.
std::string_view inquiry_key_line_text(const Inquiry& inquiry, uint64_t width)
{
    const bool narrow = width < IQ_WIDE;
    const size_t q = inquiry.questions.size();
    const InquiryQuestion* question =
        inquiry.questions.empty() ? nullptr
                                  : &inquiry.questions[std::min(inquiry.current, inquiry.questions.size() - 1)];
    const bool review = inquiry.on_review();
    const bool multi = question && question->multi;
    const bool free_selected = !review && question && iq_free_selected(*question);
    // The offers and plans have their own keys and return from the switch; just plain questions go
    // on to the tests below.
    switch (inquiry.mode) {
    case InquiryMode::Startup: return "\u2191\u2193 choose \u00B7 Enter confirm \u00B7 digits \u00B7 Esc exit";
    case InquiryMode::GoalOffer: return "Enter set or submit clarification \u00B7 /stop \u00B7 PgDn full goal";
    case InquiryMode::RsiPlan: return "Enter start/cancel or refine \u00B7 Esc cancel \u00B7 PgDn full plan";
    case InquiryMode::ChoiceOffer: {
        if (multi)
            return narrow ? "Space check\u00B7Enter add/rebuild\u00B7Esc skip"
                          : "Space check \u00B7 Enter add checked rules + rebuild \u00B7 Esc skip";
        static constexpr auto PICKS = text::pack_texts([] {
            return std::array<std::string_view, 4>{
                "\u2191\u2193 choose \u00B7 Enter or 1\u20132 pick \u00B7 Esc cancel",
                "\u2191\u2193 choose \u00B7 Enter or 1\u20133 pick \u00B7 Esc cancel",
                "\u2191\u2193 choose \u00B7 Enter or 1\u20134 pick \u00B7 Esc cancel",
                "\u2191\u2193 choose \u00B7 Enter or 1\u20135 pick \u00B7 Esc cancel",
            };
        });
        const size_t options = question ? question->options.size() : 0;
        if (options >= 2 && options <= 5)
            return PICKS[options - 2];
        return "\u2191\u2193 choose \u00B7 Enter pick \u00B7 Esc cancel";
    }
    case InquiryMode::Question:
    case InquiryMode::None: break;
    }
    // Here the help offers /stop where the later texts offer Esc. The free row comes first because
    // Enter, Esc and the side arrows act on its text there.
    if (inquiry.stop_only) {
        if (!review && free_selected)
            return "Enter answer \u00B7 Esc clear \u00B7 \u2190\u2192 in the text \u00B7 Tab questions";
        if (!review && narrow)
            return "\u2191\u2193 Enter \u00B7 /stop";
        if (!review && multi)
            return q >= 2 ? "Space tick \u00B7 Enter done \u00B7 digits \u00B7 Tab \u2190\u2192 questions \u00B7 /stop"
                          : "Space tick \u00B7 Enter done \u00B7 digits \u00B7 /stop";
        if (!review)
            return q >= 2 ? "\u2191\u2193 or digits choose \u00B7 Enter pick \u00B7 Tab \u2190\u2192 questions \u00B7 /stop"
                          : "\u2191\u2193 or digits choose \u00B7 Enter answer \u00B7 /stop";
        return narrow ? "\u2191\u2193 Enter \u00B7 /stop"
                      : "\u2191\u2193 choose \u00B7 Enter \u00B7 digits back to a question \u00B7 /stop";
    }
    if (review)
        return narrow ? "\u2191\u2193 Enter \u00B7 Tab next \u00B7 Esc chat"
                      : "\u2191\u2193 choose \u00B7 Enter \u00B7 digits back to a question \u00B7 Esc answer in the chat";
    // A question limited to its options cannot be answered in the chat, so Esc is described as
    // cancel.
    if (question && question->options_only)
        return narrow ? "\u2191\u2193 Enter \u00B7 Esc cancel"
                      : "\u2191\u2193 or digits choose \u00B7 Enter answer \u00B7 Esc cancel";
    if (narrow)
        return "\u2191\u2193 Enter \u00B7 Tab next \u00B7 Esc chat";
    if (free_selected)
        return "Enter answer \u00B7 Esc clear \u00B7 \u2190\u2192 in the text \u00B7 Tab questions";
    if (!multi)
        return q >= 2 ? "\u2191\u2193 or digits choose \u00B7 Enter pick \u00B7 Tab \u2190\u2192 questions \u00B7 Esc answer in the chat"
                      : "\u2191\u2193 or digits choose \u00B7 Enter answer \u00B7 Esc answer in the chat";
    return q >= 2 ? "Space tick \u00B7 Enter done \u00B7 digits \u00B7 Tab \u2190\u2192 questions \u00B7 Esc answer in the chat"
                  : "Space tick \u00B7 Enter done \u00B7 digits \u00B7 Esc answer in the chat";
}

// One line for a window with no room for the page; it still names the keys that matter, since the
// question is open all the same.
std::string_view inquiry_too_small_text(const Inquiry& inquiry)
{
    const InquiryQuestion* question = inquiry.questions.empty() ? nullptr : &inquiry.questions.front();
    switch (inquiry.mode) {
    case InquiryMode::Startup: return "startup: enlarge window \u00B7 arrows/Enter choose \u00B7 Esc exit";
    case InquiryMode::GoalOffer: return "goal: enlarge window \u00B7 Enter set \u00B7 /stop";
    case InquiryMode::RsiPlan: return "rsi: enlarge window \u00B7 Enter start \u00B7 Esc cancel";
    case InquiryMode::ChoiceOffer: {
        if (question && question->multi)
            return "index exclusions: enlarge window \u00B7 Space check \u00B7 Enter add checked rules + rebuild "
                   "\u00B7 Esc skip";
        static constexpr auto PICKS = text::pack_texts([] {
            return std::array<std::string_view, 4>{
                "enlarge window \u00B7 1\u20132 or Enter pick \u00B7 Esc cancel",
                "enlarge window \u00B7 1\u20133 or Enter pick \u00B7 Esc cancel",
                "enlarge window \u00B7 1\u20134 or Enter pick \u00B7 Esc cancel",
                "enlarge window \u00B7 1\u20135 or Enter pick \u00B7 Esc cancel",
            };
        });
        const size_t options = question ? question->options.size() : 0;
        if (options >= 2 && options <= 5)
            return PICKS[options - 2];
        return "enlarge window \u00B7 Enter pick \u00B7 Esc cancel";
    }
    case InquiryMode::Question:
    case InquiryMode::None: break;
    }
    if (inquiry.stop_only)
        return "question: enlarge window \u00B7 /stop";
    // One question that takes only its options is enough to rule out the chat, whichever page is
    // current.
    for (const InquiryQuestion& each : inquiry.questions)
        if (each.options_only)
            return "question: enlarge window \u00B7 Esc cancel";
    return "question: make the window larger \u00B7 Esc answers in the chat";
}

// Adds up the lines inquiry_draw would push for a layout; a block added to the drawing has to be
// added here. One question with a line of text, 3 options without descriptions, a free row and
// spacing 1 gives 1 + 1 + 3 + 1 + 1 + 1 = 8, the last being the key line.
uint64_t inquiry_layout_height(const Inquiry& inquiry, const InquiryLayout& layout, uint64_t inner_width)
{
    const uint64_t s = layout.spacing;
    const uint64_t q = inquiry.questions.size();
    const uint64_t tabs = q >= 2 ? 1 + s : 0;
    // The single line of the too-small text; it also keeps q - 1 below from wrapping.
    if (q == 0)
        return 1;
    if (inquiry.on_review())
        return q + tabs + 3 * s + 3;
    const InquiryQuestion& question = inquiry.questions[std::min<size_t>(inquiry.current, q - 1)];
    std::vector<std::string> holder;
    const uint64_t text_lines = iq_text_pieces(question.text, iq_text_width(inner_width), holder).size();
    return tabs + std::min(text_lines, layout.max_text_lines) + s + question.options.size() +
           iq_description_lines(question, layout.descriptions, inner_width) + (question.has_free_row() ? 1 : 0) + s +
           1;
}

InquiryCursor inquiry_draw(Inquiry& inquiry, const app::Theme& theme, uint64_t width, uint64_t height,
                           render::FrameLines& lines)
{
    // Cleared before the early return, so a window that has become too small keeps no areas from
    // the page drawn before.
    inquiry.hit_rows.clear();
    IqDraw draw{lines, theme, width, width >= 2 ? width - 2 : 0, lines.count};
    // The fallback for a cursor whose row was not drawn: the first line, just after the bar.
    const InquiryCursor top{draw.first_line, 2};
    if (inquiry.questions.empty() || height < 4 || width < 16) {
        std::string& line = render::frame_next_line(lines);
        line += render::text_fit_width(state::translate_ui_text(inquiry_too_small_text(inquiry)), width);
        return InquiryCursor{draw.first_line, 0};
    }
    // current may equal the number of questions, which is the review page, but a single question
    // has none and goes back to its own page.
    if (inquiry.current > inquiry.questions.size() || (inquiry.questions.size() == 1 && inquiry.current > 0))
        inquiry.current = 0;
    // Choice offers show their text whole as long as the first three layouts fit; other questions
    // stop at 4 lines.
    const uint64_t m = inquiry.mode == InquiryMode::ChoiceOffer ? IQ_UNLIMITED : 4;
    const uint8_t s = width >= IQ_WIDE ? 1 : 0;
    // From roomy to tight: blank lines go first, then all descriptions but the one under the
    // cursor, then that one too with the text cut to 2 lines, and at last to 1. Below the wide
    // limit the first two are the same.
    const std::array<InquiryLayout, 5> candidates = {
        InquiryLayout{m, 0, s}, InquiryLayout{m, 0, 0}, InquiryLayout{m, 1, 0}, InquiryLayout{2, 2, 0},
        InquiryLayout{1, 2, 0}};
    // Stands when no candidate fits; the page then scrolls its rows instead of failing.
    InquiryLayout layout = candidates.back();
    for (const InquiryLayout& candidate : candidates)
        if (inquiry_layout_height(inquiry, candidate, draw.inner) <= height) {
            layout = candidate;
            break;
        }
    const uint64_t layout_height = inquiry_layout_height(inquiry, layout, draw.inner);

    if (inquiry.questions.size() >= 2) {
        iq_tab_bar(draw, inquiry);
        iq_blank(draw, layout.spacing);
    }
    std::optional<InquiryCursor> cursor;
    if (inquiry.on_review()) {
        cursor = iq_review(draw, inquiry, layout.spacing, height);
    } else {
        InquiryQuestion& question = inquiry.questions[inquiry.current];
        inquiry_push_text_block(draw, question.text, layout.max_text_lines);
        iq_blank(draw, layout.spacing);
        cursor = iq_rows(draw, inquiry, question, layout, height, layout_height);
    }
    iq_blank(draw, layout.spacing);
    std::string& keys = inquiry_push_line(draw);
    keys += draw.style(IQ_DIM);
    keys += render::text_fit_width(state::translate_ui_text(inquiry_key_line_text(inquiry, width)), draw.inner);
    keys += draw.reset();
    // Never more lines than the rows given.
    if (lines.count > draw.first_line + height)
        lines.count = draw.first_line + size_t(height);
    // A selected row that fell to the cut above has no line on the screen, so the cursor goes to
    // the top of the window.
    if (cursor && cursor->line >= lines.count)
        cursor.reset();
    return cursor.value_or(top);
}

} // namespace quarnel::screen
