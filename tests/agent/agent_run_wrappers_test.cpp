// The run wrappers of the one-shot prompt, the JSON-RPC server and the goal engine over recorded
// answers: the agy-cli refusal, the todo clocks, the limit windows, and the traces undone after a
// run cancelled before anything happened or refused by the model.
#include "agent/agent_session.h"
#include "agent/turn_event.h"
#include "agent/harness_notes.h"
#include "agent/run/run_wrappers.h"
#include "agent/run/turn_services.h"
#include "agent/permissions/session.h"
#include "agent/tool_filter.h"
#include "tests/agent/agent_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using quarnel::test::agent_for_replay;
using quarnel::test::AnswerEnd;
using quarnel::test::replay;
using quarnel::test::requests_of;
using Tools = quarnel::test::OkTools;

// Keeps every event kind; raises the stop flag at the first event of `stop_at`.
struct WrapperRecorder final : TurnListener {
    std::vector<TurnEventKind> kinds;
    std::optional<TurnEventKind> stop_at;
    ai::http::SharedFlag stop;
    void on_event(const TurnEvent& event) override
    {
        kinds.push_back(event.kind);
        if (stop_at && event.kind == *stop_at && stop)
            stop->store(true);
    }
};

// The opening notes record one recalled item per run; the limit windows are counted.
struct WrapperServices final : TurnServices {
    std::vector<std::pair<std::string, std::string>> cleared;
    Result<void> opening_notes(AgentState& agent, std::string_view prompt, ai::ChatMessage&) override
    {
        agent_turn_scratch(agent).run.recalled.push_back({std::string(prompt), 1, 2});
        agent_turn_scratch(agent).run.delivered.push_back({std::string(prompt), 3, {}});
        return {};
    }
    Result<void> limit_windows_clear(std::string_view account, std::string_view model) override
    {
        cleared.emplace_back(account, model);
        return {};
    }
};

using Wrapper = TurnResult (*)(AgentState&, ProviderConnection&, std::string_view, std::vector<ai::ContentBlock>,
                               TurnListener&);
struct Named {
    const char* name;
    Wrapper run;
};
constexpr Named WRAPPERS[] = {
    {"one-shot", agent_run_wrapper_oneshot},
    {"rpc", agent_run_wrapper_rpc},
    {"goal", agent_run_wrapper_goal},
};

std::string memory(std::string fact) { return std::string(harness_open::MEMORY) + fact + "</memory>"; }

TEST(AgentRunWrappers, AgyCliIsRefusedWhereTheRunNeedsOwnPermissions)
{
    const std::string boost = std::string(harness_open::BOOST) + "go" + std::string(harness_wrap::BOOST);
    enum class Permit { None, Ask, Auto, Yolo };
    struct Case {
        const char* name;
        std::string prompt;
        std::vector<ai::ContentBlock> blocks;
        Permit permit;
        bool unrestricted;
        bool exempt;
        bool refused;
        bool filtered = false; // the session cut the offered tools
        bool pair_one = false; // the turn is Pair Turn 1
    };
    const Case cases[] = {
        {"ask mode", "hi", {}, Permit::Ask, false, false, true},
        {"auto mode: the checker judges", "hi", {}, Permit::Auto, false, false, true},
        {"yolo mode, plain prompt", "hi", {}, Permit::Yolo, false, false, false},
        {"no permission state", "hi", {}, Permit::None, false, false, false},
        {"unrestricted run", "hi", {}, Permit::Ask, true, false, false},
        {"yolo mode, ultra prompt", boost, {}, Permit::Yolo, false, false, true},
        {"no permission state, ultra text block", "hi", {ai::TextBlock{boost}}, Permit::None, false, false, true},
        {"exempt session", boost, {}, Permit::Ask, false, true, false},
        {"yolo mode, tool filter applied", "hi", {}, Permit::Yolo, false, false, true, true},
        {"no permission state, Pair Turn 1", "hi", {}, Permit::None, false, false, true, false, true},
    };
    for (const Named& w : WRAPPERS)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ": " + c.name);
            ProviderConnection connection = replay({quarnel::test::anthropic_answer({"fine"})});
            AgentState agent = agent_for_replay();
            agent.account_text = "agy-cli";
            if (c.permit != Permit::None) {
                agent.permit = std::make_unique<PermitSession>();
                agent.permit->working_dir = "/nonexistent/quarnel-agy-test";
                agent.permit->shared->mode->choose(c.permit == Permit::Yolo   ? state::PermissionMode::Yolo
                                                  : c.permit == Permit::Auto ? state::PermissionMode::Auto
                                                                             : state::PermissionMode::Ask);
            }
            LoopRunState& run = agent_turn_scratch(agent).run;
            run.permissions_unrestricted = c.unrestricted;
            run.agy_exempt = c.exempt;
            if (c.filtered) {
                const std::vector<std::string> allowed = {"read", "bash"};
                agent_apply_tool_filter(agent, allowed);
            }
            run.pair_turn_one = c.pair_one;
            WrapperRecorder listener;
            const TurnResult result = w.run(agent, connection, c.prompt, c.blocks, listener);
            EXPECT_FALSE(run.services->todo->last_activity.has_value()) << "the clocks never stay running";
            if (!c.refused) {
                ASSERT_TRUE(result.has_value()) << result.error().error.text;
                EXPECT_EQ(result->answer, "fine");
                continue;
            }
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, TurnFailure::Kind::Message);
            EXPECT_EQ(result.error().error.text, TEXT_AGY_NEEDS_PERMISSIONS);
            EXPECT_EQ(requests_of(connection), 0u);
            EXPECT_TRUE(agent.history.empty());
            EXPECT_TRUE(listener.kinds.empty());
        }
}

