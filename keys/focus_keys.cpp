// keys/focus_keys.cpp: the commands picker, the recall search and the prompt-wide keys.
#include "keys/focus_keys.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/input_box.h"
#include "app/list_view.h"
#include "keys/prompt_keys_calls.h"
#include "app/recall_state.h"
#include "text/utf8.h"
#include "app/models/models_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;
using console::MOD_ALT;
using console::MOD_CTRL;
using console::MOD_NONE;
using console::MOD_SHIFT;

// Decides what a key does in the commands picker, in the recall search and at the prompt as a
// whole. recall_or_prompt_wide_keys sends a key to the search while it is open and otherwise to
// the permission mode, recall and offered rule shortcuts; picker_keys and recall_paste are entered
// separately. Mode changes are pure functions from one permission byte to the next, run through
// the cell's update. The way back from Yolo is kept beside the cell, in state.permission_ui.saved.
constexpr uint8_t MODE_ASK = uint8_t(state::PermissionMode::Ask);
constexpr uint8_t MODE_AUTO = uint8_t(state::PermissionMode::Auto);
constexpr uint8_t MODE_YOLO = uint8_t(state::PermissionMode::Yolo);

// Builds the new byte from scratch except for the project ask bit, which survives every mode
// change. An earlier explicit mark is dropped unless mark asks for it again.
uint8_t with_mode(uint8_t byte, uint8_t mode, bool mark)
{
    const uint8_t kept = byte & state::PERMISSION_MODE_PROJECT_ASK;
    return uint8_t(kept | (mark ? state::PERMISSION_MODE_EXPLICIT : 0) | mode);
}

bool mode_unset(uint8_t byte) { return (byte & state::PERMISSION_MODE_BITS) == state::PERMISSION_MODE_UNSET; }

// Keeps the selected match inside the recall window (the drawer settles it at the next frame).
void recall_follow(app::RecallState& recall)
{
    app::list_keep_in_view(recall.selected, recall.first, size_t(recall.visible), recall.matches.size());
}

KeyOutcome recall_take(app::AppState& state)
{
    app::RecallState& recall = *state.recall;
    // With no match there is nothing to take, and the search stays open. Matches are indexes into
    // the history, so the text is copied out before the input and the search state change.
    if (recall.selected < recall.matches.size()) {
        const std::string text = state.input.history[recall.matches[recall.selected]];
        app::input_replace_text(state, text, false);
        app::recall_close(recall);
        command_menu_update(state);
    }
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome recall_keys(app::AppState& state, const console::KeyEvent& key)
{
    app::RecallState& recall = *state.recall;
    const std::vector<std::string>& history = state.input.history;
    const KeyTag tag = key.code.tag();
    // Typed characters come first and go to the query; the Ctrl shortcuts below never reach this
    // branch because of the modifier test.
    if (tag == KeyTag::Char && (key.mods == MOD_NONE || key.mods == MOD_SHIFT)) {
        app::recall_type_char(recall, key.code.ch(), history);
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_ctrl(U'g')) {
        app::recall_close(recall);
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_ctrl(U'p') || (tag == KeyTag::Up && key.mods == MOD_NONE)) {
        if (recall.selected > 0)
            --recall.selected;
        recall_follow(recall);
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_ctrl(U'n') || key.is_ctrl(U'r') || (tag == KeyTag::Down && key.mods == MOD_NONE)) {
        // Written as selected + 1 rather than size - 1, so an empty match list needs no special
        // case: 1 < 0 is false and the selection stays.
        if (recall.selected + 1 < recall.matches.size())
            ++recall.selected;
        recall_follow(recall);
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_ctrl(U'u')) {
        recall.query.clear();
        // The matches belong to the old query, so they are searched anew once it is cleared.
        app::recall_search_again(recall, history);
        return outcome(OUTCOME_REDRAW);
    }
    if (tag == KeyTag::Char)
        return outcome(OUTCOME_NOTHING); // other Ctrl and Alt characters
    switch (tag) {
    case KeyTag::Enter:
    case KeyTag::Tab: return recall_take(state);
    case KeyTag::Backspace:
        app::recall_backspace(recall, history);
        return outcome(OUTCOME_REDRAW);
    case KeyTag::Esc:
        app::recall_close(recall);
        return outcome(OUTCOME_REDRAW);
    default: return outcome(OUTCOME_NOTHING);
    }
}

KeyOutcome prompt_wide_keys(app::AppState& state, const console::KeyEvent& key)
{
    state::PermissionModeCell* cell = state.models->permission_mode.get();
    if (key.code.tag() == KeyTag::Tab && key.mods == MOD_SHIFT) {
        if (!cell)
            return outcome(OUTCOME_NOTHING);
        cell->update(permission_mode_switched);
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_ctrl(U'r')) {
        app::recall_open(*state.recall, state.input.history);
        return outcome(OUTCOME_REDRAW);
    }
    // While the search is open Ctrl+N moves to the next match instead, as recall_keys gets the key
    // first. With no rule offered the key falls through as not handled.
    if (key.is_ctrl(U'n') && !state.input_keys.offered_rule.empty()) {
        KeyOutcome out = outcome(OUTCOME_WRITE_RULE);
        out.texts.push_back(std::move(state.input_keys.offered_rule));
        // A moved-from string has no guaranteed content, so it is cleared to make sure the same
        // rule is not offered twice.
        state.input_keys.offered_rule.clear();
        return out;
    }
    if (key.is_ctrl(U'y')) {
        const bool kill_to_yank = state.input.last_kill != app::KILL_NONE && !state.input.kill_ring.empty();
        // Right after a kill, with text in the ring, Ctrl+Y is left to a later handler and the
        // mode stays as it is.
        if (kill_to_yank)
            return outcome(OUTCOME_NOT_HANDLED);
        if (!cell)
            return outcome(OUTCOME_NOTHING);
        // The saved mode is written from the byte that the swap that succeeded saw.
        app::SavedPermissionMode saved;
        cell->update([&](uint8_t byte) {
            // Reloaded on every call because the toggle overwrites saved. If the swap is retried,
            // a second run must not start from what the first one left there.
            saved = state.permission_ui.saved;
            return permission_yolo_toggled(byte, saved);
        });
        state.permission_ui.saved = saved;
        return outcome(OUTCOME_REDRAW);
    }
    return outcome(OUTCOME_NOT_HANDLED);
}

} // namespace

