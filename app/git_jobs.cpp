// app/git_jobs.cpp: posting to the git thread (the queue's own push does the waiting and hands
// the job back once the receiving thread is gone; here that job is simply let go) and applying
// what it reports.
#include "app/git_jobs.h"
#include "app/git_reports.h"
#include "app/frame_state.h"
#include "app/git_window.h"
#include "app/goal_checks.h"
#include "app/input_box.h"
#include "text/white_space.h"
#include "tools/git/output_shaping.h"

#include "app/app_hooks.h"
#include "app/notices.h"
#include "app/sheet_state.h"
#include "app/ship_machine.h"
#include "app/worktree_move.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "app/git_window_state.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quarnel::app {

void git_post_job(const std::optional<tools::git::GitQueueSender<tools::git::GitJob>>& sender, bool not_a_repository,
                  tools::git::GitJob job)
{
    if (!sender || not_a_repository)
        return;
    // A copy of the sender counts as a poster while it pushes; the queue is shared.
    tools::git::GitQueueSender<tools::git::GitJob> poster = *sender;
    (void)poster.push(std::move(job));
}

void git_post_job(const GitJobsState& git, tools::git::GitJob job)
{
    git_post_job(git.jobs, git.not_a_repository, std::move(job));
}

} // namespace quarnel::app

