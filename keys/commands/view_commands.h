// keys/commands/view_commands.h: the commands that steer the session's view and rhythm:
// `/context` (what the context window holds), `/sidebar` (the side column) and `/auto` (whether
// turns start without the person). UI thread only.
#pragma once

#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// `/context` alone while the session is idle: the session measures its context and sends the
// gauge (the note of the parts last counted shows until it comes).
inline constexpr uint8_t OUTCOME_CONTEXT_GAUGE = 59;

KeyOutcome slash_context(app::AppState& state, std::string_view words);
KeyOutcome slash_sidebar(app::AppState& state, std::string_view words);
// F4 (and `/sidebar` alone): the side column shown, wide (from 138 columns), hidden; with Shift
// (F4 only) compact or full. Below 120 columns or on the inline screen the panel cannot stand
// beside the conversation and the person is told so.
KeyOutcome sidebar_round(app::AppState& state, bool shift);
KeyOutcome slash_auto(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