TEST(AgentRunWrappers, AnswerClearsTheLimitWindowsAndStopsTheClocks)
{
    for (const Named& w : WRAPPERS) {
        SCOPED_TRACE(w.name);
        ProviderConnection connection = replay({quarnel::test::anthropic_answer({"fine"})});
        AgentState agent = agent_for_replay();
        LoopRunState& run = agent_turn_scratch(agent).run;
        auto services = std::make_shared<WrapperServices>();
        run.turn_services = services;
        run.run_stats.exchanges = 9;
        run.run_stats.list = {"old"};
        TodoStep doing;
        doing.id = 1;
        doing.state = TodoState::Doing;
        run.services->todo->steps = {doing};
        WrapperRecorder listener;
        const TurnResult result = w.run(agent, connection, "hi", {}, listener);
        ASSERT_TRUE(result.has_value()) << result.error().error.text;
        EXPECT_EQ(services->cleared, (std::vector<std::pair<std::string, std::string>>{{"anthropic", "claude-x"}}));
        EXPECT_EQ(run.run_stats.exchanges, 1u) << "the counts start afresh for each run";
        EXPECT_TRUE(run.run_stats.list.empty());
        const TodoList& todo = *run.services->todo;
        EXPECT_FALSE(todo.last_activity.has_value());
        EXPECT_FALSE(todo.steps[0].started.has_value());
        EXPECT_NE(todo.steps[0].usage.input, 0u) << "the run's usage went to the step in progress";
        // Every event reaches the caller's listener, the goal engine's through its relay too.
        EXPECT_NE(std::find(listener.kinds.begin(), listener.kinds.end(), TurnEventKind::History), listener.kinds.end());
    }
}

TEST(AgentRunWrappers, FailedRunKeepsTheLimitWindows)
{
    ProviderConnection connection = replay({});
    AgentState agent = agent_for_replay();
    auto services = std::make_shared<WrapperServices>();
    agent_turn_scratch(agent).run.turn_services = services;
    WrapperRecorder listener;
    const TurnResult result = agent_run_wrapper_oneshot(agent, connection, "hi", {}, listener);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(services->cleared.empty());
}

TEST(AgentRunWrappers, RunCancelledBeforeTheModelAnsweredLeavesNoTrace)
{
    // The stop comes as the answer starts, before any token was counted.
    const std::string stream =
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":"
        "\"claude-x\",\"usage\":{\"input_tokens\":0,\"output_tokens\":0}}}\n\n";
    ProviderConnection connection = replay({stream});
    AgentState agent = agent_for_replay();
    agent.history = {{ai::Role::User, {ai::TextBlock{"earlier"}}}, {ai::Role::Assistant, {ai::TextBlock{"reply"}}}};
    const std::vector<ai::ChatMessage> before = agent.history;
    LoopRunState& run = agent_turn_scratch(agent).run;
    run.turn_services = std::make_shared<WrapperServices>();
    run.recalled = {{"kept", 0, 0}};
    const std::vector<RecalledItem> recalled = run.recalled;
    WrapperRecorder listener;
    listener.stop = agent.stop;
    listener.stop_at = TurnEventKind::MessageStarted;
    const TurnResult result = agent_run_wrapper_rpc(agent, connection, "new words", {}, listener);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    EXPECT_EQ(result->stop_reason, static_cast<uint8_t>(ai::StopReason::Cancelled));
    EXPECT_EQ(result->usage.input, 0u);
    EXPECT_EQ(agent.history, before);
    EXPECT_EQ(run.recalled, recalled) << "what the opening notes recalled for the run is put back";
    EXPECT_TRUE(run.delivered.empty());
}

