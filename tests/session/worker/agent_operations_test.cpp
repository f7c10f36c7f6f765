// The worker's small agent operations: the model key and the tools list, and the tools-list job
// answering through the worker.
#include "session/worker/agent_operations.h"

#include "agent/agent_session.h"
#include "session/worker/session_worker.h"

#include <gtest/gtest.h>

namespace {

using namespace quarnel;
using namespace quarnel::session;

TEST(AgentOperations, TheModelKeyJoinsTheAccountWhenThereIsOne)
{
    agent::AgentState agent;
    agent.model = "m1";
    EXPECT_EQ(agent_model_key(agent), "m1");
    agent.account_text = "openai/work";
    EXPECT_EQ(agent_model_key(agent), "m1@openai/work");
}

TEST(AgentOperations, TheToolsListIsTheOfferedToolsThenTheOthersInOrder)
{
    auto [channel, sender] = app_event_channel();
    WorkerStart start{.app = sender};
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(start.agent);
    scratch.assembly.tools.offered_tools = {{"read", "Read a file.", "{}"}, {"bash", "Run.", "{}"}};
    scratch.assembly.extra_tools = {{"mcp_call", "Call an MCP tool.", "{}"}};
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"read", "Read a file."}, {"bash", "Run."}, {"mcp_call", "Call an MCP tool."}};
    EXPECT_EQ(agent_tool_pairs(start.agent), expected);

    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    worker->post(SessionJob::of(SessionJobKind::ToolsList));
    std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(event);
    ASSERT_EQ(app_event_kind(*event), AppEventKind::PairListLoaded);
    EXPECT_EQ(std::get<AppEventPairListLoaded>(*event).pairs, expected);
    EXPECT_TRUE(worker->stop(std::chrono::seconds(5)));
}

} // namespace
