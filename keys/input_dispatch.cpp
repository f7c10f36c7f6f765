// keys/input_dispatch.cpp: the event's owner, the line editor's result and the steps after an edit.
#include "keys/input_dispatch.h"
#include "app/app_state.h"

#include <algorithm>
#include <cstdint>

#include "app/confirm_state.h"
#include "app/frame_state.h"
#include "keys/grey_tail.h"
#include "keys/input_geometry.h"
#include "keys/focus_rows.h"
#include "keys/line_editor.h"
#include "keys/paste_route.h"
#include "keys/prompt_buttons.h"
#include "keys/prompt_keys.h"
#include "keys/prompt_keys_calls.h"
#include "app/palette_state.h"

namespace quarnel::keys {

namespace {

using console::InputKind;
using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;
using Instant = std::chrono::steady_clock::time_point;

// What reached the line editor: its result, or an outcome already decided (a submission).
struct EditorStep {
    EditResult edit;
    std::optional<KeyOutcome> decided;
};

void focus_report(app::AppState& state, bool gained, Instant now)
{
    app::InputKeysState& keys = state.input_keys;
    keys.focus_reported = true;
    if (!gained) {
        if (!keys.focus_left_at)
            keys.focus_left_at = now;
        return;
    }
    const std::optional<Instant> left = keys.focus_left_at;
    keys.focus_left_at.reset();
    if (left && now - *left >= FOCUS_RETURN_RESET) {
        keys.activity_at = now;
        keys.activity_seen_at = now;
    }
}

// Step 8: the line editor's result as an outcome.
KeyOutcome edit_outcome(app::AppState& state, const EditorStep& step)
{
    if (step.edit.kind == EditResultKind::EmptyInterrupt) {
        follow_up_work_cancel_call(state);
        return interrupt_request(state);
    }
    state.input_keys.ctrl_c_armed = false;
    if (step.decided)
        return *step.decided;
    switch (step.edit.kind) {
    case EditResultKind::Ignored: return outcome(OUTCOME_NOTHING);
    case EditResultKind::Changed:
        follow_ups_display_sync_call(state);
        if (!state.input.text.empty() || !state.attachments.empty())
            follow_up_work_cancel_call(state);
        return outcome(OUTCOME_REDRAW);
    case EditResultKind::EmptyEof:
        follow_up_work_cancel_call(state);
        return quit_guard_check(state);
    case EditResultKind::Submit: return submit_line_call(state, step.edit.text);
    case EditResultKind::EmptyInterrupt: break;
    }
    return outcome(OUTCOME_NOTHING);
}

// Steps 8 to 10, for every event that reached the line editor.
KeyOutcome after_edit(app::AppState& state, const EditorStep& step, Instant now)
{
    KeyOutcome out = edit_outcome(state, step);
    app::InputKeysState& keys = state.input_keys;
    if (state.input.text.starts_with('/')) {
        const bool plain_redraw = outcome_is(out, OUTCOME_REDRAW) && out.texts.empty() && out.numbers.empty() &&
                                  !out.job && !out.rsi;
        if (!keys.slash_started && plain_redraw) {
            keys.slash_started = true;
            out = outcome(OUTCOME_SLASH_STARTED);
        }
    } else {
        keys.slash_started = false;
    }
    command_menu_update(state);
    grey_tail_update(state, now);
    return out;
}

// Step 5 for the keys that nobody before the line editor took.
EditorStep editor_key(app::AppState& state, const console::KeyEvent& key)
{
    if (key.code.tag() != KeyTag::Enter || key.mods != MOD_NONE)
        return {line_editor_handle_key(state.input, key), std::nullopt};
    const app::LineEditor& ed = state.input;
    if (ed.cursor > 0 && ed.text[ed.cursor - 1] == '\\')
        return {line_editor_handle_key(state.input, key), std::nullopt};
    return {EditResult{EditResultKind::Submit, {}}, editor_submit_line(state)};
}

// A click on the side panel: its scroll markers scroll it by half the terminal's height; a click
// on a content line activates the entry there. While the models window, the command palette or a
// skill's card holds the screen the panel takes no click: an entry opened then would hide the
// window behind the one it opens.
KeyOutcome side_panel_click(app::AppState& state, uint64_t y)
{
    if (state.accounts_window.open || state.palette->open || skills_card_shown(state))
        return outcome(OUTCOME_NOTHING);
    uint64_t& s = state.side_panel_scroll;
    const uint64_t n = state.side_panel_lines;
    const uint64_t r = state.side_panel_rows;
    const uint64_t k = state.side_panel_head;
    const uint64_t half = std::max<uint64_t>(1, state.term_rows / 2);
    const uint64_t before = s;
    uint64_t line = y;
    if (y >= k) {
        const uint64_t up_shown = s > 0 ? 1 : 0;
        if (y == k && s > 0) {
            s = s > half ? s - half : 0;
            return outcome(s != before ? OUTCOME_REDRAW : OUTCOME_NOTHING);
        }
        if (r < n && r >= k + 3 && y + 1 == r && r + s - up_shown < n) {
            const uint64_t further = s > UINT64_MAX - half ? UINT64_MAX : s + half;
            s = std::min(n - r + 1, further);
            return outcome(s != before ? OUTCOME_REDRAW : OUTCOME_NOTHING);
        }
        line = y + s - up_shown;
    }
    KeyOutcome out = click_side_panel_call(state, uint16_t(std::min<uint64_t>(line, UINT16_MAX)));
    return outcome_taken(out) ? out : outcome(OUTCOME_NOTHING);
}

KeyOutcome key_event(app::AppState& state, const console::KeyEvent& key, Instant now)
{
    switch (key.code.tag()) {
    case KeyTag::Click: {
        KeyOutcome out = click_main_call(state, key.code.row(), key.code.col());
        return outcome_taken(out) ? out : outcome(OUTCOME_NOTHING);
    }
    case KeyTag::PanelClick: return side_panel_click(state, key.code.row());
    case KeyTag::ButtonClick: {
        const uint16_t index = key.code.index();
        if (index >= app::PICKER_CLOSED || !state.prompt_area.commands_button)
            return outcome(OUTCOME_REDRAW);
        KeyOutcome out = picker_press_call(state, uint8_t(index));
        return outcome_taken(out) ? out : outcome(OUTCOME_REDRAW);
    }
    default: break;
    }
    KeyOutcome out = prompt_key_dispatch(state, key, now);
    if (outcome_taken(out))
        return out;
    const EditorStep step = editor_key(state, key);
    // Down past the input's last row walks on into the subagent rows under it.
    if (key.code.tag() == KeyTag::Down && key.mods == MOD_NONE && step.edit.kind == EditResultKind::Ignored &&
        !step.decided && state.frame->subagent_rows_shown)
        return subagent_rows_enter(state);
    return after_edit(state, step, now);
}

} // namespace

KeyOutcome input_dispatch(app::AppState& state, const console::InputEvent& original, Instant now)
{
    stash_resolve_pending_call(state);
    console::InputEvent event = original;
    if (event.kind == InputKind::Key && event.key.mods == MOD_CTRL &&
        event.key.code == console::KeyCode::character(U'h') && !state.accounts_window.open)
        event.key = {console::KeyCode::plain(KeyTag::Backspace), MOD_NONE};
    switch (event.kind) {
    case InputKind::Key: {
        const KeyTag tag = event.key.code.tag();
        const bool click = tag == KeyTag::Click || tag == KeyTag::PanelClick || tag == KeyTag::ButtonClick;
        // While a worktree is being removed its window holds the screen: a click does nothing, a
        // key goes to the dispatch (which lets only Ctrl+C through), and the picker stays as it is.
        const app::ConfirmWindowsState& windows = *state.confirm_windows;
        if (windows.worktree_operation && !windows.new_drop)
            return click ? outcome(OUTCOME_NOTHING) : key_event(state, event.key, now);
        if (click) {
            uint8_t& selection = state.prompt_area.picker_selection;
            const bool was_open = selection < app::PICKER_CLOSED;
            selection = app::PICKER_CLOSED;
            // The "[ commands ▴ ]" button toggles the picker; opened, it highlights the mode used last.
            if (tag == KeyTag::Click && input_cell_on_commands_button(state, event.key.code.row(), event.key.code.col())) {
                if (!was_open)
                    selection = mode_from_setting(state.settings);
                return outcome(OUTCOME_REDRAW);
            }
        }
        return key_event(state, event.key, now);
    }
    case InputKind::Paste: {
        state.prompt_area.picker_selection = app::PICKER_CLOSED;
        PasteRoute route = paste_route(state, event.text);
        if (!route.to_editor)
            return route.outcome;
        return after_edit(state, {std::move(route.edit), std::nullopt}, now);
    }
    case InputKind::Focus: focus_report(state, event.flag, now); break;
    case InputKind::Background:
        state.input_keys.light_background = event.flag;
        return outcome(OUTCOME_REDRAW);
    case InputKind::Resize: state.prompt_area.picker_selection = app::PICKER_CLOSED; break;
    case InputKind::NotesReply:
    case InputKind::TerminalVersion:
    case InputKind::Pending: break;
    }
    // The line editor ignores the other events; the steps after an edit still run.
    return after_edit(state, {}, now);
}

} // namespace quarnel::keys
