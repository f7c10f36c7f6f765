/*
 * Carries out a session's git jobs one after another on a single thread that owns the GitErrand,
 * so its fields need no lock. The loop waits for a job or for the refresh deadline, the dispatcher
 * picks the step, and the outcome goes out through report_sink. A status refresh also updates the
 * cached base count, the published head and the branch announced to the GitHub worker. A step
 * answers false when the sink takes no more reports, and that ends the loop.
 */
#include "tools/git/git_errand.h"

#include "platform/thread_name.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <limits>
#include <utility>
#include <vector>

namespace quarnel::tools::git {

namespace {

constexpr std::chrono::milliseconds REFRESH_DELAY{500};

// Hands a command to the GitHub worker; gives it back when there is none or it has gone.
std::optional<GitHubCommand> to_github(GitErrand& errand, GitHubCommand command)
{
    // No queue looks the same to callers as a closed one: a returned value means nobody took the
    // command.
    if (!errand.github_queue)
        return command;
    return errand.github_queue->push(std::move(command));
}

std::optional<std::string> remote_branch_of(std::string_view upstream)
{
    // Cuts at the first slash, so "origin/feature/x" gives "feature/x"; "main" and "origin/" give
    // none.
    const size_t slash = upstream.find('/');
    if (slash == std::string_view::npos || slash + 1 == upstream.size())
        return std::nullopt;
    return std::string(upstream.substr(slash + 1));
}

void announce_branch(GitErrand& errand, std::optional<std::string> branch)
{
    // Null until the first announcement, so an initial "no branch" is still sent instead of
    // passing for no change.
    const auto* known = std::get_if<std::optional<std::string>>(&errand.announced_branch);
    if (known && *known == branch)
        return;
    errand.announced_branch = branch;
    (void)to_github(errand, GhSetBranch{std::move(branch)});
}

std::string dir_name_of(const std::filesystem::path& dir)
{
    // A path with a trailing slash has an empty filename: "/src/app/" falls back to its parent
    // "/src/app" and gives "app".
    std::filesystem::path name = dir.filename();
    if (name.empty())
        name = dir.parent_path().filename();
    return text::utf8_lossy(name.native());
}

bool run_ship(GitErrand& errand, const ShipAction& action)
{
    // These numbers are positions in the ShipAction variant, so reordering its alternatives
    // changes what runs here. Kinds 0 and 7 run on this thread, with a status refresh after the
    // outcome. The others go to the GitHub worker first; if it cannot take them, kind 1 still runs
    // here and the rest get the unavailable text.
    const size_t kind = action.index();
    if (kind == 0 || kind == 7) {
        auto outcome = std::make_unique<ShipOutcome>(ship_run(*errand.runner, errand.work_dir, action));
        if (!errand.report_sink(ShipOutcomeReport{std::move(outcome)}))
            return false;
        return git_status_refresh(errand);
    }
    std::optional<GitHubCommand> back = to_github(errand, GhShip{action});
    // Once the command is taken, the worker posts the outcome, so reporting here too would show it
    // twice.
    if (!back)
        return true;
    auto outcome = std::make_unique<ShipOutcome>();
    if (kind == 1) {
        *outcome = ship_run(*errand.runner, errand.work_dir, action);
    } else {
        outcome->label = ship_label(action);
        outcome->message = gh_unavailable_text(action);
    }
    return errand.report_sink(ShipOutcomeReport{std::move(outcome)});
}

} // namespace

uint32_t commit_count_read(std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checking after each digit keeps the 64-bit value from wrapping: "4294967295" is
        // accepted, "4294967296" gives 0.
        if (value > std::numeric_limits<uint32_t>::max())
            return 0;
    }
    return static_cast<uint32_t>(value);
}

