// A ratchet run's start against real git and the real shell: the repository check, the measured
// baseline, the frozen paths, the refs and the ledger; a failing baseline; then the state changes
// with their active time and the active-run file, and the pruning of old runs' refs.
#include "turn/ratchet/rsi_start.h"

#include "agent/ratchet/rsi_ledger.h"
#include "agent/ratchet/rsi_lifecycle.h"
#include "platform/wall_clock.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace quarnel::turn {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh repository with a metric script that prints 42. The ledger's folder lies
// beside it, and git() looks at the result from outside the code under test.
class RsiStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        repo = dir.path() / "repo";
        base = dir.path() / "data";
        fs::create_directories(repo / "sub");
        ASSERT_EQ(git({"init", "-q"}).exit_code, 0);
        std::ofstream(repo / "score.sh") << "echo 'METRIC: 42'\n";
        std::ofstream(repo / "budgets.toml") << "x = 1\n";
        // The same name one folder down: only the file at the root turns up among the frozen
        // paths.
        std::ofstream(repo / "sub" / "budgets.toml") << "x = 2\n";
        options.task = "raise it";
        options.metric_cmd = "sh score.sh";
        options.direction = agent::MetricDirection::Max;
        options.timeout_secs = 20;
        // One entry that needs tidying and one of blanks, which is dropped.
        options.frozen = {"./data/", "  "};
    }
    quarnel::test::ProgramOutput git(std::vector<std::string> args)
    {
        quarnel::test::ProgramRun run;
        run.args = {"git", "-C", repo.string()};
        run.args.insert(run.args.end(), args.begin(), args.end());
        // These variables, set for instance when the tests run from a git hook, would point git at
        // another repository in spite of -C.
        run.unset = {"GIT_DIR", "GIT_INDEX_FILE", "GIT_WORK_TREE"};
        return quarnel::test::run_program("/usr/bin/env", run);
    }
    // for-each-ref sorts by name and prints one ref per line, so the tests can compare the whole
    // text.
    std::string refs() { return git({"for-each-ref", "--format=%(refname)", "refs/quarnel/rsi/"}).out; }

    quarnel::test::TempDir dir;
    fs::path repo;
    fs::path base;
    agent::RsiOptions options;
    RsiCancelProbe cancel = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(RsiStart, AStartMeasuresTheBaselineAndRecordsTheRun)
{
    Result<agent::RsiRun> run = rsi_run_start(repo, base, options, cancel);
    ASSERT_TRUE(run) << run.error().message();
    // The form is that of 20000101-000001: eight digits, a dash and six digits.
    EXPECT_EQ(run->id.size(), 15u);
    EXPECT_EQ(run->baseline_metric, 42);
    // Nothing has been kept yet, so the best state is the base itself.
    EXPECT_EQ(run->best_snapshot, run->base_snapshot);
    // The list joins three sources and is sorted: budgets.toml at the root, "./data/" reduced to
    // data, and score.sh, taken from the metric command. Freezing the script keeps a step from
    // raising the score by editing its own measure.
    EXPECT_EQ(run->frozen, (std::vector<std::string>{"budgets.toml", "data", "score.sh"}));
    EXPECT_EQ(run->state, agent::RsiRunState::Running);
    // The base snapshot is a real commit, which the two refs below keep from git's garbage
    // collection.
    EXPECT_EQ(git({"log", "-1", "--format=%s", run->base_snapshot}).out, "quarnel /rsi: baseline\n");
    EXPECT_EQ(refs(), "refs/quarnel/rsi/" + run->id + "/base\nrefs/quarnel/rsi/" + run->id + "/best\n");

    const std::string ledger = quarnel::test::read_file(agent::rsi_run_file_path(base, repo, run->id));
    EXPECT_TRUE(ledger.starts_with(R"({"kind":"start","id":")" + run->id + "\"")) << ledger;
    // Options that were not set are left out of the ledger, not written as empty values.
    EXPECT_EQ(ledger.find("guard_cmd"), std::string::npos);
    EXPECT_EQ(ledger.find("max_cents"), std::string::npos);
    std::optional<agent::RsiRun> active = agent::rsi_active_run_load(base, repo);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id, run->id);
    EXPECT_EQ(active->frozen, run->frozen);

    // Pausing counts the active time once; a paused run's second pause adds nothing; a stop
    // removes the active-run file.
    agent::RsiRun live = *run;
    // The time is passed in, so the test can count active time without waiting.
    ASSERT_TRUE(agent::rsi_run_set_state(live, repo, base, agent::RsiRunState::Paused, "paused by user",
                                         live.created_ms + 1000));
    ASSERT_TRUE(agent::rsi_run_set_state(live, repo, base, agent::RsiRunState::Paused, "paused by user",
                                         live.created_ms + 9000));
    EXPECT_EQ(live.active_elapsed_ms, 1000u);
    ASSERT_TRUE(agent::rsi_run_set_state(live, repo, base, agent::RsiRunState::Running, "resumed by user",
                                         live.created_ms + 10000));
    ASSERT_TRUE(agent::rsi_run_set_state(live, repo, base, agent::RsiRunState::Stopped, "stopped by user",
                                         live.created_ms + 10500));
    // The 1000 ms before the first pause plus the 500 ms from resuming at 10000 to stopping at
    // 10500. The 9000 ms in between were paused and do not count.
    EXPECT_EQ(live.active_elapsed_ms, 1500u);
    EXPECT_FALSE(fs::exists(agent::rsi_active_file_path(base, repo)));
    // The state, its reason and the active time must survive a reload, not just sit in the live
    // object.
    Result<agent::RsiRun> back = agent::rsi_run_load(base, repo, run->id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->state, agent::RsiRunState::Stopped);
    EXPECT_EQ(back->state_reason, "stopped by user");
    EXPECT_EQ(back->active_elapsed_ms, 1500u);
}

