// The repository window's pull-request keys: the refusals that leave everything as it was, which
// failed check f picks, what o and Enter open, the note and prompt of a and A, the merge question's Tab,
// the keys that belong to the pull-request view doing nothing in the status view, the sheets that
// take the window's place and give it back, and the window in Russian.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/git_window.h"
#include "keys/git_window_keys.h"
#include "keys/sheet_keys.h"
#include "keys/side_targets.h"
#include "screen/side_panel.h"
#include "state/lang/lang.h"
#include "tools/git/git_errand.h"
#include "tools/git/git_queue.h"
#include "tools/git/status.h"
#include "app/git_jobs.h"
#include "app/background_windows_state.h"
#include "app/git_window_state.h"
#include "app/stream_state.h"
#include "app/side_panel_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyTag;
using tools::git::CheckState;
using tools::git::PullRequestCheck;
using tools::git::ReviewThread;

// Sample pull request for the window tests. "build" and "lint" failed in the same run, 900, while
// "slow" is still pending in run 901, so the checks cover one failed check with a page, one
// without, and one that has not failed. Tests rely on the order of the lists: index 0 is "build",
// 1 is "lint", 2 is "slow".
tools::git::PullRequestStatus gk_pull_request()
{
    tools::git::PullRequestStatus pr;
    pr.number = 7;
    pr.title = "Parser fix";
    pr.base_branch = "main";
    pr.url = "https://github.example/o/r/pull/7";
    // The first method listed is the one the merge question starts with, and Tab walks the list in
    // this order: squash, merge, rebase.
    pr.merge_methods = {tools::git::MergeMethod::Squash, tools::git::MergeMethod::Merge,
                        tools::git::MergeMethod::Rebase};
    // In each check the first large number is check_id, which names the job whose log is fetched
    // (501), and the second is run_id, which names the run that is started again (900). The two
    // are not interchangeable.
    pr.checks = {PullRequestCheck{"build", "", "https://ci.example/build", 501, 900, 0, CheckState::Failed},
                 PullRequestCheck{"lint", "", "", 502, 900, 0, CheckState::Failed},
                 PullRequestCheck{"slow", "", "https://ci.example/slow", 503, 901, 0, CheckState::Pending}};
    pr.review_threads = {ReviewThread{"T1", "a.c", {{"ann", "rename"}}, "", 3, 1, false},
                         ReviewThread{"T2", "b.c", {{"bo", "why?"}}, "", 0, 1, false}};
    return pr;
}

// Drives the window's key handler on a bare AppState. The test holds the receiving end of the job
// queue itself, so a posted job is never run and can be inspected; an answer to a job has to be
// put into the state by hand.
struct GitWindowKeys : ::testing::Test {
    app::AppState state;
    // Optional because the receiver exists only once SetUp has made the queue.
    std::optional<tools::git::GitQueueReceiver<tools::git::GitJob>> receiver;

    void SetUp() override
    {
        // The sender goes into the state, where the key handler posts, and the receiver stays with
        // the fixture for posted() to read.
        auto [sender, jobs] = tools::git::git_queue_new<tools::git::GitJob>(16);
        state.git_jobs->jobs = sender;
        receiver.emplace(std::move(jobs));
        state.git_jobs->pull_request = gk_pull_request();
        show(app::GitWindowMode::PullRequest);
    }
    // Puts the window in a view and rebuilds its rows from the current state. A test that replaces
    // the pull request calls this again, since otherwise the rows would still describe the earlier
    // one.
    void show(app::GitWindowMode mode)
    {
        state.git_window->mode = mode;
        state.git_window->page = 30;
        app::git_window_rebuild(state);
    }
    // Sends one character key through the same entry point as the program. Shift is not implied by
    // an upper-case letter: the caller passes it in mods when the test needs it.
    KeyOutcome press(char32_t c, uint8_t mods = console::MOD_NONE)
    {
        return git_window_keys(state, console::KeyEvent{KeyCode::character(c), mods});
    }
    KeyOutcome press(KeyTag tag) { return git_window_keys(state, console::KeyEvent{KeyCode::plain(tag), 0}); }
    // Selects the first row of that kind with that index.
    void select(app::GitRowKind kind, uint32_t index)
    {
        // Rows of different kinds mix in one list and index counts within a kind, so both must
        // match: Check 2 is the third check, not the third row.
        for (size_t i = 0; i < state.git_window->rows.size(); ++i)
            if (state.git_window->rows[i].kind == kind && state.git_window->rows[i].index == index) {
                state.git_window->selection = i;
                return;
            }
        // FAIL records the failure and returns from this helper only. The calling test goes on
        // with the old selection, so later failures in it may be a consequence of this one.
        FAIL() << "no such row";
    }
    // Takes the next job off the queue, or nullopt when there is none. The deadline is the present
    // moment, so an empty queue does not hold the test up. A job is consumed by the call: a test
    // that posts twice must call this twice.
    std::optional<tools::git::GitJob> posted()
    {
        std::optional<tools::git::GitJob> job;
        if (receiver->wait(std::chrono::steady_clock::now(), job) != tools::git::GitQueueWait::Item)
            return std::nullopt;
        return job;
    }
};

