// session/task/task_host.h: the session's `task` tool host: one call runs a subagent to its end
// (or seats a council) on the tool call's thread; the advisor's refusals are handled after it.
// Built once per session from its set-up; any thread may call it.
#pragma once

#include "agent/agent_state.h"
#include "agent/run/task_call.h"
#include "session/run/setup/agent_types.h"
#include "session/task/crew.h"
#include "session/task/task_context.h"
#include "session/task/task_run.h"
#include "state/settings/settings.h"

#include <memory>
#include <optional>
#include <string_view>

namespace quarnel::session {

struct TaskHostInputs {
    const TaskRunnerConfig* runner = nullptr;
    const CouncilRoles* council = nullptr;
    const state::Settings* settings = nullptr;
    uint32_t own_depth = 0;
    std::optional<ai::EffortLevel> session_effort;
};
std::shared_ptr<TaskToolContext> task_tool_context_new(const TaskHostInputs& inputs);

// One non-council call to its end; its outcome event does not reach the sink.
// `call_id` names the call the run answers: the person's letters to it reach the child.
agent::TaskOutcome task_single_run(TaskToolContext& context, std::string_view arguments, const TaskStopProbe& stop,
                                   const TaskRunSink& sink, std::string_view call_id = {});

std::shared_ptr<agent::TaskToolHost> task_tool_host_new(std::shared_ptr<TaskToolContext> context);

// The context's subagents take this state's model, account and effort from now on (a copy:
// the state may go on changing on its own thread); its councils take the checker's effort as the
// front end last handed it to the session, else the set-up's.
void task_session_follow(TaskToolContext& context, const agent::AgentState& agent);

struct RunSession;

// The session's subagents and council over its set-up, installed as the process's `task` host
// (one session per process: the one-shot run, the terminal UI and the RPC server each make one);
// the background subagents' answers reach the model through the agent's inbox. Answers the
// session's crew, or none (and installs nothing) when the set-up has no task runner. A caller
// sets the crew's `closed` when its run ends.
// `context`, when given, receives the task record (the UI's council sits on it).
std::shared_ptr<Crew> session_task_host_install(RunSession& session, uint32_t own_depth,
                                                std::shared_ptr<TaskToolContext>* context = nullptr);

} // namespace quarnel::session
