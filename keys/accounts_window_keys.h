// keys/accounts_window_keys.h: the models, accounts and settings window's keys and clicks: each
// becomes one SettingsAction (moves, focus and the search change only the window), which the
// window's action applier then carries out; and the request that opens the window on a section.
// UI thread only.
#pragma once

#include <cstdint>

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/accounts_actions.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The window's key map: the section list, the rows of the open section and the role picker.
// None (41) for a key the window leaves alone.
SettingsAction accounts_window_key(app::AppState& state, const console::KeyEvent& key);

// A key while the window is open: mapped, applied (`accounts_action_apply`), then a return to the
// Roles section that a role choice asked for. NotHandled when the window is closed.
KeyOutcome accounts_window_keys(app::AppState& state, const console::KeyEvent& key);

// A left click at a frame line and column: the section list and the rows, through the window's
// click arithmetic (`accounts_click`), then applied as a key's action. NotHandled outside the
// window.
KeyOutcome accounts_window_click(app::AppState& state, uint16_t row, uint16_t column);

// A paste while the window is open: one line, terminal-safe, trimmed; it goes to the preference
// being edited, else to the open section's search (the Models filter or the pages' search).
// Anything else is refused in the window's status line.
void accounts_window_paste(app::AppState& state, std::string_view text);

// The Roles row of a role shown again after a role choice (taken and cleared).
void picker_apply_pending(app::AppState& state);

// Asks for the window on a section (app::SETTINGS_SECTION_LAST: the one shown last); the effect
// step opens it (`accounts_window_request_run`).
KeyOutcome accounts_window_request(app::AppState& state, uint8_t section);
// Carries out that request: the set-up wizard's model pick opens Models, its provider's sign-in
// (or its full provider list) the account form over Accounts; anything else the section asked
// for.
void accounts_window_request_run(app::AppState& state);

} // namespace quarnel::keys
