// The tool context learns the window of the model the batch's calls answer to.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/exchange_helpers.h"
#include "agent/harness_notes.h"
#include "agent/provider_connection.h"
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

namespace quarnel::turn {
namespace {

// The streak of single lookups belongs to the conversation: a history adopted between them starts
// it afresh, so the third lookup in a row carries no note.
TEST(BatchAdoptedHistory, TheLookupStreakStartsAfresh)
{
    agent::ProviderConnection connection{agent::RecordedAnswers{}};
    agent::TurnListenerFn listener([](const agent::TurnEvent&) {});
    const auto agent_with_batch = [] {
        auto agent = std::make_unique<agent::AgentState>();
        ToolBatchSetup setup;
        setup.tools = std::make_shared<tools::ToolContext>();
        setup.tools->working_dir = "/p";
        setup.runner = std::make_unique<turn::test::FakeRunner>();
        agent::agent_tool_runner_install(*agent, tool_batch_runner_make(std::move(setup)));
        return agent;
    };
    int call = 0;
    const auto lookup = [&](agent::AgentState& agent) {
        ++call;
        const std::vector<ai::ToolUseBlock> calls = {
            {"c" + std::to_string(call), "read", R"({"path":"a)" + std::to_string(call) + R"(.cpp"})", {}}};
        agent.history.push_back({ai::Role::Assistant, {calls[0]}});
        const auto results =
            agent::agent_turn_scratch(agent).tool_runner->run(agent, connection, calls, listener);
        agent.history.push_back({ai::Role::User, {results.at(0)}});
        return results.at(0).content;
    };
    const std::string note(agent::stall_note::THREE_SINGLE_LOOKUPS);
    const auto straight = agent_with_batch();
    (void)lookup(*straight);
    (void)lookup(*straight);
    EXPECT_NE(lookup(*straight).find(note), std::string::npos) << "three in a row carry the note";

    const auto adopted = agent_with_batch();
    (void)lookup(*adopted);
    (void)lookup(*adopted);
    (void)agent::agent_adopt_history(*adopted, {{ai::Role::User, {ai::TextBlock{"resume"}}}});
    EXPECT_EQ(lookup(*adopted).find(note), std::string::npos);
}

} // namespace
} // namespace quarnel::turn
