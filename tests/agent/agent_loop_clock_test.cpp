// The run's clock: the running time the dialect turn hands to the ultra-mode notes counts the
// earlier steps of the run (their tool batches included) and the step under way.
#include "agent/agent_loop.h"
#include "agent/agent_session.h"
#include "agent/run/turn_services.h"
#include "tests/agent/agent_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quarnel::agent {
namespace {

using namespace std::chrono_literals;

struct ClockServices final : TurnServices {
    std::vector<std::chrono::nanoseconds> running;
    Result<void> ultra_step_notes(AgentState&, const ai::TurnStreamState&, std::chrono::nanoseconds time,
                                  TurnListener&) override
    {
        running.push_back(time);
        return {};
    }
};

TEST(AgentLoopClock, RunningTimeCountsEarlierStepsAndStopsWithTheRun)
{
    AgentState agent = quarnel::test::agent_for_replay();
    auto services = std::make_shared<ClockServices>();
    agent_turn_scratch(agent).run.turn_services = services;
    auto tools = std::make_shared<quarnel::test::OkTools>();
    tools->during = [](AgentState&) { std::this_thread::sleep_for(20ms); };
    agent_tool_runner_install(agent, tools);
    ProviderConnection connection = quarnel::test::replay({
        quarnel::test::anthropic_answer({"Looking."}, quarnel::test::AnswerEnd::ToolCall, "t1", "read", "{\"path\":\"a\"}", 5),
        quarnel::test::anthropic_answer({"Done."}, quarnel::test::AnswerEnd::Stop, "", "", "", 5),
    });
    TurnListenerFn ignore([](const TurnEvent&) {});

    ASSERT_TRUE(agent_loop_run(agent, connection, "go", {}, ignore).has_value());

    ASSERT_EQ(services->running.size(), 2u);
    // The second step's time holds the first step, whose tool batch slept.
    EXPECT_GE(services->running[1], 20ms);
    EXPECT_GE(services->running[1], services->running[0]);
    const TurnClock& clock = agent_turn_scratch(agent).clock;
    EXPECT_FALSE(clock.step_started.has_value());
    EXPECT_GE(clock.earlier, services->running[1]);

    // A new run starts its clock afresh, whatever the one before it left.
    agent_turn_scratch(agent).clock.earlier = 1h;
    ProviderConnection again = quarnel::test::replay({quarnel::test::anthropic_answer({"Again."}, quarnel::test::AnswerEnd::Stop, "", "", "", 5)});
    tools->during = nullptr;
    ASSERT_TRUE(agent_loop_run(agent, again, "more", {}, ignore).has_value());
    ASSERT_EQ(services->running.size(), 3u);
    EXPECT_LT(services->running[2], 1h);
    EXPECT_LT(agent_turn_scratch(agent).clock.earlier, 1h);
}

} // namespace
} // namespace quarnel::agent
