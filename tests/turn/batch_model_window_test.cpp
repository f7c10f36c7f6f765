// The tool context learns the window of the model the batch's calls answer to.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "tests/turn/batch_fixture.h"
#include "turn/tool_batch.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

TEST(BatchModelWindow, TheToolsSeeTheCurrentModelsWindow)
{
    agent::AgentState agent;
    ToolBatchSetup setup;
    const auto tools = std::make_shared<tools::ToolContext>();
    tools->working_dir = "/p";
    setup.tools = tools;
    setup.runner = std::make_unique<turn::test::FakeRunner>();
    const auto batch = tool_batch_runner_make(std::move(setup));
    agent::ProviderConnection connection{agent::RecordedAnswers{}};
    agent::TurnListenerFn listener([](const agent::TurnEvent&) {});
    const std::vector<ai::ToolUseBlock> calls = {{"c1", "read", R"({"path":"a.cpp"})", {}}};
    const auto run_once = [&] {
        agent.history.push_back({ai::Role::Assistant, {calls[0]}});
        const auto results = batch->run(agent, connection, calls, listener);
        agent.history.push_back({ai::Role::User, {results.at(0)}});
    };

    agent.context_gate.window_known = true;
    agent.context_gate.window = 200000;
    run_once();
    EXPECT_EQ(tools->model_window, 200000u);
    // A switch to a model of a smaller window reaches the next batch.
    agent.context_gate.window = 32000;
    run_once();
    EXPECT_EQ(tools->model_window, 32000u);
    // Unknown again: no window, and the snapshot falls back to its fixed ceiling.
    agent.context_gate.window_known = false;
    run_once();
    EXPECT_EQ(tools->model_window, std::nullopt);
}

} // namespace
} // namespace quarnel::turn
