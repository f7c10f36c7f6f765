// keys/commands/goal_commands.h: `/prove CLAIM`, a standing goal that settles a claim by proof.
// UI thread only. Setting and steering goals belongs to the goal machinery, which is not built
// yet: the forms that need it say so.
#pragma once

#include <string_view>

#include "app/app_state.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome slash_prove(app::AppState& state, std::string_view claim);

} // namespace quarnel::keys
