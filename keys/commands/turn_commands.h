// keys/commands/turn_commands.h: which slash commands start a turn of the model (they wait in
// the queue behind a running turn, in their order), and the submission of a prepared message
// with its own transcript echo. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// True for pov, deep, ship, boost, design, enhance, thorough and interview; for `/rsi` without
// words or with a first word other than log, stop, undo, pause, status and resume; and for
// `/pair` with a task. False for any other text.
bool slash_starts_turn(std::string_view text);

// The message goes the way of a typed one, with the composed attachments moved along and `echo`
// as its transcript line: a turn starts now, or it waits in the queue while one runs.
KeyOutcome turn_submit_with_echo(app::AppState& state, std::string message, std::string echo);

} // namespace quarnel::keys
