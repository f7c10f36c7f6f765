// The /ship step machine against a real git job queue: which job or action each step starts,
// the row and the result line (beside the row when it fits, under it when not), the failure that
// marks the step still to do, the checks judged from GitHub's reports and the watch stopped only
// when the run ends while it watches.
#include "app/ship_machine.h"
#include "app/app_effect.h"

#include "state/lang/lang.h"
#include "tests/app/app_fixture.h"
#include "app/git_jobs.h"
#include "session/app_event.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;

namespace {

namespace git = tools::git;

// A state whose git jobs go to a queue the test reads.
struct ShipScene {
    AppState state;
    // Optional because git_queue_new hands out the receiver only in the constructor's body, where
    // emplace fills it. Once a scene is built it holds a value, so posted() reads it unchecked.
    std::optional<git::GitQueueReceiver<git::GitJob>> jobs;

    // The sender made here replaces the one in state.git_jobs, so what the machine posts ends up
    // in the receiver this scene holds and is not carried out. The tests play the worker
    // themselves: they build a result and pass it to the matching apply function.
    ShipScene()
    {
        state.theme = app_test::bare_theme();
        auto [sender, receiver] = git::git_queue_new<git::GitJob>(0);
        state.git_jobs->jobs = std::move(sender);
        jobs.emplace(std::move(receiver));
    }

    // The jobs posted so far, by their index in GitJob.
    std::vector<size_t> posted()
    {
        // The deadline is the present moment, so the wait takes what is already queued and does
        // not sit out an empty queue. Reading also drains: a second call lists only the jobs
        // posted since the first, which is why a test can expect the same single index twice in a
        // row.
        std::vector<size_t> kinds;
        std::optional<git::GitJob> job;
        while (jobs->wait(std::chrono::steady_clock::now(), job) == git::GitQueueWait::Item) {
            kinds.push_back(job->index());
            job.reset();
        }
        return kinds;
    }

