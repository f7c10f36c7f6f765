// turn/agent_tools.h: runs one pending call of a batch on the agent's thread: the agent's own
// tools where the agent holds what they need, else the tool dispatcher; then finishes the call.
#pragma once

#include "agent/agent_loop.h"
#include "agent/run/task_call.h"
#include "platform/installed.h"
#include "turn/batch_slot.h"

#include <memory>

#include <string_view>

namespace quarnel::turn {

// What a call of an interrupted turn reads; the loop answers its own interrupted calls alike.
using agent::TEXT_CALL_INTERRUPTED;

// The session's subagents and council, installed by the subagent subsystem; without it a `task`
// call is answered "subagents: not available yet".
extern platform::Installed<std::shared_ptr<agent::TaskToolHost>> TASK_TOOL_HOST;

// Runs the call of `slots[index]` and finishes it; a slot that is not pending is left alone. An
// interrupted turn answers the call as not run, without a started event.
void agent_tool_run(BatchEnv& env, std::span<BatchSlot> slots, size_t index);

} // namespace quarnel::turn
