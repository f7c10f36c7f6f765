// agent/journal/session_rewind.h: taking a session back to just before one of its history items.
// The journal keeps every line; the rewind adds a head record (or a shortened compact record)
// that makes an earlier record the end of the conversation. The session's thread, between turns.
#pragma once

#include "agent/journal/live_session.h"

#include <cstdint>
#include <vector>

namespace quarnel::agent {

// Keeps history items 0 to n-1 and returns them as replayed from the journal; the session's
// recorded state becomes the state at that point.
Result<std::vector<ai::ChatMessage>> session_rewind(LiveSession& session, uint64_t n);

} // namespace quarnel::agent