// Each case starts from a fresh sample pull request, spoils one thing in it and presses one key.
// The refusal must show in the flash text alone, with no question raised, no fix left pending and
// no job queued.
TEST_F(GitWindowKeys, RefusalsAreSaidAndNothingIsAskedOrPosted)
{
    struct Case {
        const char* what;
        // Edits a copy of the sample, so one case cannot affect the next.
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
             // A run_id of 0 marks a check that does not come from an Actions run. The checks
             // still count as failed, so x gives this reason and not "no check of the pull request
             // failed".
             for (auto& check : pr.checks)
                 check.run_id = 0;
         },
         U'x', "the failed checks are not Actions runs: o opens their pages"},
        {"nothing failed for f", [](auto& pr) { pr.checks.erase(pr.checks.begin(), pr.checks.begin() + 2); }, U'f',
         "no check of the pull request failed"},
        {"not an Actions job",
         [](auto& pr) {
             // Here the run ids stay and only the job ids go: f needs the job to fetch a log,
             // where x needs the run.
             for (auto& check : pr.checks)
                 check.check_id = 0;
         },
         U'f', "that check is not an Actions job: its page is on o"},
        {"a off a thread row", [](auto&) {}, U'a', "a is for a review thread: choose one"},
        {"every thread resolved",
         [](auto& pr) {
             // The threads are still there, only resolved, so A must count the open ones and not
             // the whole list.
             for (auto& thread : pr.review_threads)
                 thread.resolved = true;
         },
         U'A', "no review thread is open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tools::git::PullRequestStatus pr = gk_pull_request();
        c.change(pr);
        state.git_jobs->pull_request = pr;
        show(app::GitWindowMode::PullRequest);
        // Cleared before the key, so a message left from the previous case cannot pass for this
        // one's.
        state.flash_text.clear();
        EXPECT_EQ(press(c.key).variant, OUTCOME_REDRAW);
        EXPECT_EQ(state.flash_text, c.flash);
        EXPECT_FALSE(state.git_window->pending_question);
        EXPECT_FALSE(state.git_window->pending_fix);
        EXPECT_FALSE(posted());
    }
    // Without a pull request c, m and x say so.
    state.git_jobs->pull_request.reset();
    // The rebuild matters here too: it drops the rows of the last case's pull request before the
    // keys are tried.
    show(app::GitWindowMode::PullRequest);
    for (char32_t key : {U'c', U'm', U'x'}) {
        state.flash_text.clear();
        press(key);
        EXPECT_EQ(state.flash_text, "no pull request is shown");
        // c would open the composer, so its refusal is checked on pr_composer as well as on the
        // message.
        EXPECT_FALSE(state.pr_composer);
    }
}

TEST_F(GitWindowKeys, CMAndXBelongToThePullRequestView)
{
    // The sample pull request is still in the state, so the keys are held back by the view and not
    // by a missing pull request. They are ignored without a message, unlike the refusals in the
    // pull-request view.
    show(app::GitWindowMode::Status);
    for (char32_t key : {U'c', U'm', U'x'}) {
        state.flash_text.clear();
        EXPECT_EQ(press(key).variant, OUTCOME_REDRAW);
        EXPECT_EQ(state.flash_text, "");
        EXPECT_FALSE(state.git_window->pending_question);
        EXPECT_FALSE(state.pr_composer);
    }
}

TEST_F(GitWindowKeys, FOnARunningCheckTakesTheFirstFailedOne)
{
    // Row 2 is "slow", which is pending and has no failed steps to read. f falls back to the first
    // failed check in the list, "build", hence job 501.
    select(app::GitRowKind::Check, 2);
    press(U'f');
    const std::optional<tools::git::GitJob> job = posted();
    ASSERT_TRUE(job);
    const auto* log = std::get_if<tools::git::JobFailedStepsLog>(&*job);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->job, 501u);
    // The same job type serves f and Enter. The flag tells them apart: true when the log is wanted
    // for the model, false when a person is to read it.
    EXPECT_TRUE(log->flag) << "the log is for the model";
    // The heading is prepared when the log is asked for and waits in pending_fix, since the log
    // itself arrives later.
    ASSERT_TRUE(state.git_window->pending_fix);
    EXPECT_EQ(state.git_window->pending_fix->heading,
              "The check \"build\" of pull request #7 failed; the last lines of its failed steps' log:");
    // On the second failed check, that one; it replaces the pending fix.
    select(app::GitRowKind::Check, 1);
    press(U'f');
    // Takes the second log request off the queue. Only one fix is pending at a time, so the prompt
    // below must already be about "lint".
    ASSERT_TRUE(posted());
    EXPECT_EQ(state.git_window->pending_fix->prompt, "fix the failing check \"lint\"");
}

TEST_F(GitWindowKeys, OOpensTheSelectedChecksPageOrThePullRequests)
{
    select(app::GitRowKind::Check, 0);
    KeyOutcome out = press(U'o');
    EXPECT_EQ(out.variant, OUTCOME_OPEN_LINK);
    EXPECT_EQ(out.texts, std::vector<std::string>{"https://ci.example/build"});
    // A check without a page opens nothing, though the pull request has one.
    select(app::GitRowKind::Check, 1);
    // "lint" has an empty address. Falling back to the pull request's page would show something
    // other than the selected row, so the key only redraws.
    EXPECT_EQ(press(U'o').variant, OUTCOME_REDRAW);
    // Row 0 is the pull request's own title row, which is why o opens the pull request's address
    // here.
    state.git_window->selection = 0;
    out = press(U'o');
    EXPECT_EQ(out.variant, OUTCOME_OPEN_LINK);
    EXPECT_EQ(out.texts, std::vector<std::string>{"https://github.example/o/r/pull/7"});
}

