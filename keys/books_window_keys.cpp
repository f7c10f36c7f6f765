// keys/books_window_keys.cpp: the books window's keys and its shelf edit line.
#include "keys/books_window_keys.h"

#include <algorithm>

#include "app/books_window.h"
#include "keys/window_keys.h"
#include "screen/sheet_window.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/books_window_state.h"

namespace quarnel::keys {

namespace {

using app::BooksRowKind;
using app::BooksStatusKind;
using console::KeyTag;

// Shared by the two scroll tags and the Wheel tag, so that the wheel moves equally far however the
// event is reported.
constexpr size_t BOOKS_WHEEL_ROWS = 3;

// Each row kind other than Book counts as a heading, so a new kind would fold and toggle like one
// unless this test changes.
bool bk_heading(const app::BooksRow& row) { return row.kind != BooksRowKind::Book; }

// Needs shelf_edit to be set; books_window_key checks that before it calls. Enter and Esc end the
// edit, other keys change the text or are swallowed.
void bk_shelf_edit_key(app::BooksWindow& window, const console::KeyEvent& key)
{
    std::string& text = *window.shelf_edit;
    const KeyTag tag = key.code.tag();
    // Shift is let through for capitals; a character with Ctrl or Alt is a command and not text.
    if (tag == KeyTag::Char && (key.mods & ~console::MOD_SHIFT) == 0) {
        const char32_t c = key.code.ch();
        // Control characters stay out of the path: those below 32, and 127 to 159, which are DEL
        // and the C1 range.
        if (c >= 32 && !(c >= 127 && c <= 159) && text.size() <= BOOKS_SHELF_MAX_BYTES)
            text::utf8_push(text, c);
    } else if (key.is_plain(KeyTag::Backspace) || key.is_ctrl(U'h')) {
        if (!text.empty())
            text.erase(text::utf8_floor_boundary(text, text.size() - 1));
    } else if (key.is_ctrl(U'u')) {
        text.clear();
    } else if (key.is_plain(KeyTag::Enter)) {
        // The trimmed text is copied out before the reset below, which destroys the string that
        // `text` refers to.
        const std::string typed(text::trim_unicode_white_space(text));
        window.shelf_edit.reset();
        // A refused change is dropped without a word: the hint row shows why.
        if (!typed.empty())
            (void)app::books_set_shelf(window, typed);
    } else if (key.is_plain(KeyTag::Esc)) {
        window.shelf_edit.reset();
    }
    // Drawn again after each key; when the edit has just ended this empties the line.
    books_shelf_line_render(window);
}

// Space: the selected book, or every book under the selected heading, on — or all off when
// every one is on already.
void bk_toggle_selected(app::BooksWindow& window)
{
    if (window.selected >= window.visible.size())
        return;
    // `visible` holds indexes into `rows`, so the selection goes through both lists.
    const size_t first = window.visible[window.selected];
    const app::BooksRow& row = window.rows[first];
    // The end is exclusive. A book covers its own row alone; a heading covers its subtree, and the
    // max keeps the range at one row or more.
    const size_t end = bk_heading(row) ? std::max(row.subtree_end, first + 1) : first + 1;
    bool some_off = false;
    // The walk is over `rows` and not `visible`, so books inside folded headings are counted and
    // changed too. With three books on, off, on, the first press turns all on and the second turns
    // all off.
    for (size_t i = first; i < end && i < window.rows.size(); ++i)
        some_off = some_off || (!bk_heading(window.rows[i]) && !window.rows[i].on);
    for (size_t i = first; i < end && i < window.rows.size(); ++i)
        if (!bk_heading(window.rows[i]))
            window.rows[i].on = some_off;
    app::books_rows_mark(window);
}

// The nearest row above with a smaller depth.
std::optional<size_t> bk_heading_above(const app::BooksWindow& window, size_t visible_index)
{
    const uint32_t depth = window.rows[window.visible[visible_index]].depth;
    // The test comes before the decrement, so the row itself is skipped and the loop ends at 0
    // without wrapping. For depths 0, 1, 2, 2 and index 3 the result is index 1.
    for (size_t i = visible_index; i-- > 0;)
        if (window.rows[window.visible[i]].depth < depth)
            return i;
    return std::nullopt;
}

// True means the key was a movement key, even if the cursor was already at the edge; false leaves
// it to the rest of books_window_key. Modifiers are not looked at here.
bool bk_moving_key(app::BooksWindow& window, const console::KeyEvent& key)
{
    const size_t count = window.visible.size();
    const size_t last = count == 0 ? 0 : count - 1;
    const size_t page = std::max<size_t>(window.page_rows, 1);
    size_t at = window.selected;
    switch (key.code.tag()) {
    case KeyTag::Up: at = at > 0 ? at - 1 : 0; break;
    case KeyTag::Down: at = std::min(at + 1, last); break;
    case KeyTag::PageUp: at = at > page ? at - page : 0; break;
    case KeyTag::PageDown: at = std::min(at + page, last); break;
    case KeyTag::Home: at = 0; break;
    case KeyTag::End: at = last; break;
    case KeyTag::ScrollUp: at = at > BOOKS_WHEEL_ROWS ? at - BOOKS_WHEEL_ROWS : 0; break;
    case KeyTag::ScrollDown: at = std::min(at + BOOKS_WHEEL_ROWS, last); break;
    // This tag carries both directions, told apart by up(), where ScrollUp and ScrollDown are
    // separate tags.
    case KeyTag::Wheel:
        at = key.code.up() ? (at > BOOKS_WHEEL_ROWS ? at - BOOKS_WHEEL_ROWS : 0) : std::min(at + BOOKS_WHEEL_ROWS, last);
        break;
    default: return false;
    }
    app::books_select(window, at);
    return true;
}

// Left on an open heading folds it; on a book or a folded heading it goes to the heading above,
// and at the top level does nothing. Right opens a folded heading, steps into an open one, and
// ignores books.
void bk_fold_key(app::BooksWindow& window, bool left)
{
    if (window.selected >= window.visible.size())
        return;
    app::BooksRow& row = window.rows[window.visible[window.selected]];
    if (left) {
        if (bk_heading(row) && row.expanded) {
            row.expanded = false;
            // The visible list depends on which headings are open, so it is rebuilt after each
            // change of `expanded`.
            app::books_visible_update(window);
        } else if (const std::optional<size_t> above = bk_heading_above(window, window.selected)) {
            app::books_select(window, *above);
        }
        return;
    }
    if (!bk_heading(row))
        return;
    if (!row.expanded) {
        row.expanded = true;
        app::books_visible_update(window);
    } else {
        // The guard at the top proved the visible list non-empty, so size() - 1 cannot wrap; the
        // min holds the cursor when an open heading is the last visible row.
        app::books_select(window, std::min(window.selected + 1, window.visible.size() - 1));
    }
}

} // namespace

void books_shelf_line_render(app::BooksWindow& window)
{
    window.shelf_line.clear();
    if (!window.shelf_edit)
        return;
    window.shelf_line = state::translate_ui_text("shelf: ");
    // Cleaning applies to the drawn copy only; shelf_edit keeps the characters as typed, and those
    // are what Enter submits.
    text::push_sanitized_text(*window.shelf_edit, window.shelf_line);
    window.shelf_line += "\xE2\x96\x8F";
}

KeyOutcome books_window_key(app::AppState& state, const console::KeyEvent& key)
{
    app::BooksWindow& window = *state.books_window;
    // The edit line comes first, so s, r and Space are plain text while it is open, and Esc closes
    // the line and not the window.
    if (window.shelf_edit) {
        bk_shelf_edit_key(window, key);
        return outcome(OUTCOME_REDRAW);
    }
    const BooksStatusKind status = window.status.kind;
    // An error counts as settled, so the person can read again, change the shelf or apply again
    // after a failure.
    const bool settled = status == BooksStatusKind::Idle || status == BooksStatusKind::Error;
    const bool plain = key.mods == console::MOD_NONE;
    // Moving and folding stand before the settled test and go on working while a job runs.
    if (bk_moving_key(window, key))
        return outcome(OUTCOME_REDRAW);
    const KeyTag tag = key.code.tag();
    if (plain && (tag == KeyTag::Left || tag == KeyTag::Right)) {
        bk_fold_key(window, tag == KeyTag::Left);
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_plain(KeyTag::Esc)) {
        window.open = false;
        return outcome(OUTCOME_REDRAW);
    }
    if (plain && key.code == console::KeyCode::function(1)) {
        sheet_open(state.sheet_view, app::SHEET_VIEW_KIND_KEYS_TABLE, state::translate_ui_text("keys"),
                   state::translate_ui_text(app::BOOKS_KEY_LINE));
        screen::sheet_footer_text(state.sheet_view);
        return outcome(OUTCOME_REDRAW);
    }
    if (plain && tag == KeyTag::Char && key.code.ch() == U' ') {
        // The marks are frozen only while they are being applied; in any other state they may be
        // changed.
        if (status != BooksStatusKind::Applying)
            bk_toggle_selected(window);
        return outcome(OUTCOME_REDRAW);
    }
    // The keys below start a job or open the shelf edit, so they wait until the previous job has
    // settled. Keys ignored here still ask for a redraw and count as taken.
    if (!settled || !plain)
        return outcome(OUTCOME_REDRAW);
    if (tag == KeyTag::Char && key.code.ch() == U's' && !window.awaiting_list) {
        // The edit starts from a copy of the current shelf, so Esc can drop it and leave
        // shelf_text as it was.
        window.shelf_edit = window.shelf_text;
        books_shelf_line_render(window);
    } else if (tag == KeyTag::Char && key.code.ch() == U'r' && !window.awaiting_list) {
        app::books_job_post(window, {app::BooksJobKind::Load, {}, {}});
    } else if (tag == KeyTag::Enter && window.loaded) {
        // Enter needs a loaded list, since the set sent is built from the rows; all rows are
        // passed, folded ones included.
        app::books_job_post(window, {app::BooksJobKind::Apply, app::books_on_keys_collect(window.rows), {}});
    }
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
