// The ratchet's guard and metric commands against the real shell: the median of three runs, a
// failing guard, a metric command that prints no number, a run past its time limit, and a
// cancel that ends a running command.
#include "turn/ratchet/rsi_eval.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

namespace quarnel::turn {
namespace {

using agent::RsiEvalOutcome;

class RsiEval : public ::testing::Test {
protected:
    ::quarnel::test::TempDir dir;
    RsiCancelProbe cancel = std::make_shared<std::atomic<bool>>(false);
    agent::RsiOptions options;

    void SetUp() override { options.timeout_secs = 20; }
};

TEST_F(RsiEval, TheMetricIsTheMedianOfItsRuns)
{
    // Each run prints the next value of 5, 1, 9.
    std::ofstream(dir / "values") << "5\n1\n9\n";
    options.metric_cmd = "v=$(head -n 1 values); tail -n +2 values > rest; mv rest values; echo \"METRIC: $v\"";
    options.runs = 3;
    const RsiEvalOutcome out = rsi_evaluate(dir.path(), options, cancel);
    ASSERT_EQ(out.kind, RsiEvalOutcome::Kind::Measured) << out.output;
    EXPECT_EQ(out.value, 5);
    EXPECT_EQ(out.values, (std::vector<double>{5, 1, 9}));

    // A confirm run keeps the value already measured in its median.
    options.metric_cmd = "echo 4";
    const RsiEvalOutcome confirmed = rsi_metric_measure(dir.path(), options, 2, {10}, 7, cancel);
    ASSERT_EQ(confirmed.kind, RsiEvalOutcome::Kind::Measured);
    EXPECT_EQ(confirmed.values, (std::vector<double>{10, 4, 4}));
    EXPECT_EQ(confirmed.value, 4);
    EXPECT_GE(confirmed.elapsed_ms, 7u);
}

TEST_F(RsiEval, AFailingGuardStopsBeforeTheMetric)
{
    options.guard_cmd = "echo broken; exit 2";
    options.metric_cmd = "touch measured; echo 1";
    const RsiEvalOutcome out = rsi_evaluate(dir.path(), options, cancel);
    EXPECT_EQ(out.kind, RsiEvalOutcome::Kind::GuardFailed);
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_EQ(out.output, "broken");
    EXPECT_FALSE(std::filesystem::exists(dir / "measured"));
    // A guard of blanks is no guard.
    options.guard_cmd = "   ";
    EXPECT_EQ(rsi_evaluate(dir.path(), options, cancel).kind, RsiEvalOutcome::Kind::Measured);
}

TEST_F(RsiEval, AnOutputWithoutANumberFailsWithExitZero)
{
    options.metric_cmd = "echo hello";
    const RsiEvalOutcome out = rsi_evaluate(dir.path(), options, cancel);
    EXPECT_EQ(out.kind, RsiEvalOutcome::Kind::MetricFailed);
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.output, "no numeric metric found in output:\nhello");
    EXPECT_EQ(agent::rsi_baseline_failure_text("baseline metric failed", options.metric_cmd, out),
              "baseline metric failed (exit 0) `echo hello`: no numeric metric found in output: | hello");
}

TEST_F(RsiEval, ACommandPastItsTimeLimitHasNoExitCode)
{
    options.timeout_secs = 1;
    options.metric_cmd = "sleep 30; echo 1";
    const RsiEvalOutcome out = rsi_evaluate(dir.path(), options, cancel);
    EXPECT_EQ(out.kind, RsiEvalOutcome::Kind::MetricFailed);
    EXPECT_FALSE(out.exited);
    EXPECT_NE(agent::rsi_command_failure_note("metric", options.metric_cmd, out).find("no exit code (signal/timeout)"),
              std::string::npos);
}

TEST_F(RsiEval, ACancelEndsTheRunningCommand)
{
    options.metric_cmd = "sleep 30; echo 1";
    std::thread canceller([probe = cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        probe->store(true);
    });
    const RsiEvalOutcome out = rsi_evaluate(dir.path(), options, cancel);
    canceller.join();
    EXPECT_EQ(out.kind, RsiEvalOutcome::Kind::Cancelled);
    // Set before the start, nothing runs.
    options.metric_cmd = "touch ran; echo 1";
    EXPECT_EQ(rsi_evaluate(dir.path(), options, cancel).kind, RsiEvalOutcome::Kind::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

} // namespace
} // namespace quarnel::turn
