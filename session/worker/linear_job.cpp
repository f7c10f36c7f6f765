// session/worker/linear_job.cpp: the session's `/linear` request: its client, refusals and reply.
#include "session/worker/linear_job.h"

#include "state/lang/lang.h"
#include "tools/dispatch/tool_context.h"
#include "tools/linear/request.h"
#include "tools/linear/tool_service.h"
#include "turn/tool_batch.h"

namespace quarnel::session {

bool linear_request_job(agent::AgentState& agent, const AppEventSender& app, std::string_view words)
{
    const std::shared_ptr<tools::ToolContext> context = turn::agent_tool_context(agent);
    const auto service =
        context ? std::dynamic_pointer_cast<tools::linear::LinearToolService>(context->linear) : nullptr;
    if (!service)
        return app_event_post(app, AppEventNotice{state::translate_filled(
                                       "Linear is not wired in this build; the key is LINEAR_API_KEY or `quarnel login linear`", {})});
    const tools::linear::LinearRequestHook hook{context->working_dir.string(), false, service->client()};
    auto started = tools::linear::linear_request_start(
        hook, words, std::nullopt, [app](tools::linear::LinearReply reply) {
            // The autopilot's answers and failures go to its queue in the UI; the rest are notices.
            if (reply.autopilot_request)
                app_event_post(app, AppEventLinearAutopilot{0, std::move(reply.text), std::move(reply.autopilot)});
            else if (!reply.text.empty())
                app_event_post(app, AppEventNotice{std::move(reply.text)});
        });
    if (!started)
        return app_event_post(app, AppEventNotice{started.error().message()});
    return false;
}

} // namespace quarnel::session
