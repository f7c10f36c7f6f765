// screen/prompt_area.cpp: drawing the prompt area and scrolling the input.

#include "screen/prompt_area.h"

#include "screen/commands_picker.h"

#include <algorithm>
#include <vector>

#include "console/fold.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "screen/hints.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"

namespace quarnel::screen {

// Draws the prompt and records in state.prompt_area where the cursor and the commands button
// landed. prompt_area_draw drives it: the line above and the picker go first, because the lines
// they add reduce the rows left for input. The text is then wrapped into byte ranges, the cursor
// is mapped to one of them, and a window of rows around it is chosen from the first row kept by
// the last draw. Each shown row gets its mark and text; the cursor's row may add a grey tail or
// dots, and the last row the button.
std::string_view commands_button_text(bool russian)
{
    return russian ? "[ \u043A\u043E\u043C\u0430\u043D\u0434\u044B \u25B4 ]" : COMMANDS_BUTTON;
}

namespace {

using Rows = std::vector<std::pair<size_t, size_t>>; // start, end of each visual row

// Chips are found by this text alone, so typed words that begin the same way are coloured too.
constexpr std::string_view CHIP_OPEN = "[paste #";

// Every visual row of the text: each logical line wrapped at `width`.
void collect_rows(std::string_view text, uint64_t width, Rows& rows)
{
    // The ranges are byte offsets into the whole text, not into one line. Each logical line adds
    // at least one row, even when it is blank, so the result is never empty; prompt_area_draw
    // indexes it on that ground.
    rows.clear();
    size_t line_start = 0;
    for (;;) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos)
            line_end = text.size();
        const std::string_view line = text.substr(line_start, line_end - line_start);
        size_t start = 0;
        for (;;) {
            // cut.end closes this row and cut.next opens the following one. Where the two differ,
            // the bytes between them belong to no row.
            const console::FoldBreak cut = console::fold_find_break(line, start, width);
            rows.emplace_back(line_start + start, line_start + cut.end);
            // The second test ends the line when a break makes no headway; without it the loop
            // could run forever.
            if (cut.next >= line.size() || cut.next <= start)
                break;
            start = cut.next;
        }
        if (line_end == text.size())
            break;
        // Steps over the newline. A text that ends in a newline comes round once more with an
        // empty line, which gives the cursor a row of its own there.
        line_start = line_end + 1;
    }
}

// The row that holds the position: the last one starting at or before it.
size_t row_holding(const Rows& rows, size_t position)
{
    // Relies on row starts that rise. With rows (0,5) and (6,9), position 5 answers row 0 and
    // position 6 row 1. Where one row ends exactly where the next starts, the later row wins.
    size_t index = 0;
    for (size_t i = 0; i < rows.size() && rows[i].first <= position; ++i)
        index = i;
    return index;
}

