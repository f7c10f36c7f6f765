// keys/window_press.cpp: mouse presses on the rows and buttons of the roles list, the books and
// the skills windows.
#include "keys/window_press.h"

#include <algorithm>
#include <string>

#include "app/books_window.h"
#include "app/skills_window.h"
#include "console/width.h"
#include "keys/commands/role_command.h"
#include "state/lang/lang.h"

namespace quarnel::keys {

namespace {

// A press counts on a button from column 2 up to, not including, the smaller of the window's
// width less its border and the label's width plus its marks.
bool on_button(uint64_t column, uint64_t width, const std::string& label)
{
    const uint64_t end = std::min<uint64_t>(width > 2 ? width - 2 : 0, console::styled_text_width(label) + 6);
    return column >= 2 && column < end;
}

} // namespace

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
    if (state.skills_window.open && state.skills_window.card)
        return skills_window_press(state.skills_window, line, column);
    if (std::optional<KeyOutcome> role = role_list_press(state, line))
        return *role;
    if (state.books_window.open)
        return books_window_press(state.books_window, line);
    if (state.skills_window.open)
        return skills_window_press(state.skills_window, line, column);
    return outcome(OUTCOME_NOT_HANDLED);
}

} // namespace quarnel::keys
