// A session's allowed tools take the services behind the other tools away with them.
#include "turn/tool_filter_services.h"

#include "agent/agent_session.h"
#include "tools/dispatch/tool_services.h"
#include "tools/fronts/memory_tools.h"
#include "tools/fronts/schedule_tools.h"
#include "tools/fronts/session_search_tool.h"
#include "tools/jobs/job_table.h"
#include "turn/tool_batch.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

// Fills all eight service pointers the tests check, so a null seen after filtering comes from the
// filter and not from a context that started without the service.
std::shared_ptr<tools::ToolContext> filter_services_context()
{
    auto context = std::make_shared<tools::ToolContext>();
    context->web = std::make_shared<tools::WebService>();
    context->image = std::make_shared<tools::ImageService>();
    context->jobs = std::make_shared<tools::JobTable>();
    context->memory = std::make_shared<tools::MemoryService>();
    context->session_search = std::make_shared<tools::SessionSearchService>();
    context->schedules = std::make_shared<tools::ScheduleService>();
    context->books = std::make_shared<tools::BooksService>();
    context->linear = std::make_shared<tools::LinearService>();
    return context;
}

// The filter clears pointers in the context passed in, so each half starts from a fresh one.
// Neither read nor bash belongs to a service, so all eight pointers must go.
TEST(ToolFilterServices, EachServiceGoesWithItsTools)
{
    auto bare = filter_services_context();
    tool_context_filter(*bare, std::vector<std::string>{"read", "bash"});
    EXPECT_FALSE(bare->web);
    EXPECT_FALSE(bare->image);
    EXPECT_FALSE(bare->jobs);
    EXPECT_FALSE(bare->memory);
    EXPECT_FALSE(bare->session_search);
    EXPECT_FALSE(bare->schedules);
    EXPECT_FALSE(bare->books);
    EXPECT_FALSE(bare->linear);

    // One tool of a family keeps its service.
    auto kept = filter_services_context();
    // The names stand in the order of the checks below. One name is enough to hold a service:
    // job_output alone keeps the job table.
    tool_context_filter(*kept, std::vector<std::string>{"web_fetch", "image_generate", "job_output", "memory_search",
                                                        "session_search", "remind", "book_search", "linear_issue"});
    EXPECT_TRUE(kept->web);
    EXPECT_TRUE(kept->image);
    EXPECT_TRUE(kept->jobs);
    EXPECT_TRUE(kept->memory);
    EXPECT_TRUE(kept->session_search);
    EXPECT_TRUE(kept->schedules);
    EXPECT_TRUE(kept->books);
    EXPECT_TRUE(kept->linear);
}

TEST(ToolFilterServices, TheSessionFilterReachesTheBatchsToolContext)
{
    agent::AgentState agent;
    ToolBatchSetup setup;
    setup.tools = filter_services_context();
    // Taken before the setup is moved into the runner. Both pointers share one object, so the test
    // can watch the filter clear jobs in the context the runner uses.
    const std::shared_ptr<tools::ToolContext> context = setup.tools;
    agent::agent_tool_runner_install(agent, tool_batch_runner_make(std::move(setup)));
    EXPECT_EQ(agent_tool_context(agent), context);
    // Two offered rows, of which the filter keeps read: the size goes from 2 to 1.
    agent::agent_turn_scratch(agent).assembly.tools.offered_tools = {{"read", "d", "{}"}, {"job_output", "d", "{}"}};
    session_tool_filter_apply(agent, std::vector<std::string>{"read"});
    EXPECT_FALSE(context->jobs);
    EXPECT_EQ(agent::agent_turn_scratch(agent).assembly.tools.offered_tools.size(), 1u);
    // No runner is installed here, so there is no context to clear, and the filter must cope with
    // the null pointer.
    agent::AgentState without_batch;
    EXPECT_EQ(agent_tool_context(without_batch), nullptr);
    session_tool_filter_apply(without_batch, std::vector<std::string>{"read"}); // the rows only
}

} // namespace
} // namespace quarnel::turn
