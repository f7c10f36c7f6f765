// session/task/task_outcome.h: how one subagent ended, made from its finished state, and the
// answer the model gets for it; the loop thread of a batch or crew runner.
#pragma once

#include "agent/run/task_call.h"
#include "session/task/task_state.h"

#include <string>
#include <vector>

namespace quarnel::session {

// The outcome of a task; finishes the state.
agent::TaskOutcome task_outcome_final(TaskState& state);

// The outcome as an event for the screen and the crew.
agent::TaskEvent task_outcome_event(const agent::TaskOutcome& outcome, std::string call_id);

// Finishes the task at `index`: its outcome event goes to the sink (not for a task that ended
// before it ran), and the rendered answer comes back.
agent::TaskToolResult task_result_finish(const std::vector<std::string>& call_ids, size_t index, TaskState& state,
                                         const TaskEventSink& sink);

} // namespace quarnel::session
