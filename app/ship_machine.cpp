// app/ship_machine.cpp: the `/ship` run's steps, its row and result line, and the handlers of what
// the repository worker, the draft and the permission pass answer.
#include "app/ship_machine.h"
#include "session/app_event_parts.h"

#include "ai/secrets.h"
#include "app/git_jobs.h"
#include "app/live_items.h"
#include "app/notices.h"
#include "app/session_texts.h"
#include "app/shell_bang.h"
#include "render/text_fit.h"
#include "render/transcript_log.h"
#include "state/lang/lang.h"
#include "text/join.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "tools/git/worktrees.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quarnel::app {

namespace {

using namespace std::chrono_literals;

// Drives one `/ship` run kept in `state.ship_run`, whose phase says which answer it waits for; a
// handler called in another phase leaves the run alone. `ship_advance` picks the first unfinished
// step and either posts a repository job or returns an action, which `ship_outcome_take` stores in
// the run for `ship_permission_take`. A prepared commit or pull request goes on to a draft, then a
// verdict, then the action, and the next repository status starts the following step. A failure
// ends in `ship_finish`, which destroys the run, so a reference to it must not be used after that
// call.
constexpr std::string_view SHIP_LABEL = "/ship";
constexpr std::chrono::milliseconds CHECKS_INTERVAL = 30s;
// Compared as `++polls <= 3`: three reports without a passed, failed or pending check are waited
// out, and the fourth settles the step as "none".
constexpr uint8_t NO_CHECKS_POLLS = 3;
// Compared the same way: four reports without a pull request are waited out, and the fifth fails
// the run.
constexpr uint8_t NO_PULL_REQUEST_POLLS = 4;
constexpr size_t BRANCH_WORDS = 5;

// Draft numbers are unique in the process, so that a late draft of an ended run is not taken.
uint32_t g_draft_serial = 0;

std::string_view kind_name(ShipStepKind kind)
{
    switch (kind) {
    case ShipStepKind::Branch:
        return "branch";
    case ShipStepKind::Commit:
        return "commit";
    case ShipStepKind::Push:
        return "push";
    case ShipStepKind::PullRequest:
        return "PR";
    case ShipStepKind::Checks:
        return "checks";
    case ShipStepKind::Merge:
        return "merge";
    case ShipStepKind::Deploy:
        return "deploy";
    }
    return "";
}

// A pending step has no mark. `ship_row_text` tests for the empty result and then leaves out the
// space as well, so such a step shows as its bare name.
std::string_view state_mark(ShipStepState step_state)
{
    switch (step_state) {
    case ShipStepState::Running:
        return "\xE2\x9F\xB3";
    case ShipStepState::Done:
        return "\xE2\x9C\x93";
    case ShipStepState::Skipped:
        return "\xE2\x80\x93";
    case ShipStepState::Failed:
        return "\xE2\x9C\x97";
    case ShipStepState::Pending:
        break;
    }
    return "";
}

// The step to work on: the first one still Pending or Running.
ShipStep* step_to_work_on(ShipRun& run)
{
    // Steps are worked through in the order of the list. A Running step counts as unfinished, so a
    // step must be set to Done, Skipped or Failed before `ship_advance` is called again, or the
    // same step starts a second time.
    for (ShipStep& step : run.steps)
        if (step.state == ShipStepState::Pending || step.state == ShipStepState::Running)
            return &step;
    return nullptr;
}

const ShipStep* step_of(const ShipRun& run, ShipStepKind kind)
{
    for (const ShipStep& step : run.steps)
        if (step.kind == kind)
            return &step;
    return nullptr;
}

// The first open activity row of the typed command.
JobRecord* ship_row(AppState& state)
{
    // Rows are matched by title, and finished ones are passed over so that the row of an earlier
    // run is not rewritten.
    for (JobRecord& job : state.running_jobs)
        if (!job.finished && job.title == SHIP_LABEL)
            return &job;
    return nullptr;
}

std::string files_detail(size_t n)
{
    // The flag picks the plural rule for the count; with English and a count of 2 the result is
    // "(2 files)".
    const bool russian = state::ui_language() == state::UiLanguage::Russian;
    return "(" + std::to_string(n) + " " + std::string(state::choose_plural_form(russian, n, "file", "files")) + ")";
}

std::string_view first_line_of(std::string_view text)
{
    const size_t feed = text.find('\n');
    return feed == std::string_view::npos ? text : text.substr(0, feed);
}

// The number at the end of a pull request's address (".../pull/12").
std::optional<uint32_t> pull_number_of(std::string_view url)
{
    // Searches from the end, so the last "/pull/" in the address counts. Trailing slashes and
    // spaces are dropped: ".../pull/12/" gives 12, while ".../pull/12/files" gives nothing because
    // the rest is not all digits.
    const size_t at = url.rfind("/pull/");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = url.substr(at + 6);
    while (!digits.empty() && (digits.back() == '/' || digits.back() == ' '))
        digits.remove_suffix(1);
    // At most nine digits are taken, so the largest value is 999999999. That fits in 32 bits, and
    // `std::stoul` can neither throw nor overflow on it.
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return std::nullopt;
    return uint32_t(std::stoul(std::string(digits)));
}

// Settles the checks step: the watch stops and the run goes on.
void checks_settled(AppState& state)
{
    // The caller must already have marked the checks step Done or Skipped, otherwise `ship_go`
    // would start the watch again. The phase changes before `ship_go`, so if the run ends there,
    // `ship_finish` does not post the stop a second time.
    git_post_job(*state.git_jobs, tools::git::JobWatchChecks{std::nullopt});
    state.ship_run->phase = ShipPhase::BetweenSteps;
    ship_go(state);
}

// Only flags the request; `ship_draft_job_take` builds the job later from the prepared commit or
// pull request, so one of them must be stored before this call. Without a current model the run
// ends here, and the caller must not touch its reference to the run afterwards.
void draft_ask(AppState& state)
{
    ShipRun& run = *state.ship_run;
    if (state.current_model.empty()) {
        ship_outcome_take(state, ship_step_result(state, ui_text("no model drafts here: commit by hand first")));
        return;
    }
    run.phase = ShipPhase::Drafting;
    // A new number for each request lets `ship_draft_apply` tell this draft from one asked for
    // earlier.
    run.draft_id = ++g_draft_serial;
    run.draft_due = true;
}

} // namespace

