// keys/prompt_keys_calls.h: the call points where the prompt's dispatch hands a key, click or
// paste to a handler that lives in its own module (windows, questions, menus, the session). Each
// is one function here; until its module is built it declines (NotHandled) or does nothing, so
// the dispatch order stays whole. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "keys/command_menu.h"
#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// ---- keys, in the order prompt_key_dispatch offers them ----
// The skills window shows a skill's catalogue card (it then gets every key first).
bool skills_card_shown(const app::AppState& state);
KeyOutcome skills_window_keys_call(app::AppState& state, const console::KeyEvent& key);
// The question that stands in place of the input (input focus mode not 5).
KeyOutcome question_keys_call(app::AppState& state, const console::KeyEvent& key);
// The pending permission question's keys.
KeyOutcome permission_keys_call(app::AppState& state, const console::KeyEvent& key);
KeyOutcome next_step_window_keys_call(app::AppState& state, const console::KeyEvent& key);
// The role text editor, the role review window and the roles window, in that order.
// The side question window (open, and no permission question pending).
KeyOutcome side_question_keys_call(app::AppState& state, const console::KeyEvent& key);
// The overlays: job output, the subagents overlay, the scroll keys of any open overlay.
KeyOutcome overlay_keys_call(app::AppState& state, const console::KeyEvent& key);
// Confirmations, the worktree process window, the refused-key window and the window list.
KeyOutcome window_keys_call(app::AppState& state, const console::KeyEvent& key);
// The models and accounts window while it is open.
KeyOutcome accounts_window_keys_call(app::AppState& state, const console::KeyEvent& key);
// The first-run set-up wizard while it is active (Ctrl+D goes to the quit guard there).
KeyOutcome setup_wizard_keys_call(app::AppState& state, const console::KeyEvent& key);
// Presses button `index` (0-9) of the commands picker.
KeyOutcome picker_press_call(app::AppState& state, uint8_t index);
// Ctrl+L or Enter on an empty input while an account waits for its sign-in.
KeyOutcome pending_account_keys_call(app::AppState& state, const console::KeyEvent& key);
// Esc and Enter while a pull-request comment is written in the prompt.
KeyOutcome composer_keys_call(app::AppState& state, const console::KeyEvent& key);
// The side panel rows while F6 gave them the keys.
KeyOutcome side_panel_focus_keys_call(app::AppState& state, const console::KeyEvent& key);
// The subagent rows under the input while one of them has the focus.
KeyOutcome subagent_row_keys_call(app::AppState& state, const console::KeyEvent& key);
// The slash-command menu: whether it shows entries (and is not dismissed) and its keys; its
// refresh after every change of the input line is keys/command_menu.h's command_menu_update.
bool command_menu_shown(const app::AppState& state);
KeyOutcome command_menu_keys_call(app::AppState& state, const console::KeyEvent& key);
// The prompt's own handlers that live elsewhere.
KeyOutcome follow_ups_keys_call(app::AppState& state, const console::KeyEvent& key);
KeyOutcome prompt_function_keys_call(app::AppState& state, const console::KeyEvent& key);

// Opens the transcript in the sheet (the newest at its end).
void transcript_sheet_open_call(app::AppState& state);

// ---- the session ----
// Sends a submitted line: a message (queued while a turn runs), a `!` command or a slash command.
KeyOutcome submit_line_call(app::AppState& state, const std::string& text);
// Brings the follow-up suggestions' display in step with the input line.
void follow_ups_display_sync_call(app::AppState& state);
// Cancels the follow-up requests in flight.
void follow_up_work_cancel_call(app::AppState& state);
// Folds the stash's pending attachment paths into it.
void stash_resolve_pending_call(app::AppState& state);

// ---- clicks ----
// A click on the frame's rows (the windows, the rule, the input box, the menu).
KeyOutcome click_main_call(app::AppState& state, uint16_t row, uint16_t column);
// A click on the side panel's content line `line`: the first target on that line is activated.
KeyOutcome click_side_panel_call(app::AppState& state, uint16_t line);

// ---- pastes, in the order paste_route offers them ----
// The skills window's card, the set-up wizard, the worktree process window: the paste is dropped.
bool paste_swallowed(const app::AppState& state);
KeyOutcome accounts_window_paste_call(app::AppState& state, std::string_view text);
// The command palette while it is open; NotHandled when it is closed.
KeyOutcome palette_paste_call(app::AppState& state, std::string_view text);
KeyOutcome inquiry_paste_call(app::AppState& state, std::string_view text);
// The next-step sheet, the role editor, the review clarification and the window filters, in
// that order; NotHandled when none takes it.
KeyOutcome window_paste_call(app::AppState& state, std::string_view text);
// The side question window's input line (open, no permission question, the prompt focused).
KeyOutcome side_question_paste_call(app::AppState& state, std::string_view text);
// Pasted file paths become attachments; NotHandled hands the paste on to the input line.
KeyOutcome attachment_chips_paste_call(app::AppState& state, std::string_view text);

} // namespace quarnel::keys
