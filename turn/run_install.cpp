#include "turn/run_install.h"

#include "agent/agent_session.h"
#include "tools/jobs/job_table.h"
#include "turn/gate_step.h"
#include "turn/opening_sources.h"
#include "turn/prepare/prepare_services.h"
#include "turn/tool_batch.h"

namespace quarnel::turn {

std::shared_ptr<tools::ToolContext> run_tool_context(const std::filesystem::path& working_dir, uint64_t output_budget,
                                                     uint64_t bash_timeout_s)
{
    std::shared_ptr<tools::ToolContext> context = tools::tool_context_new();
    context->working_dir = working_dir;
    context->jobs = std::make_shared<tools::JobTable>();
    context->output_budget = output_budget;
    context->command_ceiling_ms = bash_timeout_s * 1000;
    return context;
}

void tool_batch_install(agent::AgentState& agent, std::shared_ptr<tools::ToolContext> context,
                        std::shared_ptr<state::PermissionModeCell> mode, const RunPermitPlaces& places,
                        std::shared_ptr<ExtensionHost> extension_host)
{
    context->cancel = agent.stop;
    // The person's messages that arrive during a turn wait in the agent's queue; the tools' job
    // waits watch it.
    tools::tool_context_waiting_on(*context, agent::agent_turn_scratch(agent).person_messages);
    if (!agent.permit)
        agent.permit = permit_session_for_run(context->working_dir, places.config_dir, places.home_dir, mode);
    opening_sources_install(agent, context);
    // The extensions' note goes with each message of the person.
    if (extension_host)
        agent::agent_turn_scratch(agent).run.opening_sources->extension_note = [host = extension_host] {
            return host->prompt_text();
        };
    // The edited-code check reads what each tool step of the run did; the job notes read the
    // run's job table.
    prepare_services_install(agent, context->jobs);
    ToolBatchSetup setup;
    setup.tools = std::move(context);
    setup.permit = mode_only_permit_step(std::move(mode));
    setup.extension_host = std::move(extension_host);
    agent::agent_tool_runner_install(agent, tool_batch_runner_make(std::move(setup)));
}

} // namespace quarnel::turn
