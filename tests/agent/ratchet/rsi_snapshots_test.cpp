// tests/agent/ratchet/rsi_snapshots_test.cpp: snapshot commits, run refs and the undo of kept
// steps against real git and a real ledger.
#include "agent/ratchet/rsi_snapshots.h"

#include "agent/ratchet/rsi_ledger.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Runs the snapshot code against a throwaway git repository and a ledger file kept beside it.
// SetUp commits a score of 10; three_kept_points then adds a baseline and three kept snapshots and
// writes the matching ledger, which rsi_undo needs before it can find a run. An undo is checked in
// the places it touches: the working tree, the run's best ref and the ledger. Tests that expect a
// refusal either skip that helper or call rsi_undo before it.
class RsiSnapshotRepo : public ::testing::Test {
protected:
    void SetUp() override
    {
        repo = dir.path() / "repo";
        // Outside the repository, so ledger writes never show up as changes in the tree being
        // snapshotted.
        base = dir.path() / "data";
        fs::create_directories(repo);
        ASSERT_EQ(git({"init", "-q"}).exit_code, 0);
        // The identity is set in the repository itself, so the commit below works on a machine
        // with no git configuration. It also differs from the author name expected on snapshot
        // commits.
        ASSERT_EQ(git({"config", "user.name", "tester"}).exit_code, 0);
        ASSERT_EQ(git({"config", "user.email", "tester@example.invalid"}).exit_code, 0);
        write("score.txt", "10\n");
        ASSERT_EQ(git({"add", "-A"}).exit_code, 0);
        ASSERT_EQ(git({"commit", "-q", "-m", "first"}).exit_code, 0);
    }

    quarnel::test::ProgramOutput git(std::vector<std::string> args)
    {
        quarnel::test::ProgramRun run;
        run.args = {"git", "-C", repo.string()};
        run.args.insert(run.args.end(), args.begin(), args.end());
        // These variables take precedence over the directory given with -C. Inherited from a
        // calling git process, such as a hook, they would point the commands at another repository
        // or index.
        run.unset = {"GIT_DIR", "GIT_INDEX_FILE", "GIT_WORK_TREE"};
        return quarnel::test::run_program("/usr/bin/env", run);
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(repo / name) << text; }
    std::string read(const std::string& name) { return quarnel::test::read_file(repo / name); }
    std::string ref(const std::string& name)
    {
        // With -q and --verify a missing ref prints nothing, so the result is an empty string,
        // which a test can compare to show that no ref was written.
        const std::string out = git({"rev-parse", "--verify", "-q", "refs/quarnel/rsi/" + name}).out;
        return out.substr(0, out.find('\n'));
    }

    // A run with a baseline at score 10 and kept steps at 11, 12 and 13, the tree left at 13.
    void three_kept_points()
    {
        base_commit = commit_at("10", "baseline");
        RsiRun run;
        run.id = "20250101-000000";
        run.base_snapshot = base_commit;
        run.baseline_metric = 10;
        std::string ledger = rsi_start_record(run) + "\n";
        for (int i = 1; i <= 3; ++i) {
            RsiStep step;
            step.iter = static_cast<uint32_t>(i);
            step.verdict = RsiVerdict::Keep;
            // The commit comes first because the ledger record has to carry its hash. For i = 2
            // the file holds 12, the label is iter-2, and metric and best are both 12.
            step.snapshot_after = commit_at(std::to_string(10 + i), "iter-" + std::to_string(i));
            step.metric = 10 + i;
            step.best_metric = 10 + i;
            kept.push_back(step.snapshot_after);
            ledger += rsi_step_record(step) + "\n";
        }
        const fs::path file = rsi_run_file_path(base, repo, run.id);
        fs::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the ledger is complete on
        // disk before a test calls rsi_undo.
        std::ofstream(file) << ledger;
    }
    std::string commit_at(const std::string& score, const std::string& label)
    {
        write("score.txt", score + "\n");
        // Commits the working tree as it stands, so the score has to be written before this call.
        Result<std::string> commit = rsi_snapshot_commit(repo, label);
        EXPECT_TRUE(commit) << commit.error().message();
        // An empty hash lets the caller go on after the failure recorded above, since a fatal
        // assertion cannot be used in a function that returns a value.
        return commit ? *commit : std::string();
    }

    quarnel::test::TempDir dir;
    fs::path repo;
    fs::path base;
    std::string base_commit;
    std::vector<std::string> kept;
};

