// keys/commands/schedule_command.h: `/schedule`, `/remind` and `/loop`, the three spellings of
// the commands over the session's scheduler. UI thread only.
#pragma once

#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome slash_schedule(app::AppState& state, std::string_view word, std::string_view words);

} // namespace quarnel::keys
