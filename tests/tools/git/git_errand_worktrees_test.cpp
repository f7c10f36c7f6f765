// The errand's worktree actions against real git: the worktree of a prompt made and found again,
// a leftover directory refused, moves to the primary checkout, drops refused for untracked files
// or unplaced detached commits, the two-step drop of changes already committed on the primary
// branch, and the sweep of merged worktrees that lists first and removes on apply.
#include "tools/git/git_errand.h"
#include "tools/git/worktrees.h"

#include "state/lang/lang.h"

#include "tests/tools/git/git_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::tools::git {
namespace {

namespace fs = std::filesystem;

// Runs each job directly on the test's thread, without a GitHub worker, so a report is there as
// soon as the handler returns.
class GitErrandWorktrees : public test::GitRepo {
protected:
    // The first commit is needed before anything else: the worktrees made below start from the
    // primary checkout's HEAD.
    void SetUp() override
    {
        GitRepo::SetUp();
        ASSERT_EQ(git({"config", "user.name", "tester"}).exit_code, 0);
        ASSERT_EQ(git({"config", "user.email", "t@example.invalid"}).exit_code, 0);
        write("a.txt", "a\n");
        commit_all("first");
    }
    // The given directory is also the session's own, so the errand behaves as for a session opened
    // there.
    GitErrand errand(const fs::path& dir)
    {
        GitErrand e;
        e.work_dir = dir;
        e.session_dir = dir;
        e.runner = &system_process_runner();
        e.report_sink = [this](GitReport r) {
            reports.push_back(std::move(r));
            return true;
        };
        return e;
    }
    // Builds a new errand for each move, so nothing is remembered between asking and confirming a
    // drop: the commit id must carry the answer back. The result is moved out of the newest
    // report, which should not be read again afterwards. EXPECT is used because ASSERT cannot
    // return from a function that gives a value.
    MoveResult move(const fs::path& dir, MoveMode mode, std::string commit = "")
    {
        GitErrand e = errand(dir);
        EXPECT_TRUE(git_errand_handle(e, JobMoveSession{mode, std::move(commit)}));
        return std::move(*std::get<MoveResultReport>(reports.back()).result);
    }
    // Gives a fixed phrase when the move did not fail, so a wrong result shows up as a readable
    // mismatch instead of a bad variant access.
    static std::string failed(const MoveResult& result)
    {
        const auto* f = std::get_if<MoveFailed>(&result);
        return f ? f->text : std::string("did not fail");
    }
    // The new branch starts at the primary checkout's current HEAD, so until something is
    // committed on it, its commits are all contained there.
    fs::path worktree(const std::string& name, const std::string& branch)
    {
        const fs::path dir = base / name;
        EXPECT_EQ(git({"worktree", "add", "-q", "-b", branch, dir.string()}).exit_code, 0);
        return dir;
    }
    std::vector<GitReport> reports;
};

TEST_F(GitErrandWorktrees, PromptWorktreeIsMadeFoundAgainOrRefused)
{
    GitErrand e = errand(repo);
    ASSERT_TRUE(git_errand_handle(e, JobPromptWorktree{"Fix the parser"}));
    auto& first = *std::get<WorktreeReadyReport>(reports.back()).result;
    ASSERT_TRUE(std::holds_alternative<WorktreeReady>(first)) << std::get<std::string>(first);
    // A copy, so it can still be compared after later jobs have added reports.
    const WorktreeReady made = std::get<WorktreeReady>(first);
    // The expected names come from the same function the errand's result is measured against, so
    // this test fixes where the worktree goes but not how names are formed.
    const WorktreeNames names = worktree_names_from_prompt("Fix the parser");
    EXPECT_EQ(made.path, (repo / "target" / names.dir).string());
    EXPECT_EQ(made.branch, names.branch);
    EXPECT_FALSE(made.found_again);
    // No origin was added to this repository, so the local HEAD is what the worktree is based on.
    EXPECT_TRUE(made.based_on_local_head);
    EXPECT_TRUE(fs::exists(fs::path(made.path) / "a.txt"));

    // Differs from the first prompt in case and spacing only. It leads to the same worktree, which
    // is reported as found again and not made twice.
    ASSERT_TRUE(git_errand_handle(e, JobPromptWorktree{"fix   THE parser"}));
    const auto& again = std::get<WorktreeReady>(*std::get<WorktreeReadyReport>(reports.back()).result);
    EXPECT_TRUE(again.found_again);
    EXPECT_EQ(again.path, made.path);

    const WorktreeNames other = worktree_names_from_prompt("left over");
    // The name is taken by a plain directory that git does not know as a worktree. Even an empty
    // one is refused, and the result holds a text instead of a worktree.
    fs::create_directories(repo / "target" / other.dir);
    ASSERT_TRUE(git_errand_handle(e, JobPromptWorktree{"left over"}));
    EXPECT_EQ(std::get<std::string>(*std::get<WorktreeReadyReport>(reports.back()).result),
              "`" + (repo / "target" / other.dir).string() + "` is there and is no worktree of this repository; nothing was touched");
}

TEST_F(GitErrandWorktrees, MovesFromAndToThePrimaryCheckout)
{
    EXPECT_EQ(failed(move(repo, MoveMode::Main)), "this session is in the primary checkout already");
    EXPECT_EQ(failed(move(repo, MoveMode::Drop)), "this session is in the primary checkout already");
    const fs::path wt = worktree("wt-a", "pr/wt-a");
    const MoveResult to_main = move(wt, MoveMode::Main);
    ASSERT_TRUE(std::holds_alternative<MoveTo>(to_main)) << failed(to_main);
    // Moving to the primary checkout gives its directory and an empty message, where a drop fills
    // the message with what it removed.
    EXPECT_EQ(std::get<MoveTo>(to_main).dir, repo.string());
    EXPECT_EQ(std::get<MoveTo>(to_main).message, "");
    // There is no repository in base, so listing the worktrees fails. Only the first 16 characters
    // are compared, since the rest is git's own wording.
    EXPECT_EQ(failed(move(base, MoveMode::Drop)).substr(0, 16), "git worktree lis");

    // The texts of a move follow the UI's language when they are made.
    state::set_ui_language(state::UiLanguage::Russian);
    // The text is made while Russian is set and compared after the switch back, because the
    // setting outlives this call and later checks expect English.
    const std::string russian = failed(move(repo, MoveMode::Main));
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(russian, "эта сессия уже в основной рабочей копии");
    fs::create_directories(repo / "sub");
    // Git works in a subdirectory too, but the listing holds only the roots of worktrees, so the
    // session's directory must match one exactly.
    EXPECT_EQ(failed(move(repo / "sub", MoveMode::Drop)), "git does not list `" + (repo / "sub").string() + "` as a worktree");
    state::set_ui_language(state::UiLanguage::Russian);
    const std::string unlisted = failed(move(repo / "sub", MoveMode::Drop));
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(unlisted, "git не числит `" + (repo / "sub").string() + "` среди рабочих копий");
}

TEST_F(GitErrandWorktrees, DropRefusesUntrackedFilesAndRemovesACleanWorktree)
{
    const fs::path wt = worktree("wt-b", "pr/wt-b");
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the move looks for it.
    std::ofstream(wt / "new.txt") << "n\n";
    EXPECT_EQ(failed(move(wt, MoveMode::Drop)),
              "1 uncommitted or untracked file(s) in `" + wt.string() + "` would be lost: commit or stash them first; nothing was removed");
    EXPECT_TRUE(fs::exists(wt / "new.txt"));
    fs::remove(wt / "new.txt");
    const MoveResult done = move(wt, MoveMode::Drop);
    ASSERT_TRUE(std::holds_alternative<MoveTo>(done)) << failed(done);
    EXPECT_EQ(std::get<MoveTo>(done).message, "removed `" + wt.string() + "` and branch `pr/wt-b`");
    EXPECT_FALSE(fs::exists(wt));
    // The branch had no commits beyond main, so it goes together with the worktree; a failing
    // rev-parse shows that the ref no longer exists.
    EXPECT_NE(git({"rev-parse", "--verify", "--quiet", "refs/heads/pr/wt-b"}).exit_code, 0);
}

TEST_F(GitErrandWorktrees, DropOfChangesAlreadyOnThePrimaryBranchAsksThenResets)
{
    const fs::path wt = worktree("wt-c", "pr/wt-c");
    write("a.txt", "a\nsame change\n");
    commit_all("Carry the change");
    const std::string id = git_out({"rev-parse", "HEAD"});
    // The worktree was made before the commit on main, so this is an uncommitted edit there, with
    // the same content main already holds.
    std::ofstream(wt / "a.txt") << "a\nsame change\n";
    // The edit would normally block the drop. As a commit of main has the same change nothing
    // would be lost, so the errand names that commit and asks, leaving the worktree in place.
    const MoveResult asked = move(wt, MoveMode::Drop);
    ASSERT_TRUE(std::holds_alternative<ConfirmDrop>(asked)) << failed(asked);
    EXPECT_EQ(std::get<ConfirmDrop>(asked).commit, id);
    EXPECT_EQ(std::get<ConfirmDrop>(asked).summary, id.substr(0, 7) + " Carry the change");
    EXPECT_EQ(std::get<ConfirmDrop>(asked).primary, repo.string());
    EXPECT_TRUE(fs::exists(wt));

    // The confirmation is checked again and not taken on trust: an id that does not match the
    // changes removes nothing.
    EXPECT_EQ(failed(move(wt, MoveMode::DropConfirmed, std::string(40, '0'))),
              "the changes in `" + wt.string() + "` are no longer a commit of `main`: nothing was removed");
    // With the matching id the uncommitted edit is discarded and the worktree and its branch are
    // removed.
    const MoveResult done = move(wt, MoveMode::DropConfirmed, id);
    ASSERT_TRUE(std::holds_alternative<MoveTo>(done)) << failed(done);
    EXPECT_EQ(std::get<MoveTo>(done).message, "removed `" + wt.string() + "` and branch `pr/wt-c`");
    EXPECT_FALSE(fs::exists(wt));
}

TEST_F(GitErrandWorktrees, DetachedWorktreesDropOnlyWhenTheirCommitsAreContained)
{
    const fs::path kept = base / "wt-d";
    ASSERT_EQ(git({"worktree", "add", "-q", "--detach", kept.string()}).exit_code, 0);
    // This commit is on no branch. Removing the worktree would leave it without a name to reach it
    // by, so the drop is refused.
    ASSERT_EQ(git_at(kept, {"commit", "-q", "--allow-empty", "-m", "loose"}).exit_code, 0);
    EXPECT_EQ(failed(move(kept, MoveMode::Drop)),
              "`HEAD` is detached and its commits are not in `main`: put them on a branch first; nothing was removed");
    const fs::path gone = base / "wt-e";
    ASSERT_EQ(git({"worktree", "add", "-q", "--detach", gone.string()}).exit_code, 0);
    // This detached HEAD is still at a commit of main, so the drop goes ahead, and the message
    // names no branch because there was none.
    const MoveResult done = move(gone, MoveMode::Drop);
    ASSERT_TRUE(std::holds_alternative<MoveTo>(done)) << failed(done);
    EXPECT_EQ(std::get<MoveTo>(done).message, "removed `" + gone.string() + "`");
}

TEST_F(GitErrandWorktrees, ABranchWhoseCommitsAreElsewhereIsKept)
{
    const fs::path wt = worktree("wt-f", "pr/wt-f");
    // The commit is on pr/wt-f alone. Unlike the detached case the worktree may go, because the
    // branch still holds the commit.
    ASSERT_EQ(git_at(wt, {"commit", "-q", "--allow-empty", "-m", "unmerged"}).exit_code, 0);
    ASSERT_EQ(git({"switch", "-q", "--detach"}).exit_code, 0); // the primary checkout holds no branch
    // Without a primary branch nothing is contained: the branch stays with its reason.
    const MoveResult done = move(wt, MoveMode::Drop);
    ASSERT_TRUE(std::holds_alternative<MoveTo>(done)) << failed(done);
    // The pair of backquotes at the end is empty because the primary checkout has no branch name
    // to put there.
    EXPECT_EQ(std::get<MoveTo>(done).message, "removed `" + wt.string() + "`; branch `pr/wt-f` is kept: its commits are not in ``");
    EXPECT_EQ(git({"rev-parse", "--verify", "--quiet", "refs/heads/pr/wt-f"}).exit_code, 0);
}

TEST_F(GitErrandWorktrees, SweepListsThenRemovesMergedCleanWorktrees)
{
    // Four worktrees, of which one may be swept: this one has no commits or files of its own, the
    // next has an untracked file, the third a commit main lacks, and the last belongs to the
    // session.
    const fs::path merged = worktree("wt-m", "pr/wt-m");
    const fs::path dirty = worktree("wt-dirty", "pr/wt-dirty");
    std::ofstream(dirty / "x.txt") << "x\n";
    const fs::path ahead = worktree("wt-ahead", "pr/wt-ahead");
    ASSERT_EQ(git_at(ahead, {"commit", "-q", "--allow-empty", "-m", "ahead"}).exit_code, 0);
    const fs::path own = worktree("wt-own", "pr/wt-own");

    GitErrand e = errand(repo);
    // The session's worktree is as merged and unchanged as the first, so this line alone keeps it
    // out of the sweep.
    e.session_dir = own;
    ASSERT_TRUE(git_errand_handle(e, JobSweepMergedWorktrees{false}));
    {
        // Scoped to this block because the next job adds a report, which can move the list and
        // leave the reference dangling.
        const auto& listed = std::get<SweepResultReport>(reports.back());
        ASSERT_FALSE(listed.failed) << listed.text;
        ASSERT_EQ(listed.count, 1u);
        EXPECT_EQ(listed.lines[0].text, "`" + merged.string() + "` on `pr/wt-m`");
        EXPECT_FALSE(listed.lines[0].kept);
        EXPECT_FALSE(listed.apply);
    }
    EXPECT_TRUE(fs::exists(merged));
    // Applying works on the same selection: the one listed before is removed with its branch, and
    // the other three stay.
    ASSERT_TRUE(git_errand_handle(e, JobSweepMergedWorktrees{true}));
    const auto& applied = std::get<SweepResultReport>(reports.back());
    ASSERT_EQ(applied.count, 1u);
    EXPECT_EQ(applied.lines[0].text, "removed `" + merged.string() + "` and branch `pr/wt-m`");
    EXPECT_TRUE(applied.apply);
    EXPECT_FALSE(fs::exists(merged));
    for (const fs::path& stays : {dirty, ahead, own})
        EXPECT_TRUE(fs::exists(stays)) << stays;

    ASSERT_EQ(git({"switch", "-q", "--detach"}).exit_code, 0);
    ASSERT_TRUE(git_errand_handle(e, JobSweepMergedWorktrees{false}));
    // Whether a worktree is merged is judged against the primary checkout's branch, so with a
    // detached HEAD there the sweep stops with this text.
    EXPECT_EQ(std::get<SweepResultReport>(reports.back()).text, "`" + repo.string() + "` holds no branch; nothing to compare with");
}

} // namespace
} // namespace quarnel::tools::git
