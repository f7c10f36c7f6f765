// keys/function_keys.cpp: the prompt's global keys and the model rotation's keys.
#include "keys/function_keys.h"

#include <chrono>

#include "app/app_hooks.h"
#include "app/command_menu_state.h"
#include "app/frame_state.h"
#include "app/models/model_switch.h"
#include "app/recall_state.h"
#include "app/models/rotation.h"
#include "app/notices.h"
#include "app/models/settings_window.h"
#include "keys/accounts_window_keys.h"
#include "keys/slash_dispatch.h"
#include "keys/commands/effort_window_open.h"
#include "keys/commands/stash_command.h"
#include "keys/commands/usage_command.h"
#include "keys/commands/view_commands.h"
#include "keys/keys_table.h"
#include "keys/line_editor.h"
#include "keys/model_levels.h"
#include "keys/palette_rows.h"
#include "keys/prompt_keys_calls.h"
#include "keys/running_keys.h"
#include "screen/frame_build.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "app/palette_state.h"
#include "app/side_panel_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;
using console::MOD_ALT;
using console::MOD_CTRL;
using console::MOD_NONE;
using console::MOD_SHIFT;

constexpr std::string_view NO_MODEL_BEFORE =
    "no model to go back to yet: F2 goes round the rotation \xE2\x80\x94 `/model`, Ctrl+R";
constexpr std::string_view SIDEBAR_NOT_SHOWN =
    "the sidebar is not on the screen \xE2\x80\x94 F4 shows it (a full screen of 120 columns and more)";
constexpr std::string_view TOO_MANY_ATTACHMENTS =
    "there are already {} attachments \xE2\x80\x94 no more can go on one message";
// SIDEBAR_NOT_SHOWN names the same width in its text, so the two have to be changed together.
constexpr uint16_t SIDEBAR_MIN_COLUMNS = 120;

bool is_f(const console::KeyEvent& key, uint8_t n, uint8_t mods = MOD_NONE)
{
    // The modifiers are compared exactly, so Shift+F2 does not pass for F2 and needs a test of its
    // own.
    return key.code.tag() == KeyTag::F && key.code.n() == n && key.mods == mods;
}
bool is_ctrl(const console::KeyEvent& key, char32_t c) { return key.is_ctrl(c); }
bool is_alt(const console::KeyEvent& key, char32_t c)
{
    return key.mods == MOD_ALT && key.code == console::KeyCode::character(c);
}

