// keys/prompt_keys_calls.cpp: the call points of the prompt's dispatch. A body that declines
// names the module it waits for; wiring one is replacing its body with the call.
#include "keys/prompt_keys_calls.h"

#include <chrono>

#include "app/app_hooks.h"
#include "app/command_menu_state.h"
#include "app/command_table.h"
#include "app/shell_bang.h"
#include "text/white_space.h"
#include "keys/command_menu.h"
#include "keys/pasted_paths.h"
#include "keys/permission_keys.h"
#include "keys/role_window_keys.h"
#include "keys/side_question_keys.h"
#include "keys/window_keys.h"

namespace quarnel::keys {

namespace {

KeyOutcome declined() { return outcome(OUTCOME_NOT_HANDLED); }

// The services the windows reach beyond their own state; one not installed yet answers "… not
// available yet" where it is asked for.
const WindowKeyServices& window_services()
{
    static const WindowKeyServices services;
    return services;
}

} // namespace

// FIXME: the skills window's keys (skills window module).
bool skills_card_shown(const app::AppState&) { return false; }
KeyOutcome skills_window_keys_call(app::AppState&, const console::KeyEvent&) { return declined(); }
KeyOutcome question_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return inquiry_focus_keys(state, key, window_services());
}
KeyOutcome permission_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    static const PermissionKeyHooks hooks;
    return permission_question_keys(state, key, hooks);
}
KeyOutcome next_step_window_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return next_step_window_keys(state, key, window_services());
}
KeyOutcome role_window_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    static const RoleWindowOps ops;
    return role_window_keys(state, key, ops, std::chrono::steady_clock::now());
}
KeyOutcome side_question_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    static const SideQuestionServices services;
    return side_question_keys(state, key, services);
}
KeyOutcome overlay_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return overlay_keys(state, key, window_services());
}
KeyOutcome window_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return confirmation_and_window_keys(state, key, state.pending_permission.has_value(), window_services());
}
// FIXME: the models and accounts window's keys (accounts_window_key, accounts_window_apply).
KeyOutcome accounts_window_keys_call(app::AppState&, const console::KeyEvent&) { return declined(); }
// FIXME: the set-up wizard (setup_wizard_key, setup_wizard_outcome, quit_guard_check on Ctrl+D).
KeyOutcome setup_wizard_keys_call(app::AppState&, const console::KeyEvent&) { return declined(); }
// FIXME: the commands picker's buttons (picker_press).
KeyOutcome picker_press_call(app::AppState&, uint8_t) { return declined(); }
// FIXME: refused_sign_in with the pending account.
KeyOutcome pending_account_keys_call(app::AppState&, const console::KeyEvent&) { return declined(); }
// FIXME: the pull-request comment composer.
KeyOutcome composer_keys_call(app::AppState&, const console::KeyEvent&) { return declined(); }
// FIXME: the side panel's focus keys (sidebar_row_activate and the scroll to the target).
KeyOutcome side_panel_focus_keys_call(app::AppState&, const console::KeyEvent&) { return declined(); }
// FIXME: the subagent rows (agents_sheet_open, slash_agents).
KeyOutcome subagent_row_keys_call(app::AppState&, const console::KeyEvent&) { return declined(); }
bool command_menu_shown(const app::AppState& state) { return app::command_menu_open(state.command_menu); }
KeyOutcome command_menu_keys_call(app::AppState& state, const console::KeyEvent& key)
{
    return command_menu_keys(state, key);
}
// FIXME: boost_cancel_key, follow_ups_keys, restart_confirm_keys, prompt_function_keys.
KeyOutcome boost_cancel_key_call(app::AppState&, const console::KeyEvent&) { return declined(); }
KeyOutcome follow_ups_keys_call(app::AppState&, const console::KeyEvent&) { return declined(); }
KeyOutcome restart_confirm_keys_call(app::AppState&, const console::KeyEvent&) { return declined(); }
KeyOutcome prompt_function_keys_call(app::AppState&, const console::KeyEvent&) { return declined(); }

// FIXME: the session worker sends waiting words, attachments and continuations.
KeyOutcome waiting_words_send_call(app::AppState& state)
{
    app::hook_missing(state, "sending the waiting words");
    return outcome(OUTCOME_REDRAW);
}
KeyOutcome prompt_enter_continue_call(app::AppState&, const console::KeyEvent&) { return declined(); }
KeyOutcome attachments_send_call(app::AppState& state)
{
    app::hook_missing(state, "sending attachments to the model");
    return outcome(OUTCOME_REDRAW);
}
// FIXME: interrupt_request's running-work branches (stop the turn, the advisor, the command).
KeyOutcome interrupt_running_call(app::AppState&, bool) { return declined(); }

// A line from the prompt: a `!` command runs in the person's shell, a built-in slash command is
// not carried out yet (the line stays), anything else starts a turn with the session worker.
KeyOutcome submit_line_call(app::AppState& state, const std::string& line)
{
    const std::string_view words = text::trim_unicode_white_space(line);
    if (words.size() > 1 && words.front() == '!')
        return app::shell_bang_run(state, std::string(words.substr(1)), line, std::chrono::steady_clock::now());
    if (words.size() > 1 && words.front() == '/') {
        const std::string_view name = words.substr(1, words.find_first_of(" \t\n", 1) - 1);
        if (app::builtin_command_find(name) != app::BUILTIN_COMMAND_COUNT) {
            app::hook_missing(state, "/" + std::string(name));
            return declined();
        }
    }
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    out.job = app::TurnJob{line, {}, {}, {}, {}};
    return out;
}
// FIXME: follow_ups_display_sync, the follow-up work handles, stash_resolve_pending.
void follow_ups_display_sync_call(app::AppState&) {}
void follow_up_work_cancel_call(app::AppState&) {}
void stash_resolve_pending_call(app::AppState&) {}

// FIXME: rule_click, input_click (commands button and picker rows), window_click, menu_click,
// the palette, question and wizard clicks, the stash row.
KeyOutcome click_main_call(app::AppState&, uint16_t, uint16_t) { return declined(); }
// FIXME: side_target_activate with the target on that content line.
KeyOutcome click_side_panel_call(app::AppState&, uint16_t) { return outcome(OUTCOME_NOTHING); }

// FIXME: the pastes of the windows (skills, wizard, accounts, palette, question, next step, role
// editor and review, window filters, side question) and pasted file paths (attachments).
bool paste_swallowed(const app::AppState&) { return false; }
KeyOutcome accounts_window_paste_call(app::AppState&, std::string_view) { return outcome(OUTCOME_REDRAW); }
KeyOutcome palette_paste_call(app::AppState&, std::string_view) { return declined(); }
KeyOutcome inquiry_paste_call(app::AppState&, std::string_view) { return outcome(OUTCOME_REDRAW); }
KeyOutcome window_paste_call(app::AppState&, std::string_view) { return declined(); }
KeyOutcome side_question_paste_call(app::AppState&, std::string_view) { return declined(); }
KeyOutcome attachment_chips_paste_call(app::AppState& state, std::string_view text)
{
    return attachment_chips_paste(declined(), state, text, PastedPathHooks{{}, command_menu_update});
}

} // namespace quarnel::keys
