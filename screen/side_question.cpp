// screen/side_question.cpp: laying out and drawing the side question window.

#include "screen/side_question.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/fold.h"
#include "console/width.h"
#include "render/markdown.h"
#include "render/style_roles.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::screen {

namespace {

// Turns the side question state into the lines of a boxed window and records the resulting layout
// in that state. side_question_draw first has the thread folded into finished rows, because their
// number decides the window's height, whether the body scrolls and where it starts. Answers go
// through btw_answer_render, which keeps its rows in the exchange, so a redraw with nothing
// changed does no markdown work. The rows are then pushed from the top down: title, body, divider,
// choices, input, key line, bottom edge.
constexpr uint64_t BTW_MIN_ROWS = 6;
constexpr uint64_t BTW_MIN_WIDTH = 24;
// A choice's number is drawn as the single character '1' plus its index, so a limit above 9 would
// need another way to number them.
constexpr size_t BTW_MAX_CHOICES = 8;

// One body row: styled text and its cells.
struct BtwBodyRow {
    std::string text;
    uint64_t width = 0;
};

// Calls `line` for each line of an outside text ("\r\n" or "\n" ends one), made terminal-safe.
template <class Line>
void btw_for_each_line(std::string_view text, Line&& line)
{
    // An empty text still gives one call with an empty line, and "a\n" gives two: "a" and "".
    size_t line_start = 0;
    for (;;) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos)
            line_end = text.size();
        std::string_view raw = text.substr(line_start, line_end - line_start);
        if (raw.ends_with('\r'))
            raw.remove_suffix(1);
        line(safe_text(raw));
        if (line_end == text.size())
            return;
        line_start = line_end + 1;
    }
}

// Wraps an outside text at `width`; calls `row` per piece.
template <class Row>
void btw_wrap(std::string_view text, uint64_t width, Row&& row)
{
    btw_for_each_line(text, [&](const std::string& line) {
        size_t start = 0;
        for (;;) {
            const console::FoldBreak cut = console::fold_find_break(line, start, std::max<uint64_t>(width, 1));
            row(std::string_view(line).substr(start, cut.end - start));
            // Bytes between cut.end and cut.next appear in neither row. A cut that does not move
            // past start also ends the line, which keeps the loop finite.
            if (cut.next >= line.size() || cut.next <= start)
                break;
            start = cut.next;
        }
    });
}

// `width` is the room for the text without its prefix. `first` spans the whole text, not one
// source line, so the second line of a question already gets `prefix`.
void btw_push_rows(std::string_view text, uint64_t width, std::string_view role, std::string_view first_prefix,
                   std::string_view prefix, const WindowRoles& roles, std::vector<BtwBodyRow>& rows)
{
    bool first = true;
    const uint64_t prefix_cells = console::styled_text_width(prefix);
    btw_wrap(text, width, [&](std::string_view piece) {
        BtwBodyRow row;
        row.text += role;
        row.text += first ? first_prefix : prefix;
        row.text += piece;
        row.text += roles.reset;
        // The width counts `prefix` even on the first row, so both prefixes must take the same
        // number of cells. With a two-cell prefix, a piece of 38 cells makes a row of 40.
        row.width = prefix_cells + console::styled_text_width(piece);
        rows.push_back(std::move(row));
        first = false;
    });
}

// A failed exchange has no case of its own and shows its note. The activity and the note are
// returned as views, not copies, so the result holds only while their text is unchanged.
std::string_view btw_state_text(const app::BtwExchange& exchange)
{
    switch (exchange.state) {
    case app::BTW_ASKING: return state::translate_ui_text("asking\u2026");
    case app::BTW_THINKING: return state::translate_ui_text("thinking\u2026");
    case app::BTW_WORKING: return exchange.activity;
    case app::BTW_WAITING: return "\u2026";
    default: return exchange.note;
    }
}

