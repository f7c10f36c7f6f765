// screen/todo_window.cpp: drawing the todo window.
#include "screen/todo_window.h"
#include "app/app_state.h"
#include "app/list_view.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "accounts/catalog/usage_cost.h"
#include "agent/planning/todo_list.h"
#include "app/limits/live_usage.h"
#include "console/width.h"
#include "render/box_rows.h"
#include "render/text_fit.h"
#include "screen/confirm_row.h"
#include "screen/side_panel_work.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "app/todo_window_state.h"

namespace quarnel::screen {

namespace {

using app::TodoWindowMode;

constexpr auto STATE_MARKS = text::pack_texts([] {
    return std::to_array<std::string_view>(
        {"\xE2\x97\x8B ", "\xE2\x97\x8C ", "\xE2\x97\x90 ", "\xE2\x97\x8F ", "\xE2\x8A\x98 "});
});
constexpr uint64_t LABEL_MAX = 32;

// Adds the time since `started` to the time already spent: 5000 ms spent and a start two seconds
// ago give 7000. A start that is not before `now` adds nothing, and a sum past the 64-bit range
// stays at its maximum.
uint64_t step_ms(const agent::TodoStep& step, std::chrono::steady_clock::time_point now)
{
    uint64_t ms = step.spent_ms;
    if (step.started && now > *step.started) {
        const auto running = std::chrono::duration_cast<std::chrono::milliseconds>(now - *step.started).count();
        ms = running > 0 && uint64_t(running) > UINT64_MAX - ms ? UINT64_MAX : ms + uint64_t(running);
    }
    return ms;
}

std::string step_label(uint32_t number, size_t number_width)
{
    std::string label = "#" + std::to_string(number);
    // The label is "#", the number padded to the widest one, and a space. With a number width of
    // 2, step 7 gives "#7" and two spaces, and step 12 gives "#12" and one, so the words start in
    // the same column.
    const size_t cells = std::min<size_t>(number_width + 2, LABEL_MAX);
    if (label.size() < cells)
        label.append(cells - label.size(), ' ');
    return label;
}

// Appends text cut to what is left of `room` and moves `used` along. `room` is the end position
// counted from the row's start, not the size of this piece, so a caller can pass a smaller value
// to reserve cells for what follows.
uint64_t piece(std::string& line, std::string_view role, std::string_view text, uint64_t room, uint64_t& used)
{
    line += role;
    const uint64_t cells = push_safe_ellipsized(line, text, room > used ? room - used : 0);
    used += cells;
    return cells;
}

void step_row(const agent::TodoStep& step, const std::vector<agent::TodoStep>& steps, uint8_t shown, bool selected, size_t number_width, uint64_t ms,
              const WindowRoles& roles, uint64_t width, std::string& line)
{
    const uint64_t room = render::box_inner_width(width);
    const render::BoxRoles box = roles.box();
    render::box_row_open(box, line);
    uint64_t used = 0;
    if (selected)
        line += roles.selected;
    piece(line, selected ? roles.prompt : roles.text, selected ? "\xE2\x80\xBA " : "  ", room, used);
    piece(line, shown == 2 ? roles.warn : shown == 0 ? roles.text : roles.dim, STATE_MARKS[shown], room, used);
    piece(line, roles.dim, step_label(step.id, number_width), room, used);
    std::string duration;
    if (ms > 0)
        format_duration_ms(ms, duration);
    const uint64_t duration_cells = console::styled_text_width(duration);
    // The 19 is the row's fixed part without the number: 2 cells for the selection mark, 2 for the
    // state mark, 2 around the number, 1 before the duration and 12 for the words. When less is
    // left, the duration is dropped so that the words keep the space.
    const bool time_fits = ms > 0 && room >= duration_cells + number_width + 19;
    const uint64_t words_room = time_fits ? room - duration_cells - 1 : room;
    const std::string after = todo_waits_text(step, steps);
    const uint64_t words_cells = console::styled_text_width(step.text);
    // The 8 is the width of "  after ". The note is shown if the words still get 12 cells, or
    // their full width when shorter. With 60 cells for words, 7 used, a note of 4 bytes and words
    // of 40 cells, 7 + 4 + 8 + 12 = 31 fits, and the words may run up to cell 48.
    const bool after_fits = !after.empty() && words_room >= used + after.size() + 8 + std::min<uint64_t>(words_cells, 12);
    piece(line, shown == 3 ? roles.dim : roles.text, step.text,
          after_fits ? words_room - after.size() - 8 : words_room, used);
    if (after_fits) {
        piece(line, roles.dim, "  " + std::string(state::translate_ui_text("after ")), words_room, used);
        piece(line, roles.dim, after, words_room, used);
    }
    if (time_fits) {
        // Padding to the end of the words area puts the durations flush right. The space and the
        // duration then fill exactly the cells reserved for them.
        if (used < words_room)
            line.append(words_room - used, ' ');
        used = words_room;
        piece(line, roles.dim, " " + duration, room, used);
    }
    line += roles.reset;
    render::box_row_close(box, width, used, line);
}

// The row of the field being typed; its cursor column in the frame line.
uint64_t field_row(const app::TodoWindow& window, std::string_view label, const WindowRoles& roles, uint64_t width,
                   std::string& line)
{
    const uint64_t room = render::box_inner_width(width);
    const render::BoxRoles box = roles.box();
    render::box_row_open(box, line);
    uint64_t used = 0;
    piece(line, roles.prompt, "\xE2\x80\xBA ", room, used);
    if (window.mode == TodoWindowMode::New || window.mode == TodoWindowMode::Edit)
        piece(line, roles.dim, "\xC2\xB6 ", room, used);
    piece(line, roles.dim, label, room, used);
    if (window.mode == TodoWindowMode::After)
        piece(line, roles.dim, state::translate_ui_text("after "), room, used);
    if (window.mode == TodoWindowMode::Blocked)
        piece(line, roles.dim, state::translate_ui_text("blocked: "), room, used);
    const uint64_t prefix = used;
    // One cell is held back so that the cursor still has a place inside the box when it stands
    // after the last character.
    const uint64_t left = room > used + 1 ? room - used - 1 : 0;
    const size_t start = text_view_start(window.edit, window.cursor, left);
    const std::string_view shown = std::string_view(window.edit).substr(start);
    piece(line, roles.text, shown, room, used);
    line += roles.reset;
    render::box_row_close(box, width, used, line);
    // `cursor` and `start` are byte offsets, while the result is in cells. With the cursor on a
    // character boundary, `start` does not pass it, so the difference cannot wrap. The final 2
    // covers the box's left edge: a prefix of 6 and 10 cells before the cursor give column 18.
    const uint64_t to_cursor =
        console::styled_text_width(std::string_view(window.edit).substr(start, window.cursor - start));
    return prefix + to_cursor + 2;
}

bool step_has_usage(const agent::TodoStep& step)
{
    const ai::Usage& usage = step.usage;
    // Any recorded figure counts, including those the usage row does not print, so a step with
    // nothing but a cost still gets its row.
    return usage.input != 0 || usage.output != 0 || usage.reasoning != 0 || usage.cache_read != 0 ||
           usage.cache_write != 0 || usage.web_search_requests != 0 || usage.cost || usage.billed;
}

// What the step cost: the total the provider billed, else its usage at the current model's price
// plus any cost carried with it, else that carried cost alone; none when nothing prices it.
std::optional<uint64_t> step_cost(const app::AppState& state, const ai::Usage& usage)
{
    if (const std::optional<uint64_t> priced =
            accounts::compute_usage_cost(app::current_model_prices(state), state.current_account, usage))
        return priced;
    return usage.cost;
}

// "input 12.3k · answer 420 · ~$0.02", under the selected step and indented past its mark and number.
void usage_row(const app::AppState& state, const agent::TodoStep& step, size_t number_width, const WindowRoles& roles,
               uint64_t width, render::FrameLines& lines)
{
    const uint64_t room = render::box_inner_width(width);
    // The indent equals the cells a step row uses before its words: 2 for the selection mark, 2
    // for the state mark and number_width + 2 for the label. It is limited to the room so that the
    // spaces alone cannot overrun the box.
    std::string text(std::min<uint64_t>(number_width + 6, room), ' ');
    text += "input ";
    text::push_count_compact(step.usage.input, text);
    text += " \xC2\xB7 answer ";
    text::push_count_compact(step.usage.output, text);
    if (const std::optional<uint64_t> cost = step_cost(state, step.usage)) {
        text += " \xC2\xB7 ~";
        text::push_cost_dollars(*cost, text);
    }
    frame_push_box_text(roles, width, text, roles.dim, lines);
}

std::string_view footer_text(const app::TodoWindow& window)
{
    switch (window.mode) {
    case TodoWindowMode::After:
        return state::translate_ui_text(
            "the numbers it waits for, as 2 5 \xC2\xB7 none \xE2\x80\x94 nothing \xC2\xB7 Enter keep \xC2\xB7 Esc drop");
    case TodoWindowMode::Blocked:
        return state::translate_ui_text("why it is blocked, or nothing \xC2\xB7 Enter mark \xC2\xB7 Esc drop");
    case TodoWindowMode::Edit:
    case TodoWindowMode::New: return state::translate_ui_text("Enter keep \xC2\xB7 Esc drop");
    case TodoWindowMode::Browse: break;
    }
    return state::translate_ui_text(TODO_BROWSE_KEYS);
}

} // namespace

size_t todo_open_row(const std::vector<agent::TodoStep>& steps)
{
    // The whole list is searched for display state 2 before state 0 is tried, so a later row in
    // state 2 wins over an earlier one in state 0. After that comes the first step not done. The
    // result is also 0 when all are done or the list is empty, so it need not be a valid index.
    for (const uint8_t wanted : {uint8_t(2), uint8_t(0)})
        for (size_t row = 0; row < steps.size(); ++row)
            if (todo_display_state(steps[row], steps) == wanted)
                return row;
    for (size_t row = 0; row < steps.size(); ++row)
        if (steps[row].state != agent::TodoState::Done)
            return row;
    return 0;
}

size_t text_view_start(std::string_view text, size_t cursor, uint64_t width)
{
    if (cursor == 0)
        return 0;
    cursor = std::min(cursor, text.size());
    uint64_t cells = console::styled_text_width(text.substr(0, cursor));
    size_t start = 0;
    // Drops whole characters from the front until the text before the cursor fits. With
    // "abcdefgh", the cursor at 8 and a width of 5, three characters go and the view starts at 3.
    // A step of at least one byte guarantees the loop ends, and the `min` keeps `cells` from
    // wrapping.
    while (cells > width && start < cursor) {
        const text::Utf8Step step = text::utf8_decode_at(text, start);
        cells -= std::min<uint64_t>(cells, console::char_display_width(step.code_point));
        start += std::max<size_t>(step.length, 1);
    }
    return start;
}

WindowDrawn todo_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                             render::FrameLines& lines)
{
    app::TodoWindow& window = *state.todo_window;
    if (!window.open)
        return {};
    const uint64_t width = frame.width;
    const uint64_t rows = window_free_rows(frame, lines);
    // Four rows go to the title, the separator, the footer and the bottom border, so five is the
    // least that leaves a row for a step.
    if (width < 30 || rows < 5) {
        WindowDrawn small = window_too_small(state::translate_ui_text(TODO_TOO_SMALL), width, lines);
        small.top = small.cursor ? std::optional<size_t>(small.cursor->first) : std::nullopt;
        return small;
    }
    // The steps are copied once, so the counts, the row positions and the texts in this frame
    // agree with each other. Without a list the window draws as empty.
    const std::vector<agent::TodoStep> steps =
        state.todo_list ? agent::todo_list_snapshot(*state.todo_list) : std::vector<agent::TodoStep>{};
    const auto now = std::chrono::steady_clock::now();
    const bool adding = window.mode == TodoWindowMode::New;
    // The row of a new step being typed takes part in the count, so selection and scrolling can
    // reach it before the step exists.
    const size_t count = steps.size() + (adding ? 1 : 0);
    const bool typing = window.mode != TodoWindowMode::Browse;
    window.selected = count == 0 ? 0 : std::min(window.selected, count - 1);
    // The selected step's usage takes a line of its own under it, when two lines are left for them.
    const bool usage_shown = !typing && window.selected < steps.size() && step_has_usage(steps[window.selected]);
    const size_t room_rows = size_t(rows - 4);
    const size_t extra = usage_shown && room_rows >= 2 ? 1 : 0;
    // The page is the number of body lines, the usage line included, with at least one for the
    // empty note. Three steps with a usage line and 10 free body rows give 4; with 3 free rows the
    // page is 3.
    const size_t page = std::max<size_t>(1, std::min<size_t>(std::max<size_t>(count + extra, 1), room_rows));
    window.page = page;
    window.extra = extra;
    // Scrolling uses the page without the usage line, so a selected step at the bottom of the view
    // still has a line left beneath it.
    app::list_keep_in_view(window.selected, window.top, page - extra, count);

    WindowDrawn drawn;
    drawn.drawn = true;
    drawn.top = lines.count;
    size_t done = 0;
    uint32_t largest = 0;
    uint64_t total_ms = 0;
    for (const agent::TodoStep& step : steps) {
        done += step.state == agent::TodoState::Done ? 1 : 0;
        largest = std::max(largest, step.id);
        const uint64_t ms = step_ms(step, now);
        total_ms = ms > UINT64_MAX - total_ms ? UINT64_MAX : total_ms + ms;
    }
    // Based on the largest id and not on the number of steps, so that the labels line up when the
    // ids have gaps.
    const size_t number_width = std::to_string(largest).size();
    std::string title(state::translate_ui_text("the steps of the task"));
    if (total_ms > 0) {
        title += " \xC2\xB7 ";
        format_duration_ms(total_ms, title);
    }
    const std::string right = steps.empty() ? std::string() : std::to_string(done) + "/" + std::to_string(steps.size());
    frame_push_box_pair(roles, width, title, right, lines);

    bool usage_due = false;
    // `shown` counts screen lines and `next` counts rows of the list. The usage line takes a
    // screen line without advancing `next`, so the step after it is not skipped.
    for (size_t shown = 0, next = window.top; shown < page; ++shown) {
        if (usage_due) {
            usage_due = false;
            usage_row(state, steps[window.selected], number_width, roles, width, lines);
            continue;
        }
        const size_t row = next++;
        if (row >= count) {
            frame_push_box_text(roles, width, steps.empty() && row == 0 ? state::translate_ui_text(TODO_EMPTY) : "",
                                roles.dim, lines);
            continue;
        }
        if (typing && row == window.edit_index) {
            // A step being added has no number yet, so blanks of the label's width keep the field
            // in line with the words of the other rows.
            const std::string label =
                adding ? std::string(std::min<size_t>(number_width + 2, LABEL_MAX), ' ')
                       : step_label(row < steps.size() ? steps[row].id : 0, number_width);
            const size_t at = lines.count;
            const uint64_t column = field_row(window, label, roles, width, render::frame_next_line(lines));
            drawn.cursor = std::pair<size_t, uint64_t>{at, column};
            continue;
        }
        // While adding, the field sits between existing steps, and the rows after it are one ahead
        // of the list. With the field at row 2, row 1 is step 1 and row 3 is step 2.
        const size_t index = adding && row > window.edit_index ? row - 1 : row;
        if (index >= steps.size())
            continue;
        const agent::TodoStep& step = steps[index];
        step_row(step, steps, todo_display_state(step, steps), !typing && row == window.selected, number_width,
                 step_ms(step, now), roles, width, render::frame_next_line(lines));
        usage_due = extra == 1 && row == window.selected;
    }
    frame_push_box_border(roles, width, "\xE2\x94\x9C", "\xE2\x94\xA4", lines);
    // One footer row serves three uses in order: an open question, then a message, then the keys.
    // A message waits while a field is being typed, so the keys for that field stay visible.
    if (window.question) {
        const std::string_view words =
            window.selected < steps.size() ? std::string_view(steps[window.selected].text) : std::string_view();
        confirm_box_row(*window.question, words, roles, width, lines);
    } else if (!window.message.empty() && !typing)
        frame_push_box_text(roles, width, window.message, roles.error, lines);
    else
        frame_push_box_text(roles, width, footer_text(window), roles.dim, lines);
    frame_push_box_border(roles, width, "\xE2\x95\xB0", "\xE2\x95\xAF", lines);
    return drawn;
}

} // namespace quarnel::screen
