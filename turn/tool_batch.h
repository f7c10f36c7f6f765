// turn/tool_batch.h: the tool-call batch of one model message, the runner a session installs into
// its agent; runs on the thread that holds the agent state.
#pragma once

#include "agent/agent_session.h"

#include <memory>

namespace quarnel::turn {

// The runner that checks, permits, runs and finishes the tool calls of each answer.
std::shared_ptr<agent::ToolBatchRunner> tool_batch_runner_make();

} // namespace quarnel::turn