void ship_set_step(std::vector<ShipStep>& steps, ShipStepKind kind, ShipStepState step_state, std::string_view detail)
{
    for (ShipStep& step : steps)
        if (step.kind == kind) {
            // The detail is replaced together with the state, so a caller that wants to keep the
            // old detail has to pass it in again, as `ship_deploy_done` does.
            step.state = step_state;
            step.detail = std::string(detail);
            return;
        }
}

void ship_row_text(const std::vector<ShipStep>& steps, std::string& text)
{
    bool first = true;
    for (const ShipStep& step : steps) {
        // The separator goes before each step but the first, so the row neither starts nor ends
        // with one.
        if (!first)
            text += " \xC2\xB7 ";
        first = false;
        const std::string_view mark = state_mark(step.state);
        if (!mark.empty()) {
            text += mark;
            text += ' ';
        }
        text += kind_name(step.kind);
        if (!step.detail.empty()) {
            text += ' ';
            text += step.detail;
        }
    }
}

void ship_mark_transcript_entry(AppState& state)
{
    // Does nothing without a run or an open row, so handlers may call it even after a step has
    // ended the run.
    if (!state.ship_run)
        return;
    JobRecord* row = ship_row(state);
    if (!row)
        return;
    std::string text = std::string(SHIP_LABEL) + " \xC2\xB7 ";
    ship_row_text(state.ship_run->steps, text);
    row->status_text = std::move(text);
    // Copied from `status_text` and not from `text`, which was moved from on the line before.
    row->log = row->status_text;
}

