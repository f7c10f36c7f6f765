// The repository window's pull-request keys: the refusals that leave everything as it was, which
// failed check f picks, what o and Enter open, the note and prompt of a and A, the merge question's Tab,
// and the keys that belong to the pull-request view doing nothing in the status view.
#include <gtest/gtest.h>

#include "app/git_window.h"
#include "keys/git_window_keys.h"
#include "tools/git/git_errand.h"
#include "tools/git/git_queue.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyTag;
using tools::git::CheckState;
using tools::git::PullRequestCheck;
using tools::git::ReviewThread;

tools::git::PullRequestStatus gk_pull_request()
{
    tools::git::PullRequestStatus pr;
    pr.number = 7;
    pr.title = "Parser fix";
    pr.base_branch = "main";
    pr.url = "https://github.example/o/r/pull/7";
    pr.merge_methods = {tools::git::MergeMethod::Squash, tools::git::MergeMethod::Merge,
                        tools::git::MergeMethod::Rebase};
    pr.checks = {PullRequestCheck{"build", "", "https://ci.example/build", 501, 900, 0, CheckState::Failed},
                 PullRequestCheck{"lint", "", "", 502, 900, 0, CheckState::Failed},
                 PullRequestCheck{"slow", "", "https://ci.example/slow", 503, 901, 0, CheckState::Pending}};
    pr.review_threads = {ReviewThread{"T1", "a.c", {{"ann", "rename"}}, "", 3, 1, false},
                         ReviewThread{"T2", "b.c", {{"bo", "why?"}}, "", 0, 1, false}};
    return pr;
}

struct GitWindowKeys : ::testing::Test {
    app::AppState state;
    std::optional<tools::git::GitQueueReceiver<tools::git::GitJob>> receiver;

    void SetUp() override
    {
        auto [sender, jobs] = tools::git::git_queue_new<tools::git::GitJob>(16);
        state.git_jobs.jobs = sender;
        receiver.emplace(std::move(jobs));
        state.git_jobs.pull_request = gk_pull_request();
        show(app::GitWindowMode::PullRequest);
    }
    void show(app::GitWindowMode mode)
    {
        state.git_window.mode = mode;
        state.git_window.page = 30;
        app::git_window_rebuild(state);
    }
    KeyOutcome press(char32_t c, uint8_t mods = console::MOD_NONE)
    {
        return git_window_keys(state, console::KeyEvent{KeyCode::character(c), mods});
    }
    KeyOutcome press(KeyTag tag) { return git_window_keys(state, console::KeyEvent{KeyCode::plain(tag), 0}); }
    // Selects the first row of that kind with that index.
    void select(app::GitRowKind kind, uint32_t index)
    {
        for (size_t i = 0; i < state.git_window.rows.size(); ++i)
            if (state.git_window.rows[i].kind == kind && state.git_window.rows[i].index == index) {
                state.git_window.selection = i;
                return;
            }
        FAIL() << "no such row";
    }
    std::optional<tools::git::GitJob> posted()
    {
        std::optional<tools::git::GitJob> job;
        if (receiver->wait(std::chrono::steady_clock::now(), job) != tools::git::GitQueueWait::Item)
            return std::nullopt;
        return job;
    }
};

