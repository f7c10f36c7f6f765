// keys/commands/swarm_command.h: `/swarm`: the run's summary, the board window, stopping the
// run and removing the worktrees earlier runs left. UI thread; the hub lock is never held across
// git or the file system.
#pragma once

#include <optional>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome slash_swarm(app::AppState& state, std::string_view words);

// The person's "@name TEXT" line as a post on the board, when the name is a live member or one
// of "all", "lead", "workers" and "verifier"; none for any other line.
std::optional<KeyOutcome> swarm_person_line(app::AppState& state, std::string_view line);

} // namespace quarnel::keys
