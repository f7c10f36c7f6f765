// Ratchet iterations against real git and the real shell: an unchanged tree, a frozen path, a
// gain within the margin and one above it, a confirm run that takes the gain back, the stop
// rules, and a cancel during the metric run.
#include "turn/ratchet/rsi_iteration.h"

#include "agent/ratchet/rsi_ledger.h"
#include "turn/ratchet/rsi_start.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace quarnel::turn {
namespace {

namespace fs = std::filesystem;
using agent::RsiVerdict;

// Each test gets a fresh repository whose score is a number in score.txt. A test edits the tree as
// the model would, calls step, and checks the verdict together with what is left on disk.
class RsiIteration : public ::testing::Test {
protected:
    void SetUp() override
    {
        repo = dir.path() / "repo";
        // The ledger's folder lies beside the repository, so what is recorded there is no change
        // of the tree.
        base = dir.path() / "data";
        fs::create_directories(repo);
        quarnel::test::ProgramRun init;
        init.args = {"git", "-C", repo.string(), "init", "-q"};
        ASSERT_EQ(quarnel::test::run_program("/usr/bin/env", init).exit_code, 0);
        write("score.txt", "10");
        write("locked.txt", "keep me");
        // Outside the tree, so that measuring never changes it; "queue" lines, when present, are
        // printed one per run instead of the score.
        std::ofstream(dir / "metric.sh") << "touch \"$(dirname \"$0\")/ran\"\n"
                                            "q=\"$(dirname \"$0\")/queue\"\n"
                                            "if [ -s \"$q\" ]; then head -n 1 \"$q\"; tail -n +2 \"$q\" > \"$q.n\"; "
                                            "mv \"$q.n\" \"$q\"; else cat score.txt; fi\n";
        options.task = "raise the score";
        options.metric_cmd = "sh " + (dir / "metric.sh").string();
        options.direction = agent::MetricDirection::Max;
        options.confirm_on_beat = false;
        // A gain has to be larger than this: from 10, a score of 10.5 is not enough and 10.6 is.
        options.min_delta = 0.5;
        options.timeout_secs = 20;
        options.frozen = {"locked.txt"};
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(repo / name) << text; }
    std::string read(const std::string& name) { return quarnel::test::read_file(repo / name); }
    agent::RsiRun start()
    {
        Result<agent::RsiRun> run = rsi_run_start(repo, base, options, cancel);
        EXPECT_TRUE(run) << run.error().message();
        // Measuring the baseline already ran the script and left its marker. With the marker gone,
        // a later one proves that a step ran the metric.
        fs::remove(dir / "ran");
        return run ? *run : agent::RsiRun{};
    }
    agent::RsiStep step(agent::RsiRun& run, const std::string& hypothesis = "HYPOTHESIS: try")
    {
        // The step changes run in place. The 2 is the step's cost, added to the run's
        // total_cost_cents.
        Result<agent::RsiStep> made = rsi_iteration_step(run, repo, base, hypothesis, 2, cancel);
        EXPECT_TRUE(made) << made.error().message();
        return made ? *made : agent::RsiStep{};
    }

