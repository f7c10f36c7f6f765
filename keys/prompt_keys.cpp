// keys/prompt_keys.cpp: the order of the modal states and the prompt's own keys.
#include "keys/prompt_keys.h"

#include "app/at_rest.h"
#include "app/input_box.h"
#include "app/notices.h"
#include "keys/focus_keys.h"
#include "keys/grey_tail.h"
#include "keys/line_editor.h"
#include "keys/prompt_keys_calls.h"
#include "keys/running_keys.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;
using console::MOD_NONE;

bool is_taken(const KeyOutcome& out) { return outcome_taken(out); }

// Steps 1 to 13: the windows, overlays and questions, which close the picker when they take a
// key. NotHandled when none did.
KeyOutcome modal_states(app::AppState& state, const console::KeyEvent& key)
{
    KeyOutcome out = outcome(OUTCOME_NOT_HANDLED);
    bool to_models_window = false;
    if (skills_card_shown(state)) {
        out = skills_window_keys_call(state, key);
        to_models_window = !is_taken(out);
    }
    if (!is_taken(out) && !to_models_window) {
        const bool question = state.input_keys.focus_mode != app::INPUT_FOCUS_PROMPT;
        if (question)
            out = question_keys_call(state, key);
        const bool permission = state.pending_permission.has_value() && !state.accounts_window.open;
        if (!is_taken(out) && !question && permission)
            out = permission_keys_call(state, key);
        if (!is_taken(out))
            out = next_step_window_keys_call(state, key);
        if (!is_taken(out))
            out = role_window_keys_call(state, key);
        if (!is_taken(out) && !state.pending_permission)
            out = side_question_keys_call(state, key);
        if (!is_taken(out))
            out = overlay_keys_call(state, key);
        if (!is_taken(out))
            out = window_keys_call(state, key);
    }
    if (!is_taken(out) && state.accounts_window.open) {
        out = accounts_window_keys_call(state, key);
        if (!is_taken(out))
            out = outcome(OUTCOME_NOTHING);
    }
    if (!is_taken(out))
        out = setup_wizard_keys_call(state, key);
    return out;
}

// Steps 14 to 20: the input area's focus modes, the prompt-wide keys and the command menu.
KeyOutcome focus_modes(app::AppState& state, const console::KeyEvent& key)
{
    KeyOutcome out = picker_keys(state, key);
    if (!is_taken(out))
        out = pending_account_keys_call(state, key);
    if (!is_taken(out))
        out = composer_keys_call(state, key);
    if (!is_taken(out))
        out = side_panel_focus_keys_call(state, key);
    if (!is_taken(out))
        out = subagent_row_keys_call(state, key);
    if (!is_taken(out))
        out = recall_or_prompt_wide_keys(state, key);
    if (!is_taken(out) && command_menu_shown(state))
        out = command_menu_keys_call(state, key);
    return out;
}

// Step 21: the prompt's own handlers, in their fixed order; the first that claims the key ends
// the chain. A key that reaches one of the later handlers disarms the Ctrl+C quit.
KeyOutcome prompt_handlers(app::AppState& state, const console::KeyEvent& key, Instant now)
{
    KeyOutcome out = boost_cancel_key(state, key);
    if (!is_taken(out))
        out = follow_ups_keys_call(state, key);
    if (!is_taken(out))
        out = restart_offer_key(state, key);
    if (is_taken(out))
        return out;
    if (key.code.tag() == KeyTag::Esc && key.mods == MOD_NONE) {
        out = prompt_escape_key(state, now);
        if (!outcome_is(out, OUTCOME_NOTHING))
            state.input_keys.ctrl_c_armed = false;
        return out;
    }
    out = grey_tail_keys(state, key, now);
    if (!is_taken(out))
        out = prompt_steer_key(state, key);
    if (!is_taken(out))
        out = prompt_function_keys_call(state, key);
    if (is_taken(out)) {
        state.input_keys.ctrl_c_armed = false;
        return out;
    }
    out = prompt_empty_enter_key(state, key);
    if (!is_taken(out))
        out = prompt_attachments_only_key(state, key);
    if (!is_taken(out))
        out = prompt_enter_continue_key(state, key);
    if (is_taken(out)) {
        state.input_keys.ctrl_c_armed = false;
        command_menu_update(state);
    }
    return out;
}


} // namespace

KeyOutcome prompt_key_dispatch(app::AppState& state, const console::KeyEvent& key, Instant now)
{
    KeyOutcome out = modal_states(state, key);
    if (is_taken(out)) {
        state.prompt_area.picker_selection = app::PICKER_CLOSED;
        return out;
    }
    out = focus_modes(state, key);
    if (is_taken(out))
        return out;
    return prompt_handlers(state, key, now);
}

KeyOutcome quit_guard_check(app::AppState& state)
{
    if (!app::quit_guard_passes(state)) {
        state.input_keys.quit_refused = true;
        app::app_push_notice_translated(
            state, "the settings edits are not written: /settings → save (or Ctrl+S) writes them, quit again — drop them");
        return outcome(OUTCOME_REDRAW);
    }
    return outcome(OUTCOME_QUIT);
}

KeyOutcome editor_submit_line(app::AppState& state)
{
    // The history is not part of what comes back; it is left out of the copy.
    std::vector<std::string> history = std::move(state.input.history);
    app::LineEditor before = state.input;
    state.input.history = std::move(history);
    EditResult result = line_editor_take_submission(state.input);
    if (result.kind != EditResultKind::Submit)
        return outcome(OUTCOME_NOTHING);
    KeyOutcome out = submit_line_call(state, result.text);
    if (is_taken(out))
        return out;
    // Not sent: the line comes back as it was; the history keeps it for Up.
    before.history = std::move(state.input.history);
    state.input = std::move(before);
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