TEST_F(GitWindowKeys, AAndShiftAQueueTheThreadsForTheModel)
{
    // One thread gives three results at once: the note returned in the outcome's texts, a prompt
    // placed in the empty input line, and a flash text saying when the note will be sent.
    select(app::GitRowKind::Thread, 0);
    KeyOutcome out = press(U'a');
    ASSERT_EQ(out.texts.size(), 1u);
    // The thread has no diff excerpt, so its first comment follows the heading after one blank
    // line. The note names its source and subject in the opening tag.
    EXPECT_EQ(out.texts[0], "<note from=\"quarnel\" about=\"git\">Review thread on a.c:3 of pull request #7 (open):\n"
                            "\nann:\nrename\n\n</note>");
    EXPECT_EQ(state.input.text, "address the review thread at a.c:3");
    EXPECT_EQ(state.flash_text, "it goes to the model with your next message");

    // Both open threads; the prompt is not put over words already typed.
    for (const uint8_t mods : {uint8_t(console::MOD_NONE), uint8_t(console::MOD_SHIFT)}) {
        // The prompt is written only into an empty input. Without this the second round would find
        // the first round's prompt in place and pass even if the key wrote nothing.
        state.input.text.clear();
        out = press(U'A', mods);
        ASSERT_EQ(out.texts.size(), 1u);
        // Both threads go into a single note, one after the other. The second heading reads "b.c"
        // with no ":0", because its line is 0.
        EXPECT_NE(out.texts[0].find("(open):\n\nann:\nrename\n\n\nReview thread on b.c of pull request #7"),
                  std::string::npos)
            << out.texts[0];
        EXPECT_EQ(state.input.text, "address the 2 open review threads of pull request #7");
    }
    // With words already typed the input must stay untouched.
    state.input.text = "my words";
    press(U'A');
    EXPECT_EQ(state.input.text, "my words");
}

TEST_F(GitWindowKeys, TabGoesRoundTheMergeMethodsAndOnlyPlainYConfirms)
{
    // The question is a state of the window: while it is up, keys are answers to it. Tab changes
    // the method and keeps it up, y runs it, and the other keys tried in these tests cancel it.
    press(U'm');
    ASSERT_TRUE(state.git_window->pending_question);
    EXPECT_EQ(state.git_window->pending_question->question, "merge #7 \u00ABParser fix\u00BB into main by squash");
    press(KeyTag::Tab);
    press(KeyTag::Tab);
    ASSERT_TRUE(state.git_window->pending_question);
    // Two steps from squash lead past merge to rebase. The question and the command line below it
    // must change together, or the person would confirm something other than what is run.
    EXPECT_EQ(state.git_window->pending_question->question, "merge #7 \u00ABParser fix\u00BB into main by rebase");
    EXPECT_EQ(state.git_window->pending_question->runs_line, "runs: gh pr merge 7 --rebase");
    // An upper-case Y is not a confirmation. It cancels as n does, and the empty queue shows that
    // nothing was started.
    press(U'Y', console::MOD_SHIFT);
    EXPECT_FALSE(state.git_window->pending_question);
    EXPECT_EQ(state.flash_text, "cancelled: nothing was run");
    EXPECT_FALSE(posted());

    // One method: Tab cancels.
    state.git_jobs->pull_request->merge_methods = {tools::git::MergeMethod::Merge};
    press(U'm');
    // With a single method there is nothing to step to, so Tab counts as an answer other than y
    // and puts the question away.
    press(KeyTag::Tab);
    EXPECT_FALSE(state.git_window->pending_question);
    EXPECT_FALSE(posted());

    // x: one run for two failed checks of it; y posts it.
    press(U'x');
    ASSERT_TRUE(state.git_window->pending_question);
    // The question names the failed checks, while the job below names runs. "slow" is pending and
    // stays out of both.
    EXPECT_EQ(state.git_window->pending_question->question, "run the failed jobs of #7 again: build, lint");
    press(U'y');
    const std::optional<tools::git::GitJob> job = posted();
    ASSERT_TRUE(job);
    const auto* ship = std::get_if<tools::git::JobShip>(&*job);
    ASSERT_NE(ship, nullptr);
    // "build" and "lint" share run 900, so the run is listed once and not once per check; 7 is the
    // pull request's number.
    EXPECT_EQ(ship->action, tools::git::ShipAction(tools::git::ShipReRun{{900}, 7}));
}