    quarnel::test::TempDir dir;
    fs::path repo;
    fs::path base;
    agent::RsiOptions options;
    RsiCancelProbe cancel = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(RsiIteration, VerdictsKeepOrPutBackTheTree)
{
    // High enough that the three steps without a gain below do not end the run.
    options.plateau = 10;
    agent::RsiRun run = start();
    ASSERT_EQ(run.baseline_metric, 10);

    const agent::RsiStep unchanged = step(run);
    EXPECT_EQ(unchanged.verdict, RsiVerdict::SkipNoChanges);
    EXPECT_EQ(unchanged.note, "working tree unchanged");
    EXPECT_FALSE(fs::exists(dir / "ran")) << "nothing was run";

    // The score of 99 would win by itself, but one frozen path in the change rejects the whole
    // step: both files go back, and the metric is not run.
    write("locked.txt", "changed");
    write("score.txt", "99");
    const agent::RsiStep frozen = step(run);
    EXPECT_EQ(frozen.verdict, RsiVerdict::RevertFrozenPath);
    EXPECT_EQ(frozen.note, "modified frozen path(s): locked.txt");
    EXPECT_FALSE(frozen.metric);
    EXPECT_FALSE(frozen.guard_ok);
    EXPECT_EQ(read("locked.txt"), "keep me");
    EXPECT_EQ(read("score.txt"), "10");
    EXPECT_FALSE(fs::exists(dir / "ran"));

    // Exactly the margin: 10.5 - 10 is 0.5, which does not exceed min_delta.
    write("score.txt", "10.5");
    const agent::RsiStep margin = step(run);
    EXPECT_EQ(margin.verdict, RsiVerdict::RevertNoGain);
    EXPECT_EQ(margin.note, "10.5 did not beat 10");
    EXPECT_EQ(read("score.txt"), "10");

    // A new file that git does not track yet counts as a change too, and only the first line of
    // the hypothesis is kept.
    write("score.txt", "10.6");
    write("new.txt", "added");
    const agent::RsiStep kept = step(run, "first line\nsecond");
    EXPECT_EQ(kept.verdict, RsiVerdict::Keep);
    EXPECT_EQ(kept.note, "10 -> 10.6");
    EXPECT_EQ(kept.hypothesis, "first line");
    EXPECT_EQ(kept.changed, (std::vector<std::string>{"new.txt", "score.txt"}));
    EXPECT_EQ(read("score.txt"), "10.6");
    EXPECT_EQ(run.best_metric, 10.6);
    EXPECT_EQ(run.best_snapshot, kept.snapshot_after);

    // Reading the run back shows that all four steps reached the ledger, those without a gain
    // included.
    Result<agent::RsiRun> loaded = agent::rsi_run_load(base, repo, run.id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->steps, run.steps);
    EXPECT_EQ(loaded->best_snapshot, kept.snapshot_after);
    // Four steps at 2 each: skipped and reverted steps cost as much as the kept one.
    EXPECT_EQ(loaded->total_cost_cents, 8u);
    EXPECT_EQ(run.state, agent::RsiRunState::Running);
}

TEST_F(RsiIteration, AConfirmRunDecidesByTheMedianOfThree)
{
    options.confirm_on_beat = true;
    agent::RsiRun run = start();
    write("score.txt", "12");
    // Written after start, or the baseline would take the first line. The step measures 12, which
    // beats 10, and so runs the metric twice more: the median of 12, 9 and 9 is 9, and the change
    // is put back.
    std::ofstream(dir / "queue") << "12\n9\n9\n";
    const agent::RsiStep confirmed = step(run);
    EXPECT_EQ(confirmed.verdict, RsiVerdict::RevertNoGain);
    EXPECT_EQ(confirmed.metric, 9);
    // The range in brackets is the lowest and the highest of the three values.
    EXPECT_EQ(confirmed.note, "9 did not beat 10 (median of 3: 9..12)");
    EXPECT_EQ(read("score.txt"), "10");
}

TEST_F(RsiIteration, TheRunEndsOnAPlateauOrAtItsIterationLimit)
{
    options.plateau = 2;
    agent::RsiRun run = start();
    (void)step(run);
    // An unchanged tree counts as a step without improvement: one of the two allowed.
    EXPECT_EQ(run.state, agent::RsiRunState::Running);
    write("score.txt", "11");
    EXPECT_EQ(step(run).verdict, RsiVerdict::Keep);
    (void)step(run);
    EXPECT_EQ(run.state, agent::RsiRunState::Running) << "the Keep reset the count";
    (void)step(run);
    // The two unchanged steps since the Keep make the plateau of 2.
    EXPECT_EQ(run.state, agent::RsiRunState::Done);
    EXPECT_EQ(run.state_reason, "plateau (2 non-improvements in a row)");
    EXPECT_FALSE(fs::exists(agent::rsi_active_file_path(base, repo)));

    options.plateau = 10;
    options.max_iters = 1;
    // This run starts from the kept tree, with a new count. Its one step changes nothing but still
    // uses up the limit of 1.
    agent::RsiRun short_run = start();
    (void)step(short_run);
    EXPECT_EQ(short_run.state_reason, "iteration limit (1)");
}

TEST_F(RsiIteration, ACancelDuringTheMetricPausesTheRun)
{
    agent::RsiRun run = start();
    options.metric_cmd = "sleep 30";
    // The run carries its own copy of the options, so the slow command has to be set there.
    // Setting it only after start lets the baseline finish at once.
    run.options.metric_cmd = options.metric_cmd;
    write("score.txt", "50");
    // The thread holds its own share of the flag and sets it while the metric sleeps.
    std::thread canceller([probe = cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        probe->store(true);
    });
    const agent::RsiStep cancelled = step(run);
    canceller.join();
    EXPECT_EQ(cancelled.verdict, RsiVerdict::PausedCancelled);
    EXPECT_EQ(cancelled.note, "cancelled during evaluation");
    // The change was never judged, so the tree goes back to the best state.
    EXPECT_EQ(read("score.txt"), "10");
    EXPECT_EQ(run.state, agent::RsiRunState::Paused);
    EXPECT_EQ(run.state_reason, "cancelled by user");
    // Unlike a finished run, a paused one stays the project's active run.
    EXPECT_TRUE(agent::rsi_active_run_load(base, repo));
}

} // namespace
} // namespace quarnel::turn