// Takes the state as non-const because rendering an answer refreshes the row cache inside its
// exchange.
std::vector<BtwBodyRow> btw_thread_rows(app::SideQuestionState& btw, uint64_t inner, const WindowRoles& roles,
                                        const app::Theme& theme)
{
    std::vector<BtwBodyRow> rows;
    // The floor of 8 keeps the unsigned subtraction below from wrapping around. An inner width of
    // 40 leaves 38 cells for a question, one of 3 leaves 6.
    const uint64_t answer_width = std::max<uint64_t>(inner, 8);
    const uint64_t question_width = answer_width - 2;
    for (size_t i = 0; i < btw.thread.size(); ++i) {
        app::BtwExchange& exchange = btw.thread[i];
        if (i > 0)
            rows.push_back({});
        btw_push_rows(exchange.question, question_width, roles.prompt, "\u203A ", "  ", roles, rows);
        btw_answer_render(exchange, inner, roles, theme);
        if (exchange.cached) {
            for (const app::BtwRow& row : exchange.rows)
                rows.push_back({row.text, row.width});
        } else if (!exchange.answer.empty()) {
            btw_push_rows(exchange.answer, answer_width, roles.text, "", "", roles, rows);
        }
        // Comes after the answer's rows, so a partly received answer is followed by its progress
        // text. An empty state text adds no row.
        const std::string_view state_text = btw_state_text(exchange);
        if (!state_text.empty())
            btw_push_rows(state_text, answer_width, exchange.state == app::BTW_FAILED ? roles.error : roles.dim, "", "",
                          roles, rows);
    }
    return rows;
}

// An empty thread counts as whole, so choices and the ordinary key line are possible before the
// first question.
bool btw_last_whole(const app::SideQuestionState& btw)
{
    return btw.thread.empty() || !btw.thread.back().coming();
}

void btw_choice_row(const app::SideQuestionState& btw, size_t i, const WindowRoles& roles, uint64_t width,
                    render::FrameLines& lines)
{
    const uint64_t inner = render::box_inner_width(width);
    // `selected` is a bit set indexed by choice: the value 5 marks the first and third choices.
    const bool selected = (btw.selected >> i) & 1;
    const bool typing = !btw.input.empty();
    std::string base;
    std::string& line = render::frame_next_line(lines);
    render::box_row_open(roles.box(), line);
    uint64_t used = 0;
    if (!typing) {
        if (selected)
            base += roles.prompt;
        line += base;
        line += char('1' + i);
        // The digit and these three cells make the 4 counted in `used`. The typing branch keeps
        // the same 4 as blanks, so the text does not shift when typing starts.
        line += selected ? " \u2713 " : "   ";
        used = 4;
    } else {
        line += "    ";
        used = 4;
        // While there is typed input the choices are struck through, and the four blanks stay
        // outside the strike because they are added first.
        if (roles.colours_on())
            base += "\x1b[9m";
        line += base;
    }
    // 4 cells are used so far and the star column takes rating_width + 1, so this test leaves at
    // least one cell for the choice. A rating width of 3 needs an inner width of 9 or more.
    if (btw.rating_width > 0 && uint64_t(btw.rating_width) + 5 < inner) {
        const uint8_t rating = i < btw.ratings.size() ? btw.ratings[i] : 0;
        const std::string_view stars = rating == 0 ? "" : rating == 1 ? "\u2605" : rating == 2 ? "\u2605\u2605" : "\u2605\u2605\u2605";
        if (rating > 0) {
            line += rating == 1 ? roles.dim : roles.warn;
            if (rating >= 3 && roles.colours_on())
                line += "\x1b[1m";
            line += stars;
            line += roles.reset;
            // The reset after the stars also ended the row's own style, so it is opened again
            // here.
            line += base;
        }
        const uint64_t star_cells = console::styled_text_width(stars);
        // Stars are padded to a common column so that the choice texts line up: with a rating
        // width of 3, two stars are followed by two blanks.
        const uint64_t column = uint64_t(btw.rating_width) + 1;
        if (star_cells < column)
            line.append(column - star_cells, ' ');
        used += std::max(star_cells, column);
    }
    line += selected && !typing ? roles.prompt : roles.text;
    line += base;
    used += push_safe_ellipsized(line, btw.choices[i], inner > used ? inner - used : 0);
    line += roles.reset;
    render::box_row_close(roles.box(), width, used, line);
}