// Zero-width and direction-control code points, which would change how a line reads without
// showing. The joiners U+200C and U+200D are not in the list, so push_text_dropping_invisible
// leaves them to its terminal-unsafe test.
bool invisible(char32_t c)
{
    return c == 0x061C || c == 0x180E || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
           || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

// The closing reset also ends a role that was open before the call, so a caller inside a selected
// row has to write that role again.
void push_role(std::string& line, std::string_view role, std::string_view text, std::string_view reset)
{
    line += role;
    line += text;
    line += reset;
}

// The row's text with paste chips in the heading role; answers its cells.
uint64_t push_row_text(std::string_view text, const PromptRoles& roles, std::string& line)
{
    // Alternates plain stretches with chips. Widths are measured on what was appended, not on the
    // source, because dropping or rewriting characters changes the cell count.
    uint64_t cells = 0;
    size_t at = 0;
    while (at < text.size()) {
        const size_t chip = text.find(CHIP_OPEN, at);
        const std::string_view plain = text.substr(at, chip == std::string_view::npos ? text.npos : chip - at);
        const size_t before = line.size();
        push_text_dropping_invisible(plain, line);
        cells += console::styled_text_width(std::string_view(line).substr(before));
        if (chip == std::string_view::npos)
            break;
        // A chip cut by the wrap has no closing bracket in this row, so the heading role runs to
        // the row's end. The row that continues it lacks the opening and is drawn as plain text.
        const size_t close = text.find(']', chip);
        const size_t end = close == std::string_view::npos ? text.size() : close + 1;
        const std::string_view chip_text = text.substr(chip, end - chip);
        line += roles.heading;
        const size_t chip_start = line.size();
        push_text_dropping_invisible(chip_text, line);
        cells += console::styled_text_width(std::string_view(line).substr(chip_start));
        line += roles.reset;
        // The reset after the chip ended the row's own role too; it is opened again for the text
        // that follows.
        line += roles.selected;
        at = end;
    }
    return cells;
}

// The part of the grey tail shown after the input, or empty.
std::string_view shown_grey_tail(const app::AppState& state, const PromptRoles& roles, const PromptAreaFrame& frame)
{
    // The tail needs colours, since without dim it would look like typed text, and a cursor at the
    // very end of the input, since it is drawn right after the last character.
    const std::string_view input = state.input.text;
    const std::string_view tail = frame.grey_tail;
    if (!roles.colours_on() || frame.menu_showing || state.input.cursor != input.size() || tail.empty())
        return {};
    if (input.empty())
        return frame.grey_tail_for_empty ? tail : std::string_view{};
    // The tail holds the whole proposed text, so only what is not typed yet is shown: input "git
    // c" with tail "git commit" leaves "ommit". A tail equal to the input shows nothing.
    if (tail.size() > input.size() && tail.starts_with(input))
        return tail.substr(input.size());
    return {};
}

// The grey tail in dim within `room` cells; answers the cells written.
uint64_t push_grey_tail(std::string_view tail, const PromptRoles& roles, uint64_t room, std::string& line)
{
    line += roles.dim;
    uint64_t used = 0;
    const size_t feed = tail.find('\n');
    if (feed == std::string_view::npos) {
        const text::MaybeOwnedText safe = text::display_safe_text(tail);
        used = render::push_text_ellipsized(line, safe.view(), room);
    } else {
        // A tail of several lines shows its first line and a count of the rest. Trailing newlines
        // are cut first so that they do not count: "b\nc\n" becomes "b\nc", one newline, two
        // lines.
        std::string_view rest = tail.substr(feed + 1);
        while (!rest.empty() && rest.back() == '\n')
            rest.remove_suffix(1);
        const uint64_t count = 1 + uint64_t(std::count(rest.begin(), rest.end(), '\n'));
        const std::string_view word = state::choose_plural_form(state::lang_translates_now(), count, "line", "lines");
        const std::string digits = std::to_string(count);
        // The 4 covers the ellipsis, the space, the plus and the space before the word. "… +2
        // lines" is 5 + 1 + 4 = 10 cells.
        const uint64_t label = console::styled_text_width(word) + digits.size() + 4;
        // The tail is a model's words: made safe before it is measured and drawn.
        const text::MaybeOwnedText safe_first = text::display_safe_text(tail.substr(0, feed));
        const std::string_view first = safe_first.view();
        // The first line gives way to the label. When even the label does not fit, only the
        // ellipsis remains, and with no room nothing is written and 0 is answered.
        if (room >= label) {
            const std::string_view cut = render::text_fit_width(first, room - label);
            line += cut;
            line += "\u2026 +";
            line += digits;
            line += ' ';
            line += word;
            used = console::styled_text_width(cut) + label;
        } else if (room > 0) {
            const std::string_view cut = render::text_fit_width(first, room - 1);
            line += cut;
            line += "\u2026";
            used = console::styled_text_width(cut) + 1;
        }
    }
    line += roles.reset;
    return used;
}

void push_suggester_dots(const PromptRoles& roles, uint64_t elapsed_ms, std::string& line)
{
    // The lit dot runs there and back, one step every 125 ms, a full round in 500 ms: at 300 ms
    // the phase is 2 and the third dot is lit. The output is 4 cells, a space and three dots,
    // which prompt_area_draw counts as a fixed number.
    constexpr size_t lit_by_phase[4] = {0, 1, 2, 1};
    const size_t lit = lit_by_phase[(elapsed_ms / 125) % 4];
    line += ' ';
    for (size_t dot = 0; dot < 3; ++dot)
        push_role(line, dot == lit ? roles.prompt : roles.dim, "\u00B7", roles.reset);
}

// A tip shows only while nothing is typed, running, waiting or asked. The least width of 30 also
// keeps the subtraction of 3 in draw_line_above from wrapping round.
bool tip_line_wanted(const app::AppState& state, const PromptAreaFrame& frame)
{
    return frame.follow_up_lines == 0 && state.input.text.empty() && state.settings.hints != state::SettingToggle::Off
           && state.turn_running == 0 && !state.pending_permission && !frame.focus_elsewhere
           && state.queued_messages.empty() && !frame.steering_waiting && state.attachments.empty()
           && !frame.prompt_stashed && !frame.composer_lines_shown && frame.width >= 30 && frame.rows >= 16;
}

void draw_line_above(app::AppState& state, const PromptRoles& roles, std::string_view prompt_role,
                     const PromptAreaFrame& frame, render::FrameLines& lines)
{
    app::PromptAreaLayout& layout = state.prompt_area;
    // A confirmation takes the line before any tip and ignores the size limits that tips obey.
    if (!state.pending_confirmation.empty()) {
        std::string& line = render::frame_next_line(lines);
        line += prompt_role;
        const text::MaybeOwnedText safe = text::display_safe_text(state.pending_confirmation);
        render::push_text_ellipsized(line, safe.view(), frame.width);
        line += roles.reset;
        layout.line_above = true;
        return;
    }
    if (!tip_line_wanted(state, frame))
        return;
    // While the ship tip is pending it is used as it is, and hint_pick is not called. Otherwise
    // hint_pick may answer nothing, and then no line is added.
    const std::optional<std::string_view> tip = state.ship_tip_pending
                                                    ? std::optional(state::translate_ui_text(SHIP_TIP))
                                                    : hint_pick(state.hint_counter, frame.width);
    if (!tip)
        return;
    std::string& line = render::frame_next_line(lines);
    line += roles.comment;
    if (roles.colours_on())
        line += "\x1b[3m";
    line += TIP_MARK;
    // The 3 cells are the tip mark: a double-width symbol and a space.
    render::push_text_ellipsized(line, *tip, frame.width - 3u);
    line += roles.reset;
    layout.line_above = true;
}

void draw_plain_rule(const PromptRoles& roles, uint64_t width, std::string& line)
{
    line += roles.dim;
    for (uint64_t i = 0; i < width; ++i)
        line += "\u2500";
    line += roles.reset;
}

// Moves the kept first row so the cursor's row shows and no row stays empty with text above.
size_t first_visible_row(const app::PromptAreaLayout& layout, std::string_view text, const Rows& rows,
                         size_t cursor_row, size_t available)
{
    // The kept value is a byte offset from an earlier draw, and the text may have changed since.
    // An offset past the end or inside a character falls back to the start.
    size_t kept = layout.first_visible;
    if (kept > text.size() || !text::utf8_is_char_boundary(text, kept))
        kept = 0;
    size_t first = row_holding(rows, kept);
    if (cursor_row < first || available <= 1)
        return cursor_row;
    // The cursor is already in view, so the window stays, except that it moves up when rows would
    // be left empty below. With 10 rows, 5 available and first 7, only 3 rows remain, so first
    // becomes 5.
    if (cursor_row - first <= available - 1) {
        const size_t below = rows.size() - first;
        if (below < available)
            first -= std::min(first, available - below);
        return first;
    }
    // The cursor is below the window, so its row becomes the last one shown: cursor row 12 with 5
    // available starts at 8.
    return cursor_row - (available - 1);
}

} // namespace

