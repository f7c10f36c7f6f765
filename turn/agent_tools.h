// turn/agent_tools.h: runs one pending call of a batch on the agent's thread: the agent's own
// tools where the agent holds what they need, else the tool dispatcher; then finishes the call.
#pragma once

#include "agent/agent_loop.h"
#include "agent/run/task_call.h"
#include "platform/installed.h"
#include "turn/batch_slot.h"

#include <functional>
#include <memory>

#include <string_view>

namespace quarnel::turn {

// What a call of an interrupted turn reads; the loop answers its own interrupted calls alike.
using agent::TEXT_CALL_INTERRUPTED;

// The session's subagents and council, installed by the subagent subsystem; without it a `task`
// call is answered "subagents: not available yet".
extern platform::Installed<std::shared_ptr<agent::TaskToolHost>> TASK_TOOL_HOST;

// The swarm's tools (`swarm_add`, `swarm_post`, `swarm_check`, `swarm_remove`) over the session's
// swarm hub, installed by the swarm subsystem; until then each call answers "swarm: not available
// yet".
class SwarmToolHost {
public:
    virtual ~SwarmToolHost() = default;
    virtual tools::ToolOutcome run(tools::ToolContext& context, std::string_view name, std::string_view arguments);
};
extern platform::Installed<std::shared_ptr<SwarmToolHost>> SWARM_TOOL_HOST;

// The peer tools (`list_agents`, `send_message`) over the peer registry, installed by the peers
// subsystem; until then each call answers "peers: not available yet".
using PeerToolRun = std::function<tools::ToolOutcome(std::string_view name, std::string_view arguments)>;
extern platform::Installed<PeerToolRun> PEER_TOOL_RUN;

bool is_swarm_tool(std::string_view name);

// Runs the `task` calls of slots[first, first + count) as one batch of the subagents' host and
// finishes each; without a host each is answered "subagents: not available yet".
void task_batch_group_run(BatchEnv& env, std::span<BatchSlot> slots, size_t first, size_t count);

// Runs the call of `slots[index]` and finishes it; a slot that is not pending is left alone. An
// interrupted turn answers the call as not run, without a started event.
void agent_tool_run(BatchEnv& env, std::span<BatchSlot> slots, size_t index);

} // namespace quarnel::turn