    // A run of these steps, all pending, with its activity row open.
    void run_of(std::vector<ShipStepKind> kinds)
    {
        // The run is replaced but the activity row is appended. Calling this again while the
        // earlier run is still open therefore leaves its row in running_jobs, and the tests read
        // the current one with back().
        ShipRun run;
        for (ShipStepKind kind : kinds)
            run.steps.push_back({ShipStepState::Pending, kind, {}});
        state.ship_run = std::move(run);
        state.running_jobs.push_back(JobRecord{"/ship", {}, {}, false, {}, {}});
    }
};

// TEST_F bodies get a fresh scene for each test and name its members directly. The table tests
// that need a fresh scene for each case use plain TEST and build a ShipScene inside their loop.
struct ShipMachine : ::testing::Test, ShipScene {};

// These are positions in the GitJob variant, compared with what posted() returns. An alternative
// added or moved ahead of them shifts the numbers, and the expectations then fail or match another
// job.
constexpr size_t JOB_SHIP_CONTEXT = 10;
// The same alternative both starts and stops the watch, so posted() cannot tell the two apart. A
// test has to know from the run's phase which one it is seeing.
constexpr size_t JOB_WATCH_CHECKS = 12;

TEST_F(ShipMachine, TheRowShowsEachStepsMarkAndDetail)
{
    // The caller's text already holds the row's beginning, and ship_row_text appends to it instead
    // of replacing it. The result must therefore still begin with this prefix. Pending steps get
    // no mark, only their name.
    std::string text = "/ship \xC2\xB7 ";
    ship_row_text({{ShipStepState::Done, ShipStepKind::Commit, "(2 files)"},
                   {ShipStepState::Running, ShipStepKind::Push, "origin/feature"},
                   {ShipStepState::Pending, ShipStepKind::PullRequest, ""},
                   {ShipStepState::Skipped, ShipStepKind::Checks, ""},
                   {ShipStepState::Failed, ShipStepKind::Merge, ""},
                   {ShipStepState::Pending, ShipStepKind::Deploy, ""}},
                  text);
    EXPECT_EQ(text, "/ship \xC2\xB7 \xE2\x9C\x93 commit (2 files) \xC2\xB7 \xE2\x9F\xB3 push origin/feature \xC2\xB7 PR "
                    "\xC2\xB7 \xE2\x80\x93 checks \xC2\xB7 \xE2\x9C\x97 merge \xC2\xB7 deploy");
    std::vector<ShipStep> steps = {{ShipStepState::Pending, ShipStepKind::Push, "old"}};
    ship_set_step(steps, ShipStepKind::Merge, ShipStepState::Done, "x");
    EXPECT_EQ(steps[0], (ShipStep{ShipStepState::Pending, ShipStepKind::Push, "old"})) << "no such step: nothing";
    // The detail is overwritten even by an empty one: the step goes from "old" to no detail at
    // all, so a caller who wants to keep the text must pass it again.
    ship_set_step(steps, ShipStepKind::Push, ShipStepState::Running, "");
    EXPECT_EQ(steps[0], (ShipStep{ShipStepState::Running, ShipStepKind::Push, ""}));
}

TEST_F(ShipMachine, OnlyADeployWithoutACommandLeftEndsWithSuccessAndOneNotice)
{
    // The scene's settings name no deploy command. That makes the step skipped, not failed, and as
    // nothing is left to do the run ends inside this one ship_advance call, which returns no
    // outcome.
    run_of({ShipStepKind::Deploy});
    EXPECT_FALSE(ship_advance(state));
    EXPECT_FALSE(state.ship_run);
    const std::string notice = "nothing to deploy: no `deploy = \"COMMAND\"` under `[ship]` in settings.toml";
    // Counted over the whole transcript, not just found, because the notice must not be repeated;
    // the closing row only carries the short form of it.
    EXPECT_EQ(std::count(state.transcript.begin(), state.transcript.end(), notice), 1);
    EXPECT_EQ(state.transcript.back(), "\xE2\x9C\x93 /ship \xC2\xB7 \xE2\x80\x93 deploy nothing to deploy");
    // The activity row closed as it last stood.
    EXPECT_TRUE(state.running_jobs.empty());
    // The ended run's row leaves running_jobs and is kept in spare_jobs with its last text. The
    // size is asserted first because back() on an empty list is undefined.
    ASSERT_FALSE(state.spare_jobs.empty());
    EXPECT_EQ(state.spare_jobs.back().status_text, "/ship \xC2\xB7 \xE2\x80\x93 deploy nothing to deploy");
    EXPECT_EQ(state.output_log.items.back().kind, render::TranscriptItemKind::ToolOutput);

    // With a command the deploy waits for the verdict on it.
    run_of({ShipStepKind::Deploy});
    state.settings.ship_deploy = "make deploy";
    // An outcome carries either a git action or a deploy command. Here the run stays alive with
    // the step shown as running, and the command itself becomes the detail, with "!" before it.
    const ShipOutcome outcome = ship_advance(state);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->deploy, "make deploy");
    EXPECT_FALSE(outcome->git);
    EXPECT_EQ(state.ship_run->phase, ShipPhase::AwaitingVerdict);
    EXPECT_EQ(state.running_jobs.back().status_text, "/ship \xC2\xB7 \xE2\x9F\xB3 deploy !make deploy");
}

