// keys/account_form_keys.h: the keys of the settings window's account form (its provider list
// and its fields) and the opening of the form; each key becomes one SettingsAction. UI thread
// only.
#pragma once

#include <optional>
#include <string_view>

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/accounts_actions.h"

namespace quarnel::keys {

// The new account form opens at its provider list (the card loses the focus).
SettingsAction account_form_open_new(app::AppState& state);
// The form that changes the selected account's address (`access_key`: its AccessKey pair).
SettingsAction account_form_open_edit(app::AppState& state, bool access_key);
// A key while the form is open; NotHandled when the form is closed.
SettingsAction account_form_key(app::AppState& state, const console::KeyEvent& key);
// The button (Enter on the fields).
SettingsAction account_form_press(app::AppState& state);
// A click on body line `line`, screen column `column`, of a window `width` columns wide with
// `body` body lines, while the form is open: NotHandled outside its box, nothing on its borders;
// in the provider list a match is selected, and chosen when it was selected; on a field line the
// field takes the focus (a chooser steps at once, the button is pressed).
SettingsAction account_form_click(app::AppState& state, uint64_t line, uint64_t column, uint64_t width,
                                  uint64_t body);
// The rows the provider list shows at once in a window of the given height.
size_t account_form_list_rows(const app::AppState& state);

} // namespace quarnel::keys