ShipOutcome ship_finish(AppState& state, bool succeeded, std::string_view message)
{
    if (!state.ship_run)
        return std::nullopt;
    // The run is moved out and cleared before anything is reported, so `state.ship_run` is already
    // empty during the calls below. The local copy supplies the phase and the steps for the result
    // line.
    const ShipRun run = std::move(*state.ship_run);
    state.ship_run.reset();
    // A run that ends during the checks step, for example on a failed check, has to stop the
    // repeated watch itself; a settled step has already done so in `checks_settled`.
    if (run.phase == ShipPhase::WatchingChecks)
        git_post_job(*state.git_jobs, tools::git::JobWatchChecks{std::nullopt});

    std::string row = std::string(SHIP_LABEL) + " \xC2\xB7 ";
    ship_row_text(run.steps, row);
    // The row may be gone or already finished; the notice and the log entry below are written
    // either way.
    if (JobRecord* open = ship_row(state)) {
        open->status_text = row;
        open->log = row;
        open->finished = true;
        live_items_retire(state);
    }

    const std::string mark = succeeded ? "\xE2\x9C\x93 " : "\xC3\x97 ";
    std::string line = mark + row;
    if (!message.empty()) {
        const std::string beside = line + " \xE2\x80\x94 " + std::string(message);
        // The message stays beside the row only when both fit the screen's width on one line.
        if (message.find('\n') == std::string_view::npos &&
            render::text_fit_width(beside, state.content_width).size() == beside.size())
            line = beside;
        else
            line += "\n" + std::string(message);
    }
    NoticeStyle style;
    style.style = uint8_t(succeeded ? render::ThemeRole::Added : render::ThemeRole::Error);
    app_push_notice(state, line, style, succeeded ? 0 : 1);

    // The log always joins the row and the message on one entry, whatever layout the notice took
    // for the screen's width.
    std::string logged = row;
    if (!message.empty())
        logged += " \xE2\x80\x94 " + std::string(message);
    render::output_log_push(state.output_log,
                            succeeded ? render::TranscriptItemKind::ToolOutput : render::TranscriptItemKind::ToolError,
                            logged);
    return std::nullopt;
}

ShipOutcome ship_step_result(AppState& state, std::string_view message)
{
    if (state.ship_run) {
        ShipRun& run = *state.ship_run;
        bool any_running = false;
        // Several steps can be Running together: push and pull request are prepared and carried
        // out as one action, so both are marked Failed. Details are cleared because they describe
        // progress, not the failure.
        for (ShipStep& step : run.steps)
            if (step.state == ShipStepState::Running) {
                any_running = true;
                step.state = ShipStepState::Failed;
                step.detail.clear();
            }
        // A failure can come before a step was set Running, such as a merge without a pull request
        // number. The first Pending step then takes the mark, so the row still shows where the run
        // stopped.
        if (!any_running)
            if (ShipStep* step = step_to_work_on(run)) {
                step->state = ShipStepState::Failed;
                step->detail.clear();
            }
    }
    return ship_finish(state, false, message);
}

ShipOutcome ship_request_action(AppState& state, ShipAction action)
{
    if (state.ship_run) {
        // Only the phase is set here. The action is merely returned, and nothing is asked until
        // the caller passes it to `ship_outcome_take`.
        state.ship_run->phase = ShipPhase::AwaitingVerdict;
        ship_mark_transcript_entry(state);
    }
    return action;
}