TEST_F(ShipMachine, EachStepStartsItsJobOrAsksForItsAction)
{
    // On main: the branch from the request, then the commit's preparation with the touched paths.
    run_of({ShipStepKind::Branch, ShipStepKind::Commit, ShipStepKind::Push, ShipStepKind::PullRequest,
            ShipStepKind::Checks, ShipStepKind::Merge});
    // The branch name comes from the request: "Fix the Login page!" loses its capitals and its
    // exclamation mark, its spaces become hyphens, and "ship/" goes in front.
    state.ship_run->request = "Fix the Login page!";
    ShipOutcome outcome = ship_advance(state);
    // Two levels are tested: the optional outcome must be there, and so must the git action inside
    // it, before *outcome->git may be read.
    ASSERT_TRUE(outcome && outcome->git);
    EXPECT_EQ(*outcome->git, git::ShipAction(git::ShipBranch{"ship/fix-the-login-page"}));
    // Marking the step done by hand stands for the branch action's report. The next ship_advance
    // then passes over it and reaches the commit, which asks for no action yet: it first posts a
    // job to gather its context.
    state.ship_run->steps[0].state = ShipStepState::Done;
    EXPECT_FALSE(ship_advance(state));
    EXPECT_EQ(state.ship_run->phase, ShipPhase::Preparing);
    EXPECT_EQ(posted(), std::vector<size_t>{JOB_SHIP_CONTEXT});
    // Nothing to commit: skipped, and the push and pull request are prepared together.
    state.current_model = "m";
    // A default CommitContext has nothing to stage, so the commit is skipped. The machine moves on
    // within this same call and posts the next context job, which is why one more job is in the
    // queue without another ship_advance.
    ship_prepared_apply(state, git::ShipContextResult(git::CommitContext{}));
    EXPECT_EQ(state.ship_run->steps[1], (ShipStep{ShipStepState::Skipped, ShipStepKind::Commit, "nothing to commit"}));
    EXPECT_EQ(posted(), std::vector<size_t>{JOB_SHIP_CONTEXT});
    // One context serves two steps: the upstream's remote and branch give the push its detail,
    // "origin/ship/x", and the branch and base give the pull request its own. Both then show as
    // running, since one draft covers them.
    git::PullRequestContext pull{"origin", "ship/x", "main", 1, git::UpstreamInfo{"origin", "ship/x", 0, true}, "<diff>"};
    ship_prepared_apply(state, git::ShipContextResult(pull));
    EXPECT_EQ(state.ship_run->phase, ShipPhase::Drafting);
    EXPECT_EQ(state.running_jobs.back().status_text,
              "/ship \xC2\xB7 \xE2\x9C\x93 branch ship/fix-the-login-page \xC2\xB7 \xE2\x80\x93 commit nothing to commit "
              "\xC2\xB7 \xE2\x9F\xB3 push origin/ship/x \xC2\xB7 \xE2\x9F\xB3 PR ship/x \xE2\x86\x92 main \xC2\xB7 checks "
              "\xC2\xB7 merge");
    // Drafting only leaves a job to be picked up. Its serial has to equal the run's draft_id, the
    // link between a draft and the run that asked for it, and the diff from the context travels
    // along as the material.
    std::optional<agent::PlanningJob> draft = ship_draft_job_take(state);
    ASSERT_TRUE(draft);
    EXPECT_TRUE(draft->pull_request);
    EXPECT_EQ(draft->material, "<diff>");
    EXPECT_EQ(uint32_t(draft->serial), state.ship_run->draft_id);
    EXPECT_FALSE(ship_draft_job_take(state)) << "handed over once";
}

TEST_F(ShipMachine, AKnownPullRequestWithoutUpstreamSkipsThePushAndWatchesTheChecks)
{
    run_of({ShipStepKind::Push, ShipStepKind::Checks, ShipStepKind::Merge});
    // With a number already on the run, the missing upstream is no obstacle: the push is skipped
    // and the same ship_advance call goes on to the checks.
    state.ship_run->pull_request = 12;
    git::StatusSnapshot status;
    status.head = "feature";
    // The snapshot is copied into a shared object, so later changes to the local status do not
    // reach the machine. The second half has to publish a new copy after setting the upstream.
    state.git_jobs->status = std::make_shared<git::StatusSnapshot>(status);
    EXPECT_FALSE(ship_advance(state));
    EXPECT_EQ(state.ship_run->steps[0].state, ShipStepState::Skipped);
    EXPECT_EQ(state.ship_run->phase, ShipPhase::WatchingChecks);
    EXPECT_EQ(posted(), std::vector<size_t>{JOB_WATCH_CHECKS});

    // With an upstream ahead the push asks for its action.
    run_of({ShipStepKind::Push, ShipStepKind::Checks});
    state.ship_run->pull_request = 12;
    // The push splits this name at the slash into remote "origin" and branch "feature", and takes
    // the ahead count along as the third field of UpstreamInfo. The step's detail shows the two
    // parts joined again.
    status.upstream = "origin/feature";
    status.ahead = 2;
    state.git_jobs->status = std::make_shared<git::StatusSnapshot>(status);
    const ShipOutcome outcome = ship_advance(state);
    ASSERT_TRUE(outcome && outcome->git);
    EXPECT_EQ(*outcome->git, git::ShipAction(git::ShipPush{git::UpstreamInfo{"origin", "feature", 2, false}}));
    EXPECT_EQ(state.ship_run->steps[0].detail, "origin/feature");
}