// Joins the sheet's entries with a line break after each, so a test can look for text without
// knowing which entry holds it.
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
    state.git_jobs->pull_request->body = " \n ";
    // Enter on the title row opens the description. The body set above is only blanks and a line
    // break, which counts as no description.
    state.git_window->selection = 0;
    press(KeyTag::Enter);
    ASSERT_TRUE(state.sheet_view.open);
    EXPECT_EQ(gk_sheet_text(state.sheet_view), "the pull request has no description\n");
    EXPECT_EQ(state.sheet_view.title, "#7 \u00B7 Parser fix");

    // The sheet takes the window's place; Esc brings the window back in its view.
    EXPECT_EQ(state.git_window->mode, app::GitWindowMode::Closed);
    // return_mode remembers the view the sheet displaced. It is set only while such a sheet is up,
    // and closing the sheet uses it and sets it back to Closed.
    EXPECT_EQ(state.git_window->return_mode, app::GitWindowMode::PullRequest);
    // The key goes to the sheet's handler because the repository window is closed while the sheet
    // is shown.
    sheet_key(state, console::KeyEvent{KeyCode::plain(KeyTag::Esc), console::MOD_NONE});
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_EQ(state.git_window->mode, app::GitWindowMode::PullRequest);
    EXPECT_EQ(state.git_window->return_mode, app::GitWindowMode::Closed);

    select(app::GitRowKind::Thread, 0);
    press(KeyTag::Enter);
    ASSERT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.title, "a.c:3");
    sheet_key(state, console::KeyEvent{KeyCode::plain(KeyTag::Esc), console::MOD_NONE});
    ASSERT_EQ(state.git_window->mode, app::GitWindowMode::PullRequest);
    // The sheet has been closed by now, but closing leaves its entries in place, so they can still
    // be read here.
    EXPECT_NE(gk_sheet_text(state.sheet_view).find("Review thread on a.c:3 of pull request #7 (open)"), std::string::npos)
        << gk_sheet_text(state.sheet_view);

    // A failed Actions check: its log for the person, not the model.
    select(app::GitRowKind::Check, 1);
    press(KeyTag::Enter);
    const std::optional<tools::git::GitJob> job = posted();
    ASSERT_TRUE(job);
    const auto* log = std::get_if<tools::git::JobFailedStepsLog>(&*job);
    ASSERT_NE(log, nullptr);
    // "lint" is the selected check and failed itself, so its own job 502 is asked for.
    EXPECT_EQ(log->job, 502u);
    EXPECT_FALSE(log->flag);
    // The window notes that it is waiting for a text to show. The log arrives later, so no sheet
    // opens yet and the flash text says what is going on.
    EXPECT_TRUE(state.git_window->awaiting_text);
    EXPECT_EQ(state.flash_text, "asking gh for the failed steps' log");

    // A running check with a page: the page.
    select(app::GitRowKind::Check, 2);
    // "slow" has not failed, so there is no failed-step log to ask for, and Enter does what o
    // does.
    const KeyOutcome out = press(KeyTag::Enter);
    EXPECT_EQ(out.variant, OUTCOME_OPEN_LINK);
    EXPECT_EQ(out.texts, std::vector<std::string>{"https://ci.example/slow"});
}

TEST_F(GitWindowKeys, F1OpensTheKeysSheetInTheWindowsPlaceAndItsCloseBringsItBack)
{
    // Pairs the key that closes the sheet with the view expected afterwards.
    struct Case {
        console::KeyEvent closing;
        app::GitWindowMode after; // a key the sheet does not know goes on to the prompt
    };
    const Case cases[] = {
        {console::KeyEvent{KeyCode::plain(KeyTag::Esc), console::MOD_NONE}, app::GitWindowMode::PullRequest},
        {console::KeyEvent{KeyCode::character(U'q'), console::MOD_NONE}, app::GitWindowMode::PullRequest},
        {console::KeyEvent{KeyCode::plain(KeyTag::Tab), console::MOD_NONE}, app::GitWindowMode::Closed},
    };
    for (const Case& c : cases) {
        // Needed in each round: the Tab case leaves the window closed, and the opening key must be
        // pressed in an open one.
        show(app::GitWindowMode::PullRequest);
        git_window_keys(state, console::KeyEvent{KeyCode::function(1), console::MOD_NONE});
        EXPECT_TRUE(state.sheet_view.open);
        EXPECT_EQ(state.sheet_view.kind, app::SHEET_VIEW_KIND_KEYS_TABLE);
        EXPECT_EQ(state.git_window->mode, app::GitWindowMode::Closed);
        sheet_key(state, c.closing);
        EXPECT_FALSE(state.sheet_view.open);
        EXPECT_EQ(state.git_window->mode, c.after);
        // Holds for the Tab case as well, where the window stays closed. A remembered view left
        // behind would make some later, unrelated sheet reopen the window.
        EXPECT_EQ(state.git_window->return_mode, app::GitWindowMode::Closed);
    }
    // A sheet opened elsewhere does not bring the window back when it closes.
    state.git_window->mode = app::GitWindowMode::Closed;
    // Opened directly and not through the window, so return_mode is still Closed and Esc has no
    // view to bring back.
    state.sheet_view.open = true;
    sheet_key(state, console::KeyEvent{KeyCode::plain(KeyTag::Esc), console::MOD_NONE});
    EXPECT_EQ(state.git_window->mode, app::GitWindowMode::Closed);
}