ShipOutcome ship_advance(AppState& state)
{
    // Loops because a skipped step has nothing to wait for: it is marked and the next one is
    // looked up at once. Steps that start work return, and an event resumes the run later.
    for (;;) {
        if (!state.ship_run)
            return std::nullopt;
        ShipRun& run = *state.ship_run;
        ShipStep* step = step_to_work_on(run);
        // No step is Pending or Running any more, so the run has succeeded; skipped steps do not
        // count against it.
        if (!step)
            return ship_finish(state, true, {});
        switch (step->kind) {
        case ShipStepKind::Deploy: {
            const std::optional<std::string>& deploy = state.settings.ship_deploy;
            // A missing setting, an empty one and the word "off" all mean no deploy, and the step
            // is skipped with a notice instead of failing the run.
            if (deploy && !deploy->empty() && *deploy != "off") {
                ship_set_step(run.steps, ShipStepKind::Deploy, ShipStepState::Running, "!" + *deploy);
                // An action carries either a git part or a deploy command. `ship_verdict_apply`
                // looks at the git part first, so it stays empty here.
                return ship_request_action(state, ShipAction{std::nullopt, *deploy});
            }
            ship_set_step(run.steps, ShipStepKind::Deploy, ShipStepState::Skipped, ui_text("nothing to deploy"));
            app_push_notice_plain(state,
                                  "nothing to deploy: no `deploy = \"COMMAND\"` under `[ship]` in settings.toml");
            continue;
        }
        case ShipStepKind::Branch: {
            const std::string name = ship_branch_name(run.request);
            ship_set_step(run.steps, ShipStepKind::Branch, ShipStepState::Running, name);
            return ship_request_action(state, ShipAction{tools::git::ShipBranch{name}, {}});
        }
        case ShipStepKind::Commit: {
            run.phase = ShipPhase::Preparing;
            ship_set_step(run.steps, ShipStepKind::Commit, ShipStepState::Running, {});
            // An unset scope works as `session`, the same reading that `ship_commit_skipped_text`
            // gives in its notice.
            const state::CommitScope scope = state.settings.commit_scope == state::CommitScope::Unset
                                                 ? state::CommitScope::Session
                                                 : state.settings.commit_scope;
            git_post_job(*state.git_jobs,
                         tools::git::JobShipContext{output_log_edited_paths(state.output_log, 0), uint8_t(scope)});
            ship_mark_transcript_entry(state);
            return std::nullopt;
        }
        case ShipStepKind::Push:
        case ShipStepKind::PullRequest: {
            // With a pull request already known there is nothing to draft: the push step only
            // pushes to the upstream, and the pull request step is skipped on a later pass.
            if (run.pull_request) {
                const tools::git::StatusSnapshot* status = state.git_jobs->status.get();
                std::optional<tools::git::UpstreamInfo> upstream;
                // The upstream is worked out only from a status that names both a head and an
                // upstream. Without one the push step is skipped, not failed.
                if (status && !status->head.empty() && !status->upstream.empty())
                    upstream = tools::git::git_upstream_info(*status);
                if (upstream && step->kind == ShipStepKind::Push) {
                    ship_set_step(run.steps, ShipStepKind::Push, ShipStepState::Running,
                                  upstream->remote + "/" + upstream->branch);
                    return ship_request_action(state, ShipAction{tools::git::ShipPush{*upstream}, {}});
                }
                ship_set_step(run.steps, step->kind, ShipStepState::Skipped, {});
                continue;
            }
            run.phase = ShipPhase::Preparing;
            // Both steps go to Running together because one action pushes the branch and opens the
            // pull request. `ship_action_done_apply` later marks both Done, so neither is started
            // on its own.
            ship_set_step(run.steps, ShipStepKind::Push, ShipStepState::Running, {});
            ship_set_step(run.steps, ShipStepKind::PullRequest, ShipStepState::Running, {});
            // No edited paths are passed, unlike in the commit step, and the answer is expected as
            // a `PullRequestContext`.
            git_post_job(*state.git_jobs, tools::git::JobShipContext{std::nullopt, 0});
            ship_mark_transcript_entry(state);
            return std::nullopt;
        }
        case ShipStepKind::Checks:
            run.phase = ShipPhase::WatchingChecks;
            // Reports are counted from zero for this watch. The one counter serves both waits, for
            // a pull request to appear and for checks to be reported on it.
            run.polls = 0;
            ship_set_step(run.steps, ShipStepKind::Checks, ShipStepState::Running, {});
            git_post_job(*state.git_jobs, tools::git::JobWatchChecks{CHECKS_INTERVAL});
            ship_mark_transcript_entry(state);
            return std::nullopt;
        case ShipStepKind::Merge:
            // The number comes from a finished pull request action or from a GitHub report during
            // the checks step. Without either there is nothing to name in the merge, and the run
            // fails.
            if (!run.pull_request)
                return ship_step_result(state, ui_text("no pull request to merge"));
            ship_set_step(run.steps, ShipStepKind::Merge, ShipStepState::Running,
                          "#" + std::to_string(*run.pull_request));
            return ship_request_action(
                state, ShipAction{tools::git::ShipMerge{*run.pull_request, tools::git::MergeMethod::Squash, false, true},
                                  {}});
        }
        // Each case above returns or continues the loop, so only a kind without a case reaches
        // this line.
        return std::nullopt;
    }
}

void ship_outcome_take(AppState& state, ShipOutcome outcome)
{
    // An empty outcome means that the step waits for a worker or that the run has ended, so there
    // is no action to store.
    if (!outcome || !state.ship_run)
        return;
    state.ship_run->asked = std::move(*outcome);
    // Cleared with each new action, or `ship_permission_take` would take it for one that was
    // already handed out.
    state.ship_run->asked_posted = false;
}

