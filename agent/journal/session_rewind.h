// agent/journal/session_rewind.h: taking a session back to just before one of its history items.
// The journal keeps every line; the rewind adds a head record (or a shortened compact record)
// that makes an earlier record the end of the conversation. The session's thread, between turns.
#pragma once

#include "agent/journal/live_session.h"

#include <cstdint>
#include <vector>

namespace quarnel::agent {

// What a rewind gives back: the history as replayed at the point, and the commits made after it
// (in the session's order) for the caller to undo.
struct RewindResult {
    std::vector<ai::ChatMessage> history;
    std::vector<AnchoredCommit> commits_to_undo;
};

// Keeps history items 0 to n-1 and returns them as replayed from the journal; the session's
// recorded state becomes the state at that point.
Result<RewindResult> session_rewind(LiveSession& session, uint64_t n);

// Copies of the commits whose anchor is greater than n.
std::vector<AnchoredCommit> commits_after_position(const std::vector<AnchoredCommit>& commits, uint64_t n);

// After the branch changed: the recorded tail becomes the branch's; a session without a live tail
// takes the previous recorded one as live; then the tail is recorded when it differs.
Result<void> session_note_branch_tail(LiveSession& session, std::optional<std::string> tail);

} // namespace quarnel::agent
