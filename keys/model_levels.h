// keys/model_levels.h: a model's levels in this session: the effort ladder stepped back, the
// session's output limit and speed tier, and making the session's level and limit the model's
// own. UI thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "ai/effort.h"
#include "app/app_state.h"

namespace quarnel::keys {

inline constexpr std::string_view FAST_MODE_BILLED_NOTICE =
    "fast mode on: billed above the standard rate \u2014 on a Claude plan as extra usage only";

// The level before `level` in the ladder: the last for the first one, and the last when the
// level is not in the ladder (the partner of ai::effort_list_next).
ai::EffortLevel effort_ladder_previous(ai::EffortLevel level, const ai::EffortList& ladder);

// The session's output limit for the current model; the request settings are rebuilt.
app::KeyOutcome session_output_limit_set(app::AppState& state, uint32_t limit);
// The current model's speed tier in the session's settings and in the copy of the file; the
// outcome asks for it to be written to the file. A non-empty tier on a Claude account warns of
// the price.
app::KeyOutcome session_speed_tier_set(app::AppState& state, std::string_view tier);
// The session's level (when the person changed it) and its output limit become the current
// model's own entries; the outcome asks for the settings files to be written.
app::KeyOutcome effort_save_as_model_own(app::AppState& state);

} // namespace quarnel::keys