void ship_go(AppState& state) { ship_outcome_take(state, ship_advance(state)); }

std::string ship_branch_name(std::string_view request)
{
    const std::string_view words = text::trim_unicode_white_space(request);
    // A request of nothing but white space gives "ship/changes"; otherwise the slug of the trimmed
    // request follows "ship/".
    return "ship/" + (words.empty() ? std::string("changes") : tools::git::branch_slug(words, BRANCH_WORDS));
}

std::string ship_last_request(const AppState& state)
{
    const std::deque<render::TranscriptItem>& items = state.output_log.items;
    // Goes from the newest item back. Blank prompts and those starting with "/" or "!" are passed
    // over, so typing `/ship` itself does not hide the request before it.
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (item->kind != render::TranscriptItemKind::Prompt)
            continue;
        const std::string_view text = text::trim_unicode_white_space(item->text);
        if (text.empty() || text.front() == '/' || text.front() == '!')
            continue;
        return std::string(text);
    }
    return {};
}

std::string ship_commit_skipped_text(const std::vector<std::string>& paths, state::CommitScope scope)
{
    const std::string_view word = scope == state::CommitScope::All      ? "all"
                                  : scope == state::CommitScope::Staged ? "staged"
                                                                        : "session";
    return notice_text("commit skipped {} (`commit_scope = \"{}\"`)", {text::join_texts(paths, ", "), std::string(word)});
}

void ship_prepared_apply(AppState& state, tools::git::ShipContextResult&& result)
{
    // A result is taken only while the run waits for a preparation, so one that arrives after the
    // run ended or moved on is dropped.
    if (!state.ship_run || state.ship_run->phase != ShipPhase::Preparing)
        return;
    ShipRun& run = *state.ship_run;
    if (auto* failed = std::get_if<tools::git::ShipContextFailed>(&result)) {
        ship_outcome_take(state, ship_step_result(state, failed->text));
        return;
    }
    if (auto* commit = std::get_if<tools::git::CommitContext>(&result)) {
        // What the commit leaves out is said first.
        if (!commit->plan.left_out.empty())
            app_push_notice_plain(state, ship_commit_skipped_text(commit->plan.left_out, state.settings.commit_scope));
        // Files still to be staged and files already staged both go into the commit: 2 and 1 show
        // as "(3 files)". The count is taken before the lists are moved into the prepared commit.
        const size_t files = commit->plan.to_stage.size() + commit->plan.staged.size();
        if (files == 0) {
            ship_set_step(run.steps, ShipStepKind::Commit, ShipStepState::Skipped, ui_text("nothing to commit"));
            // Nothing in the repository changed, so the run goes on at once instead of waiting for
            // a new status.
            run.phase = ShipPhase::BetweenSteps;
            ship_go(state);
            return;
        }
        ship_set_step(run.steps, ShipStepKind::Commit, ShipStepState::Running, files_detail(files));
        run.prepared_commit = ShipPreparedCommit{std::move(commit->plan.to_stage), std::move(commit->plan.staged),
                                                 std::move(commit->context)};
    } else {
        auto& pull = std::get<tools::git::PullRequestContext>(result);
        // The details are built before the strings are moved into `prepared_pull_request` below;
        // after the moves they could no longer be relied on.
        ship_set_step(run.steps, ShipStepKind::Push, ShipStepState::Running, pull.remote + "/" + pull.branch);
        ship_set_step(run.steps, ShipStepKind::PullRequest, ShipStepState::Running,
                      pull.branch + " \xE2\x86\x92 " + pull.default_branch);
        run.prepared_pull_request = ShipPreparedPullRequest{std::move(pull.remote), std::move(pull.branch),
                                                            std::move(pull.default_branch), std::move(pull.push),
                                                            std::move(pull.context)};
    }
    draft_ask(state);
    ship_mark_transcript_entry(state);
}