KeyOutcome sidebar_focus_key(app::AppState& state)
{
    app::SidePanelState& panel = *state.side_panel;
    if (panel.focus != 0) {
        panel.focus = 0;
        return outcome(OUTCOME_REDRAW);
    }
    // These are the conditions side_panel_walkable checks on every later key. Were this test
    // looser, the panel would get the keys and lose them again at the next press.
    if (state.frame->fullscreen && state.term_cols >= SIDEBAR_MIN_COLUMNS && screen::frame_side_panel_shown(state) &&
        !panel.targets.empty()) {
        panel.focus = 1;
        panel.selection = 0;
        return outcome(OUTCOME_REDRAW);
    }
    app::app_push_notice_translated(state, SIDEBAR_NOT_SHOWN);
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome palette_open(app::AppState& state)
{
    // The rows are filled anew at each opening, before the palette is marked open, so they match
    // the commands of the present state.
    command_palette_fill(*state.palette, palette_commands(state));
    state.palette->open = true;
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome external_editor(app::AppState& state)
{
    KeyOutcome out = outcome(OUTCOME_EXTERNAL_EDITOR);
    // Stored pastes are put back into the text, so the editor gets the words in full.
    out.texts.push_back(replace_all_pairs(state.input.text, state.input.pastes));
    return out;
}

// F2 without a rotation: back to the model the session ran on before the last change.
KeyOutcome model_before(app::AppState& state)
{
    if (!state.previous_selection) {
        app::flash_for(state, app::ui_text(NO_MODEL_BEFORE), std::chrono::steady_clock::now());
        return outcome(OUTCOME_REDRAW);
    }
    const app::ModelAccount& before = *state.previous_selection;
    // The text takes the form a typed reference has: the model alone, or "model@account" when an
    // account is noted. It then goes through the same parser, whose error is shown as a notice.
    const std::string text = before.account.empty() ? before.model : before.model + "@" + before.account;
    Result<state::ModelRef> ref = state::model_ref_parse(text);
    if (!ref) {
        app::app_push_notice_translated(state, ref.error().message());
        return outcome(OUTCOME_REDRAW);
    }
    return app::app_switch_model(state, std::move(*ref));
}

} // namespace

KeyOutcome attach_clipboard_key(app::AppState& state)
{
    // The limit is checked before the clipboard is asked for, so a full message gets the notice
    // and no attach outcome.
    if (state.attachments.size() >= ATTACHMENTS_MOST) {
        app::app_push_notice_plain(state, app::notice_text(TOO_MANY_ATTACHMENTS, {std::to_string(ATTACHMENTS_MOST)}));
        return outcome(OUTCOME_REDRAW);
    }
    return outcome(OUTCOME_ATTACH_CLIPBOARD);
}

KeyOutcome rotation_key(app::AppState& state, const console::KeyEvent& key)
{
    const auto now = std::chrono::steady_clock::now();
    if (is_f(key, 2) || is_f(key, 2, MOD_SHIFT)) {
        // With a rotation F2 steps forward and Shift+F2 back. Without one both go to the model
        // used before, as there is no direction to choose.
        if (!state.settings.rotation.empty())
            return app::app_rotation_step(state, key.mods == MOD_NONE, now);
        return model_before(state);
    }
    const KeyTag tag = key.code.tag();
    if (tag != KeyTag::Left && tag != KeyTag::Right)
        return outcome(OUTCOME_NOT_HANDLED);
    // Ctrl+Left and Ctrl+Right are claimed just on an empty input; with text they are passed on
    // for moving within the line. Alt+arrows are claimed either way.
    if (key.mods != MOD_ALT && !(key.mods == MOD_CTRL && state.input.text.empty()))
        return outcome(OUTCOME_NOT_HANDLED);
    // Nothing, and not NotHandled: while the menu or the recall search is open the key is used up,
    // and the model does not change under the list.
    if (app::command_menu_open(*state.command_menu) || state.recall->open)
        return outcome(OUTCOME_NOTHING);
    return app::app_rotation_step(state, tag == KeyTag::Right, now);
}

KeyOutcome prompt_function_keys(app::AppState& state, const console::KeyEvent& key)
{
    // Each test matches one exact key and returns at once. What matches none ends in rotation_key,
    // whose NotHandled is then the answer for the whole prompt.
    if (is_f(key, 1)) {
        keys_sheet_open(state);
        return outcome(OUTCOME_REDRAW);
    }
    if (is_f(key, 3))
        return accounts_window_request(state, app::SETTINGS_ROLES);
    if (is_ctrl(key, U't'))
        return slash_effort(state);
    if (is_ctrl(key, U'f'))
        return speed_tier_round(state);
    // F4 and Shift+F4 share one call; the flag tells it whether Shift was held.
    if (is_f(key, 4) || is_f(key, 4, MOD_SHIFT))
        return sidebar_round(state, key.mods == MOD_SHIFT);
    if (is_f(key, 7)) {
        // The same opening as `/git`, with its refusals.
        const std::optional<KeyOutcome> out = slash_dispatch(state, "/git");
        // If the dispatcher has no outcome for the command, the key still counts as taken and the
        // screen is drawn again.
        return out ? *out : outcome(OUTCOME_REDRAW);
    }
    if (is_f(key, 6))
        return sidebar_focus_key(state);
    if (is_f(key, 5))
        return slash_usage(state, {});
    if (is_ctrl(key, U'o')) {
        transcript_sheet_open_call(state);
        // Set on each opening with Ctrl+O, so the transcript keeps to its end whatever the sheet
        // did when it was last used.
        state.sheet_view.follow_end = true;
        return outcome(OUTCOME_REDRAW);
    }
    if (is_ctrl(key, U'b'))
        return running_shell_to_background(state);
    if (is_ctrl(key, U'p'))
        return palette_open(state);
    if (is_ctrl(key, U's'))
        return effort_save_as_model_own(state);
    if (is_ctrl(key, U'g'))
        return external_editor(state);
    // Both keys ask for an image, since a terminal may keep Ctrl+V for its own paste and not pass
    // it on.
    if (is_alt(key, U'v') || is_ctrl(key, U'v'))
        return attach_clipboard_key(state);
    if (is_alt(key, U's'))
        return stash_put_aside(state);
    return rotation_key(state, key);
}

} // namespace quarnel::keys
