// session/task/task_run.h: one subagent run to its end on the calling thread, for the callers
// that need its answer before they go on (a single `task` call, the council's seats).
#pragma once

#include "agent/run/task_call.h"
#include "session/task/task_command.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::session {

inline constexpr uint64_t TASK_RUN_TIME_LIMIT_S = 3600;

using TaskStopProbe = std::function<bool()>;
using TaskRunSink = std::function<void(const agent::TaskEvent& event)>;

// Runs the command (the driver, its events, the watchdog every 100 ms at most) and gives its
// outcome; a run that started sends its outcome event to the sink last.
// `letters`, when given, hands over the letters waiting for the run after each of its steps.
agent::TaskOutcome task_run_to_end(TaskCommand command, std::optional<std::string> stdin_text,
                                   const TaskStopProbe& stop, const TaskRunSink& sink,
                                   uint64_t time_limit_s = TASK_RUN_TIME_LIMIT_S,
                                   const std::function<std::vector<std::string>()>& letters = {});

} // namespace quarnel::session
