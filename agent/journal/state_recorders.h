// agent/journal/state_recorders.h: the recorders of session state that the journal receives only
// when it changed: each compares the live value with the copy recorded last and, when they differ
// and the journal is open, appends the whole state and makes it the recorded copy. They neither
// flush nor request a sync (the turn end does). The session's thread.
#pragma once

#include "agent/journal/live_session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

Result<void> session_record_schedule_change(LiveSession& session);
Result<void> session_record_rules_change(LiveSession& session);
Result<void> session_record_sealed_change(LiveSession& session);
Result<void> session_record_agy_cli_change(LiveSession& session);
Result<void> session_record_stash_change(LiveSession& session);
// Child tasks' reads whose result never came, each as a child_read record without a size.
Result<void> session_flush_child_reads(LiveSession& session);
// The pending environment tail, when it differs from the recorded one.
Result<void> session_record_tail(LiveSession& session);
// The pending outline (cleared either way), when it differs from the recorded one.
Result<void> session_record_outline_change(LiveSession& session);
// New sealed edges become pending when they differ from the latest known ones, then are
// recorded; flushes when the journal is open.
Result<void> session_set_sealed_edges(LiveSession& session, std::vector<uint64_t> edges);

// The recorded copies of the whole-state kinds (schedules, rules, sealed edges, stash, the outside
// agent's conversation, the goal, the ultra state) become those of a replayed branch; a value that does not read
// counts as absent. Pending sealed edges and a pending outside-agent change are dropped.
void session_recorded_from_replay(LiveSession& session, const ReplayedState& state);

// The stash a replayed branch recorded last; none when it recorded none or it does not read.
std::optional<SessionStash> replayed_stash(const ReplayedState& state);

} // namespace quarnel::agent
