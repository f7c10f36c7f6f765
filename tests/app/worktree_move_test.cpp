// Taking a made worktree's outcome: a worktree made by real git in a scratch repository, described
// from git's own records, arms the move; a failure is a notice; an unasked outcome changes nothing.

#include "app/worktree_move.h"
#include "app/app_state.h"

#include <gtest/gtest.h>

#include "session/run/checkout/worktree_records.h"
#include "state/lang/lang.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "app/worktree_move_state.h"

namespace quarnel::app {
namespace {

namespace fs = std::filesystem;

// Runs git in `dir` by way of `-C` and shows git's stderr if the exit code is not 0. The check is
// an EXPECT, so a failed step does not stop the caller: in a fixture the first git error reported
// is the one to read, and later ones may only follow from it.
quarnel::test::ProgramOutput git(const fs::path& dir, std::vector<std::string> args)
{
    quarnel::test::ProgramRun run;
    run.args = {"-C", dir.string()};
    run.args.insert(run.args.end(), args.begin(), args.end());
    // The identity variables let `git commit` work where no user is configured.
    // GIT_CONFIG_NOSYSTEM and a HOME inside the scratch directory keep out the system config and
    // the `.gitconfig` of whoever runs the tests, whose settings could change what these commands
    // do.
    run.env = {{"GIT_AUTHOR_NAME", "t"},         {"GIT_AUTHOR_EMAIL", "t@example.org"},
               {"GIT_COMMITTER_NAME", "t"},      {"GIT_COMMITTER_EMAIL", "t@example.org"},
               {"GIT_CONFIG_NOSYSTEM", "1"},     {"HOME", dir.string()}};
    const quarnel::test::ProgramOutput out = quarnel::test::run_program("/usr/bin/git", run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out;
}

// A repository with one commit and a worktree on a new branch beside it.
struct GitWorktree : ::testing::Test {
    // Declared before the two paths because members are initialised in declaration order and both
    // paths are built from it. The worktree lies beside the repository, not inside it.
    quarnel::test::TempDir dir;
    fs::path repo = dir / "repo";
    fs::path worktree = dir / "repo-feature";
    // A fixed moment handed to worktree_outcome_apply in place of the clock, so a flash deadline
    // can be compared exactly.
    Instant now = Instant{} + std::chrono::hours(2);

    // The order matters: `-C` needs the directory to exist, and the worktree's new branch needs a
    // commit to start from, which the empty commit gives without adding a file.
    GitWorktree()
    {
        fs::create_directories(repo);
        git(repo, {"init", "-q", "-b", "main"});
        git(repo, {"commit", "-q", "--allow-empty", "-m", "start"});
        git(repo, {"worktree", "add", "-q", "-b", "feature/wt", worktree.string()});
    }

    // Takes the branch name from git's records of the worktree instead of repeating the literal,
    // so the tests also cover that lookup. If the lookup finds nothing the check fails, and the
    // empty name keeps the return from reading an empty optional.
    WorktreeMade made_from_git(bool existed, bool from_local_head)
    {
        const std::optional<session::WorktreeBranch> branch = session::git_worktree_branch_of(worktree, repo);
        EXPECT_TRUE(branch);
        return WorktreeMade{worktree, branch ? branch->branch : "", existed, from_local_head};
    }
};

TEST_F(GitWorktree, AMadeWorktreeArmsTheMoveWithTheDefaultBanner)
{
    AppState state;
    // The pending prompt is what makes the outcome an asked one. Applying the outcome takes it out
    // of here and puts it in the pending move.
    state.worktree_move->pending_worktree_prompt = "fix the parser";
    // Set beforehand so that the check below shows the flag being cleared, not merely left at its
    // default.
    state.worktree_move->pending_move_by_commit_flow = true;
    EXPECT_TRUE(worktree_outcome_apply(state, made_from_git(false, false), now));
    const WorktreeMoveState& move = *state.worktree_move;
    EXPECT_FALSE(move.pending_worktree_prompt);
    // Fatal, because the next check dereferences the optional.
    ASSERT_TRUE(move.pending_move);
    // With no banner pending the default pair is used, and the empty third field is the note,
    // since the worktree was not based on the local HEAD.
    EXPECT_EQ(*move.pending_move, (PendingMove{worktree, "fix the parser", "",
                                               {"moving into the worktree", "the session restarts there"}}));
    EXPECT_FALSE(move.pending_move_by_commit_flow);
    EXPECT_EQ(state.flash_text, "") << "nothing blocks: the move check acts";
}

TEST_F(GitWorktree, ARunningTurnMakesTheMoveWaitAndSaysSoForFourSeconds)
{
    AppState state;
    // A running turn is what separates this case from the one above: the move is armed just the
    // same, but a flash now explains the wait.
    state.turn_running = 1;
    state.worktree_move->pending_worktree_prompt = "fix the parser";
    // A banner chosen in advance is used in place of the default one.
    state.worktree_move->pending_move_banner = MoveBanner{"to the worktree", "for the parser"};
    worktree_outcome_apply(state, made_from_git(false, true), now);
    ASSERT_TRUE(state.worktree_move->pending_move);
    EXPECT_EQ(state.worktree_move->pending_move->banner, (MoveBanner{"to the worktree", "for the parser"}));
    EXPECT_EQ(state.worktree_move->pending_move->note,
              "based on local HEAD: origin could not be fetched or has no default branch");
    // The flash is the worktree's description, note included, followed by the reason for waiting.
    EXPECT_EQ(state.flash_text, "worktree `" + worktree.string()
                                    + "` on `feature/wt` \u00B7 based on local HEAD: origin could not be fetched or has "
                                      "no default branch: the move waits for the turn to end");
    EXPECT_EQ(state.flash_deadline, now + std::chrono::seconds(4));
}

TEST_F(GitWorktree, AnExistingWorktreeIsThereAlreadyWithoutTheNote)
{
    // Both flags are true here, and `existed` wins: neither the description nor the pending move
    // mentions the local HEAD.
    EXPECT_EQ(worktree_description(made_from_git(true, true)), "worktree `" + worktree.string() + "` is there already");
    AppState state;
    state.worktree_move->pending_worktree_prompt = "again";
    worktree_outcome_apply(state, made_from_git(true, true), now);
    ASSERT_TRUE(state.worktree_move->pending_move);
    EXPECT_EQ(state.worktree_move->pending_move->note, "");
}

TEST(WorktreeMove, AFailureIsANoticeAndNoMove)
{
    AppState state;
    state.theme.reset.clear();
    state.worktree_move->pending_worktree_prompt = "x";
    state.worktree_move->pending_move_banner = MoveBanner{"a", "b"};
    worktree_outcome_apply(state, std::unexpected(std::string("fatal: not a git repository")),
                           Instant{} + std::chrono::hours(1));
    // A failure drops the prompt and the banner along with the move, so a later outcome cannot
    // pick up what was meant for this one.
    EXPECT_FALSE(state.worktree_move->pending_move);
    EXPECT_FALSE(state.worktree_move->pending_worktree_prompt);
    EXPECT_FALSE(state.worktree_move->pending_move_banner);
    // Fatal, because back() on an empty transcript is undefined.
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find("fatal: not a git repository"), std::string::npos);
}

TEST(WorktreeMove, AnUnaskedOutcomeChangesNothing)
{
    AppState state;
    // A banner alone does not count as a request. Without a pending prompt the call still returns
    // true, but the banner stays where it was and nothing is shown.
    state.worktree_move->pending_move_banner = MoveBanner{"a", "b"};
    EXPECT_TRUE(worktree_outcome_apply(state, WorktreeMade{"/tmp/w", "b", false, false}, Instant{}));
    EXPECT_FALSE(state.worktree_move->pending_move);
    EXPECT_TRUE(state.worktree_move->pending_move_banner);
    EXPECT_TRUE(state.transcript.empty());
    EXPECT_EQ(state.flash_text, "");
}

TEST(WorktreeMove, TextsInBothLanguages)
{
    std::string question;
    worktree_discard_question(question, false, "abc1234");
    EXPECT_EQ(question, "the changes are already in main (commit abc1234): discard them and remove this worktree? y/n");
    // Clearing between the calls keeps the second comparison valid whether the function appends or
    // replaces.
    question.clear();
    worktree_discard_question(question, true, "abc1234");
    EXPECT_EQ(question, "изменения уже есть в main (коммит abc1234): отбросить их и удалить этот worktree? y/n");

    // The language is shared state that outlives the test, so the Russian texts are gathered into
    // locals and English is set again before they are compared. The discard question above takes
    // its language as an argument instead.
    state::set_ui_language(state::UiLanguage::Russian);
    const MoveBanner banner = worktree_move_notice();
    const std::string made = worktree_description(WorktreeMade{"/w", "b", false, true});
    const std::string existed = worktree_description(WorktreeMade{"/w", "b", true, false});
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(banner, (MoveBanner{"переход в worktree", "сессия перезапустится там"}));
    EXPECT_EQ(made, "worktree `/w` на `b` \u00B7 от локального HEAD: origin не удалось получить или у него нет ветки по "
                    "умолчанию");
    EXPECT_EQ(existed, "worktree `/w` уже есть");
    // Control characters come out in caret form, ESC as `^[` and a newline as `^J`, so a path or
    // branch name cannot send a terminal sequence or break the line.
    EXPECT_EQ(worktree_description(WorktreeMade{"/w\x1b[2J", "b\n", false, false}), "worktree `/w^[[2J` on `b^J`");
}

} // namespace
} // namespace quarnel::app
