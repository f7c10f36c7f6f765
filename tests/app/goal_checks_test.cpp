// A goal tied to a pull request as the git thread's readings reach the UI: it waits on the
// checks and asks the git thread to read them; passing checks meet and end it, failing ones end
// the wait so that the next turn fixes them, running ones keep it waiting, and a merged pull
// request pauses it; a goal without a pull request is never touched.
#include "app/goal_checks.h"

#include "app/app_hooks.h"
#include "app/git_jobs.h"
#include "app/git_reports.h"
#include "tests/app/app_fixture.h"
#include "session/app_event.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;

namespace goal_checks_test {

namespace git = tools::git;
using GoalKind = agent::GoalStatus::Kind;

// Both the status and the pull request report this commit, so the checks belong to the commit that
// is checked out.
const std::string HEAD = "0123456789abcdef0123456789abcdef01234567";

// A test sets a goal, usually asks for a new look at the checks, then feeds in readings the way
// the git thread would, through git_report_apply. The result is read from goal_state, the
// transcript and the recorded calls of goal_end_told.
struct GoalChecks : ::testing::Test {
    AppCtx ctx;
    std::optional<git::GitQueueReceiver<git::GitJob>> jobs;
    // One entry for each time the end of a goal was told: whether it was met, and the closing
    // text.
    std::vector<std::pair<bool, std::string>> told;
    Instant now = Instant{} + std::chrono::hours(1);

    GoalChecks()
    {
        ctx.state->theme = app_test::bare_theme();
        // Nothing reads the queue while a test posts to it. The first test posts three jobs in a
        // row on this thread, so a capacity of 0 must not make posting wait for room.
        auto [sender, receiver] = git::git_queue_new<git::GitJob>(0);
        ctx.state->git_jobs->jobs = std::move(sender);
        jobs.emplace(std::move(receiver));
        app_hooks(ctx).goal_end_told = [this](AppState&, bool met, std::string closing) {
            told.emplace_back(met, std::move(closing));
        };
    }

    AppState& state() { return *ctx.state; }

    // A pr of 0 stands for a goal without a pull request. The status keeps its default, which the
    // tests below see as Running.
    void goal(uint32_t pr)
    {
        agent::GoalView view;
        view.text = "make CI green";
        view.pr = pr;
        view.done = 2;
        state().goal_state.active = view;
    }

    // Returns each job's position in the GitJob variant, in the order posted. The deadline of now
    // means that it drains the queue without waiting.
    std::vector<size_t> posted()
    {
        std::vector<size_t> kinds;
        std::optional<git::GitJob> job;
        while (jobs->wait(std::chrono::steady_clock::now(), job) == git::GitQueueWait::Item) {
            kinds.push_back(job->index());
            job.reset();
        }
        return kinds;
    }

    // The branch has an upstream and is not behind, so nothing in this reading explains a change
    // of the goal other than the goal's own rules.
    AppEffect status_read()
    {
        auto snapshot = std::make_unique<git::StatusSnapshot>();
        snapshot->head = "fix-ci";
        snapshot->oid = HEAD;
        snapshot->upstream = "origin/fix-ci";
        git::StatusReport report;
        report.snapshot = std::move(snapshot);
        return git_report_apply(ctx, git::GitReport(std::move(report)), now);
    }

    // The pull request is number 7 in every reading, the number the tests give to goal().
    AppEffect checks_read(std::vector<std::pair<std::string, git::CheckState>> checks,
                          git::PullRequestState pr_state = git::PullRequestState::Open)
    {
        git::PullRequestStatus pr;
        pr.number = 7;
        pr.head_commit = HEAD;
        pr.state = pr_state;
        for (auto& [name, check_state] : checks) {
            git::PullRequestCheck check;
            check.name = name;
            check.state = check_state;
            pr.checks.push_back(check);
        }
        git::GitHubStateReport report;
        // No looked-up number is passed along, so the reading counts as the branch's own pull
        // request.
        report.state = git::GhPullRequest{std::move(pr)};
        return git_report_apply(ctx, git::GitReport(std::move(report)), now);
    }

    // Compares whole lines, so the text given must match the transcript line to the last byte.
    bool shown(const std::string& line) const
    {
        const std::vector<std::string>& t = ctx.state->transcript;
        return std::find(t.begin(), t.end(), line) != t.end();
    }
};

// These are positions in the GitJob variant. Adding or moving an alternative ahead of them shifts
// the numbers, and they must then be changed here as well.
constexpr size_t JOB_REFRESH_NOW = 1;
constexpr size_t JOB_LOOK_UP_PULL_REQUEST = 8;
constexpr size_t JOB_WATCH_CHECKS = 12;

TEST_F(GoalChecks, ALookAtTheChecksWaitsAndAsksTheGitThread)
{
    goal(7);
    ASSERT_TRUE(goal_checks_relook(state()));
    EXPECT_TRUE(state().goal_state.checks_wait);
    EXPECT_EQ(state().goal_state.status_line, "\xE2\x97\x90 checks \xC2\xB7 looking at the checks of #7 again");
    // The order matters: the status is refreshed first, then the pull request is looked up, and
    // the watch on its checks comes last.
    EXPECT_EQ(posted(), (std::vector<size_t>{JOB_REFRESH_NOW, JOB_LOOK_UP_PULL_REQUEST, JOB_WATCH_CHECKS}));
    EXPECT_TRUE(state().git_jobs->checks_watch);
}

TEST_F(GoalChecks, PassingChecksMeetTheGoalAndEndIt)
{
    goal(7);
    ASSERT_TRUE(goal_checks_relook(state()));
    (void)status_read();
    (void)checks_read({{"build", git::CheckState::Passed}, {"docs", git::CheckState::Skipped}});
    ASSERT_TRUE(state().goal_state.active);
    // A met goal stays in active with its new status; it is not cleared away at this point.
    EXPECT_EQ(state().goal_state.active->status.kind, GoalKind::Met);
    EXPECT_FALSE(state().goal_state.checks_wait);
    // The skipped docs check does not count, so one passed check out of one is enough to meet the
    // goal.
    EXPECT_TRUE(shown("\xE2\x88\x9A checks \xC2\xB7 every check of #7 passed: 1/1")) << ::testing::PrintToString(state().transcript);
    // Only the start of the line is matched, which leaves the rest of the closing text free to
    // change.
    EXPECT_TRUE(std::any_of(state().transcript.begin(), state().transcript.end(),
                            [](const std::string& l) { return l.starts_with("\xE2\x97\x8E goal met"); }));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].first);
}

