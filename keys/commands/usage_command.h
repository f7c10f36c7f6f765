// keys/commands/usage_command.h: `/usage`: the usage sheet, and `/usage reset`, which asks before
// one limit reset of the current account is used. UI thread only.
#pragma once

#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome slash_usage(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