// The options and the cancel flag carry over from one case to the next, so the order of the cases
// matters.
TEST_F(RsiStart, FailuresOfTheStartSayWhy)
{
    quarnel::test::TempDir plain;
    Result<agent::RsiRun> outside = rsi_run_start(plain.path(), base, options, cancel);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(), "RSI ratchet requires a git repository for safe keep/revert snapshots");
    // The repository check comes before anything is written: not even the data folder exists.
    EXPECT_FALSE(fs::exists(base));

    options.metric_cmd = "echo hello";
    Result<agent::RsiRun> no_number = rsi_run_start(repo, base, options, cancel);
    ASSERT_FALSE(no_number);
    EXPECT_EQ(no_number.error().message(),
              "baseline metric failed (exit 0) `echo hello`: no numeric metric found in output: | hello");

    // The metric command still prints no number, yet the message names the guard: the guard runs
    // first and its failure ends the start.
    options.guard_cmd = "exit 4";
    Result<agent::RsiRun> guard = rsi_run_start(repo, base, options, cancel);
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error().message(), "baseline guard failed (exit 4) `exit 4`: (no output)");

    // The flag stays set from here on, so this case has to be the last start. It wins over the
    // guard, which would still fail.
    cancel->store(true);
    Result<agent::RsiRun> cancelled = rsi_run_start(repo, base, options, cancel);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "baseline cancelled");
    EXPECT_TRUE(agent::rsi_run_ids_list(base, repo).empty()) << "no failed start writes a ledger";
}

TEST_F(RsiStart, OnlyTheFiveNewestRunsKeepTheirRefs)
{
    Result<agent::RsiRun> run = rsi_run_start(repo, base, options, cancel);
    ASSERT_TRUE(run) << run.error().message();
    // Five old runs and the one just started make six, one more than may keep refs, so only the
    // oldest goes.
    for (const char* id : {"20000101-000001", "20000101-000002", "20000101-000003", "20000101-000004",
                           "20000101-000005"})
        ASSERT_EQ(git({"update-ref", std::string("refs/quarnel/rsi/") + id + "/best", run->base_snapshot}).exit_code, 0);
    // A ref directly under the prefix, without a run's folder, must not be taken for a run.
    ASSERT_EQ(git({"update-ref", "refs/quarnel/rsi/stray", run->base_snapshot}).exit_code, 0);
    // Called on a subfolder, the pruning still covers the refs of the whole repository.
    agent::rsi_refs_prune(repo / "sub");
    const std::string left = refs();
    EXPECT_EQ(left.find("20000101-000001"), std::string::npos) << left;
    // The two ends of the old runs that stay: 000002 is the oldest within the five.
    for (const char* id : {"20000101-000002", "20000101-000005"})
        EXPECT_NE(left.find(id), std::string::npos) << left;
    EXPECT_NE(left.find(run->id + "/base"), std::string::npos) << left;
    EXPECT_NE(left.find("refs/quarnel/rsi/stray"), std::string::npos) << "a name that names no run stays";
}