TEST_F(ShipMachine, AMergeWithoutAPullRequestFailsAndAFailureMarksTheStepStillToDo)
{
    // Neither the run nor a step before the merge supplies a number, so the merge fails at once.
    // The deploy after it keeps its unmarked look in the last line: it was never tried.
    run_of({ShipStepKind::Merge, ShipStepKind::Deploy});
    EXPECT_FALSE(ship_advance(state));
    EXPECT_FALSE(state.ship_run);
    EXPECT_EQ(state.transcript.back(),
              "\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x97 merge \xC2\xB7 deploy \xE2\x80\x94 no pull request to merge");

    // No step runs: the first one still to do fails, not a finished one.
    run_of({ShipStepKind::Commit, ShipStepKind::Push});
    // The finished commit comes first on purpose. If the failure simply marked the first step, the
    // mark would land here; it has to pass over this one and land on the pending push.
    state.ship_run->steps[0] = {ShipStepState::Done, ShipStepKind::Commit, "(1 file)"};
    ship_step_result(state, "gone");
    EXPECT_EQ(state.transcript.back(),
              "\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x93 commit (1 file) \xC2\xB7 \xE2\x9C\x97 push \xE2\x80\x94 gone");
    EXPECT_TRUE(posted().empty()) << "the watch is stopped only while it runs";
}

TEST_F(ShipMachine, AMessageTooLongForTheLineGoesUnderTheRowAndWholeIntoTheLog)
{
    // The row and message would need far more than 40 columns: the row with its mark takes 14, the
    // dash with its spaces 3 and the message 60, 77 together. That forces the two-line form.
    state.content_width = 40;
    run_of({ShipStepKind::Push});
    // The phase is set by hand, without a job being posted for it. The one job found at the end
    // can then only come from ship_finish.
    state.ship_run->phase = ShipPhase::WatchingChecks;
    const std::string message(60, 'm');
    // False ends the run as a failure, but ship_finish leaves the step marks alone: the push is
    // still shown without one. Marking the failed step is what ship_step_result adds.
    ship_finish(state, false, message);
    ASSERT_GE(state.transcript.size(), 2u);
    EXPECT_EQ(state.transcript[state.transcript.size() - 2], "\xC3\x97 /ship \xC2\xB7 push");
    EXPECT_EQ(state.transcript.back(), message);
    // The log keeps row and message joined in one item whatever the width; only the transcript is
    // split to fit.
    EXPECT_EQ(state.output_log.items.back().text, "/ship \xC2\xB7 push \xE2\x80\x94 " + message);
    EXPECT_EQ(posted(), std::vector<size_t>{JOB_WATCH_CHECKS}) << "the run ended while watching: the watch stops";
}

// A report of pull request 9 with one check for each state, named c0, c1 and so on, so that a
// failure message can name the culprit. An empty list means a pull request that was found but has
// no checks, which is counted apart from one that was not found.
git::GitHubState pull_with(std::vector<git::CheckState> states)
{
    git::PullRequestStatus pr;
    pr.number = 9;
    for (size_t i = 0; i < states.size(); ++i)
        pr.checks.push_back(git::PullRequestCheck{"c" + std::to_string(i), {}, {}, 0, 0, 0, states[i]});
    return git::GhPullRequest{pr};
}