namespace quarnel::app {

namespace {

void github_state_apply(GitJobsState& git, tools::git::GitHubState&& github, Instant now)
{
    if (auto* found = std::get_if<tools::git::GhPullRequest>(&github)) {
        git.pull_request = std::move(found->status);
        git.pull_request_at = now;
        git.pull_request_failed = false;
    } else if (std::holds_alternative<tools::git::GhFailure>(github)) {
        git.pull_request_failed = git.pull_request.has_value();
    } else {
        // No pull request for the branch, or no gh: nothing to show.
        git.pull_request.reset();
        git.pull_request_at.reset();
        git.pull_request_failed = false;
    }
}

void sweep_apply(AppCtx& ctx, const tools::git::SweepResultReport& sweep)
{
    AppState& state = *ctx.state;
    GitJobsState& git = *state.git_jobs;
    if (!git.optimize_head)
        return;
    const std::string text = *std::exchange(git.optimize_head, std::nullopt) + sweep_report_text(sweep) +
                             std::exchange(git.optimize_tail, std::string());
    // The report is shown again only where the person still reads it.
    if (!state.sheet_view.open || state.sheet_view.kind != uint8_t(SheetKind::Permissions))
        return;
    if (AppHooks& hooks = app_hooks(ctx); hooks.sheet_open)
        hooks.sheet_open(state, uint8_t(SheetKind::Permissions), text);
}

// One side of the HEAD-moved note: the branch, or the commit a detached HEAD stands on.
std::string head_side(const tools::git::StatusSnapshot& status)
{
    if (!status.head.empty())
        return status.head;
    return "a detached HEAD at " + status.oid.substr(0, 7);
}

// The answer to a look-up by number: kept when the window still shows that number, else let go;
// "there is no pull request #N" sends the window back to the branch's. False: the answer is the
// branch's.
bool chosen_answer_apply(AppState& state, const tools::git::GitHubState& github, Instant now)
{
    GitWindow& window = *state.git_window;
    if (const auto* found = std::get_if<tools::git::GhPullRequest>(&github); found && found->by_number) {
        if (git_window_shows_number(window, *found->by_number)) {
            window.chosen_pr = found->status;
            window.chosen_message.reset();
        }
        return true;
    }
    if (const auto* failure = std::get_if<tools::git::GhFailure>(&github); failure && failure->by_number) {
        if (git_window_shows_number(window, *failure->by_number)) {
            window.chosen_message = failure->text;
            if (window.mode == GitWindowMode::PullRequest)
                flash_for(state, notice_text("gh: {}", {text::display_safe_text(failure->text)}), now);
        }
        return true;
    }
    const auto* none = std::get_if<tools::git::GhNoPullRequest>(&github);
    const auto* number = none ? std::get_if<tools::git::PrByNumber>(&none->selector) : nullptr;
    if (!number)
        return false;
    flash_for(state, notice_text("there is no pull request #{}", {std::to_string(number->number)}), now);
    if (git_window_shows_number(window, number->number)) {
        window.pr_choice = 0;
        window.pr_number = 0;
        window.chosen_pr.reset();
        window.chosen_message.reset();
        window.selection = 0;
        window.scroll = 0;
    }
    return true;
}

} // namespace

std::optional<std::string> git_status_note(const tools::git::StatusSnapshot* previous, const tools::git::StatusSnapshot& next)
{
    // Notes for the model stay English whatever the person reads.
    if (previous && previous->head != next.head)
        return "the repository's HEAD moved: it is " + head_side(next) + " now, it was " + head_side(*previous);
    if (next.behind > 0 && !next.head.empty() && (!previous || previous->behind == 0)) {
        const std::string count = next.behind == 1 ? "1 commit" : std::to_string(next.behind) + " commits";
        return "the branch " + next.head + " is " + count +
               " behind its upstream: run `git pull --ff-only` or offer it before starting work";
    }
    return std::nullopt;
}

std::optional<std::string> pr_checks_finished_report(const tools::git::PullRequestStatus* previous,
                                                     const tools::git::PullRequestStatus& next)
{
    if (!previous || previous->number != next.number)
        return std::nullopt;
    auto count = [](const tools::git::PullRequestStatus& pr, tools::git::CheckState state) {
        return size_t(std::ranges::count(pr.checks, state, &tools::git::PullRequestCheck::state));
    };
    using tools::git::CheckState;
    const size_t failed = count(next, CheckState::Failed), passed = count(next, CheckState::Passed);
    const size_t total = failed + passed + count(next, CheckState::Pending);
    if (count(*previous, CheckState::Pending) == 0 || count(next, CheckState::Pending) > 0 || total == 0)
        return std::nullopt;
    std::string report = notice_text("The checks of pull request #{} finished: {} of {} passed",
                                     {std::to_string(next.number), std::to_string(passed), std::to_string(total)});
    if (failed > 0) {
        std::string names;
        size_t named = 0;
        for (const tools::git::PullRequestCheck& check : next.checks)
            if (check.state == CheckState::Failed && named++ < 3)
                names += (names.empty() ? "" : ", ") + check.name;
        report += notice_text(", {} failed ({})", {std::to_string(failed), text::display_safe_text(names)});
    }
    return report + ".";
}

std::string sweep_report_text(const tools::git::SweepResultReport& sweep)
{
    if (sweep.failed)
        return notice_text("worktrees: not looked at: {}\n", {sweep.text});
    if (sweep.lines.empty())
        return std::string(state::translate_ui_text("worktrees: nothing to tidy\n"));
    // A preview lists the stale worktrees, a tidy what it removed; "!" marks one left in place.
    std::string text(state::translate_ui_text(sweep.apply ? "worktrees: removed\n" : "worktrees: stale\n"));
    for (const tools::git::SweepLine& line : sweep.lines)
        text += (line.kept ? "  ! " : "  - ") + line.text + "\n";
    return text;
}

AppEffect git_report_apply(AppCtx& ctx, tools::git::GitReport&& report, Instant now)
{
    GitJobsState& git = *ctx.state->git_jobs;
    GitWindow& window = *ctx.state->git_window;
    AppEffect effect = EffectNone{};
    if (auto* status = std::get_if<tools::git::StatusReport>(&report)) {
        if (status->snapshot) {
            const std::shared_ptr<const tools::git::StatusSnapshot> previous = git.status;
            git.status = std::shared_ptr<const tools::git::StatusSnapshot>(std::move(status->snapshot));
            // The rule above the input names the branch in force, not the one of the start-up.
            GitFacts& facts = ctx.state->frame->git;
            facts.repository = true;
            facts.branch = git.status->head;
            facts.commit = git.status->oid;
            if (std::optional<std::string> note = git_status_note(previous.get(), *git.status)) {
                // A moved HEAD leaves the old branch's pull request behind.
                if (previous && previous->head != git.status->head) {
                    git.pull_request.reset();
                    git.pull_request_at.reset();
                    git.pull_request_failed = false;
                }
                effect = EffectBooksFollowUp{{tools::git::git_note_wrap(*note)}};
            }
            ship_status_apply(*ctx.state);
        }
    } else if (auto* github = std::get_if<tools::git::GitHubStateReport>(&report);
               github && chosen_answer_apply(*ctx.state, github->state, now)) {
        // A pull request looked up by number is the window's alone: the branch's, /ship and the
        // goal's checks are not told of it.
    } else if (github) {
        ship_github_apply(*ctx.state, github->state);
        window.gh_missing = std::holds_alternative<tools::git::GhMissing>(github->state);
        if (const auto* failure = std::get_if<tools::git::GhFailure>(&github->state)) {
            window.gh_message = failure->text;
            if (window.mode == GitWindowMode::PullRequest && window.pr_choice == 0)
                flash_for(*ctx.state, notice_text("gh: {}", {text::display_safe_text(failure->text)}), now);
        } else {
            window.gh_message.reset();
        }
        window.pr_read = true;
        // The status asked with it came first; a failed gh decides nothing: the watch reads again.
        const bool answered = !std::holds_alternative<tools::git::GhFailure>(github->state);
        if (const auto* found = std::get_if<tools::git::GhPullRequest>(&github->state)) {
            const tools::git::PullRequestStatus* held = git.pull_request ? &*git.pull_request : nullptr;
            if (std::optional<std::string> report = pr_checks_finished_report(held, found->status)) {
                const bool away = !ctx.state->last_input_at ||
                                  now - *ctx.state->last_input_at >= std::chrono::seconds(10);
                if (away && ctx.state->settings.bell == state::SettingToggle::On)
                    ctx.state->bell_due = true;
                flash_for(*ctx.state, *report, now);
                const state::LangEnglishOnlyScope english;
                effect = EffectBooksFollowUp{{tools::git::git_note_wrap(*pr_checks_finished_report(held, found->status))}};
            }
        }
        github_state_apply(git, std::move(github->state), now);
        if (answered)
            goal_checks_reading_arrived(*ctx.state);
    } else if (const auto* view = std::get_if<tools::git::TextViewReport>(&report)) {
        // A failed check's log asked with f goes to the model under the heading f set; a diff or
        // a commit the repository window asked for opens in the "git" sheet over it.
        if (view->flag) {
            const GitPendingFix fix = std::exchange(window.pending_fix, std::nullopt).value_or(GitPendingFix{});
            if (!fix.prompt.empty() && text::trim_unicode_white_space(ctx.state->input.text).empty())
                input_replace_text(*ctx.state, fix.prompt);
            effect = EffectBooksFollowUp{{tools::git::git_note_wrap(fix.heading + "\n" + view->body)}};
        } else if (window.awaiting_text) {
            window.awaiting_text = false;
            std::string text;
            text::push_sanitized_lines(view->body, text);
            if (AppHooks& hooks = app_hooks(ctx); hooks.sheet_open) {
                hooks.sheet_open(*ctx.state, uint8_t(SheetKind::Git), text);
                // The sheet is titled with what it shows: the file, the commit, the check's log.
                ctx.state->sheet_view.title = std::string(text::display_safe_text(view->title).view());
                git_window_sheet_opened(window);
            } else {
                hook_missing(*ctx.state, "the sheet viewer");
            }
        }
    } else if (auto* commits = std::get_if<tools::git::RecentCommitsReport>(&report)) {
        window.log = std::move(commits->commits);
    } else if (auto* ship = std::get_if<tools::git::ShipOutcomeReport>(&report)) {
        // A step of the /ship run, or a change asked for in the repository window, has ended:
        // what it came to, then the repository as it now stands.
        const bool shipped = ship->outcome && ship_action_done_apply(*ctx.state, *ship->outcome);
        if (ship->outcome && !shipped) {
            if (ship->outcome->ok)
                app_push_notice_plain(*ctx.state, ship->outcome->message);
            else
                app_push_error_notice(*ctx.state, ship->outcome->message);
        }
        // A commit or a pull request the person made is told to the model with the next message.
        if (ship->outcome && ship->outcome->ok &&
            (ship->outcome->label == "commit" || ship->outcome->label == "pull request"))
            effect = EffectBooksFollowUp{{tools::git::git_note_wrap("The person did this in the repository: " +
                                                                    ship->outcome->message + ".")}};
        // After a push GitHub's follower is told the commit it should see as the head.
        if (ship->outcome && ship->outcome->ok && ship->outcome->label == "push")
            git_post_job(git, tools::git::JobRefreshAfterPush{});
        else
            git_post_job(git, tools::git::JobRefreshNow{});
        git_post_job(git, tools::git::JobRecentCommits{});
        // A change made from the repository window is read back on GitHub: the pull request it
        // was made on when the window shows that one by number, else the branch's. A /ship step's
        // reading is the run's own.
        if (ship->outcome && !shipped && !window.gh_missing) {
            const std::optional<uint32_t> number = ship->outcome->pr;
            if (number && git_window_shows_number(window, *number))
                git_post_job(git, tools::git::JobLookUpPullRequest{true, *number});
            else
                git_post_job(git, tools::git::JobLookUpPullRequest{});
        }
    } else if (auto* context = std::get_if<tools::git::ShipContextReport>(&report)) {
        if (context->result)
            ship_prepared_apply(*ctx.state, std::move(*context->result));
    } else if (const auto* sweep = std::get_if<tools::git::SweepResultReport>(&report)) {
        sweep_apply(ctx, *sweep);
    } else if (auto* ready = std::get_if<tools::git::WorktreeReadyReport>(&report)) {
        // `/wt`'s worktree: made or found again arms the move there; an error is said.
        if (ready->result) {
            WorktreeOutcome outcome = std::unexpected(std::string());
            if (auto* made = std::get_if<tools::git::WorktreeReady>(ready->result.get()))
                outcome = WorktreeMade{made->path, made->branch, made->found_again, made->based_on_local_head};
            else
                outcome = std::unexpected(std::get<std::string>(*ready->result));
            (void)worktree_outcome_apply(*ctx.state, std::move(outcome), now);
        }
    } else if (auto* moved = std::get_if<tools::git::MoveResultReport>(&report)) {
        if (moved->result)
            worktree_move_result_apply(*ctx.state, std::move(*moved->result), now);
    } else if (const auto* error = std::get_if<tools::git::GitErrorReport>(&report)) {
        app_push_notice_plain(*ctx.state, "git: " + error->text);
    } else if (const auto* lost = std::get_if<tools::git::NotARepositoryReport>(&report)) {
        // No status can be read: the window would wait for one forever, so it closes, and
        // nothing is asked of the git thread for the rest of the session. git's reason is said once.
        if (!git.not_a_repository)
            app_push_notice_plain(*ctx.state, "git: " + lost->text);
        git.not_a_repository = true;
        git.status.reset();
        window.mode = GitWindowMode::Closed;
        window.awaiting_text = false;
        window.pending_question.reset();
    } else {
        ctx.redraw_needed = false;
    }
    git_window_rebuild(*ctx.state);
    // A goal waiting on its pull request's checks is decided by the reading; its changed view goes
    // to the session worker, and a failing verdict lets the goal's next turn start.
    (void)goal_pr_checks_step(ctx);
    if (ctx.state->goal_state.snapshot && std::holds_alternative<EffectNone>(effect)) {
        ctx.state->goal_state.snapshot.reset();
        return AppEffect(std::in_place_index<size_t(AppEffectKind::GoalView)>,
                         EffectSlot<uint8_t(AppEffectKind::GoalView)>{});
    }
    return effect;
}

} // namespace quarnel::app
