// The judge's weighing of a goal turn as the goal's counters keep it: a judge that answers at
// once still took time, so the goal shows what it burnt.
#include "agent/goals/goal_judge.h"
#include "agent/goals/goal_run_state.h"
#include "agent/goals/goal_settle.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarnel::agent {
namespace {

constexpr std::string_view MET_ANSWER =
    R"({"verdict":"met","audit":[{"req":"the goal","evidence":"the check exited 0"}],)"
    R"("blockers":[],"reason":"it holds","wanted":"the goal","done":"shown","gaps":"an unasked --fast flag"})";

TEST(GoalJudge, AJudgeThatAnswersAtOnceCountsItsTime)
{
    JudgeSession session;
    session.own = [](std::string_view, std::string_view, std::chrono::milliseconds) -> JudgeChainResult {
        JudgeChainAnswer answer;
        answer.text = std::string(MET_ANSWER);
        answer.usage.input = 12;
        answer.usage.output = 5;
        return answer;
    };
    GoalJudgeContext context;
    context.session = &session;
    GoalRequest request;
    request.text = "file ok exists";
    GoalState goal = goal_state_new(request);
    GoalTurnPlan plan;
    plan.text = request.text;
    GoalTurnReport report;
    report.turn = 1;
    report.calls = 1;
    goal_judge_turn(context, plan, "The agent's final message:\nDone.", report, "");
    ASSERT_EQ(report.judged, 1u);
    EXPECT_EQ(report.verdict, JudgeVerdict::Met) << report.reason;
    EXPECT_GE(report.judge_ms, 1u);

    // Settled, the goal's summary carries the judge's time beside what it named as side-work.
    const GoalTurnOutcome outcome = goal_turn_settle(goal, GoalTurnRun{}, &report);
    EXPECT_EQ(outcome.kind, GoalTurnOutcome::Kind::Met);
    const GoalSummary summary = goal_summary_from_state(goal, goal.ran_ms, 0, 0);
    EXPECT_NE(summary.judge_ms, 0u);
    EXPECT_EQ(summary.judge_tokens, 17u);
    EXPECT_EQ(summary.gaps, "an unasked --fast flag");
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

// A provider whose answer never comes: it waits for the request's cancel flag (ten seconds at
// most), then fails as the transport does for a cancelled request.
class SilentSideProvider final : public SideRequestProvider {
public:
    ai::http::SharedFlag flag;
    ai::WireDialect wire_dialect() override { return ai::WireDialect::ChatCompletions; }
    std::optional<std::string> preflight() override { return std::nullopt; }
    std::optional<ConnectionCapabilities> model_capabilities(std::string_view) override { return std::nullopt; }
    void apply_request_options(const ai::RequestControls&) override {}
    void set_cancel_flag(const ai::http::SharedFlag& given) override { flag = given; }
    void set_thread_id(std::string_view) override {}
    std::optional<std::string> send_request(std::string_view, const ChunkSink&) override
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ai::http::flag_is_set(flag) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::string("HTTP request cancelled");
    }
    std::optional<std::string> send_one_off(std::string_view body, const ChunkSink& sink) override
    {
        return send_request(body, sink);
    }
    SideLeadTurn lead_turn(const RequestParts&, ai::StreamEventSink) override { return {}; }
};

TEST(GoalJudgeAttempt, ASilentModelIsCutAtItsAllowanceAndAStopIsStillAStop)
{
    TurnModel settings;
    settings.name = "m1";
    const std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"weigh"}}}};

    SilentSideProvider silent;
    const ai::http::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
    const SideResult cut = judge_side_request_run(silent, settings, "openai", history, stop, std::chrono::milliseconds(1500));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "the model said nothing for 2 s");
    EXPECT_NE(silent.flag, stop) << "the attempt runs on a flag of its own";
    EXPECT_FALSE(stop->load()) << "running out of time is not the person's stop";

    // The person's stop ends the attempt long before its allowance, as a stop.
    SilentSideProvider stopped;
    std::thread person([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop->store(true);
    });
    const SideResult cancelled = judge_side_request_run(stopped, settings, "openai", history, stop, std::chrono::minutes(5));
    person.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "cancelled");
}

} // namespace
} // namespace quarnel::agent