TEST(ShipChecks, TheChecksAreJudgedFromGitHubsReports)
{
    using S = git::CheckState;
    // Each case feeds its reports in order to a run of checks and merge and looks only at the end.
    // A null last_line means that no line is looked for, as for a step still running.
    struct Case {
        const char* name;
        std::vector<git::GitHubState> reports;
        bool no_ci;
        std::optional<ShipStep> checks; // none: the run ended
        const char* last_line;
    };
    // The limits are tested from both sides. Three reports without checks keep the step running
    // and the fourth settles it as done with "none"; four gh failures keep it running and the
    // fifth ends the run. The mixed case reaches that same five with two failures and three
    // missing pull requests, so the two kinds share one count.
    const Case cases[] = {
        {"passed", {pull_with({S::Passed, S::Skipped})}, false,
         ShipStep{ShipStepState::Done, ShipStepKind::Checks, ""}, "checks passed on #9 (1 passed, 1 skipped)"},
        {"pending", {pull_with({S::Passed, S::Pending})}, false,
         ShipStep{ShipStepState::Running, ShipStepKind::Checks, "1 of 2 done"}, nullptr},
        {"skipped by the flag", {pull_with({S::Pending})}, true,
         ShipStep{ShipStepState::Skipped, ShipStepKind::Checks, ""}, "checks skipped for #9 (`--no-ci`)"},
        {"failed", {pull_with({S::Failed, S::Passed})}, false, std::nullopt,
         "\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x97 checks \xC2\xB7 merge \xE2\x80\x94 checks failed on #9: c0"},
        {"none three times", {pull_with({}), pull_with({}), pull_with({})}, false,
         ShipStep{ShipStepState::Running, ShipStepKind::Checks, ""}, nullptr},
        {"none four times", {pull_with({}), pull_with({}), pull_with({}), pull_with({})}, false,
         ShipStep{ShipStepState::Done, ShipStepKind::Checks, "none"}, "no checks reported on #9"},
        {"no pull request five times",
         std::vector<git::GitHubState>(5, git::GhNoPullRequest{git::PrByBranch{"x"}}), false, std::nullopt,
         "\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x97 checks \xC2\xB7 merge \xE2\x80\x94 the branch's pull request was not found"},
        // gh failing settles nothing either: counted like a missing pull request, never waited on for good.
        {"gh failing four times", std::vector<git::GitHubState>(4, git::GhFailure{"HTTP 502", true}), false,
         ShipStep{ShipStepState::Running, ShipStepKind::Checks, ""}, nullptr},
        {"gh failing five times", std::vector<git::GitHubState>(5, git::GhFailure{"HTTP 502", true}), false,
         std::nullopt, "\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x97 checks \xC2\xB7 merge \xE2\x80\x94 gh: HTTP 502"},
        {"gh gone five times", std::vector<git::GitHubState>(5, git::GhMissing{}), false, std::nullopt,
         "\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x97 checks \xC2\xB7 merge \xE2\x80\x94 gh is not on PATH: the checks "
         "cannot be read"},
        {"failures and a missing pull request add up",
         {git::GhFailure{"HTTP 502", true}, git::GhNoPullRequest{git::PrByBranch{"x"}}, git::GhFailure{"timeout", false},
          git::GhNoPullRequest{git::PrByBranch{"x"}}, git::GhNoPullRequest{git::PrByBranch{"x"}}},
         false, std::nullopt,
         "\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x97 checks \xC2\xB7 merge \xE2\x80\x94 the branch's pull request was not found"},
        {"a found pull request after failures settles the step",
         {git::GhFailure{"HTTP 502", true}, git::GhFailure{"HTTP 502", true}, pull_with({S::Passed})}, false,
         ShipStep{ShipStepState::Done, ShipStepKind::Checks, ""}, "checks passed on #9 (1 passed)"},
    };
    for (const Case& c : cases) {
        // A new scene for each case, because the run counts unsettled reports; a count carried
        // over would make the next case give up too early.
        ShipScene scene;
        AppState& state = scene.state;
        scene.run_of({ShipStepKind::Checks, ShipStepKind::Merge});
        state.ship_run->no_ci = c.no_ci;
        // The checks step never asks for an action, it only starts the watch. The reports that
        // follow need the run to be in that phase.
        ASSERT_FALSE(ship_advance(state)) << c.name;
        for (const git::GitHubState& report : c.reports)
            ship_github_apply(state, report);
        if (!c.checks) {
            EXPECT_FALSE(state.ship_run) << c.name;
        } else {
            ASSERT_TRUE(state.ship_run) << c.name;
            EXPECT_EQ(state.ship_run->steps[0], *c.checks) << c.name;
        }
        if (c.last_line) {
            ASSERT_FALSE(state.transcript.empty()) << c.name;
            // Done and skipped both count as settled. A running step is still waiting, and a case
            // without an expected step has no run left to look into.
            const bool settled = c.checks && c.checks->state != ShipStepState::Running;
            // A settled step moved on to the merge, which asks for its action with the number.
            if (settled) {
                EXPECT_EQ(state.ship_run->phase, ShipPhase::AwaitingVerdict) << c.name;
                // run_of gives the run no number, so the 9 in the merge was taken from the report.
                // The action is kept in asked while the verdict on it is awaited.
                EXPECT_EQ(state.ship_run->asked->git,
                          git::ShipAction(git::ShipMerge{9, git::MergeMethod::Squash, false, true}))
                    << c.name;
            }
            // The line may stand anywhere in the transcript, since a run that has moved on to the
            // merge can have written more after it.
            EXPECT_NE(std::find(state.transcript.begin(), state.transcript.end(), c.last_line), state.transcript.end())
                << c.name << ": " << state.transcript.back();
        }
    }
}

