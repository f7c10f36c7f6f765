// keys/background_window_keys.cpp: the jobs and schedule windows' openers and keys.
#include "keys/background_window_keys.h"

#include <algorithm>

#include "app/job_view_sync.h"
#include "app/notices.h"
#include "app/scheduler.h"
#include "app/schedules_view.h"
#include "keys/jobs_window_actions.h"
#include "keys/key_outcomes.h"
#include "keys/keys_table.h"
#include "keys/window_keys.h"
#include "app/background_windows_state.h"
#include "app/books_window_state.h"
#include "app/git_window_state.h"
#include "app/linear_board_state.h"
#include "app/memory_window_state.h"
#include "app/skills_window.h"
#include "app/todo_window_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;

// The selection held on the list and the first visible row keeping it inside the window.
void list_keep(size_t count, size_t visible, size_t& selected, size_t& first)
{
    // A window of no height counts as one row; with 0 the test below would hold for every
    // selection and put the first row one past it.
    visible = std::max<size_t>(visible, 1);
    // A list that shrank under the cursor leaves it on the last entry, and an empty list puts it
    // at 0, where no entry exists, so callers still check the count.
    selected = count == 0 ? 0 : std::min(selected, count - 1);
    const size_t last_first = count > visible ? count - visible : 0;
    // The first row moves up to a selection above it, and back far enough that no blank rows show
    // below the last entry. With 10 entries, 4 rows, selection 7 and first row 2, the minimum
    // stays 2; then 7 >= 6 holds and the first row becomes 4, which shows rows 4 to 7.
    first = std::min({first, selected, last_first});
    if (selected >= first + visible)
        first = selected - visible + 1;
}

// The cursor moved by a movement key; false when the key moves nothing.
bool list_move(const console::KeyEvent& key, size_t count, size_t visible, size_t& selected)
{
    // A movement key with a modifier is left to the caller as an unmoving key.
    if (key.mods != console::MOD_NONE)
        return false;
    const size_t page = std::max<size_t>(visible, 1);
    // On an empty list the last index is 0, which avoids the unsigned wrap of count - 1 and pins
    // each downward move at 0.
    const size_t last = count == 0 ? 0 : count - 1;
    // The comparison comes before the subtraction because the index is unsigned: from row 2, three
    // up gives 0 and not a huge number.
    auto up = [&](size_t by) { selected = selected > by ? selected - by : 0; };
    auto down = [&](size_t by) { selected = std::min(selected + by, last); };
    switch (key.code.tag()) {
    case KeyTag::Up: up(1); return true;
    case KeyTag::Down: down(1); return true;
    case KeyTag::Home: selected = 0; return true;
    case KeyTag::End: selected = last; return true;
    case KeyTag::PageUp: up(page); return true;
    case KeyTag::PageDown: down(page); return true;
    case KeyTag::ScrollUp: up(3); return true;
    case KeyTag::ScrollDown: down(3); return true;
    default: return false;
    }
}

bool is_f1(const console::KeyEvent& key) { return key.mods == console::MOD_NONE && key.code == console::KeyCode::function(1); }

} // namespace

void jobs_window_open(app::AppState& state)
{
    // The two windows exclude each other; schedule_window_open closes this one in turn.
    state.schedule_window->open = false;
    app::JobView& window = *state.jobs_window;
    window.open = true;
    // The list is synced before list_keep runs, so the old selection and scroll are held against
    // the job count that will be drawn.
    app::job_view_sync(window);
    list_keep(window.jobs.size(), window.visible_rows, window.selected, window.first_visible);
}

void schedule_window_open(app::AppState& state)
{
    // The sheet and the windows drawn ahead of it give way (the memory window with its delete
    // question); the swarm board, drawn after it, stays under it.
    state.sheet_view.open = false;
    state.todo_window->open = false;
    state.jobs_window->open = false;
    state.linear_board->open = false;
    // The details would bring the board back on their closing.
    state.linear_board->detail = false;
    state.books_window->open = false;
    // The skills window is closed through its own function and not by its flag alone, unlike its
    // neighbours here.
    if (state.skills_window->open)
        app::skills_window_close(*state.skills_window);
    state.git_window->mode = app::GitWindowMode::Closed;
    state.memory_window->open = false;
    state.memory_window->question.reset();
    // A half-filled form goes with the window too, so reopening the memory window does not bring
    // it back.
    state.memory_window->form.reset();
    // The entries are refreshed first; list_keep below measures the kept selection against their
    // new count.
    app::schedules_view_refresh(state, app::schedule_wall_now(), true);
    app::ScheduleWindowState& window = *state.schedule_window;
    window.open = true;
    // jobs_window_open closes this window without touching the flag, so a deletion armed earlier
    // could still be pending. Cleared here, the first Delete after opening arms again and does not
    // delete.
    window.delete_armed = false;
    list_keep(window.entries.size(), window.visible_rows, window.selected, window.first_visible);
}

