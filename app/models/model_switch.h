// app/models/model_switch.h: every change of model or account in the terminal UI: the switch
// request to the session worker, the per-model effort memory, the way back to an account that is
// signed in again, and a finished sign-in the UI was waiting for; UI thread only.
#pragma once

#include "app/ui_action.h"
#include "app/app_ctx.h"
#include "accounts/usage/account_switch.h"
#include "accounts/usage/composite_resolve.h"
#include "state/models/model_ref.h"

#include <span>

#include <string>
#include <string_view>

namespace quarnel::app {

// Asks the session worker for the model; the current model changes only when it answers.
// Returns the switch action (its first text the reference), or Nothing after a refusal notice.
UiAction app_switch_model(AppState& state, state::ModelRef ref);

// The first candidate (model, account) of a composite that no limit, sign-out or window keeps
// from starting: window mode 0 refuses any open window, 1 an open window of the model, 2 none;
// strict also refuses an account whose open limits reach 1000.
std::optional<accounts::CompositeCandidate> composite_pick_source(std::span<const accounts::CompositeCandidate> candidates,
                                                                  uint64_t now_s, uint8_t window_mode, bool strict);

// The rotation settings as they stand now: the known accounts (the credential rows), the
// composites with the one the session runs on, and the limits switch with its threshold.
accounts::AccountsConfig app_rotation_snapshot(const AppState& state);
// The `limits_switch` setting as the switch reads it (not set: by itself).
accounts::SwitchMode app_limits_switch_mode(state::LimitsSwitch mode);

// Remembers the level for the model's base name (the account and effort suffix dropped).
void app_set_model_option(AppState& state, std::string_view model, ai::EffortLevel level);
// The level remembered for a model's base name.
std::optional<ai::EffortLevel> app_model_option(const AppState& state, std::string_view base);

// Back to the account once it is signed in again; NoAction when there was nothing to do.
UiAction app_switch_back_to_account(AppState& state, std::string_view account);

// Why a sign-in did not take: "sign-in did not take: " and the last line that is not blank of what
// it wrote, made terminal-safe (a sign-in that asked something on the console wrote its question
// first); in the UI language.
std::string sign_in_failure_text(std::string_view output);

// A sign-in finished: Nothing, the turn that waited for it, or the switch back.
UiAction app_sign_in_result(AppCtx& ctx, std::string_view awaited, std::string_view signed_in, bool ok,
                            std::string_view output);

// Clears (false) or sets (true) the mark that an account is signed out.
void accounts_mark_signed_out(AppState& state, std::string_view account, bool signed_out);

} // namespace quarnel::app