bool git_status_refresh(GitErrand& errand)
{
    const std::vector<std::string> args = status_args();
    const RunResult ran = errand.runner->run(errand.work_dir, "git", args);
    // A failed status leaves the cached count, published head and announced branch as they were.
    if (!ran.ok)
        return errand.report_sink(NotARepositoryReport{"git status: " + ran.err});
    auto snapshot = std::make_unique<StatusSnapshot>(status_read(ran.out));
    snapshot->dir_name = dir_name_of(errand.work_dir);
    snapshot->show_base_count = errand.show_base_count;
    if (errand.base_branch && errand.show_base_count) {
        // The count is cached under the snapshot's oid, so repeated refreshes of one commit run
        // rev-list once. A failed count is stored as 0 under the same key.
        if (!errand.count_key || *errand.count_key != snapshot->oid) {
            const RunResult counted =
                run_args(*errand.runner, errand.work_dir, "git",
                         {"--no-optional-locks", "rev-list", "--count", "refs/heads/" + *errand.base_branch + "..HEAD"});
            errand.base_count = counted.ok ? commit_count_read(text::utf8_lossy(counted.out)) : 0;
            errand.count_key = snapshot->oid;
        }
        snapshot->base_count = errand.base_count;
    }
    // The head counts as published only with an upstream and no commits on either side; GhPushed
    // later hands it to the worker as the commit to expect.
    if (snapshot->ahead == 0 && snapshot->behind == 0 && !snapshot->upstream.empty())
        errand.published_head = snapshot->oid;
    else
        errand.published_head.reset();
    // Must read the upstream before the next statement moves the snapshot away.
    announce_branch(errand, remote_branch_of(snapshot->upstream));
    return errand.report_sink(StatusReport{std::move(snapshot)});
}

bool git_errand_handle(GitErrand& errand, GitJob job)
{
    return std::visit(
        ShipVisit{
            [&](JobRefreshSoon&) {
                // Only the first request of a burst sets the deadline: requests at 0, 200 and 400
                // ms give one refresh at 500 ms, and steady changes cannot keep postponing it.
                if (!errand.refresh_deadline)
                    errand.refresh_deadline = errand.now() + REFRESH_DELAY;
                return true;
            },
            [&](JobRefreshNow&) {
                // This refresh also covers a pending delayed one.
                errand.refresh_deadline.reset();
                return git_status_refresh(errand);
            },
            [&](JobRefreshAfterPush&) {
                // The refresh comes first because it computes published_head and queues any branch
                // change ahead of GhPushed.
                if (!git_status_refresh(errand))
                    return false;
                (void)to_github(errand, GhPushed{errand.published_head});
                return true;
            },
            [&](JobRecentCommits&) { return errand_recent_commits(errand); },
            [&](JobFileDiff& j) { return errand_file_diff(errand, j); },
            [&](JobStage& j) { return errand_stage(errand, j.path, true); },
            [&](JobUnstage& j) { return errand_stage(errand, j.path, false); },
            [&](JobShowCommit& j) { return errand_show_commit(errand, j); },
            [&](JobLookUpPullRequest& j) {
                GhRefresh command;
                if (j.by_number)
                    command.number = j.number;
                if (to_github(errand, command))
                    return errand.report_sink(GitHubStateReport{GhMissing{}});
                return true;
            },
            [&](JobFailedStepsLog& j) {
                (void)to_github(errand, GhFailedLog{std::move(j.name), j.job, j.flag});
                return true;
            },
            [&](JobShipContext& j) { return errand_ship_context(errand, j); },
            [&](JobShip& j) { return run_ship(errand, j.action); },
            [&](JobWatchChecks& j) {
                (void)to_github(errand, GhWatch{j.period});
                return true;
            },
            [&](JobPromptWorktree& j) { return errand_prompt_worktree(errand, j); },
            [&](JobSweepMergedWorktrees& j) { return errand_sweep_worktrees(errand, j); },
            [&](JobMoveSession& j) { return errand_move_session(errand, j); },
        },
        job);
}

void git_errand_run(GitErrand errand, GitQueueReceiver<GitJob> jobs)
{
    // Both parameters end with this function: blocked posters get their job back, and the GitHub
    // queue loses this sender.
    errand.refresh_deadline.reset();
    for (;;) {
        std::optional<GitJob> job;
        const GitQueueWait waited = jobs.wait(errand.refresh_deadline, job);
        if (waited == GitQueueWait::Closed)
            return;
        if (waited == GitQueueWait::TimedOut) {
            // A deadline left in the past would time out again at once and run git status without
            // pause.
            errand.refresh_deadline.reset();
            if (!git_status_refresh(errand))
                return;
            continue;
        }
        if (!git_errand_handle(errand, std::move(*job)))
            return;
    }
}

std::thread git_errand_start(GitErrand errand, GitQueueReceiver<GitJob> jobs)
{
    return std::thread([errand = std::move(errand), jobs = std::move(jobs)]() mutable {
        platform::set_current_thread_name("quarnel-git");
        git_errand_run(std::move(errand), std::move(jobs));
    });
}

} // namespace quarnel::tools::git