// Collects the row texts so that a whole list can be compared at once, which also catches rows
// that should not be there.
std::vector<std::string> gk_row_texts(const app::GitWindow& window)
{
    std::vector<std::string> out;
    for (const app::GitRow& row : window.rows)
        out.push_back(row.text);
    return out;
}

TEST_F(GitWindowKeys, HashTypesANumberAndEnterShowsThatPullRequest)
{
    // From the status view: # asks for a number; what is not a digit (and a leading 0) is not
    // taken, Backspace takes the last digit off.
    show(app::GitWindowMode::Status);
    press(U'#', console::MOD_SHIFT);
    ASSERT_TRUE(state.git_window->number_input);
    // The leading 0 and the x are dropped and 1, 2, 3 are kept, giving "123". A 0 after another
    // digit is not covered by the leading-zero rule.
    for (char32_t key : {U'0', U'1', U'x', U'2', U'3'})
        press(key);
    EXPECT_EQ(*state.git_window->number_input, "123");
    press(KeyTag::Backspace);
    // Ctrl+H acts as Backspace, as terminals may send it for that key. "123" became "12" by the
    // line above, this makes it "1", and the 2 typed next gives "12" again.
    git_window_keys(state, console::KeyEvent{KeyCode::character(U'h'), console::MOD_CTRL});
    press(U'2');
    EXPECT_EQ(*state.git_window->number_input, "12");
    EXPECT_FALSE(posted()) << "nothing is asked while the number is typed";

    press(KeyTag::Enter);
    EXPECT_FALSE(state.git_window->number_input);
    EXPECT_EQ(state.git_window->mode, app::GitWindowMode::PullRequest);
    // pr_choice 1 means a typed number is shown, held in pr_number, and 0 means the branch's own
    // pull request. The lookup job carries the same distinction in by_number.
    EXPECT_EQ(state.git_window->pr_choice, 1u);
    EXPECT_EQ(state.git_window->pr_number, 12u);
    std::optional<tools::git::GitJob> job = posted();
    ASSERT_TRUE(job);
    ASSERT_TRUE(std::holds_alternative<tools::git::JobLookUpPullRequest>(*job));
    EXPECT_TRUE(std::get<tools::git::JobLookUpPullRequest>(*job).by_number);
    EXPECT_EQ(std::get<tools::git::JobLookUpPullRequest>(*job).number, 12u);
    // The whole row list is compared: while the answer is awaited this one line is all the view
    // holds.
    EXPECT_EQ(gk_row_texts(*state.git_window), std::vector<std::string>{"looking up pull request #12\u2026"})
        << "the branch's pull request #7 is not shown in its place";

    // Until the answer comes nothing acts on the branch's pull request.
    press(U'm');
    // The branch's #7 is still in the state, so this also shows that m does not fall back to it
    // and offer to merge the wrong pull request.
    EXPECT_EQ(state.flash_text, "no pull request is shown");

    // Once it came, the keys act on it; r reads that number again.
    tools::git::PullRequestStatus chosen = gk_pull_request();
    chosen.number = 12;
    chosen.title = "Other";
    chosen.url = "https://github.example/o/r/pull/12";
    // Stands for the answer to the lookup. A chosen pull request has its own place, so the
    // branch's stays untouched in git_jobs and can be shown again later.
    state.git_window->chosen_pr = chosen;
    app::git_window_rebuild(state);
    EXPECT_EQ(state.git_window->rows.front().text, "#12 Other");
    EXPECT_EQ(state.git_window->header, "#12");
    state.git_window->selection = 0;
    const KeyOutcome out = press(U'o');
    EXPECT_EQ(out.texts, std::vector<std::string>{"https://github.example/o/r/pull/12"});
    press(U'm');
    ASSERT_TRUE(state.git_window->pending_question);
    EXPECT_EQ(state.git_window->pending_question->runs_line, "runs: gh pr merge 12 --squash");
    // The merge question must be put away first, or r would be taken as an answer to it and not as
    // a request to read again.
    press(U'n');
    press(U'r');
    job = posted();
    ASSERT_TRUE(job);
    ASSERT_TRUE(std::holds_alternative<tools::git::JobLookUpPullRequest>(*job));
    EXPECT_EQ(std::get<tools::git::JobLookUpPullRequest>(*job).number, 12u);
    EXPECT_TRUE(state.git_window->chosen_pr) << "what was read of #12 stays until the new answer";

    // # and Enter with no number: the branch's again.
    press(U'#');
    // An empty number is a choice of its own: it drops the typed number and what was read of it,
    // and asks for the branch's pull request.
    press(KeyTag::Enter);
    EXPECT_EQ(state.git_window->pr_choice, 0u);
    EXPECT_FALSE(state.git_window->chosen_pr);
    job = posted();
    ASSERT_TRUE(job);
    EXPECT_FALSE(std::get<tools::git::JobLookUpPullRequest>(*job).by_number);
    // #7 is back at once, before any answer, because it was kept in git_jobs all along.
    EXPECT_EQ(state.git_window->rows.front().text, "#7 Parser fix");
}

