// keys/account_sign_out.h: the settings window's sign-in and sign-out of the selected account:
// "Sign in again" on an account that has a sign-in, and "Sign out", asked first, refused for a key
// the environment holds, with the composites the account leaves named before the question. UI
// thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/accounts_actions.h"

namespace quarnel::keys {

// The selected account signs in again (SignInAgain); an account that holds a key is told there is
// nothing to sign in again. NotHandled without an account.
SettingsAction account_sign_in_again(app::AppState& state);
// Asks whether the selected account signs out; NotHandled without an account.
SettingsAction account_sign_out_ask(app::AppState& state);
// A key while the sign-out question is pending: SignOut with the account on yes.
SettingsAction account_sign_out_answer(app::AppState& state, const console::KeyEvent& key);
// The composites with a source of the account, by its name or in its list of accounts.
std::vector<std::string> account_composite_names(const app::AppState& state, std::string_view account);

} // namespace quarnel::keys
