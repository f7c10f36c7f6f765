// keys/settings_card_model_keys.h: the keys of the model's and the role's card lines: ←/→ step
// the model's effort, output limit and speed (and a role's effort), Enter gives or takes the
// roles, moves the model in the ring, opens the role picker; "Remove from the list" (Enter, or
// Ctrl+X on a model's row or card) is checked, asked, and on yes drops the model's record. UI
// thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/fwd.h"
#include "app/models/settings_card.h"
#include "console/input_event.h"
#include "keys/accounts_actions.h"

namespace quarnel::keys {

// A key on the focused card's line when that line, or the key, is the model's: the action, or
// none for the card's other handling.
std::optional<SettingsAction> card_model_line_key(app::AppState& state, const app::CardLine& line,
                                                  const console::KeyEvent& key);
// Whether the Models section's selected row is a model's (its card is the model's).
bool settings_row_is_model(const app::AppState& state);
// "Remove from the list": a model that cannot leave the list says why; else the question
// "remove «MODEL»?" is asked.
SettingsAction model_remove_ask(app::AppState& state);
// A key while that question is pending: DropModel with the model's account and name on yes.
SettingsAction model_remove_answer(app::AppState& state, const console::KeyEvent& key);
// The role a shortcut key gives the model of the selection, from its row or its card: Ctrl+O the
// start (the crown), Ctrl+R the ring, Ctrl+K the advisor, Ctrl+A the checker, Ctrl+E the
// suggester, Ctrl+N the council; none for any other key.
std::optional<uint16_t> model_shortcut_role(const console::KeyEvent& key);
// A role key (Ctrl+O, Ctrl+R, Ctrl+K, Ctrl+A, Ctrl+E; in the card Ctrl+H too) on a row that leads
// to no model, in the Models, Accounts or Composites section. A composite's own row takes the
// start, advisor, checker, suggester and judge roles into pools.toml's role map (SavePools) and
// refuses the others; any other row of Models or Accounts says that roles are given to models.
// In Roles and Permissions a role's row that a model holds gives that model the role (Ctrl+N the
// council seat); any other row there says that roles are given to models. None for any other
// key or row.
std::optional<SettingsAction> role_key_without_model(app::AppState& state, const console::KeyEvent& key, bool card);
// A role given to the composite `name` (the start, advisor, checker, suggester or judge): its
// binding in the role map, written at once (SavePools); the refusal for any other role.
SettingsAction composite_role_take(app::AppState& state, uint16_t role, std::string_view name);
// Ctrl+↑/↓ and the ring order lines: MoveInRing for a model in the ring, else the message that it
// is not; NotHandled when the selection leads to no model.
SettingsAction ring_move_selected(const app::AppState& state, bool up);

} // namespace quarnel::keys