TEST_F(GitWindowKeys, RefusalsAreSaidAndNothingIsAskedOrPosted)
{
    struct Case {
        const char* what;
        std::function<void(tools::git::PullRequestStatus&)> change;
        char32_t key;
        std::string flash;
    };
    const std::vector<Case> cases = {
        {"a draft", [](auto& pr) { pr.state = tools::git::PullRequestState::Draft; }, U'm',
         "#7 is draft: only an open pull request is merged"},
        {"merged", [](auto& pr) { pr.state = tools::git::PullRequestState::Merged; }, U'm',
         "#7 is merged: only an open pull request is merged"},
        {"conflicting", [](auto& pr) { pr.mergeable = "CONFLICTING"; }, U'm', "#7 conflicts with main: resolve it first"},
        {"nothing failed", [](auto& pr) { pr.checks.resize(0); }, U'x', "no check of the pull request failed"},
        {"not Actions runs",
         [](auto& pr) {
             for (auto& check : pr.checks)
                 check.run_id = 0;
         },
         U'x', "the failed checks are not Actions runs: o opens their pages"},
        {"nothing failed for f", [](auto& pr) { pr.checks.erase(pr.checks.begin(), pr.checks.begin() + 2); }, U'f',
         "no check of the pull request failed"},
        {"not an Actions job",
         [](auto& pr) {
             for (auto& check : pr.checks)
                 check.check_id = 0;
         },
         U'f', "that check is not an Actions job: its page is on o"},
        {"a off a thread row", [](auto&) {}, U'a', "a is for a review thread: choose one"},
        {"every thread resolved",
         [](auto& pr) {
             for (auto& thread : pr.review_threads)
                 thread.resolved = true;
         },
         U'A', "no review thread is open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tools::git::PullRequestStatus pr = gk_pull_request();
        c.change(pr);
        state.git_jobs.pull_request = pr;
        show(app::GitWindowMode::PullRequest);
        state.flash_text.clear();
        EXPECT_EQ(press(c.key).variant, OUTCOME_REDRAW);
        EXPECT_EQ(state.flash_text, c.flash);
        EXPECT_FALSE(state.git_window.pending_question);
        EXPECT_FALSE(state.git_window.pending_fix);
        EXPECT_FALSE(posted());
    }
    // Without a pull request c, m and x say so.
    state.git_jobs.pull_request.reset();
    show(app::GitWindowMode::PullRequest);
    for (char32_t key : {U'c', U'm', U'x'}) {
        state.flash_text.clear();
        press(key);
        EXPECT_EQ(state.flash_text, "no pull request is shown");
        EXPECT_FALSE(state.pr_composer);
    }
}

TEST_F(GitWindowKeys, CMAndXBelongToThePullRequestView)
{
    show(app::GitWindowMode::Status);
    for (char32_t key : {U'c', U'm', U'x'}) {
        state.flash_text.clear();
        EXPECT_EQ(press(key).variant, OUTCOME_REDRAW);
        EXPECT_EQ(state.flash_text, "");
        EXPECT_FALSE(state.git_window.pending_question);
        EXPECT_FALSE(state.pr_composer);
    }
}

TEST_F(GitWindowKeys, FOnARunningCheckTakesTheFirstFailedOne)
{
    select(app::GitRowKind::Check, 2);
    press(U'f');
    const std::optional<tools::git::GitJob> job = posted();
    ASSERT_TRUE(job);
    const auto* log = std::get_if<tools::git::JobFailedStepsLog>(&*job);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->job, 501u);
    EXPECT_TRUE(log->flag) << "the log is for the model";
    ASSERT_TRUE(state.git_window.pending_fix);
    EXPECT_EQ(state.git_window.pending_fix->heading,
              "The check \"build\" of pull request #7 failed; the last lines of its failed steps' log:");
    // On the second failed check, that one; it replaces the pending fix.
    select(app::GitRowKind::Check, 1);
    press(U'f');
    ASSERT_TRUE(posted());
    EXPECT_EQ(state.git_window.pending_fix->prompt, "fix the failing check \"lint\"");
}

TEST_F(GitWindowKeys, OOpensTheSelectedChecksPageOrThePullRequests)
{
    select(app::GitRowKind::Check, 0);
    KeyOutcome out = press(U'o');
    EXPECT_EQ(out.variant, OUTCOME_OPEN_LINK);
    EXPECT_EQ(out.texts, std::vector<std::string>{"https://ci.example/build"});
    // A check without a page opens nothing, though the pull request has one.
    select(app::GitRowKind::Check, 1);
    EXPECT_EQ(press(U'o').variant, OUTCOME_REDRAW);
    state.git_window.selection = 0;
    out = press(U'o');
    EXPECT_EQ(out.variant, OUTCOME_OPEN_LINK);
    EXPECT_EQ(out.texts, std::vector<std::string>{"https://github.example/o/r/pull/7"});
}

TEST_F(GitWindowKeys, AAndShiftAQueueTheThreadsForTheModel)
{
    select(app::GitRowKind::Thread, 0);
    KeyOutcome out = press(U'a');
    ASSERT_EQ(out.texts.size(), 1u);
    EXPECT_EQ(out.texts[0], "<note from=\"quarnel\" about=\"git\">Review thread on a.c:3 of pull request #7 (open):\n"
                            "\nann:\nrename\n\n</note>");
    EXPECT_EQ(state.input.text, "address the review thread at a.c:3");
    EXPECT_EQ(state.flash_text, "it goes to the model with your next message");

    // Both open threads; the prompt is not put over words already typed.
    for (const uint8_t mods : {uint8_t(console::MOD_NONE), uint8_t(console::MOD_SHIFT)}) {
        state.input.text.clear();
        out = press(U'A', mods);
        ASSERT_EQ(out.texts.size(), 1u);
        EXPECT_NE(out.texts[0].find("(open):\n\nann:\nrename\n\n\nReview thread on b.c of pull request #7"),
                  std::string::npos)
            << out.texts[0];
        EXPECT_EQ(state.input.text, "address the 2 open review threads of pull request #7");
    }
    state.input.text = "my words";
    press(U'A');
    EXPECT_EQ(state.input.text, "my words");
}