void push_text_dropping_invisible(std::string_view text, std::string& line)
{
    // The text is judged as a whole: one unsafe character sends all of it through the loop below.
    // There invisible characters are tested before unsafe ones, so they vanish instead of getting
    // a written form, and invalid bytes become U+FFFD.
    if (text::text_is_terminal_safe(text)) {
        line += text;
        return;
    }
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        at += step.length;
        if (!step.valid)
            line += "\uFFFD";
        else if (invisible(step.code_point))
            continue;
        else if (text::code_point_is_terminal_unsafe(step.code_point))
            text::push_sanitized_char(step.code_point, line);
        else
            text::utf8_push(line, step.code_point);
    }
}

void prompt_area_draw(app::AppState& state, const PromptRoles& roles, const PromptAreaFrame& frame,
                      render::FrameLines& lines)
{
    app::PromptAreaLayout& layout = state.prompt_area;
    const std::string_view text = state.input.text;
    const uint64_t width = frame.width;
    // Two cells go to the mark or the indent and one stays free at the right, so a width of 80
    // wraps at 77.
    const uint64_t wrap = width > 3 ? width - 3 : 1;
    layout.wrap_width = wrap;
    layout.line_above = false;
    // Cleared on each draw and set again only where the button is really drawn, so no old position
    // outlives it.
    layout.commands_button.reset();

    // An exclamation mark as the first non-blank character gives the prompt mark, and a
    // confirmation above it, the literal role.
    const size_t lead = text.find_first_not_of(" \t\r\n");
    const bool shell_line = lead != std::string_view::npos && text[lead] == '!';
    const std::string_view prompt_role = shell_line ? roles.literal : roles.prompt;

    draw_line_above(state, roles, prompt_role, frame, lines);
    commands_picker_draw(state, roles, frame.width, lines);

    const bool rules = frame.rows >= 8;
    layout.rules_shown = rules;
    if (rules) {
        std::string& line = render::frame_next_line(lines);
        if (frame.rule_above.empty())
            draw_plain_rule(roles, width, line);
        else
            line += frame.rule_above;
    }

    // lines.count already holds everything drawn so far, the upper rule included, so this must
    // come after those calls. With 24 rows, 6 lines drawn and rules on, 9 are reserved and 15
    // remain; at least one input row is always kept.
    const uint64_t reserved = lines.count + (rules ? 3 : 2) + (frame.pair_status_below ? 1 : 0);
    const size_t available = std::max<uint64_t>(frame.rows > reserved ? frame.rows - reserved : 0, 1);

    Rows& rows = layout.row_scratch;
    collect_rows(text, wrap, rows);
    const size_t cursor = std::min(state.input.cursor, text.size());
    const size_t cursor_row = row_holding(rows, cursor);
    const size_t first = first_visible_row(layout, text, rows, cursor_row, available);
    // Stored as a byte offset, not a row number, so that it still means the same place after a
    // wrap at another width.
    layout.first_visible = rows[first].first;
    layout.input_top_line = lines.count;

    // The button is on unless the setting turns it off.
    const bool buttons = state.settings.prompt_buttons != state::SettingToggle::Off;
    const bool russian = state::lang_translates_now();
    const std::string_view button_text = commands_button_text(russian);
    const uint64_t button_width = console::styled_text_width(button_text);
    const std::string_view tail = shown_grey_tail(state, roles, frame);
    // A selection of 10 stands for a closed picker; the end of this function writes the same value
    // to close it.
    const bool picker_open = layout.picker_selection != 10;

    const size_t last = std::min(rows.size(), first + available);
    for (size_t index = first; index < last; ++index) {
        const auto [start, end] = rows[index];
        std::string& line = render::frame_next_line(lines);
        line += roles.selected;
        // Only the row at the start of the text carries the mark; wrapped rows and later lines are
        // indented by the same two cells.
        if (start == 0) {
            if (roles.colours_on())
                line += "\x1b[1m";
            push_role(line, prompt_role, "\u203A ", roles.reset);
            line += roles.selected;
        } else {
            line += "  ";
        }
        const uint64_t cells = push_row_text(text.substr(start, end - start), roles, line);
        const bool is_cursor_row = index == cursor_row;
        const bool is_last = index + 1 == rows.size();
        if (is_cursor_row) {
            // Both values are relative: the row to the first one shown, the column to the text
            // after the two-cell mark. The button's column uses the same base.
            layout.cursor_row = index - first;
            layout.cursor_column = console::styled_text_width(text.substr(start, cursor - start));
        }
        if (!is_cursor_row && !(buttons && is_last)) {
            if (!roles.selected.empty())
                line += roles.reset;
            continue;
        }
        const uint64_t room_total = width > 2 ? width - 2 : 1;
        // At width 80 room_total is 78, so a 14-cell button stands at column 64 and needs a text
        // of at most 62 cells. On shorter terminals or with longer text it is left out.
        const bool button = buttons && is_last && frame.rows >= 15 && room_total >= cells + button_width + 2;
        // Beside the button the tail must leave one cell free: with 10 cells of text, 78 - 14 - 10
        // - 1 = 53.
        uint64_t room = button ? room_total - button_width - cells - 1 : (room_total > cells ? room_total - cells : 0);
        uint64_t extra = 0;
        if (is_cursor_row) {
            if (!tail.empty())
                extra = push_grey_tail(tail, roles, room, line);
            else if (frame.suggester_waiting && room > 3) {
                push_suggester_dots(roles, frame.suggester_ms, line);
                extra = 4;
            }
            room -= std::min(room, extra);
            line += roles.selected;
            if (!roles.selected.empty())
                line += roles.reset;
        }
        if (button) {
            const uint64_t column = room_total - button_width;
            if (column > cells + extra)
                line.append(column - cells - extra, ' ');
            if (picker_open) {
                line += roles.selected;
                line += roles.prompt;
            } else {
                line += roles.dim;
            }
            line += button_text;
            line += roles.reset;
            const uint64_t row = index - first;
            layout.commands_button = std::pair<uint64_t, uint64_t>(row, column);
            // An open picker puts the cursor on the button. The button is on the last row, so this
            // runs after the cursor's own row was recorded and replaces it.
            if (picker_open) {
                layout.cursor_row = row;
                layout.cursor_column = column;
            }
        }
    }
    layout.rows_drawn = last - first;
    // The picker hangs on the button, so when the button had no room or its row is scrolled out,
    // the picker is closed.
    if (!layout.commands_button)
        layout.picker_selection = 10;

    if (rules) {
        // The lower rule is kept between draws and built again only when the width or the theme's
        // sequences change, or when nothing is kept yet.
        if (layout.rule_below_width != width || layout.rule_below_fingerprint != roles.fingerprint
            || layout.rule_below.empty()) {
            layout.rule_below.clear();
            draw_plain_rule(roles, width, layout.rule_below);
            layout.rule_below_width = width;
            layout.rule_below_fingerprint = roles.fingerprint;
        }
        render::frame_next_line(lines) += layout.rule_below;
    }
}

} // namespace quarnel::screen