void ship_draft_apply(AppState& state, uint32_t draft_id, Result<std::string> draft)
{
    // Phase and number must both match, so a draft for an earlier request cannot be used for the
    // current one.
    if (!state.ship_run || state.ship_run->phase != ShipPhase::Drafting || state.ship_run->draft_id != draft_id)
        return;
    ShipRun& run = *state.ship_run;
    if (!draft) {
        ship_outcome_take(state, ship_step_result(state, ui_text("the draft did not come: ") + draft.error().message()));
        return;
    }
    const std::string text = ship_text_clean(*draft);
    // Tested after the cleaning, so a draft made up only of what the cleaning removes counts as
    // empty too.
    if (text.empty()) {
        ship_outcome_take(state, ship_step_result(state, ui_text("the draft came empty")));
        return;
    }
    // The prepared commit is taken out of the run, not just read. If it stayed, the later pull
    // request draft would be taken for a commit message, since this branch is tested first.
    if (std::optional<ShipPreparedCommit> commit = std::exchange(run.prepared_commit, std::nullopt)) {
        ship_outcome_take(state, ship_request_action(state, ShipAction{tools::git::ShipCommit{std::move(commit->add),
                                                                                          std::move(commit->staged),
                                                                                          text},
                                                                       {}}));
        return;
    }
    if (std::optional<ShipPreparedPullRequest> pull = std::exchange(run.prepared_pull_request, std::nullopt)) {
        // The first line becomes the title and the rest the body: "Add search\n\nFinds notes by
        // word" gives the title "Add search" and the body "Finds notes by word". A draft of one
        // line leaves the body empty until the request is added.
        const std::string title(text::trim_unicode_white_space(first_line_of(text)));
        const size_t feed = text.find('\n');
        std::string body(text::trim_unicode_white_space(
            feed == std::string::npos ? std::string_view() : std::string_view(text).substr(feed + 1)));
        if (!run.request.empty()) {
            if (!body.empty())
                body += "\n\n";
            body += "## The request\n\n" + run.request;
        }
        // The request goes to GitHub word for word: a key in it would be published.
        if (ai::text_has_secret_material(body)) {
            ship_outcome_take(state,
                              ship_step_result(state, ui_text("the pull request's text holds what looks like a key or a "
                                                         "password: nothing was pushed — take it out of the request "
                                                         "and ship again")));
            return;
        }
        ship_outcome_take(state, ship_request_action(state, ShipAction{tools::git::ShipPullRequest{
                                                                           std::move(pull->base), std::move(pull->head),
                                                                           title, std::move(body), std::move(pull->push)},
                                                                       {}}));
        return;
    }
    ship_outcome_take(state, ship_step_result(state, ui_text("nothing was proposed")));
}

UiAction ship_verdict_apply(AppState& state, const std::variant<std::string, session::ShipJob>& verdict, Instant now)
{
    // The stored action is required too, because both branches below read it; a verdict that
    // matches no waiting action changes nothing.
    if (!state.ship_run || state.ship_run->phase != ShipPhase::AwaitingVerdict || !state.ship_run->asked)
        return UiAction::nothing();
    ShipRun& run = *state.ship_run;
    if (const auto* refusal = std::get_if<std::string>(&verdict)) {
        ship_outcome_take(state, ship_step_result(state, notice_text("refused: {}", {*refusal})));
        return UiAction::nothing();
    }
    if (run.asked->git) {
        // The repository may have stopped being watched while the person decided. The run then
        // ends with a message instead of posting the job and waiting in Acting.
        if (!git_watched(*state.git_jobs)) {
            ship_outcome_take(state, ship_step_result(state, ui_text("the repository is not watched here any more")));
            return UiAction::nothing();
        }
        run.phase = ShipPhase::Acting;
        git_post_job(*state.git_jobs, tools::git::JobShip{*run.asked->git});
        return UiAction::nothing();
    }
    run.phase = ShipPhase::Deploying;
    const std::string command = run.asked->deploy;
    UiAction action = shell_bang_run(state, command, "!" + command, now);
    // A refused command comes back as some other kind of action. That one is dropped and the run
    // fails, since otherwise it would stay in Deploying for a command that never started.
    if (!action.is(UiActionKind::RunShellCommand)) {
        ship_outcome_take(state,
                          ship_step_result(state, ui_text("the deploy did not start: a turn or a `!` command is running")));
        return UiAction::nothing();
    }
    return action;
}

