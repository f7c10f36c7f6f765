// session/task/crew_runner.h: subagents that go on after their `task` call was answered (calls
// with `background` true, and a batch the person let go): each runner works on its own
// "quarnel-crew" thread with the foreground's state, events and watchdog, and hands every final
// answer to the crew as a note. Runners and batches share the crew's lanes.
#pragma once

#include "agent/run/task_call.h"
#include "session/task/task_context.h"
#include "session/task/task_queue.h"
#include "session/task/task_state.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::session {

struct CrewJob {
    std::string id;
    TaskCommand command;
    std::optional<std::string> stdin_text;
};

struct CrewRunner {
    std::vector<TaskState> states;
    std::vector<std::string> ids;
    std::deque<CrewJob> pending;
    uint32_t lanes_held = 0;
    std::shared_ptr<TaskEventQueue> queue = std::make_shared<TaskEventQueue>();
};

// For each call (its id, its arguments) the immediate answer; a child plan's job is queued.
std::vector<agent::TaskToolResult> task_queue_background(TaskToolContext& context,
                                                         const std::vector<std::pair<std::string, std::string>>& calls,
                                                         CrewRunner& runner);

// Starts pending jobs while lanes are free; gives the number of lanes given back.
uint32_t crew_launch_ready(CrewRunner& runner, Crew& crew);

// Moves the runner onto its own thread when it has work; else drops it.
void crew_thread_start(std::unique_ptr<CrewRunner> runner, std::shared_ptr<Crew> crew);

// The crew thread's loop, until no task runs and no job waits (exposed for tests).
void crew_thread_run(CrewRunner& runner, Crew& crew);

// Gives back every lane the runner holds.
void crew_runner_release(CrewRunner& runner, Crew& crew);

} // namespace quarnel::session
