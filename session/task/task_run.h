// session/task/task_run.h: one subagent run to its end on the calling thread, for the callers
// that need its answer before they go on (a single `task` call, the council's seats).
#pragma once

#include "agent/run/task_call.h"
#include "session/task/task_command.h"
#include "state/settings/settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::session {

inline constexpr uint64_t TASK_RUN_TIME_LIMIT_S = uint64_t(state::TASK_MINUTES_DEFAULT) * 60;

using TaskStopProbe = std::function<bool()>;
// The time limit of a run in seconds, asked again at every look of the watchdog, so that a limit
// changed while the run goes on applies to it too; empty: TASK_RUN_TIME_LIMIT_S.
using TaskTimeLimit = std::function<uint64_t()>;
using TaskRunSink = std::function<void(const agent::TaskEvent& event)>;

// Runs the command (the driver, its events, the watchdog every 100 ms at most) and gives its
// outcome; a run that started sends its outcome event to the sink last.
// `letters`, when given, hands over the letters waiting for the run after each of its steps.
agent::TaskOutcome task_run_to_end(TaskCommand command, std::optional<std::string> stdin_text,
                                   const TaskStopProbe& stop, const TaskRunSink& sink,
                                   const TaskTimeLimit& time_limit = {},
                                   const std::function<std::vector<std::string>()>& letters = {});

} // namespace quarnel::session