KeyOutcome picker_keys(app::AppState& state, const console::KeyEvent& key)
{
    const uint8_t index = state.prompt_area.picker_selection;
    // Closed before anything else, so every path leaves the picker closed unless Up or Down puts a
    // selection back. That includes keys passed on as not handled.
    state.prompt_area.picker_selection = app::PICKER_CLOSED;
    if (index >= app::PICKER_CLOSED || !state.prompt_area.commands_button || key.mods != MOD_NONE)
        return outcome(OUTCOME_NOT_HANDLED);
    switch (key.code.tag()) {
    case KeyTag::Enter: return picker_press_call(state, index);
    case KeyTag::Esc:
    case KeyTag::Left: return outcome(OUTCOME_REDRAW);
    case KeyTag::Up:
        state.prompt_area.picker_selection = index > 0 ? index - 1 : 0;
        return outcome(OUTCOME_REDRAW);
    case KeyTag::Down:
        // The index is below PICKER_CLOSED here, so adding 1 still fits the byte; the selection
        // stops at 9 and does not wrap.
        state.prompt_area.picker_selection = std::min<uint8_t>(index + 1, 9);
        return outcome(OUTCOME_REDRAW);
    default: return outcome(OUTCOME_NOT_HANDLED);
    }
}

KeyOutcome recall_or_prompt_wide_keys(app::AppState& state, const console::KeyEvent& key)
{
    if (state.recall->open)
        return recall_keys(state, key);
    return prompt_wide_keys(state, key);
}

// Ask becomes Auto and any other effective mode, Yolo included, becomes Ask, both marked explicit.
// The saved mode is not touched.
uint8_t permission_mode_switched(uint8_t byte)
{
    const bool ask = state::permit_mode_effective(byte) == state::PermissionMode::Ask;
    return with_mode(byte, ask ? MODE_AUTO : MODE_ASK, true);
}

// Enters Yolo or goes back to what was saved. Mark 1 means the saved mode was explicit, 0 that it
// was not, 2 that nothing is saved. From explicit Auto, saved becomes {Auto, 1} and the byte
// explicit Yolo; the next toggle restores explicit Auto and resets saved to {Ask, 2}. Leaving Yolo
// with mark 2 gives Auto without the explicit mark.
uint8_t permission_yolo_toggled(uint8_t byte, app::SavedPermissionMode& saved)
{
    const state::PermissionMode mode = state::permit_mode_effective(byte);
    // An unset byte is not treated as being in Yolo, whatever its effective mode, so the toggle
    // then sets Yolo explicitly.
    if (mode == state::PermissionMode::Yolo && !mode_unset(byte)) {
        const app::SavedPermissionMode was = saved;
        saved = {MODE_ASK, 2};
        if (was.mark == 2)
            return with_mode(byte, MODE_AUTO, false);
        return with_mode(byte, was.mode, was.mark == 1);
    }
    if (mode_unset(byte))
        saved = {MODE_ASK, 0};
    else
        saved = {uint8_t(mode), uint8_t((byte & state::PERMISSION_MODE_EXPLICIT) ? 1 : 0)};
    return with_mode(byte, MODE_YOLO, true);
}

void recall_paste(app::AppState& state, std::string_view text)
{
    const size_t end = text.find_first_of("\r\n");
    // Without a line break end is npos and substr keeps the whole text; a text that starts with a
    // break adds nothing.
    const std::string_view line = text.substr(0, end);
    std::string& query = state.recall->query;
    for (size_t i = 0; i < line.size();) {
        const text::Utf8Step step = text::utf8_decode_at(line, i);
        i += step.length;
        const char32_t c = step.code_point;
        // Control characters are dropped, both below 32 and from 127 to 159, so pasting "ab", a
        // tab and "c" adds "abc" to the query. The search runs once after the loop, not per
        // character.
        if (c >= 32 && !(c >= 127 && c <= 159))
            text::utf8_push(query, c);
    }
    app::recall_search_again(*state.recall, state.input.history);
}

} // namespace quarnel::keys
