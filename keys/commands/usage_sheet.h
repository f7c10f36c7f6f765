// keys/commands/usage_sheet.h: the text of the `/usage` sheet: what the session spent, the limits
// the provider named for the current account, its limit resets, the role accounts, the other
// accounts with readings and the composite's switch rule. English in both UI languages (the
// sheet is a report, not translated). Pure over the app state; UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/fwd.h"

namespace quarnel::keys {

// The sheet's whole text at `now` (Unix seconds).
std::string usage_sheet_text(const app::AppState& state, uint64_t now);

} // namespace quarnel::keys
