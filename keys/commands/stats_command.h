// keys/commands/stats_command.h: `/stats`, what the session's signed turns did, in the stats
// sheet. UI thread only.
#pragma once

#include <string>

#include "app/app_state.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The sheet's text: "no turn is signed yet", or the turns, tokens, waits, cleared results, calls
// by tool, edits and refusals, one line each; labels in the UI language.
std::string stats_sheet_text(const app::SessionStats& stats);

// Opens the stats sheet over whatever it showed; any words after the command are ignored.
KeyOutcome slash_stats(app::AppState& state);

} // namespace quarnel::keys