// A hint wins in every state. Without one, an answer still coming has its own keys, and the number
// keys are named only when choices are drawn and the input is empty.
std::string_view btw_key_line(const app::SideQuestionState& btw, bool choices_shown)
{
    if (!btw_last_whole(btw))
        return btw.hint.empty() ? state::translate_ui_text("answering\u2026 \u00B7 \u2191\u2193 scroll \u00B7 Esc stop \u00B7 ^C close")
                                : state::translate_ui_text(btw.hint);
    if (!btw.hint.empty())
        return state::translate_ui_text(btw.hint);
    if (choices_shown && btw.input.empty()) {
        if (btw.selected != 0)
            return state::translate_ui_text("Enter ask \u00B7 Tab edit \u00B7 1-8 toggle \u00B7 Esc clear");
        return state::translate_ui_text(
            "1-8 pick \u00B7 Enter ask \u00B7 Tab to input \u00B7 ^K pin \u00B7 ^Y copy \u00B7 ^L clear \u00B7 Esc close");
    }
    return state::translate_ui_text(
        "Enter ask \u00B7 Tab to input \u00B7 ^K pin \u00B7 ^Y copy \u00B7 ^L clear \u00B7 \u2191\u2193 scroll \u00B7 Esc close");
}

} // namespace

// Drops characters from the left until the text before the cursor is narrower than `width`, which
// leaves a cell for the cursor itself. For "abcdefg" with the cursor at 7 and a width of 5 the
// result is 3: "defg" takes 4 cells. A cursor past the end is clamped.
size_t input_view_start(std::string_view text, size_t cursor, uint64_t width)
{
    cursor = std::min(cursor, text.size());
    size_t start = 0;
    while (start < cursor && console::styled_text_width(text.substr(start, cursor - start)) >= std::max<uint64_t>(width, 1)) {
        ++start;
        // Skips UTF-8 continuation bytes, so the view does not start inside a character.
        while (start < cursor && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            ++start;
    }
    return start;
}

void btw_answer_render(app::BtwExchange& exchange, uint64_t inner, const WindowRoles& roles, const app::Theme& theme)
{
    if (exchange.answer.empty()) {
        exchange.cached = false;
        exchange.rows.clear();
        return;
    }
    // The answer is compared by length alone, which suits text that grows. Code that swaps in
    // another text of the same length has to clear `cached`.
    if (exchange.cached && exchange.cache_length == exchange.answer.size() && exchange.cache_width == inner
        && exchange.cache_theme == roles.fingerprint)
        return;
    // The answer's lines through one renderer, so that fences and tables span them; each rendered
    // line folded at the inner width, a continuation row opening in the style in force where it
    // starts and every row ending with the reset.
    exchange.rows.clear();
    const uint64_t width = std::max<uint64_t>(inner, 8);
    render::MarkdownRenderer markdown = render::markdown_renderer_new(render::style_roles_from_theme(theme), width);
    btw_for_each_line(exchange.answer, [&](const std::string& source) {
        render::markdown_feed(markdown, source);
        // The lines arrive without their line break, so the end of each has to be given to the
        // renderer by this call.
        render::markdown_take_line(markdown);
    });
    render::markdown_flush(markdown);
    for (const std::string& rendered : markdown.lines) {
        if (rendered.empty()) {
            exchange.rows.emplace_back();
            continue;
        }
        size_t start = 0;
        for (;;) {
            const console::FoldBreak cut = console::fold_find_break(rendered, start, width);
            app::BtwRow row;
            console::fold_collect_escapes(rendered, start, row.text);
            row.text.append(rendered, start, cut.end - start);
            row.text += roles.reset;
            row.width = console::styled_text_width(row.text);
            exchange.rows.push_back(std::move(row));
            if (cut.next >= rendered.size() || cut.next <= start)
                break;
            start = cut.next;
        }
    }
    exchange.cached = true;
    exchange.cache_length = exchange.answer.size();
    // Holds the inner width as passed, not the floored one, because the test at the top compares
    // it with the raw value.
    exchange.cache_width = inner;
    exchange.cache_theme = roles.fingerprint;
}

WindowDrawn side_question_draw(app::SideQuestionState& btw, const WindowRoles& roles, const app::Theme& theme,
                               const WindowFrame& frame, render::FrameLines& lines)
{
    if (!btw.open)
        return {};
    const uint64_t free = window_free_rows(frame, lines);
    const uint64_t width = frame.width;
    // Five rows are fixed: title, divider, input, key line and bottom edge. The minimum of 6 adds
    // one body row.
    if (free < BTW_MIN_ROWS || width < BTW_MIN_WIDTH) {
        btw.height = 0;
        btw.choice_rows = 0;
        return window_too_small(state::translate_ui_text(BTW_TOO_SMALL), width, lines);
    }
    const uint64_t inner = render::box_inner_width(width);
    btw.inner_width = inner;
    const std::vector<BtwBodyRow> rows = btw_thread_rows(btw, inner, roles, theme);
    const uint64_t total = rows.size();
    btw.total_rows = total;

    const uint64_t offered = std::min(btw.choices.size(), BTW_MAX_CHOICES);
    // Choices are shown all together or not at all, and only if a body row remains: 8 choices need
    // at least 14 free rows.
    btw.choice_rows = offered > 0 && btw_last_whole(btw) && offered + 5 < free ? offered : 0;
    // With 10 thread rows, 3 choices and 12 free rows the height is 12 and the body gets 4. An
    // empty thread gets one blank body row. Neither subtraction below can wrap, as the height is
    // at least choice_rows + 6.
    btw.height = std::min(free, total + btw.choice_rows + 5 + (btw.thread.empty() ? 1 : 0));
    btw.body_rows = btw.height - btw.choice_rows - 5;
    // With 10 rows and a body of 4 the last start is 6. The clamp also pulls a scrolled view back
    // when the thread becomes shorter, and first_row is kept current while following.
    const uint64_t last_page = total > btw.body_rows ? total - btw.body_rows : 0;
    btw.first_row = btw.follow ? last_page : std::min(btw.first_row, last_page);

    WindowDrawn drawn;
    drawn.drawn = true;
    drawn.top = lines.count;
    std::string right;
    // The position is given only when the body scrolls, for example "7-10/10" for a first row of 6
    // and a body of 4.
    if (btw.body_rows < total && btw.body_rows != 0) {
        right = std::to_string(btw.first_row + 1) + "-" + std::to_string(std::min(total, btw.first_row + btw.body_rows))
                + "/" + std::to_string(total);
        if (!btw.model_label.empty())
            right += " \u00B7 " + btw.model_label;
    } else {
        right = btw.model_label;
    }
    frame_push_box_pair(roles, width, "btw", right, lines);

    render::BoxRowScroll scroll{0, btw.first_row, 0, btw.body_rows};
    const render::BoxRoles box = roles.box();
    for (const BtwBodyRow& row : rows)
        render::box_rows_draw(scroll, {row.text, row.width}, box, width, lines);
    for (uint64_t i = scroll.shown; i < btw.body_rows; ++i)
        frame_push_box_text(roles, width, "", roles.dim, lines);
    frame_push_box_border(roles, width, "\u251C", "\u2524", lines);

    for (size_t i = 0; i < btw.choice_rows; ++i)
        btw_choice_row(btw, i, roles, width, lines);

    // Two of the three cells are for the prompt mark. The third keeps the visible text before the
    // cursor short of the box edge.
    const uint64_t view_cells = inner > 3 ? inner - 3 : 1;
    const size_t cursor = std::min(btw.cursor, btw.input.size());
    const size_t start = input_view_start(btw.input, cursor, view_cells);
    const std::string before = safe_text(std::string_view(btw.input).substr(start, cursor - start));
    const std::string visible = safe_text(std::string_view(btw.input).substr(start));
    // lines.count is read before the input row is pushed, so it is that row's index. The column is
    // measured on the safe text, since that is what gets drawn.
    drawn.cursor = std::pair<size_t, uint64_t>{lines.count, 4 + console::styled_text_width(before)};
    render::box_two_part_row_draw(box, width, "\u203A ", visible, roles.prompt, lines);

    frame_push_box_text(roles, width, btw_key_line(btw, btw.choice_rows > 0), roles.dim, lines);
    frame_push_box_border(roles, width, "\u2570", "\u256F", lines);
    return drawn;
}

} // namespace quarnel::screen
