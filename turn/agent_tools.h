// turn/agent_tools.h: runs one pending call of a batch on the agent's thread: the agent's own
// tools where the agent holds what they need, else the tool dispatcher; then finishes the call.
#pragma once

#include "turn/batch_slot.h"

#include <string_view>

namespace quarnel::turn {

inline constexpr std::string_view TEXT_CALL_INTERRUPTED = "the call was not run: the turn was interrupted";

// Runs the call of `slots[index]` and finishes it; a slot that is not pending is left alone. An
// interrupted turn answers the call as not run, without a started event.
void agent_tool_run(BatchEnv& env, std::span<BatchSlot> slots, size_t index);

} // namespace quarnel::turn
