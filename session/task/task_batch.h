// session/task/task_batch.h: the `task` calls of one model message as one batch: council calls
// sit in the session's process, background calls go to a crew runner, the others run as
// subagents in parallel lanes inside one loop on the tool call's thread, and every call gets
// exactly one answer, in call order.
#pragma once

#include "session/task/council.h"
#include "session/task/crew_runner.h"
#include "session/task/task_context.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::session {

// A call: the tool's name and the JSON text of its arguments.
using TaskCall = std::pair<std::string, std::string>;

bool task_call_is_council(const TaskCall& call);
bool task_call_is_background(const TaskCall& call);

std::vector<agent::TaskToolResult> task_batch_run(TaskToolContext& context, const std::vector<std::string>& ids,
                                                  const std::vector<TaskCall>& calls, const TaskCancelCheck& cancelled,
                                                  const TaskEventSink& sink, const CouncilSeatRunner& council_runner);

std::vector<agent::TaskToolResult> task_batch_run_foreground(TaskToolContext& context,
                                                             const std::vector<std::string>& ids,
                                                             const std::vector<TaskCall>& calls,
                                                             const TaskCancelCheck& cancelled,
                                                             const TaskEventSink& sink);

} // namespace quarnel::session
