// Ship runs against real git in scratch repositories (with a bare origin), and a fake gh on PATH
// for the GitHub steps.
#include "tools/git/process_runner.h"
#include "tools/git/ship_run.h"

#include "tests/tools/git/git_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarnel::tools::git {
namespace {

namespace fs = std::filesystem;

using test::GitRepo;

// Runs a ship action in the scratch repository with the system's process runner, so git, its hooks
// and its exit codes are the real ones.
class GitShipRun : public GitRepo {
protected:
    ShipOutcome run(const ShipAction& action) { return ship_run(system_process_runner(), repo, action); }
};

TEST_F(GitShipRun, CommitStagesCommitsAndSummarises)
{
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    ASSERT_EQ(git({"add", "b.txt"}).exit_code, 0);
    // ship_run starts git itself, without the -c identity of git_at, and a commit may fail without
    // a configured name and address.
    ASSERT_EQ(git({"config", "user.name", "tester"}).exit_code, 0);
    ASSERT_EQ(git({"config", "user.email", "t@example.invalid"}).exit_code, 0);
    // The first list is still to be staged and the second is staged already. Both end up in the
    // one commit.
    const ShipOutcome outcome = run(ShipCommit{{"a.txt"}, {"b.txt"}, "Add two files\n\nbody"});
    ASSERT_TRUE(outcome.ok) << outcome.message;
    const std::string sha = git_out({"rev-parse", "HEAD"});
    ASSERT_TRUE(outcome.commit);
    EXPECT_EQ(*outcome.commit, (CommitInfo{sha, "Add two files", {"a.txt", "b.txt"}}));
    // The id is cut to seven characters and the body of the message is left out.
    EXPECT_EQ(outcome.message, "committed " + sha.substr(0, 7) + " Add two files (2 files)");
    EXPECT_EQ(outcome.label, "commit");
    EXPECT_FALSE(outcome.transcript.empty());
    // An empty status shows that both files went into the commit and nothing was left behind.
    EXPECT_EQ(git_out({"status", "--porcelain"}), "");
}

// From a folder below the repository's top, with a name that would read as a pattern: the
// status's paths are the repository's, and each file is taken by its own name.
TEST_F(GitShipRun, CommitFromASubfolderTakesThePathsFromTheTop)
{
    write("sub/x.txt", "x\n");
    // As a git pattern, y[1].txt also matches y1.txt, the file that must stay out of the commit.
    write("sub/y[1].txt", "y\n");
    write("sub/y1.txt", "not this one\n");
    ASSERT_EQ(git({"config", "user.name", "tester"}).exit_code, 0);
    ASSERT_EQ(git({"config", "user.email", "t@example.invalid"}).exit_code, 0);
    const ShipOutcome outcome =
        ship_run(system_process_runner(), repo / "sub", ShipCommit{{"sub/x.txt", "sub/y[1].txt"}, {}, "Add two"});
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(git_out({"show", "--name-only", "--format=", "HEAD"}), "sub/x.txt\nsub/y[1].txt");
    EXPECT_EQ(git_out({"status", "--porcelain"}), "?? sub/y1.txt");
}

TEST_F(GitShipRun, CommitGuardStopsOnPathsStagedMeanwhile)
{
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    write("c.txt", "c\n");
    ASSERT_EQ(git({"add", "b.txt", "c.txt"}).exit_code, 0);
    // The action says that nothing was staged before, but the index holds b.txt and c.txt. Going
    // on would commit files the user was not shown.
    const ShipOutcome outcome = run(ShipCommit{{"a.txt"}, {}, "m"});
    EXPECT_FALSE(outcome.ok);
    // The first unexpected path is named and the others are counted: two paths give "b.txt and 1
    // more".
    EXPECT_EQ(outcome.message, "nothing was committed: b.txt and 1 more was staged since the commit was shown — commit again");
    // With --verify -q, git exits with 1 and prints nothing when HEAD has no commit.
    EXPECT_EQ(git({"rev-parse", "--verify", "-q", "HEAD"}).exit_code, 1); // nothing ran
}

TEST_F(GitShipRun, RefusingHookKeepsTheFilesStaged)
{
    ASSERT_EQ(git({"config", "user.name", "tester"}).exit_code, 0);
    ASSERT_EQ(git({"config", "user.email", "t@example.invalid"}).exit_code, 0);
    write(".git/hooks/pre-commit", "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n");
    // Git passes over a hook that is not executable, and the commit would go through.
    fs::permissions(repo / ".git/hooks/pre-commit", fs::perms::owner_all);
    write("a.txt", "a\n");
    const ShipOutcome outcome = run(ShipCommit{{"a.txt"}, {}, "m"});
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "the commit did not come off (a hook, or git, said no; the files stay staged): hook says no");
    EXPECT_NE(outcome.transcript.find("hook says no"), std::string::npos);
    // The add step ran before the hook refused and is not undone, so the file is still in the
    // index.
    EXPECT_EQ(git_out({"diff", "--cached", "--name-only"}), "a.txt");
}

// A plain TEST on an empty temporary folder, because the fixture would make a repository. The "git
// status:" prefix shows that the status is read even when there is nothing to stage.
TEST(GitShipRunOutside, StatusFailsOutsideARepository)
{
    quarnel::test::TempDir tmp;
    const ShipOutcome outcome = ship_run(system_process_runner(), tmp.path(), ShipCommit{{}, {}, "m"});
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.message.starts_with("git status: fatal: not a git repository")) << outcome.message;
}