app::KeyOutcome jobs_window_keys(app::AppState& state, const console::KeyEvent& key)
{
    app::JobView& window = *state.jobs_window;
    // Esc and F1 are handled before the test for an empty list, so both work when there are no
    // jobs.
    if (key.is_plain(KeyTag::Esc)) {
        window.open = false;
        return outcome(OUTCOME_REDRAW);
    }
    if (is_f1(key)) {
        keys_sheet_open(state);
        return outcome(OUTCOME_REDRAW);
    }
    // Past this point the list has at least one job, which the size() - 1 below relies on.
    if (window.jobs.empty())
        return outcome(OUTCOME_NOTHING);
    const bool stop = key.is_plain(KeyTag::Delete) || key == console::KeyEvent{console::KeyCode::character(U'k')};
    // The index is clamped for reading only, in case the list shrank since the cursor was last
    // placed. The job is then passed on by its number, not by its row.
    const size_t at = std::min(window.selected, window.jobs.size() - 1);
    if (stop)
        return jobs_window_stop_or_remove(state, window.jobs[at].number);
    if (key.is_plain(KeyTag::Enter))
        return jobs_window_output_open(state, window.jobs[at].number);
    // The cursor has changed by the time this returns true; list_keep afterwards scrolls the first
    // visible row to follow it.
    if (!list_move(key, window.jobs.size(), window.visible_rows, window.selected))
        return outcome(OUTCOME_NOTHING);
    list_keep(window.jobs.size(), window.visible_rows, window.selected, window.first_visible);
    return outcome(OUTCOME_REDRAW);
}

app::KeyOutcome schedule_window_keys(app::AppState& state, const console::KeyEvent& key)
{
    app::ScheduleWindowState& window = *state.schedule_window;
    const size_t count = window.entries.size();
    // False for an empty list or a cursor past its end. The row keys r, Space, Enter and Delete
    // then fall through to the last branch, and no action is made with an empty id.
    const bool on_row = window.selected < count;
    // The id is a copy, so it stays valid whatever schedule_action does to the entries.
    const std::string id = on_row ? window.entries[window.selected].id : std::string();
    app::ScheduleAction action;
    if (key.is_plain(KeyTag::Esc)) {
        window.open = false;
        window.delete_armed = false;
        return outcome(OUTCOME_REDRAW);
    }
    const bool plain_char = key.mods == console::MOD_NONE;
    const bool delete_key = key.is_plain(KeyTag::Delete) || (plain_char && key.code == console::KeyCode::character(U'd'));
    if (on_row && plain_char && key.code == console::KeyCode::character(U'r')) {
        action = {app::ScheduleActionKind::RunNow, id};
    } else if (on_row && plain_char && key.code == console::KeyCode::character(U' ')) {
        action = {app::ScheduleActionKind::PauseResume, id};
    } else if (on_row && key.is_plain(KeyTag::Enter)) {
        action = {app::ScheduleActionKind::History, id};
    } else if (on_row && delete_key) {
        // Two presses on the same row delete; the first only arms the confirmation.
        if (window.delete_armed && window.delete_row == window.selected) {
            window.delete_armed = false;
            action = {app::ScheduleActionKind::Delete, id};
        } else {
            window.delete_armed = true;
            // The row is stored with the flag, and the second press must match both: d on row 2
            // and d again on row 2 deletes, while a press that finds another row selected arms
            // that one instead.
            window.delete_row = window.selected;
            return outcome(OUTCOME_REDRAW);
        }
    } else if (is_f1(key)) {
        // The keys table needs no row, so this branch does not ask for on_row and works on an
        // empty list.
        action = {app::ScheduleActionKind::Keys, {}};
    } else {
        // Any key without a branch of its own disarms, whether it moves the cursor or not, so d,
        // Down, Up, d only arms again. The redraw is returned even when nothing moved, because the
        // armed state may have changed.
        window.delete_armed = false;
        if (list_move(key, count, window.visible_rows, window.selected))
            list_keep(count, window.visible_rows, window.selected, window.first_visible);
        return outcome(OUTCOME_REDRAW);
    }
    const int64_t now = app::schedule_wall_now();
    app::ScheduleActionResult result = app::schedule_action(state, action, false, now);
    if (result.sheet_title) {
        // The sheet's kind depends on the action that filled it: the keys table has its own kind,
        // the other actions share the schedule kind.
        const uint8_t kind = action.kind == app::ScheduleActionKind::Keys ? app::SHEET_VIEW_KIND_KEYS_TABLE
                                                                          : static_cast<uint8_t>(app::SheetKind::Schedule);
        sheet_open(state.sheet_view, kind, *result.sheet_title, result.sheet_text);
    }
    // A turn is not started here: it is moved into the outcome, and the caller starts it on
    // OUTCOME_START_TURN. The sheet above is opened first, since a result may carry both.
    if (result.turn) {
        app::KeyOutcome out = outcome(OUTCOME_START_TURN);
        out.job = std::move(result.turn);
        return out;
    }
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
