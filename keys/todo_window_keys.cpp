// keys/todo_window_keys.cpp: the todo window's opener, its keys and the small field edits.
#include "keys/todo_window_keys.h"
#include "app/app_state.h"

#include <algorithm>
#include <optional>

#include "agent/planning/todo_edits.h"
#include "agent/planning/todo_list.h"
#include "keys/commands/todo_command.h"
#include "keys/keys_table.h"
#include "keys/window_keys.h"
#include "screen/todo_window.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "app/list_view.h"
#include "app/todo_window_state.h"

namespace quarnel::keys {

namespace {

using app::TodoWindowMode;
using console::KeyTag;

// Rows the selection moves for one wheel or scroll event.
constexpr size_t TODO_WHEEL_ROWS = 3;

// Cursors in this file are byte offsets that sit on character starts. In `aé`, three bytes long, a
// cursor at 3 goes to 1, past both bytes of the `é`; at 0 it stays.
size_t char_start_before(std::string_view text, size_t cursor)
{
    return cursor == 0 ? 0 : text::utf8_floor_boundary(text, cursor - 1);
}

// The counterpart to the right: in `aé` a cursor at 1 goes to 3. At or past the end it gives the
// size of the text.
size_t char_end_after(std::string_view text, size_t cursor)
{
    if (cursor >= text.size())
        return text.size();
    const text::Utf8Step step = text::utf8_decode_at(text, cursor);
    // Advances by at least one byte, so that a key press or a removal always makes headway.
    return cursor + std::max<size_t>(step.length, 1);
}

// The selection kept inside the step rows the drawing left: its page less the usage line.
void todo_keep_in_view(app::TodoWindow& window, size_t count)
{
    // A page of 10 with 2 extra rows leaves 8 for steps. When the extra rows fill the page, one
    // row is assumed, because the unsigned subtraction would wrap.
    const size_t rows = window.page > window.extra ? window.page - window.extra : 1;
    app::list_keep_in_view(window.selected, window.top, rows, count);
}

// Hands one change to the list; a refusal stays in the footer until the next key.
bool todo_window_apply(app::AppState& state, agent::TodoEdit edit)
{
    // The one way the keys here change the list. On success the window, the signature and the
    // selection are brought up to date from a fresh snapshot; on refusal they keep their values,
    // the reason goes to the footer and the result is false.
    app::TodoWindow& window = *state.todo_window;
    if (!state.todo_list) {
        window.message = state::translate_ui_text("todo: this session has no todo list");
        return false;
    }
    // Worked out before the edit is moved into the list, as its fields cannot be relied on after
    // that. Edits other than insert and move set no target.
    std::optional<size_t> follow;
    if (const auto* insert = std::get_if<agent::TodoInsert>(&edit))
        follow = insert->index;
    // The selection goes with the moved step: index 4 goes to 3 on the way up and to 5 on the way
    // down. Index 0 stays 0 instead of wrapping.
    if (const auto* move = std::get_if<agent::TodoMove>(&edit))
        follow = move->up ? (move->index == 0 ? 0 : move->index - 1) : move->index + 1;
    // A returned text is the reason for the refusal; none means the edit was taken.
    if (const std::optional<std::string> refused = agent::todo_apply_edit(*state.todo_list, std::move(edit))) {
        window.message = state::translate_ui_text(*refused);
        return false;
    }
    // The snapshot the key handler took is older than the edit, so a new one is needed for the
    // sync, the signature and the row count.
    const std::vector<agent::TodoStep> steps = agent::todo_list_snapshot(*state.todo_list);
    todo_window_sync(state, steps);
    state.todo_signature = todo_signature(steps);
    state.todo_changed = true;
    // Set after the sync, so the place of the inserted or moved step has the last word on the
    // selection.
    if (follow)
        window.selected = *follow;
    todo_keep_in_view(window, steps.size());
    return true;
}

// A refused edit still needs a redraw, because its reason has to appear in the footer.
KeyOutcome changed(bool taken) { return outcome(taken ? OUTCOME_TODO_CHANGED : OUTCOME_REDRAW); }

// Closes the field first and then hands its text on according to the mode it was in. A refused
// edit therefore also ends in browsing, with the typed text gone and the reason in the footer.
KeyOutcome todo_field_enter(app::AppState& state, const std::vector<agent::TodoStep>& steps)
{
    app::TodoWindow& window = *state.todo_window;
    // Saved before the reset below, since the switch has to know which field was open.
    const TodoWindowMode mode = window.mode;
    std::string typed = std::move(window.edit);
    window.edit.clear();
    window.cursor = 0;
    window.mode = TodoWindowMode::Browse;
    const size_t at = window.edit_index;
    switch (mode) {
    case TodoWindowMode::New: {
        // Taken, the selection follows the new step; refused, it stays on the place it would have
        // taken, the last step at most.
        const bool taken = todo_window_apply(state, agent::TodoInsert{at, std::move(typed)});
        // Ctrl+N may have put the selection one past the last step. After a refusal no step exists
        // there, so the selection is fitted to the steps the list really has.
        todo_keep_in_view(window, todo_window_steps(state).size());
        return changed(taken);
    }
    case TodoWindowMode::Edit:
        // The list may have become shorter while the field was open, so the index is tested before
        // the step is read. An unchanged text is not sent as an edit and does not report a change.
        if (at >= steps.size() || steps[at].text == typed)
            return outcome(OUTCOME_REDRAW);
        return changed(todo_window_apply(state, agent::TodoSetText{at, std::move(typed)}));
    case TodoWindowMode::After: {
        if (at >= steps.size())
            return outcome(OUTCOME_REDRAW);
        std::vector<uint32_t> waits = agent::numbers_in_text(typed);
        // Compared as numbers in their order, not as typed text, so an entry that yields the same
        // numbers is no change.
        if (waits == steps[at].after)
            return outcome(OUTCOME_REDRAW);
        return changed(todo_window_apply(state, agent::TodoSetWaits{at, std::move(waits)}));
    }
    case TodoWindowMode::Blocked:
        // The reason goes on as typed, empty or not; the list decides whether to take it.
        return changed(todo_window_apply(state, agent::TodoBlock{at, std::move(typed)}));
    case TodoWindowMode::Browse: break;
    }
    return outcome(OUTCOME_REDRAW);
}

// Takes the keys while a field is open. Keys without a meaning here are swallowed with a redraw,
// so none of them falls through to the browsing commands, where a plain `a` or a space would act
// on a step.
KeyOutcome todo_typing_key(app::AppState& state, const console::KeyEvent& key,
                           const std::vector<agent::TodoStep>& steps)
{
    app::TodoWindow& window = *state.todo_window;
    std::string& field = window.edit;
    size_t& cursor = window.cursor;
    const KeyTag tag = key.code.tag();
    // Shift may be held, since capitals need it. A character with another modifier is not typed.
    if (tag == KeyTag::Char && (key.mods & ~console::MOD_SHIFT) == 0) {
        todo_edit_insert_char(field, cursor, key.code.ch());
        return outcome(OUTCOME_REDRAW);
    }
    if (key.mods == console::MOD_CTRL && tag == KeyTag::Char) {
        switch (key.code.ch()) {
        case U'a': cursor = 0; break;
        case U'e': cursor = field.size(); break;
        // Erases from the start of the field up to the cursor and keeps what follows it.
        case U'u': field.erase(0, cursor); cursor = 0; break;
        default: break;
        }
        return outcome(OUTCOME_REDRAW);
    }
    // Editing keys count only without modifiers: Shift+Left, for one, does not move the cursor.
    if (key.mods != console::MOD_NONE)
        return outcome(OUTCOME_REDRAW);
    switch (tag) {
    case KeyTag::Backspace:
        // The cursor steps back first and the character it then stands on is removed. In `aé` with
        // the cursor at 3 it goes to 1 and two bytes are erased.
        if (cursor > 0) {
            cursor = char_start_before(field, cursor);
            todo_edit_remove_char(field, cursor);
        }
        break;
    case KeyTag::Delete: todo_edit_remove_char(field, cursor); break;
    case KeyTag::Left: cursor = char_start_before(field, cursor); break;
    case KeyTag::Right: cursor = char_end_after(field, cursor); break;
    case KeyTag::Home: cursor = 0; break;
    case KeyTag::End: cursor = field.size(); break;
    case KeyTag::Esc:
        // Ctrl+N moved the selection to the place of the new step, so giving up moves it back by
        // one: index 3 returns to 2. In an empty list it stays 0.
        if (window.mode == TodoWindowMode::New)
            window.selected = window.edit_index == 0 ? 0 : window.edit_index - 1;
        window.mode = TodoWindowMode::Browse;
        field.clear();
        cursor = 0;
        break;
    case KeyTag::Enter: return todo_field_enter(state, steps);
    default: break;
    }
    return outcome(OUTCOME_REDRAW);
}

// Setting the mode is what sends the following keys to the typing handler. The index is kept apart
// from the selection, so Enter edits the step the field was opened for. The cursor starts behind
// the text, as a byte offset.
void todo_field_begin(app::TodoWindow& window, TodoWindowMode mode, size_t index, std::string text)
{
    window.mode = mode;
    window.edit_index = index;
    window.edit = std::move(text);
    window.cursor = window.edit.size();
}

// Works in a fixed order: an open question first, then keys that need no step, then keys for the
// selected step, and last the movement. The snapshot can be empty, so a step is read only after
// the on_step test.
KeyOutcome todo_browse_key(app::AppState& state, const console::KeyEvent& key,
                           const std::vector<agent::TodoStep>& steps)
{
    app::TodoWindow& window = *state.todo_window;
    const size_t count = steps.size();
    const bool on_step = window.selected < count;
    const KeyTag tag = key.code.tag();
    if (window.question) {
        // Tab, Left and Right move between remove and keep; Ctrl+X, y, or Enter on remove removes;
        // any other key keeps the step.
        const ConfirmMatch match = key_event_matches(*window.question, key);
        // The question stays open after this, which is how its own keys can move between the
        // choices.
        if (match == ConfirmMatch::Ignore)
            return outcome(OUTCOME_REDRAW);
        window.question.reset();
        // The test uses the snapshot of this key press, not that of the moment the question was
        // asked. If the selected row no longer exists, the answer removes nothing.
        if (match == ConfirmMatch::Yes && on_step)
            return changed(todo_window_apply(state, agent::TodoRemove{window.selected}));
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_plain(KeyTag::Esc)) {
        // A fresh record closes the window and also drops the selection, the scroll position and
        // any message.
        window = app::TodoWindow{};
        return outcome(OUTCOME_REDRAW);
    }
    if (key.mods == console::MOD_NONE && key.code == console::KeyCode::function(1)) {
        keys_sheet_open(state);
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_ctrl(U'n')) {
        // The new step goes below the selected one: selection 2 of 5 steps gives 3, and selection
        // 4 gives 5, which appends. In an empty list the result is 0.
        const size_t at = std::min(window.selected + 1, count);
        window.selected = at;
        todo_field_begin(window, TodoWindowMode::New, at, {});
        return outcome(OUTCOME_REDRAW);
    }
    if (key.mods == console::MOD_CTRL && (tag == KeyTag::Up || tag == KeyTag::Down))
        return changed(todo_window_apply(state, agent::TodoMove{window.selected, tag == KeyTag::Up}));
    if (on_step) {
        const agent::TodoStep& step = steps[window.selected];
        // The state to act on is worked out from the step together with the whole list, so the
        // keys below follow what is displayed and not just the stored state.
        const uint8_t shown = screen::todo_display_state(step, steps);
        if (key.is_ctrl(U'x')) {
            // The key itself is kept in the record, so that pressing it again can be matched as a
            // yes.
            window.question = app::ConfirmRecord{"remove", key, 0};
            return outcome(OUTCOME_REDRAW);
        }
        if (key.is_plain(KeyTag::Char) && key.code.ch() == U' ')
            return changed(todo_window_apply(
                state, agent::TodoSetState{window.selected, shown == 3 ? agent::TodoState::Todo : agent::TodoState::Done}));
        if (key.is_plain(KeyTag::Right))
            return changed(todo_window_apply(
                state, agent::TodoSetState{window.selected, shown == 2 ? agent::TodoState::Todo : agent::TodoState::Doing}));
        if (key.is_plain(KeyTag::Char) && key.code.ch() == U'a') {
            todo_after_edit_begin(window, window.selected, step.after);
            return outcome(OUTCOME_REDRAW);
        }
        if (key.is_plain(KeyTag::Char) && key.code.ch() == U'b') {
            // Unblocking needs no text and is applied at once. Blocking opens a field for the
            // reason, and the list changes when Enter is pressed there.
            if (shown == 4)
                return changed(todo_window_apply(state, agent::TodoUnblock{window.selected}));
            todo_field_begin(window, TodoWindowMode::Blocked, window.selected, {});
            return outcome(OUTCOME_REDRAW);
        }
        if (key.is_plain(KeyTag::Enter)) {
            todo_field_begin(window, TodoWindowMode::Edit, window.selected, step.text);
            return outcome(OUTCOME_REDRAW);
        }
    }
    // Up and Down move with Shift or Alt held too; with Ctrl they move the step (above).
    const bool arrow = tag == KeyTag::Up || tag == KeyTag::Down;
    // Lets Shift+Down through as a movement but not Shift+Home. A character key has no modifier
    // here and ends in the default case below.
    if (key.mods != console::MOD_NONE && !(arrow && (key.mods & console::MOD_CTRL) == 0))
        return outcome(OUTCOME_REDRAW);
    // At least one, so the page keys still move when the page is 0.
    const size_t page = std::max<size_t>(window.page, 1);
    // An empty list gives 0, because count - 1 would wrap to a huge index.
    const size_t last = count == 0 ? 0 : count - 1;
    size_t& selected = window.selected;
    switch (tag) {
    case KeyTag::Up: selected = selected > 0 ? selected - 1 : 0; break;
    case KeyTag::Down: selected = std::min(selected + 1, last); break;
    case KeyTag::Home: selected = 0; break;
    case KeyTag::End: selected = last; break;
    // Compared before subtracting, as the values are unsigned: with a page of 10, row 12 goes to 2
    // and row 7 goes to 0.
    case KeyTag::PageUp: selected = selected > page ? selected - page : 0; break;
    case KeyTag::PageDown: selected = std::min(selected + page, last); break;
    case KeyTag::ScrollUp: selected = selected > TODO_WHEEL_ROWS ? selected - TODO_WHEEL_ROWS : 0; break;
    case KeyTag::ScrollDown: selected = std::min(selected + TODO_WHEEL_ROWS, last); break;
    case KeyTag::Wheel:
        selected = key.code.up() ? (selected > TODO_WHEEL_ROWS ? selected - TODO_WHEEL_ROWS : 0)
                                 : std::min(selected + TODO_WHEEL_ROWS, last);
        break;
    // Returns past the scroll adjustment, since the selection has not moved.
    default: return outcome(OUTCOME_REDRAW);
    }
    todo_keep_in_view(window, count);
    return outcome(OUTCOME_REDRAW);
}

} // namespace

std::vector<agent::TodoStep> todo_window_steps(app::AppState& state)
{
    return state.todo_list ? agent::todo_list_snapshot(*state.todo_list) : std::vector<agent::TodoStep>{};
}

void todo_window_open(app::AppState& state, std::optional<size_t> row)
{
    // A sheet or another window over the prompt gives way to the list.
    state.sheet_view.open = false;
    app::TodoWindow& window = *state.todo_window;
    // Starting from a fresh record means that no field, question or message from an earlier
    // opening survives.
    window = app::TodoWindow{};
    window.open = true;
    const std::vector<agent::TodoStep> steps = todo_window_steps(state);
    todo_window_sync(state, steps);
    const size_t wanted = row ? *row : screen::todo_open_row(steps);
    // The row counts from 0. A wanted row 9 in a list of 4 steps selects 3, and the test for an
    // empty list keeps the subtraction from wrapping.
    window.selected = steps.empty() ? 0 : std::min(wanted, steps.size() - 1);
}

bool todo_edit_insert_char(std::string& field, size_t& cursor, char32_t ch)
{
    // Control characters of both ranges are refused, a line feed included, so the field stays a
    // single line.
    if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F))
        return false;
    // The limit counts characters, not bytes, so accented or wide letters do not use it up faster.
    if (text::utf8_char_count(field) >= TODO_FIELD_MAX_CHARS)
        return false;
    std::string bytes;
    text::utf8_push(bytes, ch);
    // Inserting past the end would throw, so the cursor is first brought inside the text. It then
    // moves by the encoded length: an `é` typed at 3 leaves it at 5.
    cursor = std::min(cursor, field.size());
    field.insert(cursor, bytes);
    cursor += bytes.size();
    return true;
}

// Removes the whole character that starts at the offset, which must be a character start. At the
// end of the text nothing happens and the result is false.
bool todo_edit_remove_char(std::string& field, size_t at)
{
    if (at >= field.size())
        return false;
    field.erase(at, char_end_after(field, at) - at);
    return true;
}

void todo_after_edit_begin(app::TodoWindow& window, size_t index, const std::vector<uint32_t>& waits)
{
    std::string text;
    for (const uint32_t number : waits)
        text += (text.empty() ? "" : " ") + std::to_string(number);
    todo_field_begin(window, TodoWindowMode::After, index, std::move(text));
}

KeyOutcome todo_window_key(app::AppState& state, const console::KeyEvent& key)
{
    app::TodoWindow& window = *state.todo_window;
    // Cleared before the key is handled, so a message set by this very key is still there for the
    // next drawing.
    window.message.clear();
    // One snapshot serves the whole key press, so the tests on the selection and the step they
    // lead to agree with each other.
    const std::vector<agent::TodoStep> steps = todo_window_steps(state);
    if (window.mode != TodoWindowMode::Browse)
        return todo_typing_key(state, key, steps);
    return todo_browse_key(state, key, steps);
}

} // namespace quarnel::keys