TEST_F(GitShipRun, PushBranchAndFailedPullRequestPush)
{
    write("a.txt", "a\n");
    commit_all("one");
    add_origin();
    ShipOutcome branch = run(ShipBranch{"topic"});
    ASSERT_TRUE(branch.ok) << branch.message;
    EXPECT_EQ(branch.message, "on branch topic");
    write("b.txt", "b\n");
    commit_all("two");
    // The last value, true, asks for --set-upstream, since the new branch has no upstream yet.
    ShipOutcome push = run(ShipPush{{"origin", "topic", 0, true}});
    ASSERT_TRUE(push.ok) << push.message;
    EXPECT_EQ(push.message, "pushed topic to origin");
    // A successful push also moves the local tracking ref, so the two ids can be compared without
    // asking origin.
    EXPECT_EQ(git_out({"rev-parse", "origin/topic"}), git_out({"rev-parse", "HEAD"}));

    // The push in front of a pull request fails: gh never runs.
    ShipOutcome pr = run(ShipPullRequest{"main", "topic", "t", "b", UpstreamInfo{"nowhere", "topic", 0, true}});
    // "nowhere" is not a configured remote, so git push fails without reaching the network.
    EXPECT_FALSE(pr.ok);
    EXPECT_TRUE(pr.message.starts_with("the push failed: no pull request was made: ")) << pr.message;
}

// gh is stood in for by a script on PATH, so that the runs stay on this machine.
class GitShipRunGh : public GitShipRun {
protected:
    // Puts a folder of its own in front of PATH, so that a gh script there is found before an
    // installed one, while git is still found in the rest. The base SetUp must run first, as it
    // sets the base folder used here.
    void SetUp() override
    {
        GitShipRun::SetUp();
        bin = base / "bin";
        fs::create_directories(bin);
        // getenv gives null when PATH is not set, and a std::string must not be built from null.
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    }
    // The environment belongs to the whole process, so without this later tests would look for
    // programs in a folder that is gone.
    void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }
    void gh_script(const std::string& body)
    {
        // The stream is a temporary and is closed at the end of this statement, before the script
        // is run; a file still open for writing cannot be executed on Linux. A second call
        // replaces the earlier script.
        std::ofstream(bin / "gh") << "#!/bin/sh\n" << body;
        fs::permissions(bin / "gh", fs::perms::owner_all);
    }
    fs::path bin;
    std::string old_path;
};

TEST_F(GitShipRunGh, PullRequestTakesTheAddressGhPrints)
{
    gh_script("echo 'Creating pull request'\necho '  https://github.example/o/r/pull/5  '\n");
    // Without upstream information there is no push in front, so gh is the only program to run for
    // the action.
    ShipOutcome pr = run(ShipPullRequest{"main", "x", "t", "b", std::nullopt});
    ASSERT_TRUE(pr.ok) << pr.message;
    // The line with the address is picked out of gh's output and its blanks are trimmed; the line
    // before it is passed over.
    EXPECT_EQ(pr.url, "https://github.example/o/r/pull/5");
    EXPECT_EQ(pr.message, "the pull request is made: https://github.example/o/r/pull/5");
    gh_script("echo made\n");
    // A gh that succeeds without printing an address still counts as success. The message then
    // names the two branches.
    EXPECT_EQ(run(ShipPullRequest{"main", "x", "t", "b", std::nullopt}).message, "the pull request of x into main is made");
}

TEST_F(GitShipRunGh, SilentFailureNamesTheProgramAndRunsCount)
{
    gh_script("exit 1\n");
    ShipOutcome comment = run(ShipComment{"hi", 4});
    EXPECT_FALSE(comment.ok);
    // With no output to quote, the message falls back on the program and its subcommand.
    EXPECT_EQ(comment.message, "comment failed: gh pr failed and said nothing");
    // The outcome carries the pull request's number on failure too.
    EXPECT_EQ(comment.pr, 4u);
    gh_script("exit 0\n");
    EXPECT_EQ(run(ShipReRun{{1}, 4}).message, "the failed jobs of 1 run are started again");
    EXPECT_EQ(run(ShipReRun{{1, 2}, 4}).message, "the failed jobs of 2 runs are started again");
    // An empty list of runs gives no steps, and no steps is a success.
    ShipOutcome none = run(ShipReRun{{}, 4});
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.message, "the failed jobs of 0 runs are started again");
    // With the automatic merge asked for, gh's success does not mean that the merge has happened,
    // so the message says that it will. The next line has the flag off and says that it is done.
    EXPECT_EQ(run(ShipMerge{4, MergeMethod::Rebase, true, false}).message, "pull request #4 merges (rebase) once GitHub allows");
    EXPECT_EQ(run(ShipMerge{4, MergeMethod::Merge, false, false}).message, "pull request #4 is merged (merge)");
}

TEST(GitShipRunSummary, ShortIdsAndPlurals)
{
    EXPECT_EQ(commit_summary({"1a2b3c4d5e", "Fix", {"a", "b", "c"}}), "committed 1a2b3c4 Fix (3 files)");
    // An id shorter than seven characters is used whole, and an empty subject leaves no double
    // blank before the count.
    EXPECT_EQ(commit_summary({"abc", "", {"a"}}), "committed abc (1 file)");
    // Lines holding only blanks or a carriage return are skipped, and the line found is trimmed.
    EXPECT_EQ(first_line("\n  \r\n  two  \nthree"), "two");
    EXPECT_EQ(first_line(" \n "), "");
}

} // namespace
} // namespace quarnel::tools::git
