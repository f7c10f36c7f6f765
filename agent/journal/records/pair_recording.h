// agent/journal/records/pair_recording.h: writing the session's pair state into its journal
// whenever it changes: a pending change, the state recorded last, and a finished pair written
// once as it ended and then cleared. The session's thread.
#pragma once

#include "agent/journal/records/pair_record.h"
#include "platform/error.h"

#include <optional>
#include <variant>

namespace quarnel::agent {

class LiveSession;

// A change of the pair state that waits to be journaled.
struct PairNothingPending {
    bool operator==(const PairNothingPending&) const = default;
};
struct PairClearPending {
    bool operator==(const PairClearPending&) const = default;
};
using PairPendingChange = std::variant<PairNothingPending, PairClearPending, PairState>;

// What the session keeps of its pair state for the journal.
struct PairRecording {
    std::optional<PairState> recorded; // as the journal's branch last recorded it
    PairPendingChange pending = PairNothingPending{};
};

// The session worker's call when pair mode starts, advances, pauses or ends (none): records the
// change and flushes the writer. Setting the state already recorded writes nothing.
Result<void> session_set_pair_state(LiveSession& session, std::optional<PairState> state);

// Writes the pending change, if any (a clear waits while the journal does not exist yet). Called
// by session_set_pair_state and by the turn end; does not flush.
Result<void> session_record_pending_pair(LiveSession& session);

} // namespace quarnel::agent