TEST_F(GoalChecks, FailingChecksEndTheWaitAndTheGoalGoesOn)
{
    goal(7);
    ASSERT_TRUE(goal_checks_relook(state()));
    (void)status_read();
    (void)checks_read({{"build", git::CheckState::Failed}, {"lint", git::CheckState::Passed}});
    // A failure is no end: the goal stays Running and only the wait is lifted, so the next turn
    // can work on the fix. That is also why nothing has been told.
    EXPECT_EQ(state().goal_state.active->status.kind, GoalKind::Running);
    EXPECT_FALSE(state().goal_state.checks_wait);
    EXPECT_TRUE(shown("\xC3\x97 checks \xC2\xB7 1 of 2 checks of #7 failed: build"));
    EXPECT_EQ(state().goal_state.status_line, "\xC3\x97 checks \xC2\xB7 1 of 2 checks of #7 failed: build");
    EXPECT_TRUE(told.empty());
}

TEST_F(GoalChecks, RunningChecksKeepItWaiting)
{
    goal(7);
    ASSERT_TRUE(goal_checks_relook(state()));
    (void)status_read();
    (void)checks_read({{"build", git::CheckState::Pending}, {"lint", git::CheckState::Passed}});
    // The passed lint does not settle it while build is pending; only the status line changes, to
    // the number of checks still running.
    EXPECT_EQ(state().goal_state.active->status.kind, GoalKind::Running);
    EXPECT_TRUE(state().goal_state.checks_wait);
    EXPECT_EQ(state().goal_state.status_line, "\xE2\x97\x90 checks \xC2\xB7 1 check of #7 runs");
}

TEST_F(GoalChecks, AMergedPullRequestPausesTheGoalWithTheReasonAndEndsIt)
{
    goal(7);
    ASSERT_TRUE(goal_checks_relook(state()));
    (void)checks_read({{"build", git::CheckState::Passed}}, git::PullRequestState::Merged);
    ASSERT_TRUE(state().goal_state.active);
    EXPECT_EQ(state().goal_state.active->status.kind, GoalKind::Paused);
    ASSERT_TRUE(state().goal_state.active->status.reason);
    EXPECT_EQ(state().goal_state.active->status.reason->text, "#7 is merged");
    EXPECT_TRUE(std::any_of(state().transcript.begin(), state().transcript.end(), [](const std::string& l) {
        return l.starts_with("\xE2\x97\x8E goal paused") && l.ends_with(" \xC2\xB7 /goal resume");
    })) << ::testing::PrintToString(state().transcript);
    ASSERT_EQ(told.size(), 1u);
    // The end is told once here too, but as not met.
    EXPECT_FALSE(told[0].first);
}

TEST_F(GoalChecks, NeitherTheStatusAloneNorAFailedGhDecides)
{
    goal(7);
    ASSERT_TRUE(goal_checks_relook(state()));
    (void)status_read();
    git::GitHubStateReport failed;
    failed.state = git::GhFailure{"HTTP 502", true};
    (void)git_report_apply(ctx, git::GitReport(std::move(failed)), now);
    EXPECT_EQ(state().goal_state.active->status.kind, GoalKind::Running);
    EXPECT_TRUE(state().goal_state.checks_wait);
    // The failed reading leaves the line from the new look as it was, since it says nothing about
    // the checks.
    EXPECT_EQ(state().goal_state.status_line, "\xE2\x97\x90 checks \xC2\xB7 looking at the checks of #7 again");
    (void)checks_read({{"build", git::CheckState::Failed}});
    // The wait survived the failure, so the next good reading can still end it.
    EXPECT_FALSE(state().goal_state.checks_wait);
}

TEST_F(GoalChecks, AGoalWithoutAPullRequestIsNeverTouched)
{
    goal(0);
    EXPECT_FALSE(goal_checks_relook(state()));
    // The refused look leaves the flag unset, so it is raised by hand: even a goal that seems to
    // wait must not be met by the passing checks below.
    state().goal_state.checks_wait = true;
    (void)status_read();
    (void)checks_read({{"build", git::CheckState::Passed}});
    EXPECT_EQ(state().goal_state.active->status.kind, GoalKind::Running);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(posted(), std::vector<size_t>{});
}

} // namespace goal_checks_test
