// keys/setup_wizard.h: the set-up wizard's keys and actions: the key handler that moves between
// its pages and answers a SetupAction, the applier that carries the action out (a sign-in check
// or request, the model, the permission mode, the effort, the language, closing), and its opener
// (/setup). UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/app_state.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"
#include "state/env_source.h"

namespace quarnel::keys {

// The requests the model page and the extras page hand to the effect executor.
inline constexpr std::string_view SETUP_REQUEST_MODELS = "models";
inline constexpr std::string_view SETUP_REQUEST_FAST_MODEL = "fast model";

// Keeps a copy of the action as the one a failed check tries again, and answers it unchanged.
app::SetupAction setup_wizard_remember_action(app::SetupWizardState& wizard, app::SetupAction action);

// What the key asks of the wizard. `effort` is the session's level, `mode` its permission mode
// (0 ask, 1 auto, 2 yolo), `russian` whether texts are shown in Russian. Moves between pages
// itself; answers NotHandled (kind 1) for a key the page has no use for.
app::SetupAction setup_wizard_handle_key(app::SetupWizardState& wizard, const console::KeyEvent& key,
                                         ai::EffortLevel effort, uint8_t mode, bool russian);

// Carries the action out; a sign-in check asks for the account's balance (outcome 55), a request
// goes to the effect executor as outcome 53 with its text.
KeyOutcome setup_wizard_apply(app::AppState& state, const app::SetupAction& action);

// The wizard's keys while it is open: Ctrl+D goes to the quit guard, every other key to the
// handler and then to the applier. A plain key the page has no use for is swallowed, so that
// nothing is typed into the prompt behind the box; a key with modifiers goes on.
KeyOutcome setup_wizard_keys(app::AppState& state, const console::KeyEvent& key);

// A click on frame row `row`: a row of the wizard's list is selected, or acts as Enter when it
// is the selected one; other rows of the screen do nothing while the wizard is open.
KeyOutcome setup_wizard_click(app::AppState& state, uint16_t row);

// Opens the wizard on its first page: the sign-ins found in auth.json and the provider keys in
// the environment, and the providers by how they are reached.
void setup_wizard_open(app::AppState& state, const state::EnvSource& env);
// The guide shows again after the machine's accounts changed: its lists are made afresh (the page
// stays, its selection kept within the rows).
void setup_wizard_lists_refresh(app::AppState& state, const state::EnvSource& env);
// /setup: opens the wizard (words after it are refused with a one-line reply).
KeyOutcome slash_setup(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
