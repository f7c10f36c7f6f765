// keys/move_restart_check.h: the one decision point for restarting the session in place, into a
// made worktree or onto an installed build, once nothing in progress would be cut. The start-up,
// the wake-up and the idle step ask it. UI thread.
#pragma once

#include "app/fwd.h"

namespace quarnel::keys {

inline constexpr std::string_view MOVE_WAITS_FOR = "the move into the worktree waits for {} to end";
inline constexpr std::string_view MOVE_REFUSED_TAIL = "; the worktree is there, and the session stays where it is";

// True when the caller should restart the session now (the armed move, or a due restart).
// Tells the person once what an armed move waits for, and drops a move or a restart that is
// refused, with the reason in the transcript.
bool worktree_move_check(app::AppState& state, app::Instant now);

} // namespace quarnel::keys
