// agent/journal/branch_repair.h: a replayed branch made fit to be sent again: tool results left
// without their call by a broken chain are dropped, and every call left without its result (a
// turn cut off by a kill, a crash or a full disk) gets an error result saying it was not run.
#pragma once

#include "agent/journal/live_session.h"

#include <cstdint>
#include <vector>

namespace quarnel::agent {

// With `broken_links` > 0, drops each tool-result block whose call is not in the message before
// it (every one in the first message) and a message left empty. Then, for every message whose
// calls have no result in the next message, inserts right after it a user message with the
// interrupted result of each such call. The anchored lists of `state` keep their places among
// the messages. Gives, for each message of the result, the index it had before, or
// `BRANCH_INSERTED` for an inserted one.
inline constexpr size_t BRANCH_INSERTED = static_cast<size_t>(-1);
std::vector<size_t> branch_complete_tool_calls(std::vector<ai::ChatMessage>& messages, ReplayedState& state,
                                               uint64_t broken_links);

} // namespace quarnel::agent