bool ship_action_done_apply(AppState& state, const tools::git::ShipOutcome& outcome)
{
    // The result tells the caller whether the outcome belonged to the run: a failed action still
    // returns true, and false means that no run was in Acting.
    if (!state.ship_run || state.ship_run->phase != ShipPhase::Acting)
        return false;
    ShipRun& run = *state.ship_run;
    if (!outcome.ok) {
        ship_outcome_take(state, ship_step_result(state, outcome.message));
        return true;
    }
    // The step is set to Running with its number, such as "#12", so that the loop below turns it
    // into Done along with the others. A number that is already known is not replaced.
    if (std::optional<uint32_t> number = pull_number_of(outcome.url); number && !run.pull_request) {
        run.pull_request = *number;
        ship_set_step(run.steps, ShipStepKind::PullRequest, ShipStepState::Running, "#" + std::to_string(*number));
    }
    for (ShipStep& step : run.steps)
        if (step.state == ShipStepState::Running)
            step.state = ShipStepState::Done;
    run.asked.reset();
    run.asked_posted = false;
    // The run stops here instead of calling `ship_go`, because the push step reads the upstream
    // from the stored status, which has to reflect this action first.
    run.phase = ShipPhase::BetweenSteps;
    ship_mark_transcript_entry(state);
    // The status report that the caller asks for next moves the run on.
    if (outcome.label == "pull request") {
        // The address is made fit for display first, and the outcome's message stands in when
        // there is no address. Without a number the notice shows that text alone.
        const std::string address(text::display_safe_text(outcome.url.empty() ? outcome.message : outcome.url));
        const std::optional<uint32_t> number = pull_number_of(outcome.url);
        if (number && !address.empty())
            app_push_notice_plain(state, notice_text("opened PR {} · {}", {"#" + std::to_string(*number), address}));
        else
            app_push_notice_plain(state, notice_text("opened PR {}", {number ? "#" + std::to_string(*number) : address}));
    } else {
        app_push_notice_plain(state, outcome.message);
    }
    return true;
}

void ship_status_apply(AppState& state)
{
    // Statuses also arrive while a draft, a verdict or an action is awaited. Going on then would
    // start the Running step again, so only the gap between steps counts.
    if (state.ship_run && state.ship_run->phase == ShipPhase::BetweenSteps)
        ship_go(state);
}

void ship_github_apply(AppState& state, const tools::git::GitHubState& github)
{
    if (!state.ship_run || state.ship_run->phase != ShipPhase::WatchingChecks)
        return;
    ShipRun& run = *state.ship_run;
    if (const auto* found = std::get_if<tools::git::GhPullRequest>(&github)) {
        const tools::git::PullRequestStatus& pr = found->status;
        // Recorded before the `--no-ci` case, because the merge step needs the number even when
        // the checks are skipped.
        run.pull_request = pr.number;
        const std::string number = std::to_string(pr.number);
        if (run.no_ci) {
            ship_set_step(run.steps, ShipStepKind::Checks, ShipStepState::Skipped, {});
            app_push_notice_plain(state, notice_text("checks skipped for #{} (`--no-ci`)", {number}));
            checks_settled(state);
            return;
        }
        size_t passed = 0, failed = 0, pending = 0, skipped = 0;
        std::string failed_names;
        for (const tools::git::PullRequestCheck& check : pr.checks)
            switch (check.state) {
            case tools::git::CheckState::Passed:
                ++passed;
                break;
            case tools::git::CheckState::Failed:
                ++failed;
                failed_names += (failed_names.empty() ? "" : ", ") + check.name;
                break;
            case tools::git::CheckState::Pending:
                ++pending;
                break;
            case tools::git::CheckState::Skipped:
                ++skipped;
                break;
            }
        // Failures are looked at before pending checks, so one failed check ends the run without
        // waiting for the rest.
        if (failed > 0) {
            ship_outcome_take(state, ship_step_result(state, notice_text("checks failed on #{}: {}", {number, failed_names})));
            return;
        }
        if (pending > 0) {
            // Skipped checks count as done: 2 passed, 1 skipped and 1 pending read "3 of 4 done".
            ship_set_step(run.steps, ShipStepKind::Checks, ShipStepState::Running,
                          notice_text("{} of {} done", {std::to_string(passed + skipped), std::to_string(pr.checks.size())}));
            ship_mark_transcript_entry(state);
            return;
        }
        // Reached with no checks at all or with skipped ones only. Checks may be reported some
        // time after the pull request opens, so a few more reports are awaited before the step
        // settles.
        if (passed == 0) {
            if (++run.polls <= NO_CHECKS_POLLS)
                return;
            ship_set_step(run.steps, ShipStepKind::Checks, ShipStepState::Done, ui_text("none"));
            app_push_notice_plain(state, notice_text("no checks reported on #{}", {number}));
            checks_settled(state);
            return;
        }
        std::string summary = notice_text("{} passed", {std::to_string(passed)});
        if (skipped > 0)
            summary += notice_text(", {} skipped", {std::to_string(skipped)});
        // The empty detail removes a leftover count such as "3 of 4 done" from the row.
        ship_set_step(run.steps, ShipStepKind::Checks, ShipStepState::Done, {});
        app_push_notice_plain(state, notice_text("checks passed on #{} ({})", {number, summary}));
        checks_settled(state);
        return;
    }
    // Neither a missing pull request nor a gh that fails (or is gone) settles the step: each counts,
    // so the watch never waits for good on an answer that does not come.
    if (++run.polls <= NO_PULL_REQUEST_POLLS)
        return;
    std::string why;
    if (const auto* failure = std::get_if<tools::git::GhFailure>(&github))
        why = notice_text("gh: {}", {failure->text});
    else if (std::holds_alternative<tools::git::GhMissing>(github))
        why = ui_text("gh is not on PATH: the checks cannot be read");
    else
        why = ui_text("the branch's pull request was not found");
    ship_outcome_take(state, ship_step_result(state, why));
}

