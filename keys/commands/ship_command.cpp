// keys/commands/ship_command.cpp: `/ship`'s flags and refusals.
#include "keys/commands/ship_command.h"

#include <chrono>

#include "app/frame_state.h"
#include "app/git_jobs.h"
#include "app/notices.h"
#include "app/session_texts.h"
#include "app/ship_machine.h"
#include "keys/slash_dispatch.h"
#include "session/current_dir.h"
#include "state/walk/project_walker.h"
#include "state/lang/lang.h"
#include "tools/git/commit_plan.h"
#include "text/join.h"
#include "text/utf8.h"

#include <algorithm>
#include <filesystem>
#include "text/white_space.h"

namespace quarnel::keys {

// Turns the words after `/ship` into flags, a refusal line or a stored run of steps. Control
// enters at slash_ship, which parses the words, answers the cheap refusals, gathers a ShipRepoView
// from the application's state and hands it to ship_plan_make. That function asks
// ship_repo_refusal first and relies on its answer before it reads the status. The plan's steps
// then become a pending ShipRun in state.ship_run, and ship_go sets it off. The parsing, refusal
// and planning functions work on their arguments alone, while slash_ship changes the state.
ShipFlagsRead ship_flags_parse(std::string_view words)
{
    ShipFlagsRead read;
    size_t pos = 0;
    size_t start = 0;
    // Empty words come from runs of white space and are skipped. The first unknown word wins,
    // since nothing after it is looked at.
    const auto take = [&](std::string_view word) {
        if (word.empty() || read.rejected)
            return;
        if (word == "--no-ci")
            read.flags.no_ci = true;
        else if (word == "--no-deploy")
            read.flags.no_deploy = true;
        else
            read.rejected = std::string(word);
    };
    // Walks by code point, so Unicode white space also separates words. With "--no-ci  x", the
    // space at 7 closes "--no-ci", the one at 8 gives an empty word, and "x" is left for the call
    // after the loop.
    while (pos < words.size()) {
        const text::Utf8Step step = text::utf8_decode_at(words, pos);
        if (text::is_unicode_white_space(step.code_point)) {
            take(words.substr(start, pos - start));
            start = pos + step.length;
        }
        pos += step.length;
    }
    // The last word has no white space behind it, so the loop has not passed it on.
    take(words.substr(start));
    return read;
}

namespace {

// The default branch is told by these exact names; on a branch called `develop` the plan gets no
// Branch step.
bool default_branch(std::string_view branch)
{
    return branch == "main" || branch == "trunk" || branch == "master";
}

// Gives the spelling used in the refusal text. Unset falls into the default and reads "session",
// which agrees with the scope ship_plan_make puts in its place.
std::string_view scope_name(state::CommitScope scope)
{
    switch (scope) {
    case state::CommitScope::All:
        return "all";
    case state::CommitScope::Staged:
        return "staged";
    default:
        return "session";
    }
}

// The paths the session's edits named (relative to its folder, or absolute), written from the
// repository's top as the status names them; the ones outside the repository are none of its.
std::vector<std::string> ship_touched_paths(const app::AppState& state)
{
    const std::filesystem::path dir =
        state.frame->working_dir.empty() ? session::current_dir_or_dot() : std::filesystem::path(state.frame->working_dir);
    const std::optional<std::filesystem::path> top = state::find_repository_root(dir);
    std::vector<std::string> paths;
    for (const std::string& path : app::output_log_edited_paths(state.output_log, 0)) {
        // Without a repository top there is nothing to make the paths relative to, so they stay as
        // the log has them.
        if (!top) {
            paths.push_back(path);
        } else if (std::optional<std::string> relative = tools::git::repo_relative_path(*top, dir, path)) {
            paths.push_back(std::move(*relative));
        }
    }
    return paths;
}

} // namespace

// The first failing check gives the line, so the order decides what the person reads. The status
// is tested for presence before its head and entries are read.
std::optional<std::string> ship_repo_refusal(const ShipRepoView& repo, const state::Settings& settings,
                                             bool turn_running)
{
    if (!repo.in_repository)
        return std::string("the session is not in a git repository");
    if (!repo.watched)
        return std::string("this session does not look at the repository");
    if (settings.github == state::GithubMode::Off)
        return std::string("github = \"off\" in settings.toml: GitHub is not asked");
    if (turn_running || repo.action_running)
        return std::string("/ship runs between turns: let this one end first");
    if (!repo.status)
        return std::string("the repository's status has not come yet: try again in a moment");
    if (repo.status->head.empty())
        return std::string("HEAD is detached: /ship works on a branch");
    for (const tools::git::StatusEntry& entry : repo.status->entries)
        if (entry.kind == tools::git::EntryKind::Unmerged)
            return std::string("a merge's conflict is in the tree: resolve it before /ship");
    return std::nullopt;
}

std::variant<ShipPlan, std::string> ship_plan_make(const ShipRepoView& repo, const state::Settings& settings,
                                                   bool turn_running, ShipFlags flags)
{
    // Must come first: no refusal means that repo.status holds a value, which the reference below
    // depends on.
    if (std::optional<std::string> refused = ship_repo_refusal(repo, settings, turn_running))
        return std::move(*refused);
    const tools::git::StatusSnapshot& status = *repo.status;

    // An unset scope counts as Session, so files the session did not touch are judged by that
    // rule.
    const state::CommitScope scope =
        settings.commit_scope == state::CommitScope::Unset ? state::CommitScope::Session : settings.commit_scope;
    const tools::git::CommitPlan split =
        tools::git::commit_plan(status.entries, repo.touched, tools::git::commit_scope_from_setting(uint8_t(scope)));
    const bool on_default = default_branch(status.head);
    ShipPlan plan;
    plan.left_out = split.left_out;
    // Either files to stage or files already staged are enough for a commit.
    if (!split.to_stage.empty() || !split.staged.empty()) {
        // Branch goes ahead of Commit, so that work begun on `main` is committed after the step
        // that leaves it.
        if (on_default)
            plan.steps.push_back(ShipStepCode::Branch);
        plan.steps.push_back(ShipStepCode::Commit);
    } else if (on_default || (!repo.pull_request && status.upstream.empty())) {
        // Names the files the scope held back, so the person learns why a tree with changes gives
        // nothing to ship.
        if (!split.left_out.empty())
            return app::notice_text("nothing to ship: {} left out by `commit_scope = \"{}\"` \xE2\x80\x94 stage with "
                                    "`git add` or set `commit_scope = \"all\"` in settings.toml",
                                    {text::join_texts(split.left_out, ", "), std::string(scope_name(scope))});
        return std::string("nothing to ship: the tree is clean, nothing is to be pushed and the branch has no pull request");
    }
    // Also reached with nothing to commit on another branch that has an upstream or a pull
    // request. For head "fix" with an upstream, no pull request and no changes, the steps are
    // Push, PullRequest, Checks, Merge and Deploy.
    plan.steps.push_back(ShipStepCode::Push);
    if (!repo.pull_request)
        plan.steps.push_back(ShipStepCode::PullRequest);
    // `--no-ci` keeps the step: the run waits for nothing there.
    plan.steps.push_back(ShipStepCode::Checks);
    plan.steps.push_back(ShipStepCode::Merge);
    // Unlike `--no-ci`, this flag takes its step out of the plan.
    if (!flags.no_deploy)
        plan.steps.push_back(ShipStepCode::Deploy);
    // With a Commit step no note is set here; left_out still carries the files in the plan.
    if (!split.left_out.empty() && std::ranges::find(plan.steps, ShipStepCode::Commit) == plan.steps.end())
        plan.scope_note = app::ship_commit_skipped_text(split.left_out, scope);
    return plan;
}

KeyOutcome slash_ship(app::AppState& state, std::string_view words)
{
    const ShipFlagsRead read = ship_flags_parse(words);
    if (read.rejected)
        return slash_reply(
            state, app::notice_text("{} \xC2\xB7 `/ship [--no-ci] [--no-deploy]` \xE2\x80\x94 commit, push, open the pull "
                                    "request, wait for its checks, merge, deploy",
                                    {app::notice_text("`/ship` does not take `{}`", {*read.rejected})}));
    // One run at a time: a second `/ship` would otherwise overwrite the stored run.
    if (state.ship_run)
        return slash_reply(state, "/ship is under way: its row says where it stands");
    if (state.settings.git == state::SettingToggle::Off)
        return slash_reply(state, "git = \"off\" in settings.toml: the repository is not looked at");
    // Refusals that need no repository come first while the repository is not watched here.
    if (state.settings.github == state::GithubMode::Off)
        return slash_reply(state, "github = \"off\" in settings.toml: GitHub is not asked");
    // Answered before the repository is looked at, which is why ship_plan_make is later given
    // false for a running turn.
    if (state.turn_running != 0)
        return slash_reply(state, "/ship runs between turns: let this one end first");
    // The repository as the session's git thread reports it.
    const app::GitJobsState& git = *state.git_jobs;
    ShipRepoView repo;
    repo.in_repository = !git.not_a_repository;
    repo.watched = app::git_watched(git);
    if (git.status)
        repo.status = *git.status;
    // An unfinished `!` command may still be changing the tree, so it counts as a running action
    // and leads to a refusal.
    repo.action_running = std::any_of(state.running_jobs.begin(), state.running_jobs.end(),
                                      [](const app::JobRecord& job) { return !job.finished && job.title == "!"; });
    // The branch's own open pull request, as GitHub last answered.
    if (git.pull_request && repo.status && git.pull_request->head_branch == repo.status->head &&
        (git.pull_request->state == tools::git::PullRequestState::Open ||
         git.pull_request->state == tools::git::PullRequestState::Draft))
        repo.pull_request = git.pull_request->number;
    repo.touched = ship_touched_paths(state);
    std::variant<ShipPlan, std::string> made = ship_plan_make(repo, state.settings, false, read.flags);
    if (auto* refused = std::get_if<std::string>(&made))
        return slash_reply(state, *refused);
    ShipPlan& plan = std::get<ShipPlan>(made);

    // The plan is copied into a run whose steps are all Pending; the flags go along because the
    // Checks step is in the plan even with `--no-ci`.
    app::ShipRun run;
    for (ShipStepCode kind : plan.steps)
        run.steps.push_back(app::ShipStep{app::ShipStepState::Pending, kind, {}});
    run.request = app::ship_last_request(state);
    run.pull_request = repo.pull_request;
    run.no_ci = read.flags.no_ci;
    run.no_deploy = read.flags.no_deploy;
    run.phase = app::ShipPhase::BetweenSteps;
    // Stored before the row is added and ship_go is called, as both of the calls below receive
    // nothing but the state.
    state.ship_run = std::move(run);
    if (plan.scope_note)
        app::app_push_notice_plain(state, *plan.scope_note);

    // The typed command's activity row, which the run keeps up to date.
    app::JobRecord row;
    row.title = "/ship";
    row.started = std::chrono::steady_clock::now(); // the row's clock is the run's, not the last turn's
    state.running_jobs.push_back(std::move(row));
    app::ship_mark_transcript_entry(state);
    app::ship_go(state);
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