TEST_F(GitWindowKeys, TheNumberInputKeepsToUnsigned32BitsAndEscLeavesIt)
{
    press(U'#');
    // Eleven digits are typed. The first ten make 4294967295, the largest unsigned 32-bit value;
    // the final 0 would make it 42949672950, so it is not taken and the number neither wraps nor
    // changes.
    for (char32_t key : std::u32string(U"42949672950"))
        press(key);
    EXPECT_EQ(*state.git_window->number_input, "4294967295") << "one digit more would pass 32 bits";
    git_window_keys(state, console::KeyEvent{KeyCode::character(U'u'), console::MOD_CTRL});
    // Ctrl+U empties the number but leaves the input open: number_input still holds a value, an
    // empty text, and so accepts the 5 typed next.
    EXPECT_EQ(*state.git_window->number_input, "");
    press(U'5');
    // Esc leaves the input, not the window; nothing was asked.
    press(KeyTag::Esc);
    EXPECT_FALSE(state.git_window->number_input);
    EXPECT_EQ(state.git_window->mode, app::GitWindowMode::PullRequest);
    // The 5 typed before Esc is thrown away, so the view still belongs to the branch's pull
    // request.
    EXPECT_EQ(state.git_window->pr_choice, 0u);
    EXPECT_FALSE(posted());
}

TEST_F(GitWindowKeys, ThePullRequestEntryOpensTheBranchsViewOrTheBrowserOrSaysWhyNot)
{
    // The side panel passes its targets as plain numbers, so the enum value is converted once for
    // the calls below.
    const uint16_t entry = uint16_t(screen::PanelTarget::PullRequest);
    // A chosen number is dropped: the entry is the branch's pull request.
    state.git_window->mode = app::GitWindowMode::Closed;
    state.git_window->pr_choice = 1;
    state.git_window->pr_number = 12;
    // The jobs window is opened first to show that it is closed when the repository window comes
    // up.
    state.jobs_window->open = true;
    // Without an address there is no page to open, so the entry falls back to the window's
    // pull-request view.
    state.git_jobs->pull_request->url.clear();
    EXPECT_EQ(side_target_activate(state, entry, 0).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.git_window->mode, app::GitWindowMode::PullRequest);
    EXPECT_EQ(state.git_window->pr_choice, 0u);
    EXPECT_FALSE(state.jobs_window->open);
    std::optional<tools::git::GitJob> job = posted();
    ASSERT_TRUE(job);
    EXPECT_FALSE(std::get<tools::git::JobLookUpPullRequest>(*job).by_number);

    // A web address opens in the browser and leaves the window as it is.
    state.git_window->mode = app::GitWindowMode::Closed;
    state.git_jobs->pull_request->url = "https://github.example/o/r/pull/7";
    KeyOutcome out = side_target_activate(state, entry, 0);
    EXPECT_EQ(out.variant, OUTCOME_OPEN_LINK);
    EXPECT_EQ(out.texts, std::vector<std::string>{"https://github.example/o/r/pull/7"});
    EXPECT_EQ(state.git_window->mode, app::GitWindowMode::Closed);
    // An address that is not a web page is not handed to the browser.
    state.git_jobs->pull_request->url = "file:///etc/passwd";
    // The address starts with "file:", so it is treated like a missing one: the window's view
    // opens and no link is returned.
    EXPECT_EQ(side_target_activate(state, entry, 0).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.git_window->mode, app::GitWindowMode::PullRequest);
    (void)posted();

    // Reasons why the entry can do nothing at all. The reply is looked for in last_notice, not in
    // the flash text, as the window that shows a flash stays closed.
    struct Case {
        const char* what;
        std::function<void(app::AppState&)> change;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"git off", [](app::AppState& s) { s.settings.git = state::SettingToggle::Off; },
         "git = \"off\" in settings.toml: the repository is not looked at"},
        {"not a repository", [](app::AppState& s) { s.git_jobs->not_a_repository = true; },
         "the session is not in a git repository"},
        {"no git thread", [](app::AppState& s) { s.git_jobs->jobs.reset(); },
         "this session does not look at the repository"},
        {"github off", [](app::AppState& s) { s.settings.github = state::GithubMode::Off; },
         "github = \"off\" in settings.toml: GitHub is not asked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new state per case, since the changes touch settings and the queue and would otherwise
        // add up from one case to the next.
        app::AppState fresh;
        // The receiver is kept for the whole round, so apart from the case that resets the sender
        // the queue has both ends.
        auto [sender, jobs] = tools::git::git_queue_new<tools::git::GitJob>(4);
        fresh.git_jobs->jobs = sender;
        c.change(fresh);
        side_target_activate(fresh, entry, 0);
        EXPECT_EQ(fresh.git_window->mode, app::GitWindowMode::Closed);
        ASSERT_TRUE(fresh.last_notice);
        EXPECT_EQ(fresh.last_notice->text, c.reply);
    }
}

