// keys/skills_window_keys.cpp: the skills window's list and card keys.
#include "keys/skills_window_keys.h"

#include <algorithm>

#include "app/skills_window.h"
#include "keys/window_keys.h"
#include "screen/sheet_window.h"
#include "state/lang/lang.h"
#include "app/skills_window_state.h"

namespace quarnel::keys {

namespace {

using app::SkillsRowKind;
using console::KeyTag;

// Shared by the list's selection and the scrolling of an open card's document.
constexpr size_t SKILLS_WHEEL_ROWS = 3;

bool sk_no_mods(const console::KeyEvent& key) { return key.mods == console::MOD_NONE; }

// Compares the exact character and ignores modifiers, so each caller adds its own modifier test;
// 'R' does not match 'r'.
bool sk_is_char(const console::KeyEvent& key, char32_t c) { return key.code.tag() == KeyTag::Char && key.code.ch() == c; }

// Up, Down, Home, End, the pages and the wheel; true when the key was one of them.
bool sk_move_key(app::SkillsWindow& window, const console::KeyEvent& key)
{
    const size_t n = window.visible.size();
    // At least 1, so a page key still moves while the page height is 0.
    const size_t k = std::max<size_t>(window.page_height, 1);
    const size_t s = window.selected;
    size_t to = s;
    switch (key.code.tag()) {
    case KeyTag::Up: to = s > 0 ? s - 1 : 0; break;
    // The downward moves are not bounded here: with 10 rows and row 9 selected, Down hands 10 to
    // skills_select.
    case KeyTag::Down: to = s + 1; break;
    case KeyTag::Home: to = 0; break;
    case KeyTag::End: to = n == 0 ? 0 : n - 1; break;
    case KeyTag::PageUp: to = s > k ? s - k : 0; break;
    case KeyTag::PageDown: to = s + k; break;
    case KeyTag::ScrollUp: to = s > SKILLS_WHEEL_ROWS ? s - SKILLS_WHEEL_ROWS : 0; break;
    case KeyTag::ScrollDown: to = s + SKILLS_WHEEL_ROWS; break;
    // One tag serves both wheel directions; the key code says which.
    case KeyTag::Wheel: to = key.code.up() ? (s > SKILLS_WHEEL_ROWS ? s - SKILLS_WHEEL_ROWS : 0) : s + SKILLS_WHEEL_ROWS; break;
    default: return false;
    }
    app::skills_select(window, to);
    return true;
}

void sk_keys_sheet(app::AppState& state)
{
    sheet_open(state.sheet_view, app::SHEET_VIEW_KIND_KEYS_TABLE, state::translate_ui_text("keys"),
               state::translate_ui_text(app::SKILLS_KEY_HINT));
    screen::sheet_footer_text(state.sheet_view);
}

// Enter on the list: a header folds or unfolds, a skill opens its card.
void sk_enter_row(app::SkillsWindow& window)
{
    // Also covers an empty list, where even position 0 names no row.
    if (window.selected >= window.visible.size())
        return;
    // `visible` holds indices into `rows`: with visible {0, 1, 5} and position 2 selected, this is
    // rows[5].
    app::SkillsRow& row = window.rows[window.visible[window.selected]];
    if (row.kind != SkillsRowKind::Skill) {
        row.expanded = !row.expanded;
        // Which rows are shown depends on `expanded`, so the visible list is rebuilt after each
        // change of it.
        app::skills_visible_rebuild(window);
        return;
    }
    if (const std::optional<app::SkillIdentity> identity = app::skills_selected_identity(window))
        app::skill_card_open(window, *identity);
}

// Left and Right as in a tree. Left folds an open heading; on a skill or a folded heading it goes
// to the parent. Right unfolds a folded heading, steps into an open one and does nothing on a
// skill.
void sk_fold_key(app::SkillsWindow& window, bool left)
{
    if (window.selected >= window.visible.size())
        return;
    app::SkillsRow& row = window.rows[window.visible[window.selected]];
    const bool heading = row.kind != SkillsRowKind::Skill;
    if (left) {
        if (heading && row.expanded) {
            row.expanded = false;
            app::skills_visible_rebuild(window);
            return;
        }
        // The row's own header, and only while it is shown: a search lists skills flat, without
        // their headers, and the row above may belong to another group.
        if (!row.parent)
            return;
        // `parent` is an index into `rows`, while the selection is a position in `visible`: parent
        // 4 with visible {0, 4, 5} selects position 1.
        const auto at = std::find(window.visible.begin(), window.visible.end(), *row.parent);
        if (at != window.visible.end())
            app::skills_select(window, size_t(at - window.visible.begin()));
        return;
    }
    if (!heading)
        return;
    if (!row.expanded) {
        row.expanded = true;
        app::skills_visible_rebuild(window);
    } else {
        // The heading is already open, so Right moves on to the row after it.
        app::skills_select(window, window.selected + 1);
    }
}

// Keys while a card is open. The buttons, Esc and F1 come first because they also work while a
// removal waits for confirmation; scrolling comes after that check. Every key is taken, even one
// that does nothing.
KeyOutcome sk_card_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SkillsWindow& window = *state.skills_window;
    const KeyTag tag = key.code.tag();
    // With two buttons, Tab and Shift+Tab do the same.
    if (tag == KeyTag::Tab && (key.mods & ~console::MOD_SHIFT) == 0) {
        // A disabled action leaves Back as the only button to focus.
        window.card_button = window.card_button == 0 || !app::skill_card_button_enabled(window, 0) ? 1 : 0;
        return outcome(OUTCOME_REDRAW);
    }
    // Only a bare Enter acts: the action may install or remove the skill.
    if (key.is_plain(KeyTag::Enter)) {
        app::skill_card_activate(window);
        return outcome(OUTCOME_REDRAW);
    }
    if (tag == KeyTag::Esc) {
        // The first Esc only withdraws the removal question and puts the focus back on button 0;
        // the next one closes the card.
        if (window.confirm_remove) {
            window.confirm_remove = false;
            window.card_button = 0;
        } else {
            app::skill_card_close(window);
        }
        return outcome(OUTCOME_REDRAW);
    }
    if (sk_no_mods(key) && key.code == console::KeyCode::function(1)) {
        sk_keys_sheet(state);
        return outcome(OUTCOME_REDRAW);
    }
    // Until the removal is confirmed or withdrawn, the remaining keys are swallowed and the
    // document stays put.
    if (window.confirm_remove)
        return outcome(OUTCOME_REDRAW);
    app::SkillDocumentView& view = window.document_view;
    const size_t k = std::max<size_t>(view.rows, 1);
    // The largest scroll that still fills the view: 50 lines in 20 rows give 30; a document that
    // fits gives 0.
    const size_t last = view.lines.size() > k ? view.lines.size() - k : 0;
    // A page keeps its last line in sight as the first of the next.
    const size_t page = std::max<size_t>(k - 1, 1);
    switch (tag) {
    case KeyTag::Up: view.scroll = view.scroll > 0 ? view.scroll - 1 : 0; break;
    case KeyTag::Down: view.scroll = std::min(view.scroll + 1, last); break;
    case KeyTag::PageUp: view.scroll = view.scroll > page ? view.scroll - page : 0; break;
    case KeyTag::PageDown: view.scroll = std::min(view.scroll + page, last); break;
    case KeyTag::Home: view.scroll = 0; break;
    case KeyTag::End: view.scroll = last; break;
    case KeyTag::ScrollUp: view.scroll = view.scroll > SKILLS_WHEEL_ROWS ? view.scroll - SKILLS_WHEEL_ROWS : 0; break;
    case KeyTag::ScrollDown: view.scroll = std::min(view.scroll + SKILLS_WHEEL_ROWS, last); break;
    default: break;
    }
    return outcome(OUTCOME_REDRAW);
}

// Keys of the list, tested by mode: the apply button when focused, then the search line while
// typing, then the list itself. The order matters, since 'r', space and '/' are commands in the
// list but text in the search.
KeyOutcome sk_list_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SkillsWindow& window = *state.skills_window;
    const KeyTag tag = key.code.tag();
    const bool ctrl = key.mods == console::MOD_CTRL;
    if (tag == KeyTag::Tab) {
        window.apply_focused = !window.apply_focused;
        return outcome(OUTCOME_REDRAW);
    }
    // Keys other than Enter, Esc and the Tab above are swallowed here, so the list cannot move
    // behind the focused button.
    if (window.apply_focused) {
        if (tag == KeyTag::Enter)
            app::skills_apply_selected(window);
        else if (tag == KeyTag::Esc)
            window.apply_focused = false;
        return outcome(OUTCOME_REDRAW);
    }
    // Tested before the typing branch, so it applies from the search line too.
    if (ctrl && tag == KeyTag::Enter) {
        app::skills_apply_selected(window);
        return outcome(OUTCOME_REDRAW);
    }
    // Some terminals send Ctrl+H for the Backspace key.
    const bool backspace = tag == KeyTag::Backspace || key.is_ctrl(U'h');
    if (window.typing) {
        // Shift is let through for capitals; a character with Ctrl or Alt is not typed.
        if (tag == KeyTag::Char && (key.mods & ~console::MOD_SHIFT) == 0) {
            app::skills_search_type_char(window, key.code.ch());
        } else if (backspace) {
            app::skills_search_backspace(window);
        } else if (key.is_ctrl(U'u')) {
            app::skills_search_clear(window);
        } else if (key.is_plain(KeyTag::Enter)) {
            sk_enter_row(window);
        } else if (key.is_plain(KeyTag::Esc)) {
            // Esc works in two steps: it clears a search first, and closes the window only when
            // the query is empty.
            if (!window.query.empty())
                app::skills_search_clear(window);
            else
                app::skills_window_close(window);
        } else if (tag == KeyTag::Up || tag == KeyTag::Down || tag == KeyTag::Home || tag == KeyTag::End ||
                   tag == KeyTag::PageUp || tag == KeyTag::PageDown || tag == KeyTag::ScrollUp ||
                   tag == KeyTag::ScrollDown || tag == KeyTag::Wheel) {
            // A movement key leaves the search line and moves in the same press. The query is
            // kept, so the move runs over the rows found.
            window.typing = false;
            app::skills_search_line_build(window);
            sk_move_key(window, key);
        } else if (sk_no_mods(key) && key.code == console::KeyCode::function(1)) {
            sk_keys_sheet(state);
        }
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_plain(KeyTag::Enter)) {
        if (window.list_shown)
            sk_enter_row(window);
    } else if (sk_no_mods(key) && sk_is_char(key, U'r')) {
        // No reload while a list is loading or a status other than none or plain text stands, so
        // pressing 'r' repeatedly does not pile up jobs.
        if ((window.status.kind == app::SkillsStatusKind::None || window.status.kind == app::SkillsStatusKind::Text) &&
            !window.loading) {
            app::skills_job_post(window, {app::SkillsJobKind::List, true, {}, {}, 0, {}});
            window.command_name.reset();
            if (window.reload_skills)
                window.reload_skills();
        }
    } else if (sk_no_mods(key) && sk_is_char(key, U' ')) {
        // Marks stay fixed while changes are being applied.
        if (window.status.kind != app::SkillsStatusKind::Applying)
            app::skills_toggle_mark(window);
    } else if ((key.mods & ~console::MOD_SHIFT) == 0 && sk_is_char(key, U'/')) {
        // Shift is accepted for '/' because some keyboard layouts need it for that character.
        window.typing = true;
        app::skills_search_line_build(window);
    } else if (backspace) {
        // The query can still be shortened after typing has ended; with none, the key does
        // nothing.
        if (!window.query.empty())
            app::skills_search_backspace(window);
    } else if (key.is_ctrl(U'u')) {
        if (!window.query.empty())
            app::skills_search_clear(window);
    } else if (key.is_plain(KeyTag::Esc)) {
        if (!window.query.empty())
            app::skills_search_clear(window);
        else
            app::skills_window_close(window);
    } else if (key.is_plain(KeyTag::Left) || key.is_plain(KeyTag::Right)) {
        sk_fold_key(window, tag == KeyTag::Left);
    } else if (sk_no_mods(key) && key.code == console::KeyCode::function(1)) {
        sk_keys_sheet(state);
    } else {
        // The result is not needed: a key that moves nothing is swallowed all the same.
        sk_move_key(window, key);
    }
    return outcome(OUTCOME_REDRAW);
}

} // namespace

// Declines keys only while the window is closed; an open card takes them before the list.
// `state.skills_window` must be set, as it is read without a check.
KeyOutcome skills_window_key(app::AppState& state, const console::KeyEvent& key)
{
    if (!state.skills_window->open)
        return outcome(OUTCOME_NOT_HANDLED);
    return state.skills_window->card ? sk_card_key(state, key) : sk_list_key(state, key);
}

} // namespace quarnel::keys
