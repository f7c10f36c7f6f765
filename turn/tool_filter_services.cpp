#include "turn/tool_filter_services.h"

#include "agent/tool_filter.h"
#include "tools/jobs/job_threads.h"
#include "turn/tool_batch.h"

#include <algorithm>

namespace quarnel::turn {

void tool_context_filter(tools::ToolContext& context, std::span<const std::string> allowed)
{
    const auto allows = [&](std::string_view name) { return std::ranges::find(allowed, name) != allowed.end(); };
    if (!allows("web_search") && !allows("web_fetch"))
        context.web.reset();
    if (!allows("image_generate"))
        context.image.reset();
    if (!allows("job_output") && context.jobs) {
        tools::jobs_wind_down(context.jobs);
        context.jobs.reset();
    }
    if (!allows("memory_search"))
        context.memory.reset();
    if (!allows("session_search"))
        context.session_search.reset();
    if (!allows("cron_create") && !allows("remind"))
        context.schedules.reset();
    if (!allows("book_search"))
        context.books.reset();
    if (std::ranges::none_of(std::initializer_list<std::string_view>{"linear_search", "linear_issue", "linear_create",
                                                                      "linear_update", "linear_comment", "linear_roadmap"},
                             allows))
        context.linear.reset();
}

void session_tool_filter_apply(agent::AgentState& agent, std::span<const std::string> allowed)
{
    agent::agent_apply_tool_filter(agent, allowed);
    if (const std::shared_ptr<tools::ToolContext> context = agent_tool_context(agent))
        tool_context_filter(*context, allowed);
}

} // namespace quarnel::turn