TEST(AgentRunWrappers, RunCancelledAfterTokensKeepsItsMessages)
{
    ProviderConnection connection =
        replay({quarnel::test::anthropic_answer({"Looking."}, AnswerEnd::ToolCall, "c1", "read", "{}"), quarnel::test::anthropic_answer({"x"})});
    AgentState agent = agent_for_replay();
    auto tools = std::make_shared<Tools>();
    tools->during = [](AgentState& a) { a.stop->store(true); };
    agent_tool_runner_install(agent, tools);
    agent_turn_scratch(agent).run.turn_services = std::make_shared<WrapperServices>();
    WrapperRecorder listener;
    const TurnResult result = agent_run_wrapper_oneshot(agent, connection, "go", {}, listener);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    EXPECT_EQ(result->stop_reason, static_cast<uint8_t>(ai::StopReason::Cancelled));
    EXPECT_EQ(result->answer, "Looking.");
    ASSERT_EQ(agent.history.size(), 3u);
    EXPECT_EQ(agent.history[0].role, ai::Role::User);
    EXPECT_EQ(agent_turn_scratch(agent).run.recalled.size(), 1u);
}

TEST(AgentRunWrappers, RefusedRunDropsTheRecalledMemories)
{
    ProviderConnection connection = replay({quarnel::test::anthropic_answer({"I can't."}, AnswerEnd::Refusal)});
    AgentState agent = agent_for_replay();
    agent.history = {{ai::Role::User, {ai::TextBlock{memory("old fact")}, ai::TextBlock{"first"}}},
                     {ai::Role::Assistant, {ai::TextBlock{"ok"}}},
                     {ai::Role::User, {ai::TextBlock{memory("recent fact")}, ai::TextBlock{"second"}}}};
    LoopRunState& run = agent_turn_scratch(agent).run;
    run.turn_services = std::make_shared<WrapperServices>();
    WrapperRecorder listener;
    const std::string almost = std::string(harness_open::MEMORY) + "no close";
    const TurnResult result = agent_run_wrapper_goal(
        agent, connection, "third", {ai::TextBlock{memory("new fact")}, ai::TextBlock{almost}}, listener);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    EXPECT_EQ(result->stop_reason, static_cast<uint8_t>(ai::StopReason::Refusal));
    EXPECT_EQ(run.refused_at, agent.history.size());
    EXPECT_TRUE(run.recalled.empty());
    // The message before the run's first one and the run's own lose their memories; older ones keep them.
    ASSERT_EQ(agent.history.size(), 5u);
    EXPECT_EQ(agent.history[0].blocks.size(), 2u);
    EXPECT_EQ(agent.history[2].blocks, (std::vector<ai::ContentBlock>{ai::TextBlock{"second"}}));
    for (const ai::ContentBlock& block : agent.history[3].blocks) {
        const auto* text = std::get_if<ai::TextBlock>(&block);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(text->text, memory("new fact"));
    }
    const auto& blocks = agent.history[3].blocks;
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), ai::ContentBlock{ai::TextBlock{almost}}), blocks.end())
        << "a block without the closing tag stays";
}

ai::ChatMessage wrapper_message(ai::Role role, std::vector<std::string> texts)
{
    ai::ChatMessage message{role, {}};
    for (std::string& text : texts)
        message.blocks.emplace_back(ai::TextBlock{std::move(text)});
    return message;
}

TEST(AgentRunWrappers, RecalledMemoryLeavesFromTheLastPersonMessageBeforeTheRun)
{
    const std::string recall = memory("fact");
    std::vector<ai::ChatMessage> history = {
        wrapper_message(ai::Role::User, {"old", recall}), // before the last person message: kept
        wrapper_message(ai::Role::User, {recall, "question", std::string(harness_open::MEMORY)}),
        wrapper_message(ai::Role::Assistant, {recall}), // not a person message
        wrapper_message(ai::Role::User, {"more", recall}),
    };
    memory_recalls_remove(history, 3);
    EXPECT_EQ(history[0], wrapper_message(ai::Role::User, {"old", recall}));
    EXPECT_EQ(history[1], wrapper_message(ai::Role::User, {"question", std::string(harness_open::MEMORY)}));
    EXPECT_EQ(history[2], wrapper_message(ai::Role::Assistant, {recall}));
    EXPECT_EQ(history[3], wrapper_message(ai::Role::User, {"more"}));
}

TEST(AgentRunWrappers, AnOverflowGetsTheCompactHint)
{
    EXPECT_EQ(run_failure_text("the provider answered 400: prompt is too long"),
              "the provider answered 400: prompt is too long\n/compact will shorten the history: it seems not to fit "
              "the model's window");
    EXPECT_EQ(run_failure_text("the provider answered 429: rate limit"), "the provider answered 429: rate limit");
}

} // namespace
} // namespace quarnel::agent
