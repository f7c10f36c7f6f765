// keys/input_geometry.cpp: the input rows of the last frame, clicked cells and range deletion.
#include "keys/input_geometry.h"

#include <algorithm>
#include <string_view>

#include "console/fold.h"
#include "console/width.h"
#include "render/row_step.h"
#include "screen/prompt_area.h"
#include "state/lang/lang.h"
#include "text/utf8.h"

namespace quarnel::keys {

namespace {

// Two cells for the prompt mark "› " and one for the cursor.
constexpr uint64_t PROMPT_MARK_CELLS = 2;
constexpr uint64_t INPUT_MARGIN = 3;

// Where the row that starts at `pos` ends, before the blank a wrap breaks at.
size_t row_end_at(std::string_view text, size_t pos, uint64_t width)
{
    const size_t line_start = pos == 0 ? 0 : [&] {
        const size_t nl = text.rfind('\n', pos - 1);
        return nl == std::string_view::npos ? size_t(0) : nl + 1;
    }();
    const size_t nl = text.find('\n', pos);
    const size_t line_end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(line_start, line_end - line_start);
    return line_start + console::fold_find_break(line, pos - line_start, width).end;
}

size_t ceil_boundary(std::string_view text, size_t pos)
{
    while (pos < text.size() && !text::utf8_is_char_boundary(text, pos))
        ++pos;
    return pos;
}

} // namespace

std::optional<uint64_t> input_area_top(const app::AppState& state)
{
    return state.prompt_area.input_top_line;
}

std::optional<size_t> input_cell_to_offset(const app::AppState& state, uint64_t row, uint64_t column)
{
    const std::optional<uint64_t> top = input_area_top(state);
    if (!top || row < *top || row - *top >= state.prompt_area.rows_drawn)
        return std::nullopt;
    const std::string_view text = state.input.text;
    const uint64_t width = std::max<uint64_t>(state.content_width > INPUT_MARGIN ? state.content_width - INPUT_MARGIN : 1, 1);
    size_t pos = std::min<size_t>(state.prompt_area.first_visible, text.size());
    pos = text::utf8_floor_boundary(text, pos);
    for (uint64_t step = 0; step < row - *top; ++step) {
        const render::RowStep next = render::wrapped_row_next(text, pos, width);
        if (!next.more)
            return std::nullopt;
        pos = next.next;
    }
    const uint64_t cells = column > PROMPT_MARK_CELLS ? column - PROMPT_MARK_CELLS : 0;
    return pos + console::styled_prefix_fit(text.substr(pos, row_end_at(text, pos, width) - pos), cells).length;
}

bool input_cell_on_commands_button(const app::AppState& state, uint64_t row, uint64_t column)
{
    const std::optional<std::pair<uint64_t, uint64_t>>& button = state.prompt_area.commands_button;
    const std::optional<uint64_t> top = input_area_top(state);
    if (!button || !top || row != *top + button->first)
        return false;
    const uint64_t left = PROMPT_MARK_CELLS + button->second;
    const uint64_t width = console::styled_text_width(screen::commands_button_text(state::lang_translates_now()));
    return column >= left && column < left + width;
}

bool input_delete_range(app::AppState& state, size_t start, size_t end)
{
    app::LineEditor& ed = state.input;
    const size_t e = ceil_boundary(ed.text, std::min(end, ed.text.size()));
    const size_t s = text::utf8_floor_boundary(ed.text, std::min(start, e));
    if (s == e)
        return false;
    ed.browsing = false;
    ed.goal_col.reset();
    ed.yank_active = false;
    ed.redo.clear();
    app::editor_push_undo(ed.undo, ed.text, ed.cursor);
    ed.last_edit = app::EDIT_OTHER;
    ed.last_kill = app::KILL_NONE;
    ed.text.erase(s, e - s);
    ed.cursor = s;
    return true;
}

} // namespace quarnel::keys
