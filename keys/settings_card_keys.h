// keys/settings_card_keys.h: the settings window's card while it has the focus, and the editing
// of a preference in it: typed values read and bounded, Left/Right stepping, a toggle switched,
// the default taken back. Each key becomes one SettingsAction for the window's action applier;
// a refusal stays in the card with its message. UI thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/accounts_actions.h"

namespace quarnel::keys {

// The card takes the focus when it has a line to act on; the cursor goes to the first one.
// False (nothing changes) when the selected row's card has none.
bool settings_card_focus(app::AppState& state);
// The card of the selected row takes the focus on its Name line and that line's input opens on
// the account's own name; false (nothing changes) when the card has no such line.
bool settings_card_account_name_begin(app::AppState& state);
// A key while the card has the focus; None for a key the card leaves to the list.
SettingsAction settings_card_key(app::AppState& state, const console::KeyEvent& key);

// The account questions a row's keys ask, from the card and from the list alike: Ctrl+B the
// balance and Ctrl+G the catalog of the account the selected row belongs to (an account's row, a
// model's, a role's held by a model); on a row of no account Ctrl+G explains and Ctrl+B is left.
// None for every other key.
std::optional<SettingsAction> account_question_keys(const app::AppState& state, const console::KeyEvent& key);

// Editing a preference's value starts, with a first character or with the current text of the
// preferences whose value is a text of their own (the search chain, the image model, the relay
// texts; the relay key always starts empty).
void preference_edit_begin(app::AppState& state, uint8_t id, std::optional<char32_t> first);
// A key while a preference is edited.
SettingsAction preference_edit_key(app::AppState& state, const console::KeyEvent& key);
// Enter in the editor: the typed text read for the preference; a refusal keeps the editor open
// with its message.
SettingsAction preference_edit_commit(app::AppState& state);
// The preference takes a value (set when it differs from the default); the list forms of
// `fallback`, `search` and `image` are refused while the settings hold no list.
SettingsAction preference_value_apply(app::AppState& state, uint8_t id, uint64_t value);
// Enter on a toggle: it switches.
SettingsAction preference_toggle(app::AppState& state, uint8_t id);

} // namespace quarnel::keys