// A run still running or paused in another folder of the repository keeps its refs however old.
TEST_F(RsiStart, ALiveRunKeepsItsRefsThroughPruning)
{
    Result<agent::RsiRun> run = rsi_run_start(repo, base, options, cancel);
    ASSERT_TRUE(run) << run.error().message();
    // Six old runs, so with the two real ones both 000001 and 000002 fall outside the newest five.
    // Only the live state recorded below sets them apart.
    for (const char* id : {"20000101-000001", "20000101-000002", "20000101-000003", "20000101-000004",
                           "20000101-000005", "20000101-000006"})
        ASSERT_EQ(git({"update-ref", std::string("refs/quarnel/rsi/") + id + "/best", run->base_snapshot}).exit_code, 0);
    // The ledger is kept per project folder, so this run belongs to another project in the same
    // repository.
    const fs::path elsewhere = repo / "sub";
    fs::create_directories(agent::rsi_runs_dir(base, elsewhere));
    // A start line with no later state is enough for the run to count as live, once the active
    // file names it.
    ASSERT_TRUE(agent::rsi_ledger_append_line(agent::rsi_run_file_path(base, elsewhere, "20000101-000001"),
                                              R"({"kind":"start","id":"20000101-000001","task":"t"})"));
    ASSERT_TRUE(agent::rsi_active_file_write(base, elsewhere, "20000101-000001"));
    // No direct call to the pruning here: starting a run does it.
    Result<agent::RsiRun> next = rsi_run_start(repo, base, options, cancel);
    ASSERT_TRUE(next) << next.error().message();
    const std::string left = refs();
    EXPECT_NE(left.find("20000101-000001/best"), std::string::npos) << left;
    // The counterpart: just as much too old, but with no live run behind it, its refs are gone.
    EXPECT_EQ(left.find("20000101-000002"), std::string::npos) << left;
}

// Ids name a second. A start in a second whose ledger file already exists (a run started or
// ended just before) takes a later second: the other run's file and refs stay as they were.
TEST_F(RsiStart, ARunNeverTakesTheIdOfAnother)
{
    fs::create_directories(agent::rsi_runs_dir(base, repo));
    const uint64_t now = platform::unix_time_millis();
    std::vector<std::string> taken;
    // Three seconds in a row are taken, so the start still meets a used id if the clock moves on
    // between reading now and choosing the id.
    for (uint64_t second = 0; second < 3; ++second) {
        taken.push_back(agent::rsi_run_id(now + second * 1000));
        // This text is no valid ledger line, so anything appended to the file or written over it
        // shows in the comparison below.
        std::ofstream(agent::rsi_run_file_path(base, repo, taken.back())) << "theirs\n";
    }
    Result<agent::RsiRun> run = rsi_run_start(repo, base, options, cancel);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(std::ranges::find(taken, run->id), taken.end()) << run->id;
    for (const std::string& id : taken)
        EXPECT_EQ(quarnel::test::read_file(agent::rsi_run_file_path(base, repo, id)), "theirs\n") << id;
    // The new run has a ledger of its own that loads, with its task in it.
    Result<agent::RsiRun> loaded = agent::rsi_run_load(base, repo, run->id);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->options.task, "raise it");
    EXPECT_EQ(refs(), "refs/quarnel/rsi/" + run->id + "/base\nrefs/quarnel/rsi/" + run->id + "/best\n");
}

// A second run in a project whose active run another driver holds would revert that driver's
// changes in the same tree: it does not start, and nothing of it is written. Once the driver
// lets go, a run starts.
TEST_F(RsiStart, NoSecondDriverInAProject)
{
    Result<agent::RsiRun> first = rsi_run_start(repo, base, options, cancel);
    ASSERT_TRUE(first) << first.error().message();
    const std::string refs_before = refs();
    {
        // The attempt can fail, or succeed without getting the lock, so both layers are checked.
        // The lock is held to the end of this block.
        Result<std::optional<state::FileLock>> driving = agent::rsi_driver_lock_try(base, repo, first->id);
        ASSERT_TRUE(driving && *driving);
        Result<agent::RsiRun> again = rsi_run_start(repo, base, options, cancel);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(),
                  "RSI run " + first->id + " is driven by another session: stop it there first");
        // The refused start left no ledger of its own.
        EXPECT_EQ(agent::rsi_run_ids_list(base, repo), std::vector<std::string>{first->id});
    }
    // The first run was never stopped and is still the active one. What blocked the start was the
    // held lock, not the active-run file.
    Result<agent::RsiRun> after = rsi_run_start(repo, base, options, cancel);
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_NE(after->id, first->id);
}

} // namespace
} // namespace quarnel::turn
