// The git thread's reports as the side panel reads them: a status fills the Git section's branch
// and counters, the GitHub worker's pull request the PR section (a failed fetch keeps the last one
// and says so), and nothing shows while git is off or no thread watches the repository. Also the
// worktrees line that `/optimize` gets from the sweep.

#include <gtest/gtest.h>

#include "app/apply_event.h"
#include "app/git_reports.h"
#include "screen/side_panel_refresh.h"
#include "session/app_event.h"
#include "tools/git/git_queue.h"
#include "app/git_jobs.h"

#include <memory>

namespace quarnel::screen {
namespace {

namespace git = tools::git;

// Applies git reports to an application context as events and reads back what the side panel would
// show, without drawing it. GitPanel does the plumbing: report and status feed app_apply_event at
// the fixed instant AT, and snapshot reads the state at AT or a given time later, which makes ages
// exact. tree and pull_request supply data whose counters can be worked out by hand. The last test
// needs no panel and checks the text that sweep_report_text makes of a sweep.
const app::Instant AT = app::Instant{} + std::chrono::hours(5);

// Stands in for a running git thread: it owns the context and both ends of a job queue, though no
// test takes a job from it.
struct GitPanel {
    app::AppCtx ctx;
    std::optional<git::GitQueueReceiver<git::GitJob>> receiver;

