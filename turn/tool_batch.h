// turn/tool_batch.h: the tool-call batch of one model message and the runner a session installs
// into its agent. The batch checks each call before anything runs, passes the rest through the
// permission step, runs them by the execution plan and answers one result per call, in the calls'
// order. Runs on the thread that holds the agent state.
#pragma once

#include "agent/progress.h"
#include "platform/error.h"
#include "platform/installed.h"
#include "state/settings/permission_mode.h"
#include "tools/jobs/job_table.h"
#include "turn/batch_slot.h"
#include "turn/extension_host.h"
#include "turn/question_tool.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {
class ToolBatchRunner; // agent/agent_session.h
}

namespace quarnel::turn {

// The session worker's note on the background jobs that ended since its last report (they count
// as reported afterwards), given the agent's call-cancel registry (none when not installed);
// "not available yet" until the worker installs it.
using JobFinishNotes =
    std::function<Result<std::optional<std::string>>(tools::JobTable& jobs, const ai::CallCancelRegistry* cancels)>;
extern platform::Installed<JobFinishNotes> JOB_FINISH_NOTES;

// Checks, permits, runs and finishes the calls of the last history message; answers the results
// in call order, with the pending attachments behind them (the caller pushes them as one user
// message).
std::vector<ai::ContentBlock> tool_batch_run(BatchEnv& env);

// The front end's progress event of a batch event; none for the kinds without one.
std::optional<agent::ProgressEvent> batch_event_progress(const BatchEvent& event);

// Runs calls through the tool dispatcher with the session's tool context.
std::unique_ptr<CallRunner> dispatch_call_runner(std::shared_ptr<tools::ToolContext> context);

// The permission step while the session's permission gate cannot be reached: a session in yolo
// mode allows every call (decided by the mode); any other mode refuses every call, since nobody
// could judge it.
std::unique_ptr<PermitStep> mode_only_permit_step(std::shared_ptr<state::PermissionModeCell> mode);

// What a session gives its batch runner.
struct ToolBatchSetup {
    std::shared_ptr<tools::ToolContext> tools; // required
    std::unique_ptr<CallRunner> runner;        // none: the dispatcher over `tools`
    // Used when the agent holds no permission state (else its gate decides); none: every call
    // runs unchecked (tests only).
    std::unique_ptr<PermitStep> permit;
    std::shared_ptr<CallHooks> hooks;
    BatchSink sink;
    std::shared_ptr<QuestionAsker> question_asker; // none: `question` goes to the dispatcher
    std::shared_ptr<ExtensionHost> extension_host; // none: no front end serves tools of its own
};

// The runner that checks, permits, runs and finishes the tool calls of each answer; it keeps the
// agent's batch counters for the agent's life, and stops the tool context's background jobs when
// it is dropped with the agent.
std::shared_ptr<agent::ToolBatchRunner> tool_batch_runner_make(ToolBatchSetup setup);

// Gives the agent's batch runner the front end's question asker and offers the model the
// `question` tool (once). False when the agent's runner is not this batch (nothing changes).
bool agent_set_question_asker(agent::AgentState& agent, std::shared_ptr<QuestionAsker> asker);

// Offers the model the catalogue's rows of `names`, each only when no offered tool has that name.
void agent_offer_catalogue_tools(agent::AgentState& agent, std::initializer_list<std::string_view> names);

// The tool context of the agent's batch runner; none when the agent's runner is not this batch.
std::shared_ptr<tools::ToolContext> agent_tool_context(agent::AgentState& agent);

// Installs one interrupt flag in the agent and in the tool context of its batch runner, replacing
// both earlier ones: a cancel then stops the exchange and the running tools alike.
void agent_set_interrupt_flag(agent::AgentState& agent, ai::http::SharedFlag flag);

} // namespace quarnel::turn