TEST_F(GitWindowKeys, TabGoesRoundTheMergeMethodsAndOnlyPlainYConfirms)
{
    press(U'm');
    ASSERT_TRUE(state.git_window.pending_question);
    EXPECT_EQ(state.git_window.pending_question->question, "merge #7 \u00ABParser fix\u00BB into main by squash");
    press(KeyTag::Tab);
    press(KeyTag::Tab);
    ASSERT_TRUE(state.git_window.pending_question);
    EXPECT_EQ(state.git_window.pending_question->question, "merge #7 \u00ABParser fix\u00BB into main by rebase");
    EXPECT_EQ(state.git_window.pending_question->runs_line, "runs: gh pr merge 7 --rebase");
    press(U'Y', console::MOD_SHIFT);
    EXPECT_FALSE(state.git_window.pending_question);
    EXPECT_EQ(state.flash_text, "cancelled: nothing was run");
    EXPECT_FALSE(posted());

    // One method: Tab cancels.
    state.git_jobs.pull_request->merge_methods = {tools::git::MergeMethod::Merge};
    press(U'm');
    press(KeyTag::Tab);
    EXPECT_FALSE(state.git_window.pending_question);
    EXPECT_FALSE(posted());

    // x: one run for two failed checks of it; y posts it.
    press(U'x');
    ASSERT_TRUE(state.git_window.pending_question);
    EXPECT_EQ(state.git_window.pending_question->question, "run the failed jobs of #7 again: build, lint");
    press(U'y');
    const std::optional<tools::git::GitJob> job = posted();
    ASSERT_TRUE(job);
    const auto* ship = std::get_if<tools::git::JobShip>(&*job);
    ASSERT_NE(ship, nullptr);
    EXPECT_EQ(ship->action, tools::git::ShipAction(tools::git::ShipReRun{{900}, 7}));
}

std::string gk_sheet_text(const app::SheetState& sheet)
{
    std::string text;
    for (const app::SheetEntry& entry : sheet.entries)
        text += entry.text + "\n";
    return text;
}

TEST_F(GitWindowKeys, EnterOpensTheDescriptionTheThreadTheLogOrTheChecksPage)
{
    // A blank description is said to be missing.
    state.git_jobs.pull_request->body = " \n ";
    state.git_window.selection = 0;
    press(KeyTag::Enter);
    ASSERT_TRUE(state.sheet_view.open);
    EXPECT_NE(gk_sheet_text(state.sheet_view).find("the pull request has no description"), std::string::npos)
        << gk_sheet_text(state.sheet_view);

    state.sheet_view = {};
    select(app::GitRowKind::Thread, 0);
    press(KeyTag::Enter);
    ASSERT_TRUE(state.sheet_view.open);
    EXPECT_NE(gk_sheet_text(state.sheet_view).find("Review thread on a.c:3 of pull request #7 (open)"), std::string::npos)
        << gk_sheet_text(state.sheet_view);

    // A failed Actions check: its log for the person, not the model.
    select(app::GitRowKind::Check, 1);
    press(KeyTag::Enter);
    const std::optional<tools::git::GitJob> job = posted();
    ASSERT_TRUE(job);
    const auto* log = std::get_if<tools::git::JobFailedStepsLog>(&*job);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->job, 502u);
    EXPECT_FALSE(log->flag);
    EXPECT_TRUE(state.git_window.awaiting_text);
    EXPECT_EQ(state.flash_text, "asking gh for the failed steps' log");

    // A running check with a page: the page.
    select(app::GitRowKind::Check, 2);
    const KeyOutcome out = press(KeyTag::Enter);
    EXPECT_EQ(out.variant, OUTCOME_OPEN_LINK);
    EXPECT_EQ(out.texts, std::vector<std::string>{"https://ci.example/slow"});
}

TEST_F(GitWindowKeys, F1OpensTheKeysSheetOverTheWindow)
{
    git_window_keys(state, console::KeyEvent{KeyCode::function(1), console::MOD_NONE});
    EXPECT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, app::SHEET_VIEW_KIND_KEYS_TABLE);
    EXPECT_EQ(state.git_window.mode, app::GitWindowMode::PullRequest);
}

TEST(ReviewThreadText, SaysHowManyCommentsGitHubHoldsBeyondThoseGiven)
{
    const ReviewThread thread{"T", "x.c", {{"ann", "a \x1b[2J b"}}, "@@ -1 +1 @@", 4, 3, true};
    EXPECT_EQ(app::review_thread_text(9, thread),
              "Review thread on x.c:4 of pull request #9 (resolved):\n@@ -1 +1 @@\n\nann:\na ^[[2J b\n"
              "\n\u2026 2 more comments on GitHub\n");
}

} // namespace
} // namespace quarnel::keys