    // The sender in git_jobs is what tells the panel that a thread watches the repository. Without
    // it the Git section stays hidden, whatever status has arrived.
    GitPanel()
    {
        auto [sender, jobs] = git::git_queue_new<git::GitJob>(8);
        ctx.state->git_jobs->jobs = std::move(sender);
        receiver.emplace(std::move(jobs));
    }
    // The event carries the report by shared pointer, so it is moved into a new one. Effects that
    // the event asks for are dropped.
    void report(git::GitReport report)
    {
        (void)app::app_apply_event(ctx, session::AppEventGitReport{std::make_shared<git::GitReport>(std::move(report))},
                                   AT, [](app::AppEffect&&) {});
    }
    void status(const git::StatusSnapshot& snapshot)
    {
        report(git::StatusReport{std::make_unique<git::StatusSnapshot>(snapshot)});
    }
    app::SidePanelSnapshot snapshot(std::chrono::seconds later = {})
    {
        app::SidePanelSnapshot out;
        side_panel_snapshot(*ctx.state, false, 0, false, {}, AT + later, out);
        return out;
    }
};

git::StatusSnapshot tree()
{
    git::StatusSnapshot status;
    status.head = "feature";
    status.oid = "0123456789abcdef0123456789abcdef01234567";
    status.ahead = 2;
    status.behind = 1;
    status.entries = {{"a.cpp", "", git::EntryKind::Changed, 'M', '.'},
                      {"b.cpp", "", git::EntryKind::Changed, 'M', 'M'},
                      {"c.cpp", "", git::EntryKind::Changed, '.', 'D'},
                      {"d.cpp", "", git::EntryKind::Unmerged, 'U', 'U'},
                      {"new/", "", git::EntryKind::Untracked, '?', '?'}};
    return status;
}

// A skipped check counts as passed, so the four checks give 2 passed, 1 failed and 1 pending. Of
// the three review threads the resolved one is not counted, which leaves 2.
git::PullRequestStatus pull_request()
{
    git::PullRequestStatus pr;
    pr.number = 42;
    pr.state = git::PullRequestState::Draft;
    pr.review_decision = git::ReviewDecision::ChangesRequested;
    pr.checks = {{"build", "", "", 0, 0, 0, git::CheckState::Passed},
                 {"lint", "", "", 0, 0, 0, git::CheckState::Skipped},
                 {"test", "", "", 0, 0, 0, git::CheckState::Failed},
                 {"deploy", "", "", 0, 0, 0, git::CheckState::Pending}};
    git::ReviewThread open;
    git::ReviewThread resolved;
    resolved.resolved = true;
    pr.review_threads = {open, resolved, open};
    return pr;
}

TEST(SidePanelGit, TheStatusFillsTheGitSectionAndThePullRequestThePrSection)
{
    GitPanel panel;
    EXPECT_EQ(panel.snapshot().git_state, 3) << "no status yet";
    panel.status(tree());
    app::SidePanelSnapshot s = panel.snapshot();
    // State 2 is a status without a pull request, 0 one with a freshly fetched pull request, 1 one
    // whose last fetch failed, and 3 hides the section.
    EXPECT_EQ(s.git_state, 2);
    EXPECT_EQ(s.branch, "feature");
    EXPECT_EQ(s.head, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(std::make_pair(s.ahead, s.behind), std::make_pair(2u, 1u));
    EXPECT_EQ(s.staged, 2u);
    EXPECT_EQ(s.modified, 2u);
    EXPECT_EQ(s.conflicts, 1u);
    EXPECT_EQ(s.untracked, 1u);

    panel.report(git::GitHubStateReport{git::GhPullRequest{pull_request()}});
    // The report was applied at AT and is read 90 seconds later, which gives the age checked
    // below.
    s = panel.snapshot(std::chrono::seconds(90));
    EXPECT_EQ(s.git_state, 0);
    EXPECT_EQ(s.pr_number, 42u);
    EXPECT_EQ(s.pr_state, 1);
    EXPECT_EQ(s.pr_review, 2);
    EXPECT_EQ(s.pr_threads, 2u);
    EXPECT_EQ(s.checks_total, 4u);
    EXPECT_EQ(s.checks_passed, 2u);
    EXPECT_EQ(s.checks_failed, 1u);
    EXPECT_EQ(s.checks_pending, 1u);
    EXPECT_EQ(s.pr_age, 90u);

    // A failed fetch keeps what was fetched, marked; a branch without one shows none.
    panel.report(git::GitHubStateReport{git::GhFailure{"gh: timed out", true}});
    s = panel.snapshot();
    EXPECT_EQ(s.git_state, 1);
    EXPECT_EQ(s.pr_number, 42u);
    panel.report(git::GitHubStateReport{git::GhNoPullRequest{git::PrByBranch{"feature"}}});
    EXPECT_EQ(panel.snapshot().git_state, 2);
    EXPECT_EQ(panel.snapshot().pr_number, 0u);
}

TEST(SidePanelGit, NothingShowsWhileGitIsOffOrNoThreadWatches)
{
    GitPanel panel;
    panel.status(tree());
    // The status is already stored at this point, so the setting has to hide it when the snapshot
    // is taken.
    panel.ctx.state->settings.git = state::SettingToggle::Off;
    EXPECT_EQ(panel.snapshot().git_state, 3);
    EXPECT_EQ(panel.snapshot().branch, "");
    // Off is lifted before the sender is removed, so that the setting is not what hides the
    // section in the second check.
    panel.ctx.state->settings.git = state::SettingToggle::Unset;
    panel.ctx.state->git_jobs->jobs.reset();
    EXPECT_EQ(panel.snapshot().git_state, 3);
}

TEST(SidePanelGit, TheSweepBecomesTheWorktreesLineOfOptimize)
{
    // The first flag with its reason means that the sweep did not look. In the list, a line
    // flagged true was kept and gets "!", the others get "-". The last flag chooses between
    // "removed" and "stale" as the heading, and an empty list reads "nothing to tidy".
    const struct {
        git::SweepResultReport sweep;
        std::string text;
    } cases[] = {
        {{true, "git worktree list: no checkout", {}, 0, false},
         "worktrees: not looked at: git worktree list: no checkout\n"},
        {{false, "", {}, 0, false}, "worktrees: nothing to tidy\n"},
        {{false, "", {{"`/w/a` on `done`", false}}, 1, false}, "worktrees: stale\n  - `/w/a` on `done`\n"},
        {{false, "", {{"removed `/w/a` and branch `done`", false}, {"kept /w/b: dirty", true}}, 2, true},
         "worktrees: removed\n  - removed `/w/a` and branch `done`\n  ! kept /w/b: dirty\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::sweep_report_text(c.sweep), c.text);
}

} // namespace
} // namespace quarnel::screen
