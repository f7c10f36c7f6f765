// keys/settings_card_account_keys.h: the account lines of the settings window's card: "Use now"
// on an account, its host stepped among its provider's choices, the forms of its API address and
// of its AccessKey pair, where its history lives, and cursor-agent's sign-in taken for a Cursor
// account; the last two ask first. UI thread only.
#pragma once

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/accounts_actions.h"

namespace quarnel::keys {

// "Use now" on the selected row's account: the session moves to the account ("@ACCOUNT", its
// own model). NotHandled without an account.
SettingsAction account_use_now(const app::AppState& state);
// The account's next (forward) or previous host choice, wrapping; the first one when its address
// is none of them. The account's address is written as a key-less change of the saved account.
// NotHandled when the account offers no host choices.
SettingsAction account_host_step(const app::AppState& state, bool forward);
// History kept at Google goes back to local at once; kept locally, the move to Google is asked
// first. NotHandled when the account offers no choice.
SettingsAction account_store_at_google(app::AppState& state);
// Asks whether cursor-agent's sign-in replaces the Cursor account's own. NotHandled without an
// account.
SettingsAction account_cursor_import_ask(app::AppState& state);
// A key while one of those questions is pending: the asked action on yes.
SettingsAction account_question_answer(app::AppState& state, const console::KeyEvent& key);

} // namespace quarnel::keys
