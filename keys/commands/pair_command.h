// keys/commands/pair_command.h: `/pair`: two models taking turns on one task. Its words start,
// pause, resume, pass, stop or show the pair; a start or a hand-over starts the partner's turn.
// UI thread.
#pragma once

#include <string_view>

#include "app/app_state.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome pair_command(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
