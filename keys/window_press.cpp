// keys/window_press.cpp: mouse presses on the rows and buttons of the open window: the command
// palette, the roles list, the todo, jobs, books, skills, memory and schedule windows, the Linear
// board, the repository window and the swarm board.
#include "keys/window_press.h"

#include <algorithm>
#include <optional>
#include <string>

#include "agent/planning/todo_list.h"
#include "app/books_window.h"
#include "app/git_window.h"
#include "app/skills_window.h"
#include "console/width.h"
#include "keys/commands/role_command.h"
#include "keys/palette_rows.h"
#include "state/lang/lang.h"
#include "app/background_windows_state.h"
#include "app/books_window_state.h"
#include "app/git_window_state.h"
#include "app/linear_board_state.h"
#include "app/memory_window_state.h"
#include "app/palette_state.h"
#include "app/side_question_state.h"
#include "app/skills_window_state.h"
#include "app/swarm_board_state.h"
#include "app/todo_window_state.h"

namespace quarnel::keys {

namespace {

// A press counts on a button from column 2 up to, not including, the smaller of the window's
// width less its border and the label's width plus its marks.
bool on_button(uint64_t column, uint64_t width, const std::string& label)
{
    const uint64_t end = std::min<uint64_t>(width > 2 ? width - 2 : 0, console::styled_text_width(label) + 6);
    return column >= 2 && column < end;
}

// The list row under a press on `line` of a window whose rows start at line `first`, `page` of
// them shown from `top`; none off the rows or past the list.
std::optional<size_t> row_under(uint64_t line, uint64_t first, size_t page, size_t top, size_t count)
{
    if (line < first || line - first >= page)
        return std::nullopt;
    const size_t at = top + size_t(line - first);
    return at < count ? std::optional<size_t>(at) : std::nullopt;
}

} // namespace

KeyOutcome palette_press(app::AppState& state, uint64_t line)
{
    app::PaletteState& palette = *state.palette;
    const std::optional<size_t> at = row_under(line, 3, size_t(palette.visible), palette.first, palette.filtered.size());
    if (!at)
        return outcome(OUTCOME_NOTHING);
    if (*at != palette.selected) {
        palette.selected = *at;
        return outcome(OUTCOME_REDRAW);
    }
    // A press on the selected row runs it, as Enter does.
    palette.open = false;
    const app::PaletteItem chosen = palette.items[palette.filtered[*at]];
    return palette_apply_choice(state, chosen);
}

KeyOutcome todo_window_press(app::TodoWindow& window, size_t steps, uint64_t line)
{
    const size_t count = steps + (window.mode == app::TodoWindowMode::New ? 1 : 0);
    // The selected step's usage line stands under it: a press there does nothing, and the rows
    // below it are one line lower.
    if (window.extra != 0 && window.selected >= window.top) {
        const uint64_t usage_line = window.selected - window.top + 2;
        if (line == usage_line)
            return outcome(OUTCOME_NOTHING);
        if (line > usage_line && line <= window.page)
            --line;
    }
    const size_t step_rows = window.page > window.extra ? window.page - window.extra : 1;
    const std::optional<size_t> at = row_under(line, 1, step_rows, window.top, count);
    if (!at)
        return outcome(OUTCOME_NOTHING);
    // As any key but the confirming ones does, a press keeps the step a removal asked about.
    window.question.reset();
    window.message.clear();
    window.selected = *at;
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome memory_window_press(app::MemoryWindow& window, uint64_t line)
{
    if (window.form)
        return outcome(OUTCOME_NOTHING);
    const std::optional<size_t> at = row_under(line, 1, window.page, window.top, window.visible.size());
    if (!at)
        return outcome(OUTCOME_NOTHING);
    window.question.reset();
    window.selected = *at;
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome jobs_window_press(app::JobView& window, uint64_t line)
{
    const std::optional<size_t> at = row_under(line, 1, window.visible_rows, window.first_visible, window.jobs.size());
    if (!at)
        return outcome(OUTCOME_NOTHING);
    window.selected = *at;
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome schedule_window_press(app::ScheduleWindowState& window, uint64_t line)
{
    const std::optional<size_t> at =
        row_under(line, 1, window.visible_rows, window.first_visible, window.entries.size());
    if (!at)
        return outcome(OUTCOME_NOTHING);
    // An armed delete belongs to the row it was armed on; another row disarms it.
    if (*at != window.delete_row)
        window.delete_armed = false;
    window.selected = *at;
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome linear_board_press(app::LinearBoard& board, uint64_t line)
{
    if (board.preview || board.input != app::LinearBoardInput::None)
        return outcome(OUTCOME_NOTHING);
    const std::optional<size_t> at = row_under(line, 2, board.page, board.scroll, board.filtered.size());
    if (!at)
        return outcome(OUTCOME_NOTHING);
    board.selected = *at;
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome git_window_press(app::GitWindow& window, uint64_t line)
{
    const std::optional<size_t> at = row_under(line, 1, window.page, window.scroll, window.rows.size());
    if (!at || !app::git_row_selectable(window.rows[*at]))
        return outcome(OUTCOME_NOTHING);
    window.selection = *at;
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome books_window_press(app::BooksWindow& window, uint64_t line)
{
    if (line == 0 || line > window.page_rows || (line == 1 && window.shelf_edit))
        return outcome(OUTCOME_NOTHING);
    const size_t at = window.scroll + size_t(line) - 1;
    if (at >= window.visible.size())
        return outcome(OUTCOME_NOTHING);
    app::books_select(window, at);
    app::BooksRow& row = window.rows[window.visible[at]];
    if (row.kind != app::BooksRowKind::Book) {
        row.expanded = !row.expanded;
        app::books_visible_update(window);
    }
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome skills_window_press(app::SkillsWindow& window, uint64_t line, uint64_t column)
{
    const uint64_t width = window.last_width;
    if (window.card) {
        for (uint8_t button = 0; button < 2; ++button) {
            if (line != window.card_rows + 3 + button || !on_button(column, width, app::skill_card_button_label(window, button)))
                continue;
            window.card_button = button;
            app::skill_card_activate(window);
            return outcome(OUTCOME_REDRAW);
        }
        return outcome(OUTCOME_NOTHING);
    }
    const bool search_row = window.typing || !window.query.empty();
    const uint64_t first_row = search_row ? 2 : 1;
    if (line == window.page_height + first_row + 3 && on_button(column, width, std::string(state::translate_ui_text("Apply selected")))) {
        window.apply_focused = true;
        app::skills_apply_selected(window);
        return outcome(OUTCOME_REDRAW);
    }
    window.apply_focused = false;
    if (line < first_row || line >= first_row + window.page_height)
        return outcome(OUTCOME_REDRAW);
    const size_t at = window.top + size_t(line - first_row);
    if (at >= window.visible.size())
        return outcome(OUTCOME_REDRAW);
    window.typing = false;
    app::skills_search_line_build(window);
    app::skills_select(window, at);
    app::SkillsRow& row = window.rows[window.visible[at]];
    if (row.kind != app::SkillsRowKind::Skill) {
        row.expanded = !row.expanded;
        app::skills_visible_rebuild(window);
    }
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome modal_mouse_press(app::AppState& state, uint64_t line, uint64_t column)
{
    // The skills card is drawn before every other window, so a press is its own.
    if (state.skills_window->open && state.skills_window->card)
        return skills_window_press(*state.skills_window, line, column);
    if (std::optional<KeyOutcome> role = role_list_press(state, line))
        return *role;
    // A sheet, the side question or a question drawn over the windows below keeps the press.
    if (state.sheet_view.open || state.side_question->open || state.inquiry)
        return outcome(OUTCOME_NOT_HANDLED);
    if (state.palette->open)
        return palette_press(state, line);
    if (state.todo_window->open) {
        const size_t steps = state.todo_list ? agent::todo_list_snapshot(*state.todo_list).size() : 0;
        return todo_window_press(*state.todo_window, steps, line);
    }
    if (state.jobs_window->open)
        return jobs_window_press(*state.jobs_window, line);
    if (state.linear_board->open)
        return linear_board_press(*state.linear_board, line);
    if (state.books_window->open)
        return books_window_press(*state.books_window, line);
    if (state.skills_window->open)
        return skills_window_press(*state.skills_window, line, column);
    if (state.git_window->mode != app::GitWindowMode::Closed)
        return git_window_press(*state.git_window, line);
    if (state.memory_window->open)
        return memory_window_press(*state.memory_window, line);
    if (state.schedule_window->open)
        return schedule_window_press(*state.schedule_window, line);
    if (state.swarm_board->open)
        return outcome(OUTCOME_NOTHING);
    return outcome(OUTCOME_NOT_HANDLED);
}

} // namespace quarnel::keys
