// keys/model_levels.h: a model's levels in this session: the effort ladder stepped back, the
// session's output limit and speed tier, and making the session's level and limit the model's
// own. UI thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "accounts/catalog/models_toml.h"
#include "ai/effort.h"
#include "app/fwd.h"
#include "app/ui_action.h"

namespace quarnel::keys {

inline constexpr std::string_view FAST_MODE_BILLED_NOTICE =
    "fast mode on: billed above the standard rate \u2014 on a Claude plan as extra usage only";

// The levels a model offers: the settings' own levels for it and the model tables, with the
// window's extra flags added; Low, High, Max for the ultramarine-1 models; Off, Low, Medium, High
// when nothing is known.
ai::EffortList model_effort_ladder(const app::AppState& state, std::string_view reference, ai::EffortSet extra);

// The output limits offered for a model of the given maximum (0: unknown): 0 (unset) and the
// powers of two from 8192 to 1048576, the maximum taking the place of the first step above it
// (or added after the last); at most ten, ascending.
std::vector<uint64_t> output_limit_steps(uint64_t model_max);

// Which speed tiers a model takes besides the standard one: "priority" (fast), "ultrafast", as
// the catalogue offers them for the model on the account; Ctrl+F and the windows ask the same.
struct SpeedTiers {
    bool priority = false;
    bool ultrafast = false;
};
SpeedTiers service_tiers_supported(const std::vector<accounts::CatalogAccount>& catalog, std::string_view account,
                                   std::string_view model);
// The tier after (up) or before (down) `current` in the ring "", "priority", "ultrafast" of the
// tiers taken; a tier outside the ring goes to the first (up) or the last (down).
std::string_view speed_tier_step(std::string_view current, SpeedTiers tiers, bool up);

// The window's level keys on the model under its cursor. `which`: 0 the model's own level, 1
// the advisor's, 2 the checker's, 3 the suggester's, 4 the judge's; `direction` 1 up, 0 down.
app::KeyOutcome accounts_step_effort(app::AppState& state, uint8_t which, uint8_t direction);
app::KeyOutcome accounts_step_output_limit(app::AppState& state, uint8_t direction);
app::KeyOutcome accounts_step_speed_tier(app::AppState& state, uint8_t direction);

// The level before `level` in the ladder: the last for the first one, and the last when the
// level is not in the ladder (the partner of ai::effort_list_next).
ai::EffortLevel effort_ladder_previous(ai::EffortLevel level, const ai::EffortList& ladder);

// The session's output limit for the current model; the request settings are rebuilt.
app::KeyOutcome session_output_limit_set(app::AppState& state, uint32_t limit);
// The current model's speed tier in the session's settings and in the copy of the file; the
// outcome asks for it to be written to the file. With `warn`, a non-empty tier on a Claude
// account warns of the price in the transcript.
app::KeyOutcome session_speed_tier_set(app::AppState& state, std::string_view tier, bool warn = true);
// Ctrl+F at the prompt: the current model's speed tier steps up its ring of the tiers it takes
// (from one it does not take, back to standard), as `session_speed_tier_set` sets it, and the
// footer says "speed: standard|fast|ultrafast" (a Claude account's fast tier: its price). A model
// that takes no faster tier, at standard, is told so in the footer and nothing changes. Off a
// Claude account, a model whose catalogue row does not name both fast tiers has its account's
// model list asked for first (once for the model), and the step runs again when it arrives.
app::KeyOutcome speed_tier_round(app::AppState& state);
// The session's level (when the person changed it) and its output limit become the current
// model's own entries; the outcome asks for the settings files to be written.
app::KeyOutcome effort_save_as_model_own(app::AppState& state);

} // namespace quarnel::keys