// A file of the side panel's Files section opens the session's edits of it in the changes sheet:
// each edit under its "change i of n" line, its lines without their first character; a file
// without kept edits finds its name in the transcript; a row past the list does nothing.
TEST(SidePanelFiles, AFileOpensItsChangesSheet)
{
    app::AppState state;
    // The first file has 2 added and 1 removed lines spread over two edits; the second has counts
    // but no kept edits. The first character of an edit's line tells whether it was kept, removed
    // or added.
    state.stream->session_edits = {{"src/a.c", 2, 1, {" keep\n-old\n+new", "+more"}}, {"b.c", 1, 0, {}}};
    const uint16_t file = uint16_t(screen::PanelTarget::File);
    EXPECT_EQ(side_target_activate(state, file, 0).variant, OUTCOME_REDRAW);
    ASSERT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::Changes));
    EXPECT_EQ(state.sheet_view.title, "src/a.c \u00B7 +2 \u22121");
    // Each expected line is paired with its role number: 1 for the "change" line, 6 for a kept
    // line, 9 for a removed one, 8 for an added one, 0 for the blank between edits. The marker is
    // dropped and two spaces put before the text, so "-old" becomes "  old" and only the role
    // still tells it was removed.
    const std::vector<std::pair<std::string, uint8_t>> want = {
        {"change 1 of 2", 1}, {"  keep", 6}, {"  old", 9}, {"  new", 8}, {"", 0}, {"change 2 of 2", 1}, {"  more", 8}};
    ASSERT_EQ(state.sheet_view.entries.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(state.sheet_view.entries[i].text, want[i].first) << i;
        EXPECT_EQ(state.sheet_view.entries[i].role, want[i].second) << i;
    }
    // "b.c" has no kept edits to show, so its name is returned for a search of the transcript.
    const KeyOutcome found = side_target_activate(state, file, 1);
    EXPECT_EQ(found.variant, OUTCOME_FIND_IN_TRANSCRIPT);
    EXPECT_EQ(found.texts, std::vector<std::string>{"b.c"});
    state.sheet_view = {};
    // The list has rows 0 and 1, so 2 is the first one past it. The sheet was reset just before,
    // so the check below cannot see the one opened for row 0.
    EXPECT_EQ(side_target_activate(state, file, 2).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_EQ(state.git_window->mode, app::GitWindowMode::Closed) << "the repository window is not opened";
}

// The headings of the running calls, the files and the peers fold their sections and unfold them.
TEST(SidePanelFolds, AHeadingFoldsItsSectionAndUnfoldsIt)
{
    app::AppState state;
    // Each heading has its own bit in toggles.
    const std::pair<screen::PanelTarget, uint8_t> headings[] = {
        {screen::PanelTarget::Running, 2}, {screen::PanelTarget::Files, 4}, {screen::PanelTarget::Peers, 8}};
    for (const auto& [heading, bit] : headings) {
        SCOPED_TRACE(int(bit));
        // Bit 1 belongs to none of these headings and is set beforehand to show that it survives.
        // For the running calls toggles goes from 1 to 3 and back to 1.
        state.side_panel->toggles = 1;
        EXPECT_EQ(side_target_activate(state, uint16_t(heading), 0).variant, OUTCOME_REDRAW);
        EXPECT_EQ(state.side_panel->toggles, 1 | bit);
        side_target_activate(state, uint16_t(heading), 0);
        EXPECT_EQ(state.side_panel->toggles, 1);
        EXPECT_EQ(state.git_window->mode, app::GitWindowMode::Closed);
    }
}

TEST(ReviewThreadText, SaysHowManyCommentsGitHubHoldsBeyondThoseGiven)
{
    // The thread gives one comment but a total of 3, so the text ends with 2 more. The comment
    // holds an escape character, which must come out as the visible "^[": passed on raw, it would
    // start a terminal command that clears the screen.
    const ReviewThread thread{"T", "x.c", {{"ann", "a \x1b[2J b"}}, "@@ -1 +1 @@", 4, 3, true};
    EXPECT_EQ(app::review_thread_text(9, thread),
              "Review thread on x.c:4 of pull request #9 (resolved):\n@@ -1 +1 @@\n\nann:\na ^[[2J b\n"
              "\n\u2026 2 more comments on GitHub\n");
}

} // namespace
} // namespace quarnel::keys

