// app/models/effort_rules.h: what the terminal UI knows of the current model's effort levels and
// limits: the levels it accepts, how a wanted level is fitted to them, when a configured Xhigh
// or Max may stay although the ladder does not list it, and the recomputation of the figures
// after a model, account, list or settings change; UI thread only.
#pragma once

#include "agent/effort_ladder.h"
#include "app/app_state.h"
#include "state/settings/effort_ladder.h"

#include <optional>
#include <span>
#include <string_view>

namespace quarnel::app {

// Off, Low, Medium, High: the levels of a model whose ladder is not known.
ai::EffortList effort_default_list();
// The levels of a model with the given set: Low, High, Max for the ultramarine-1 models (by the
// last segment after "/"), else the set's levels, else the default list.
ai::EffortList effort_levels_for(std::string_view model, ai::EffortSet set);

// What the ladder text of a model says: its levels and where they are known from (the settings'
// [levels] entry for the model, else the ladder's own source).
state::EffortLadderInfo effort_ladder_info(const state::Settings& settings, const agent::EffortLadder& ladder,
                                           std::string_view model);

// The levels the current model and account accept (an effort probe of that pair wins).
ai::EffortList app_effort_levels(const AppState& state);

// The probe's tier mode when it and the asked pair are the current pair; 8 (unknown) otherwise.
uint8_t effort_probe_tier_mode(const AppState& state, std::string_view account, std::string_view model);
// Whether the model may be asked for levels beyond its listed ones.
bool effort_extra_levels_possible(const AppState& state, std::string_view account, std::string_view model);
// A configured Xhigh or Max that the current model may take although its list lacks it.
bool effort_level_allowed(const AppState& state, ai::EffortLevel level,
                          std::span<const state::KeyedValue<ai::EffortLevel>> configured);
// The set the accounts window records for a model on an account; 0 when none.
ai::EffortSet accounts_window_effort_set(const ModelsState& models, std::string_view account, std::string_view model);

// The level wanted for the current model: this session's choice, the settings' per-model entry,
// the reference's own antigravity suffix, the `effort` key; none after those.
std::optional<ai::EffortLevel> app_wanted_effort(const AppState& state);

// Recomputes the window, output limit, ladder and (by the single-level and antigravity rules)
// the level of the current model.
void app_apply_model_limits(AppState& state);
// Where the current model's window comes from when nothing names it: the catalog, when the
// account's model list names one or the documented tables do not know the model; else the
// provider's documentation.
bool app_model_window_from_catalog(const AppState& state);
// After app_apply_model_limits: re-fits the level when the ladder changed and leaves the change
// for the session worker.
void app_effort_levels_refresh(AppState& state, ai::EffortSet previous_set);

} // namespace quarnel::app