TEST_F(RsiSnapshotRepo, SnapshotCommitsHangOffHeadWithTheirLabel)
{
    const std::string head = git({"rev-parse", "HEAD"}).out.substr(0, 40);
    // The raw index bytes are compared after the snapshot: it must pick up the untracked file
    // without staging it in the user's own index.
    const std::string index = quarnel::test::read_file(repo / ".git" / "index");
    write("new.txt", "untracked\n");
    Result<std::string> commit = rsi_snapshot_commit(repo, "baseline");
    ASSERT_TRUE(commit) << commit.error().message();
    // The parent is HEAD, yet HEAD itself must not move, so the user's branch never gains the
    // snapshot commit.
    EXPECT_EQ(git({"log", "-1", "--format=%s|%P|%an", *commit}).out, "quarnel /rsi: baseline|" + head + "|quarnel\n");
    EXPECT_EQ(git({"show", *commit + ":new.txt"}).out, "untracked\n");
    EXPECT_EQ(git({"rev-parse", "HEAD"}).out.substr(0, 40), head);
    EXPECT_EQ(quarnel::test::read_file(repo / ".git" / "index"), index);

    // The space and the colon are not allowed in ref names, so both parts are rewritten with
    // dashes before git sees them.
    ASSERT_TRUE(rsi_ref_update(repo, "2025-01-02 10:00", "iter 3", *commit));
    EXPECT_EQ(ref("2025-01-02-10-00/iter-3"), *commit);

    quarnel::test::TempDir plain;
    Result<std::string> outside = rsi_snapshot_commit(plain.path(), "baseline");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(),
              "the directory is not a git repository: RSI ratchet needs git for safe keep/revert snapshots");
    Result<void> no_ref = rsi_ref_update(plain.path(), "r", "best", *commit);
    ASSERT_FALSE(no_ref);
    EXPECT_EQ(no_ref.error().message(), "the directory is not a git repository");
}

TEST_F(RsiSnapshotRepo, UndoStepsBackThroughTheKeptPoints)
{
    three_kept_points();
    // The rows share one ledger and must run in this order. From kept scores 11, 12, 13 the first
    // undo lands on 12 and leaves 11 and 12; the second lands on 11; the third has no earlier kept
    // point and falls to the baseline.
    const struct {
        bool all;
        uint64_t count;
        const char* score;
        const char* label;
        double metric;
    } cases[] = {
        {false, 1, "12\n", "iter #2", 12}, // the kept point before the current best
        {false, 0, "11\n", "iter #1", 11}, // 0 counts as 1, and the last undo cut the kept points
        {false, 1, "10\n", "baseline", 10},
        {true, 0, "10\n", "baseline", 10}, // the tree matches already: still recorded
    };
    for (const auto& c : cases) {
        Result<RsiUndoResult> undone = rsi_undo(repo, base, c.all, c.count);
        ASSERT_TRUE(undone) << undone.error().message();
        EXPECT_EQ(undone->label, c.label);
        EXPECT_EQ(undone->metric, c.metric);
        EXPECT_EQ(undone->run_id, "20250101-000000");
        EXPECT_EQ(read("score.txt"), c.score);
        EXPECT_EQ(ref("20250101-000000/best"), undone->snapshot);
    }
    Result<RsiRun> run = rsi_run_load(base, repo, "20250101-000000");
    ASSERT_TRUE(run);
    // Loading replays the undo records, so a later session sees the same cut list of kept points
    // as the undo left behind.
    EXPECT_TRUE(run->bests.empty());
    EXPECT_EQ(run->best_snapshot, base_commit);
    const std::string ledger = quarnel::test::read_file(rsi_run_file_path(base, repo, "20250101-000000"));
    // kept[1] is the snapshot of iteration 2. The match stops before the timestamp, whose value
    // changes from run to run.
    EXPECT_NE(ledger.find(R"({"kind":"undo","snapshot":")" + kept[1] + R"(","metric":12,"label":"iter #2","at_ms":)"),
              std::string::npos);
}

TEST_F(RsiSnapshotRepo, UndoFarBackGoesToTheBaselineAndWithoutARunSaysSo)
{
    Result<RsiUndoResult> none = rsi_undo(repo, base, false, 1);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no RSI run found for this directory");
    three_kept_points();
    // Seven steps back is more than the three kept points, so the undo stops at the baseline
    // instead of failing.
    Result<RsiUndoResult> far = rsi_undo(repo, base, false, 7);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->label, "baseline");
    EXPECT_EQ(read("score.txt"), "10\n");
}

TEST_F(RsiSnapshotRepo, AFailedRestoreLeavesRefAndLedgerAlone)
{
    RsiRun run;
    run.id = "20250101-000000";
    // A well-formed hash with no object behind it in this repository, so the ledger loads and the
    // failure comes from the restore.
    run.base_snapshot = "0123456789abcdef0123456789abcdef01234567";
    const fs::path file = rsi_run_file_path(base, repo, run.id);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << rsi_start_record(run) << "\n";
    const std::string ledger = quarnel::test::read_file(file);
    Result<RsiUndoResult> undone = rsi_undo(repo, base, true, 0);
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error().message(), "snapshot 0123456789abcdef0123456789abcdef01234567 is no longer in git");
    // Both checks pin the order: the tree is restored first, and the ledger and the ref change
    // only after that succeeded.
    EXPECT_EQ(quarnel::test::read_file(file), ledger);
    EXPECT_EQ(ref("20250101-000000/best"), "");
}

} // namespace
} // namespace quarnel::agent