namespace quarnel::keys {
namespace {

// The UI in Russian for one test; English again after it, whatever the test did.
struct GitWindowRussian : GitWindowKeys {
    // The language is set before the base SetUp because that builds the rows, and their texts are
    // made in the language of that moment.
    void SetUp() override
    {
        state::set_ui_language(state::UiLanguage::Russian);
        GitWindowKeys::SetUp();
    }
    // The language is not part of the AppState but shared by the whole process, so leaving it
    // Russian would break the tests that compare English texts.
    void TearDown() override { state::set_ui_language(state::UiLanguage::English); }
};

TEST_F(GitWindowRussian, TheWindowsRowsQuestionsAndRefusalsAreRussian)
{
    app::git_window_rebuild(state);
    // Title and rows are joined into one text, since the check below asks only that each phrase
    // appears, not where.
    std::string rows = state.git_window->title + "\n";
    for (const app::GitRow& row : state.git_window->rows)
        rows += row.text + "\n";
    // The counts come from the sample: 0 of 3 checks passed, 2 failed, 1 running, and 2 of 2
    // threads open.
    for (const char* text : {"\u043f\u0443\u043b\u043b-\u0440\u0435\u043a\u0432\u0435\u0441\u0442",
                             "\u041f\u0440\u043e\u0432\u0435\u0440\u043a\u0438 \u00B7 \u043f\u0440\u043e\u0439\u0434\u0435\u043d\u043e 0/3",
                             ", \u0443\u043f\u0430\u043b\u043e 2", ", \u0438\u0434\u0451\u0442 1",
                             "\u041e\u0431\u0441\u0443\u0436\u0434\u0435\u043d\u0438\u044f \u00B7 \u043e\u0442\u043a\u0440\u044b\u0442\u043e 2 \u0438\u0437 2"})
        EXPECT_NE(rows.find(text), std::string::npos) << text << "\n" << rows;

    // A merge question, then a cancel.
    press(U'm');
    ASSERT_TRUE(state.git_window->pending_question);
    // Only the words around the data are translated: the title, the branch and the method name
    // stay as they are.
    EXPECT_EQ(state.git_window->pending_question->question,
              "\u0441\u043b\u0438\u0442\u044c #7 \u00ABParser fix\u00BB \u0432 main \u0441\u043f\u043e\u0441\u043e\u0431\u043e\u043c squash");
    EXPECT_TRUE(state.git_window->pending_question->runs_line.starts_with("выполнит: gh pr merge"))
        << state.git_window->pending_question->runs_line;
    press(U'n');
    EXPECT_EQ(state.flash_text,
              "\u043e\u0442\u043c\u0435\u043d\u0435\u043d\u043e: \u043d\u0438\u0447\u0435\u0433\u043e \u043d\u0435 "
              "\u0437\u0430\u043f\u0443\u0449\u0435\u043d\u043e");

    // The push question counts its commits in Russian: 2 and 5 take different words.
    struct Push {
        // The number of commits the branch is ahead of its upstream, which picks the form of the
        // Russian noun.
        uint32_t ahead;
        const char* question;
    };
    // Three forms are needed, one each for 1, 2 and 5, so a plain singular and plural pair would
    // fail here.
    const Push pushes[] = {
        {1, "\u043e\u0442\u043f\u0440\u0430\u0432\u0438\u0442\u044c 1 \u043a\u043e\u043c\u043c\u0438\u0442 \u0438\u0437 fix \u0432 origin/fix"},
        {2, "\u043e\u0442\u043f\u0440\u0430\u0432\u0438\u0442\u044c 2 \u043a\u043e\u043c\u043c\u0438\u0442\u0430 \u0438\u0437 fix \u0432 origin/fix"},
        {5, "\u043e\u0442\u043f\u0440\u0430\u0432\u0438\u0442\u044c 5 \u043a\u043e\u043c\u043c\u0438\u0442\u043e\u0432 \u0438\u0437 fix \u0432 origin/fix"},
    };
    for (const Push& push : pushes) {
        // A new snapshot per round replaces the previous one. The question reads the branch, the
        // upstream and the count from it.
        auto status = std::make_shared<tools::git::StatusSnapshot>();
        status->head = "fix";
        status->upstream = "origin/fix";
        status->ahead = push.ahead;
        state.git_jobs->status = status;
        press(U'p');
        ASSERT_TRUE(state.git_window->pending_question);
        EXPECT_EQ(state.git_window->pending_question->question, push.question);
        // The command it would run stays as git takes it; only the word before it is Russian.
        EXPECT_TRUE(state.git_window->pending_question->runs_line.starts_with("выполнит: git push"))
            << state.git_window->pending_question->runs_line;
        // Puts the question away without a key, so the next p asks anew and is not taken as an
        // answer to this one.
        state.git_window->pending_question.reset();
    }

    // Refusals.
    state.git_jobs->pull_request.reset();
    show(app::GitWindowMode::PullRequest);
    press(U'c');
    EXPECT_EQ(state.flash_text,
              "\u043f\u0443\u043b\u043b-\u0440\u0435\u043a\u0432\u0435\u0441\u0442 \u043d\u0435 \u043f\u043e\u043a\u0430\u0437\u0430\u043d");
    // Without a pull request A gives the same refusal as c, not the one about having no open
    // threads.
    press(U'A');
    EXPECT_EQ(state.flash_text,
              "\u043f\u0443\u043b\u043b-\u0440\u0435\u043a\u0432\u0435\u0441\u0442 \u043d\u0435 \u043f\u043e\u043a\u0430\u0437\u0430\u043d");
    // a gives a different refusal from A: it works on the selected row, so what it reports is that
    // no thread is chosen.
    press(U'a');
    EXPECT_EQ(state.flash_text,
              "a \u2014 \u0434\u043b\u044f \u043e\u0431\u0441\u0443\u0436\u0434\u0435\u043d\u0438\u044f \u0440\u0435\u0432\u044c\u044e: "
              "\u0432\u044b\u0431\u0435\u0440\u0438\u0442\u0435 \u0435\u0433\u043e");

    // A number being looked up: "ищу пулл-реквест #12…".
    press(U'#');
    press(U'1');
    press(U'2');
    press(KeyTag::Enter);
    // The row count is asserted before the text so that front() is not called on an empty list. It
    // also shows that the lookup line stands alone.
    ASSERT_EQ(state.git_window->rows.size(), 1u);
    EXPECT_EQ(state.git_window->rows.front().text,
              "\u0438\u0449\u0443 \u043f\u0443\u043b\u043b-\u0440\u0435\u043a\u0432\u0435\u0441\u0442 #12\u2026");
}

} // namespace
} // namespace quarnel::keys
