// keys/role_edits.h: the roles a model holds in the models and accounts window (default,
// rotation, advisor, checker, suggester, compactor, council, judge) given and taken back, and
// its place in the rotation moved; every edit stays in the session's settings until they are
// saved. UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The reference ("MODEL@ACCOUNT") of the model row under the window's cursor; none on any other
// row or without a selection.
std::optional<std::string> accounts_view_selected_model(const app::AppState& state);

// The text a role slot stores for a reference: MODEL, or MODEL@ACCOUNT when it names an account
// (antigravity ids in their catalog form). The newest spare buffer is reused before allocating.
std::string model_ref_text(std::string_view reference, std::vector<std::string>& spare);

// An empty slot takes the model; a slot holding the same model is emptied (its text to the
// spare list); a slot holding another model is rewritten in place.
void role_slot_toggle(std::optional<std::string>& slot, std::string_view reference, std::vector<std::string>& spare);
// The first entry naming the same model is removed; when none does, the model is appended.
void model_list_toggle(std::vector<std::string>& list, std::string_view reference, std::vector<std::string>& spare);

// A single model and a composite never serve a role side by side: the composite bindings of a
// role that composites may hold (default, advisor, checker, suggester, judge) are dropped.
void pools_drop_role_pool(app::AppState& state, uint16_t role);
// The window's composite rows follow the pools; the rows are rebuilt and the cursor stays on
// the row it was on.
void accounts_rows_sync_pools(app::AppState& state);

// Gives the model under the cursor the role (one bit of app::ROLE_*), or takes it back.
KeyOutcome accounts_toggle_role(app::AppState& state, uint16_t role);

// Gives the role to the composite in the pools, in place of any other holder (its single-model
// slot is emptied); nothing changes when that composite holds it already. False for a role no
// composite can hold.
bool composite_role_give(app::AppState& state, uint16_t role, std::string_view composite);
// Ctrl+O: the model becomes the default (joining the rotation) and is used at once; on the
// default it takes the mark off.
KeyOutcome accounts_toggle_default(app::AppState& state);
// Moves the model one place earlier (direction 1) or later (0) in the rotation.
KeyOutcome accounts_move_in_rotation(app::AppState& state, uint8_t direction);

} // namespace quarnel::keys