// A Russian UI reads the watch's answers in Russian, gh's own words kept.
TEST(ShipChecks, TheWatchsAnswersAreRussianWhenTheUiIs)
{
    using S = git::CheckState;
    // Fragments, not whole lines: the Russian one must occur in some line and the English one in
    // none, so an answer left half translated fails too.
    struct Case {
        const char* name;
        std::vector<git::GitHubState> reports;
        const char* russian;
        const char* english;
    };
    // The first three cases need five reports each, the count at which the watch gives up and says
    // why. The last is settled by a single report and tests the wording of the check counts
    // instead.
    const Case cases[] = {
        {"gh failing", std::vector<git::GitHubState>(5, git::GhFailure{"HTTP 502", true}),
         "\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0 gh: HTTP 502", "\xE2\x80\x94 gh: HTTP 502"},
        {"gh gone", std::vector<git::GitHubState>(5, git::GhMissing{}),
         "gh \xD0\xBD\xD0\xB5\xD1\x82 \xD0\xB2 PATH: ", "gh is not on PATH"},
        {"no pull request", std::vector<git::GitHubState>(5, git::GhNoPullRequest{git::PrByBranch{"x"}}),
         "pull request \xD1\x8D\xD1\x82\xD0\xBE\xD0\xB9 \xD0\xB2\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB8",
         "the branch's pull request was not found"},
        {"passed", {pull_with({S::Passed, S::Skipped})}, "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB9\xD0\xB4\xD0\xB5\xD0\xBD\xD0\xBE: 1",
         "checks passed on"},
    };
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    for (const Case& c : cases) {
        ShipScene scene;
        AppState& state = scene.state;
        scene.run_of({ShipStepKind::Checks, ShipStepKind::Merge});
        ASSERT_FALSE(ship_advance(state)) << c.name;
        for (const git::GitHubState& report : c.reports)
            ship_github_apply(state, report);
        const bool said = std::any_of(state.transcript.begin(), state.transcript.end(), [&](const std::string& line) {
            return line.find(c.russian) != std::string::npos;
        });
        const bool english = std::any_of(state.transcript.begin(), state.transcript.end(), [&](const std::string& line) {
            return line.find(c.english) != std::string::npos;
        });
        EXPECT_TRUE(said) << c.name;
        EXPECT_FALSE(english) << c.name;
    }
    // The language is kept outside AppState, so a new scene does not reset it; left at Russian, it
    // would change the texts that later tests in this process compare.
    state::set_ui_language(before);
}

TEST_F(ShipMachine, AnActionDoneMovesTheRunOnAtTheNextStatus)
{
    run_of({ShipStepKind::Push, ShipStepKind::PullRequest, ShipStepKind::Checks});
    state.ship_run->phase = ShipPhase::Acting;
    // Push and pull request run together because one action covers both. Its single report has to
    // settle the two of them.
    state.ship_run->steps[0].state = state.ship_run->steps[1].state = ShipStepState::Running;
    git::ShipOutcome done;
    done.ok = true;
    done.url = "https://github.example/o/r/pull/31";
    done.message = "the pull request is made: https://github.example/o/r/pull/31";
    EXPECT_TRUE(ship_action_done_apply(state, done));
    // The number is read from the end of the address: ".../pull/31" gives 31, which also becomes
    // the step's detail, "#31".
    EXPECT_EQ(state.ship_run->pull_request, 31u);
    EXPECT_EQ(state.ship_run->steps[1], (ShipStep{ShipStepState::Done, ShipStepKind::PullRequest, "#31"}));
    // Finishing an action does not start the next step. The run rests between steps, with no job
    // posted, until ship_status_apply tells it that a status has arrived and it goes on to watch
    // the checks.
    EXPECT_EQ(state.ship_run->phase, ShipPhase::BetweenSteps);
    EXPECT_TRUE(posted().empty());
    ship_status_apply(state);
    EXPECT_EQ(state.ship_run->phase, ShipPhase::WatchingChecks);
    EXPECT_EQ(posted(), std::vector<size_t>{JOB_WATCH_CHECKS});
    // A report in another phase is not the run's.
    EXPECT_FALSE(ship_action_done_apply(state, done));

    // A failed action fails the steps that ran, with its message.
    run_of({ShipStepKind::Commit, ShipStepKind::Push});
    state.ship_run->phase = ShipPhase::Acting;
    state.ship_run->steps[0] = {ShipStepState::Running, ShipStepKind::Commit, "(1 file)"};
    git::ShipOutcome failed;
    // Only the message is set; ok keeps its default, which counts as a failure. In the closing row
    // the failed commit loses its "(1 file)" detail, and the reason follows after the dash.
    failed.message = "commit failed: nothing added";
    EXPECT_TRUE(ship_action_done_apply(state, failed));
    EXPECT_FALSE(state.ship_run);
    EXPECT_EQ(state.transcript.back(),
              "\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x97 commit \xC2\xB7 push \xE2\x80\x94 commit failed: nothing added");
}

