// keys/side_targets.h: what a side panel line does when it is chosen (Enter or Right after F6, or
// a click): the window, sheet or command its section stands for. UI thread only.
#pragma once

#include <cstdint>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The address the usage line opens for an account whose limits are reset on the provider's site.
inline constexpr std::string_view ANTHROPIC_USAGE_PAGE = "https://claude.ai/settings/usage";

// Activates a target of `kind` (the panel's target kinds) with its value: a job or schedule row
// opens its window on that row; the usage reset line opens the provider's page or asks for a
// reset; the other sections run their command. NotHandled for lines with nothing behind them.
KeyOutcome side_target_activate(app::AppState& state, uint16_t kind, uint16_t value);

// The panel's target number `row` (the F6 selection), activated.
KeyOutcome sidebar_row_activate(app::AppState& state, uint64_t row);

} // namespace quarnel::keys