bool ship_deploying(const AppState& state)
{
    return state.ship_run && state.ship_run->phase == ShipPhase::Deploying;
}

void ship_deploy_done(AppState& state, std::string_view output)
{
    // A command can end when no deploy is waiting for it, for example one the person typed; its
    // output must not touch the run.
    if (!ship_deploying(state))
        return;
    ShipRun& run = *state.ship_run;
    // Any output at all counts as a failure and becomes the message of the result line, so a
    // caller must pass an empty text for success.
    if (!output.empty()) {
        ship_outcome_take(state, ship_step_result(state, output));
        return;
    }
    const ShipStep* deploy = step_of(run, ShipStepKind::Deploy);
    // `ship_set_step` overwrites the detail, so the command shown since the step began is read
    // first and handed back, and it also names the deploy in the notice.
    const std::string detail = deploy ? deploy->detail : std::string();
    ship_set_step(run.steps, ShipStepKind::Deploy, ShipStepState::Done, detail);
    app_push_notice_plain(state, notice_text("deployed {}", {detail}));
    // Ends the run directly instead of calling `ship_go`, so a step listed after the deploy would
    // not be started.
    ship_finish(state, true, {});
}

std::optional<agent::PlanningJob> ship_draft_job_take(AppState& state)
{
    if (!state.ship_run || !state.ship_run->draft_due)
        return std::nullopt;
    ShipRun& run = *state.ship_run;
    // Cleared before the job is built, so a repeated call from the UI returns nothing until
    // `draft_ask` sets it again.
    run.draft_due = false;
    agent::PlanningJob job;
    job.model_ref = state.current_model;
    // The account is added only when the model reference has none: "m" with account "a" becomes
    // "m@a", while "m@b" stays as it is.
    if (job.model_ref.find('@') == std::string::npos && !state.current_account.empty())
        job.model_ref += "@" + state.current_account;
    if (run.prepared_commit) {
        job.material = run.prepared_commit->material;
    } else if (run.prepared_pull_request) {
        job.material = run.prepared_pull_request->material;
        job.pull_request = true;
    } else {
        return std::nullopt;
    }
    job.recent = conversation_excerpt(state.output_log);
    job.aim = session_steps_text(state);
    job.last_task = agent_state_summary(state);
    job.serial = int32_t(run.draft_id);
    return job;
}

std::optional<ShipAction> ship_permission_take(AppState& state)
{
    // The action is handed out as a copy and stays in the run, because `ship_verdict_apply` still
    // needs it when the answer comes. The flag set below keeps it from being asked about twice.
    if (!state.ship_run || !state.ship_run->asked || state.ship_run->asked_posted ||
        state.ship_run->phase != ShipPhase::AwaitingVerdict)
        return std::nullopt;
    state.ship_run->asked_posted = true;
    return *state.ship_run->asked;
}

} // namespace quarnel::app