TEST_F(ShipMachine, AnOpenedPullRequestIsSaidWithItsNumberAndAddress)
{
    // The three cases go from best to worst: an address that ends in a number, one without a
    // number, which is shown alone, and no address, where the message takes its place. The
    // message's escape character must come out as visible text.
    struct Case {
        std::string url, message, line;
    } cases[] = {
        {"https://github.example/o/r/pull/31", "made", "opened PR #31 \xC2\xB7 https://github.example/o/r/pull/31"},
        {"https://github.example/o/r/compare", "made", "opened PR https://github.example/o/r/compare"},
        {"", "https://github.example/o/r/new\x1b[2J", "opened PR https://github.example/o/r/new^[[2J"},
    };
    for (const Case& c : cases) {
        // The run is built anew for each case, since a report is taken only in the Acting phase
        // and the previous case has left it.
        run_of({ShipStepKind::PullRequest, ShipStepKind::Checks});
        state.ship_run->phase = ShipPhase::Acting;
        git::ShipOutcome done;
        done.ok = true;
        done.label = "pull request";
        done.url = c.url;
        done.message = c.message;
        ASSERT_TRUE(ship_action_done_apply(state, done));
        EXPECT_EQ(state.transcript.back(), c.line);
    }
}

TEST_F(ShipMachine, APreparationFailureOrNoModelEndsTheRun)
{
    run_of({ShipStepKind::Commit});
    EXPECT_FALSE(ship_advance(state));
    ship_prepared_apply(state, git::ShipContextResult(git::ShipContextFailed{"git status: broken"}));
    EXPECT_EQ(state.transcript.back(), "\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x97 commit \xE2\x80\x94 git status: broken");

    run_of({ShipStepKind::Commit});
    EXPECT_FALSE(ship_advance(state));
    git::CommitContext commit;
    // One path to stage is enough to make the commit real, so it is not skipped but needs a
    // drafted message. No model is set in this scene, and the run ends there.
    commit.plan.to_stage = {"a.txt"};
    ship_prepared_apply(state, git::ShipContextResult(commit));
    EXPECT_FALSE(state.ship_run);
    EXPECT_EQ(state.transcript.back(),
              "\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x97 commit \xE2\x80\x94 no model drafts here: commit by hand first");
}

TEST(ShipNames, TheBranchAndTheRequest)
{
    EXPECT_EQ(ship_branch_name("  "), "ship/changes");
    // A long request is cut at a whole word: of these seven words the first five stay. A blank one
    // falls back to "changes".
    EXPECT_EQ(ship_branch_name("add a greeting file to the repo"), "ship/add-a-greeting-file-to");
    AppState state;
    render::output_log_push(state.output_log, render::TranscriptItemKind::Prompt, "make it faster");
    render::output_log_push(state.output_log, render::TranscriptItemKind::Answer, "done");
    render::output_log_push(state.output_log, render::TranscriptItemKind::Prompt, "!ls");
    render::output_log_push(state.output_log, render::TranscriptItemKind::Prompt, "/ship");
    // The search has to go back past "/ship" itself, the "!ls" shell line and the answer, to the
    // last prompt that was a request in words.
    EXPECT_EQ(ship_last_request(state), "make it faster");
}

} // namespace
