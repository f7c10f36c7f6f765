/*
 * Checks how git readings change the app's state, what the model and the person are told about
 * them, and which jobs go back on the queue. Most tests seed git_jobs or git_window in an AppCtx,
 * hand a report to git_report_apply, and compare the returned effect and the state it left. The
 * later tests build on ChosenScene, where the test itself stands at the receiving end of the job
 * queue in place of the git thread. A reading is judged against the one before it, so the earlier
 * status or pull request has to be in the state before the report is applied.
 */
#include "app/git_jobs.h"
#include "app/app_ctx.h"
#include "app/app_hooks.h"
#include "app/git_reports.h"
#include "app/sheet_state.h"
#include "app/git_window_state.h"
#include "state/lang/lang.h"
#include "tools/git/output_shaping.h"

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

// In a namespace of its own: at file scope the git thread's names would meet the app's (both have a
// ShipStep) in the files a unity batch compiles after this one.
namespace git_jobs_tests {

using namespace quarnel;
using namespace quarnel::app;
using namespace quarnel::tools::git;
using namespace std::chrono_literals;

namespace {

std::optional<GitJob> next_job(GitQueueReceiver<GitJob>& jobs)
{
    // The two-second deadline bounds a test whose job never comes. The wait's result is dropped
    // because callers assert on the optional, which starts out empty.
    std::optional<GitJob> out;
    (void)jobs.wait(std::chrono::steady_clock::now() + 2s, out);
    return out;
}

// The upstream name is left unset, so the notes tested with these snapshots rest on head, oid and
// behind alone. An empty head stands for a detached HEAD.
StatusSnapshot status_at(std::string head, std::string oid, uint32_t behind = 0)
{
    StatusSnapshot status;
    status.head = std::move(head);
    status.oid = std::move(oid);
    status.behind = behind;
    return status;
}

PullRequestStatus pr_with(uint32_t number, std::vector<std::pair<std::string, CheckState>> checks)
{
    PullRequestStatus pr;
    pr.number = number;
    // The checks keep the order given here, and the finished report names the failed ones in that
    // same order.
    for (auto& [name, state] : checks)
        pr.checks.push_back(PullRequestCheck{.name = name, .state = state});
    return pr;
}

// An effect of another kind also gives an empty list, so an empty result means that no note was
// booked, not that the effect was empty.
std::vector<std::string> note_texts(const AppEffect& effect)
{
    if (const auto* notes = std::get_if<EffectBooksFollowUp>(&effect))
        return notes->texts;
    return {};
}

} // namespace

// The behind note marks the step from not behind to behind: no reading to 2 and 0 to 1 both speak,
// while 2 to 3 stays silent. A new commit under an unchanged branch name gives no note either.
TEST(GitJobs, AStatusTellsTheModelAMovedHeadOrABranchThatFellBehind)
{
    const StatusSnapshot main_at_a = status_at("main", "aaaaaaa1111"), main_behind_2 = status_at("main", "aaaaaaa1111", 2);
    // This snapshot has both moved and fallen 3 behind, yet the expected note speaks of the move
    // alone: a changed head takes precedence over the count.
    const StatusSnapshot feature_behind = status_at("feature", "bbbbbbb2222", 3);
    // Notes cut a detached commit to seven characters, so 1234567890ab is written as 1234567.
    const StatusSnapshot detached_a = status_at("", "1234567890ab"), detached_b = status_at("", "abcdef0123");
    struct Case {
        // Null stands for the first reading, which has nothing to be compared with; falling behind
        // can still be reported then, a moved head cannot.
        const StatusSnapshot* previous;
        StatusSnapshot next;
        std::optional<std::string> note;
    } cases[] = {
        {&main_at_a, feature_behind, "the repository's HEAD moved: it is feature now, it was main"},
        {&main_at_a, detached_b, "the repository's HEAD moved: it is a detached HEAD at abcdef0 now, it was main"},
        {&detached_a, main_at_a, "the repository's HEAD moved: it is main now, it was a detached HEAD at 1234567"},
        {nullptr, main_behind_2,
         "the branch main is 2 commits behind its upstream: run `git pull --ff-only` or offer it before starting work"},
        {&main_at_a, status_at("main", "aaaaaaa1111", 1),
         "the branch main is 1 commit behind its upstream: run `git pull --ff-only` or offer it before starting work"},
        {&main_behind_2, status_at("main", "aaaaaaa1111", 3), std::nullopt}, // already behind: said once
        {nullptr, status_at("", "abcdef0123", 2), std::nullopt},             // no branch to name
        {&detached_a, detached_b, std::nullopt}, // both detached: the branch names agree
        {&main_at_a, status_at("main", "ccccccc3333"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(git_status_note(c.previous, c.next), c.note) << c.next.head << " " << c.next.behind;
}

// A report needs an earlier reading of the same pull request with a check still pending and a new
// one with none pending. Skipped checks leave the total: Failed, Passed, Passed and Skipped read
// as 2 of 3 passed, 1 failed. The count of failures is complete but only the first three names are
// listed, so four failures give (a, b, c).
TEST(GitJobs, ChecksThatStoppedRunningGiveTheFinishedReport)
{
    // Two checks are pending here, so that the row where lint passes and build still runs shows
    // that one finished check is not enough.
    const PullRequestStatus running = pr_with(7, {{"build", CheckState::Pending}, {"lint", CheckState::Pending},
                                                  {"docs", CheckState::Passed}});
    struct Case {
        const PullRequestStatus* previous;
        PullRequestStatus next;
        std::optional<std::string> report;
    } cases[] = {
        {&running, pr_with(7, {{"build", CheckState::Passed}, {"lint", CheckState::Passed}, {"docs", CheckState::Passed}}),
         "The checks of pull request #7 finished: 3 of 3 passed."},
        {&running, pr_with(7, {{"build", CheckState::Failed}, {"lint", CheckState::Passed}, {"docs", CheckState::Passed},
                               {"spell", CheckState::Skipped}}),
         "The checks of pull request #7 finished: 2 of 3 passed, 1 failed (build)."},
        {&running, pr_with(7, {{"a", CheckState::Failed}, {"b", CheckState::Failed}, {"c", CheckState::Failed},
                               {"d", CheckState::Failed}}),
         "The checks of pull request #7 finished: 0 of 4 passed, 4 failed (a, b, c)."},
        {&running, pr_with(8, {{"build", CheckState::Passed}}), std::nullopt}, // another pull request
        {&running, pr_with(7, {{"build", CheckState::Pending}, {"lint", CheckState::Passed}}), std::nullopt},
        {&running, pr_with(7, {{"spell", CheckState::Skipped}}), std::nullopt}, // nothing counted
        {nullptr, pr_with(7, {{"build", CheckState::Passed}}), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pr_checks_finished_report(c.previous, c.next), c.report) << c.next.number;
}

TEST(GitJobs, FinishedChecksAreFlashedNotedAndRingTheBellForAnAbsentPerson)
{
    // Starting an hour after the clock's zero keeps the input times computed below from falling
    // before it.
    const Instant now = Instant{} + std::chrono::hours(1);
    // Input 5 seconds old counts as a person at the keyboard, 15 seconds as an absent one. The
    // limit lies somewhere between and is not pinned down by this test.
    for (const auto& [typed_ago, bell] : {std::pair{5s, false}, std::pair{15s, true}}) {
        AppCtx ctx;
        // The bell depends on a setting too, so it is switched on to leave the age of the last
        // input as the one thing that varies.
        ctx.state->settings.bell = state::SettingToggle::On;
        ctx.state->last_input_at = now - typed_ago;
        // The pending reading has to be in place before the report is applied, because finishing
        // is a change from running to not running.
        ctx.state->git_jobs->pull_request = pr_with(7, {{"build", CheckState::Pending}});
        const AppEffect effect = git_report_apply(
            ctx, GitHubStateReport{GhPullRequest{pr_with(7, {{"build", CheckState::Passed}})}}, now);
        const std::string report = "The checks of pull request #7 finished: 1 of 1 passed.";
        EXPECT_EQ(ctx.state->flash_text, report);
        // The person's flash carries the bare sentence, while the model's note carries the same
        // sentence passed through git_note_wrap.
        EXPECT_EQ(note_texts(effect), std::vector<std::string>{git_note_wrap(report)});
        EXPECT_EQ(ctx.state->bell_due, bell) << typed_ago.count();
    }
}

TEST(GitJobs, AMovedHeadDropsThePullRequestAndNotesTheModel)
{
    AppCtx ctx;
    GitJobsState& git = *ctx.state->git_jobs;
    git.status = std::make_shared<const StatusSnapshot>(status_at("main", "aaaaaaa1111"));
    // A pull request without checks cannot give a finished report, so the one note expected below
    // is that of the moved head.
    git.pull_request = pr_with(3, {});
    AppEffect effect = git_report_apply(
        ctx, StatusReport{std::make_unique<StatusSnapshot>(status_at("topic", "bbbbbbb2222"))}, Instant{});
    EXPECT_EQ(note_texts(effect),
              std::vector<std::string>{git_note_wrap("the repository's HEAD moved: it is topic now, it was main")});
    // The pull request was read for main, so it must not stay on show as that of topic.
    EXPECT_FALSE(git.pull_request);
    // This step relies on the first report having stored topic as the current status. Were main
    // still the stored one, the move would be noted a second time.
    effect = git_report_apply(ctx, StatusReport{std::make_unique<StatusSnapshot>(status_at("topic", "ccccccc3333"))},
                              Instant{});
    EXPECT_TRUE(note_texts(effect).empty()) << "a new commit on the same branch is no note";
}

TEST(GitJobs, ACommitOrPullRequestThePersonMadeIsToldToTheModel)
{
    struct Case {
        std::string_view label;
        bool ok;
        std::vector<std::string> notes;
    } cases[] = {
        {"commit", true, {git_note_wrap("The person did this in the repository: committed 1a2b3c4 Fix it (1 file).")}},
        {"pull request", true, {git_note_wrap("The person did this in the repository: committed 1a2b3c4 Fix it (1 file).")}},
        {"push", true, {}},
        {"commit", false, {}},
    };
    for (const Case& c : cases) {
        AppCtx ctx;
        auto outcome = std::make_unique<tools::git::ShipOutcome>();
        // The rows share one message, so label and ok alone decide whether a note is booked: a
        // push that went through and a commit that failed both stay silent.
        outcome->message = "committed 1a2b3c4 Fix it (1 file)";
        outcome->label = c.label;
        outcome->ok = c.ok;
        const AppEffect effect = git_report_apply(ctx, ShipOutcomeReport{std::move(outcome)}, Instant{});
        EXPECT_EQ(note_texts(effect), c.notes) << c.label << c.ok;
    }
}

TEST(GitJobs, AJobReachesTheThreadOnlyWithASenderInARepository)
{
    // Room for four jobs means that none of the three posts below could block, even if the first
    // two were queued by mistake.
    auto [sender, receiver] = git_queue_new<GitJob>(4);
    GitJobsState git;
    git_post_job(git, JobRefreshNow{}); // no sender: dropped
    git.jobs = sender;
    git.not_a_repository = true;
    git_post_job(git, JobRefreshNow{}); // not a repository: dropped
    // The flag is looked at on each post, so clearing it lets jobs through again without a new
    // sender.
    git.not_a_repository = false;
    git_post_job(git, JobStage{"a.txt"});
    // The stage job was posted last but has to arrive first, which already shows that the two
    // refreshes were not queued ahead of it.
    const std::optional<GitJob> job = next_job(receiver);
    ASSERT_TRUE(job);
    ASSERT_TRUE(std::holds_alternative<JobStage>(*job));
    EXPECT_EQ(std::get<JobStage>(*job).path, "a.txt");
    std::optional<GitJob> none;
    EXPECT_EQ(receiver.wait(std::chrono::steady_clock::now() + 10ms, none), GitQueueWait::TimedOut)
        << "the dropped jobs never arrive";
}

TEST(GitJobs, AFullQueueWaitsForRoomAndAnEndedThreadDropsTheJob)
{
    // With a single place in the queue, one unread job is enough to make the next post wait.
    auto [sender, receiver] = git_queue_new<GitJob>(1);
    GitJobsState git;
    git.jobs = sender;
    git_post_job(git, JobRefreshSoon{});
    // Posting to a full queue blocks the caller, so it runs on a thread of its own; on this one
    // the test would never get to the read that makes room.
    auto second = std::async(std::launch::async, [&] { git_post_job(git, JobRecentCommits{}); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "the second job waits while the queue is full";
    // Taking the first job frees the place, after which the waiting post must finish and its job
    // must be the next one read.
    ASSERT_TRUE(next_job(receiver));
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    const std::optional<GitJob> job = next_job(receiver);
    ASSERT_TRUE(job);
    EXPECT_TRUE(std::holds_alternative<JobRecentCommits>(*job));
    // The thread's end: posting neither blocks nor fails.
    {
        // Moving the receiver into this scope destroys it at the closing brace, while git.jobs
        // still holds the sender, just as when the thread ends before the app.
        GitQueueReceiver<GitJob> gone = std::move(receiver);
    }
    auto late = std::async(std::launch::async, [&] {
        // Two posts are needed: a first job merely stored in the one free place would go
        // unnoticed, but then the second would block.
        git_post_job(git, JobRefreshSoon{});
        git_post_job(git, JobRefreshSoon{});
    });
    EXPECT_EQ(late.wait_for(5s), std::future_status::ready);
}

namespace {

// The app with a git thread's queue and the repository window showing pull request 12 by its
// number, while the branch's own pull request is 7.
struct ChosenScene {
    AppCtx ctx;
    // Optional because the receiver only exists once the constructor has made the queue.
    std::optional<GitQueueReceiver<GitJob>> jobs;

    ChosenScene()
    {
        // Jobs are posted and read on the same thread, so the queue needs room for whatever a
        // report posts; a full one would block the test for good.
        auto [sender, receiver] = git_queue_new<GitJob>(16);
        ctx.state->git_jobs->jobs = sender;
        jobs.emplace(std::move(receiver));
        // The pending check is bait: a passed reading of another pull request taken for this one
        // would show up as a finished report.
        ctx.state->git_jobs->pull_request = pr_with(7, {{"build", CheckState::Pending}});
        GitWindow& window = *ctx.state->git_window;
        window.mode = GitWindowMode::PullRequest;
        // A pr_choice of 1 means the pull request with the number in pr_number, and 0 means the
        // branch's own.
        window.pr_choice = 1;
        window.pr_number = 12;
    }
    AppEffect apply(GitHubState github) { return git_report_apply(ctx, GitHubStateReport{std::move(github)}, Instant{}); }
    std::vector<GitJob> posted()
    {
        std::vector<GitJob> out;
        std::optional<GitJob> job;
        // A deadline of now takes what is already queued and never waits for more. That is enough,
        // since the reports under test post before they return.
        while (jobs->wait(std::chrono::steady_clock::now(), job) == GitQueueWait::Item)
            out.push_back(std::move(*job));
        return out;
    }
};

} // namespace

TEST(GitJobs, APullRequestLookedUpByNumberIsTheWindowsAlone)
{
    ChosenScene s;
    GitWindow& window = *s.ctx.state->git_window;
    GitJobsState& git = *s.ctx.state->git_jobs;

    // Found: shown in the window; the branch's pull request (and its running checks) untouched.
    s.apply(GhPullRequest{pr_with(12, {{"lint", CheckState::Passed}}), 12});
    ASSERT_TRUE(window.chosen_pr);
    EXPECT_EQ(window.chosen_pr->number, 12u);
    ASSERT_TRUE(git.pull_request);
    EXPECT_EQ(git.pull_request->number, 7u);
    EXPECT_EQ(window.rows.front().text, "#12 ");
    EXPECT_EQ(s.ctx.state->flash_text, "") << "no checks report: #12 is not the branch's";

    // An answer for a number the window no longer shows is let go.
    s.apply(GhPullRequest{pr_with(13, {}), 13});
    EXPECT_EQ(window.chosen_pr->number, 12u);

    // A failed look-up is said for #12, not held against the branch's pull request.
    s.apply(GhFailure{"Could not resolve to a PullRequest", false, 12});
    EXPECT_EQ(window.chosen_message, "Could not resolve to a PullRequest");
    EXPECT_EQ(s.ctx.state->flash_text, "gh: Could not resolve to a PullRequest");
    EXPECT_FALSE(git.pull_request_failed);
    EXPECT_FALSE(window.gh_message);

    // None by number: said, and the window goes back to the branch's pull request.
    window.chosen_pr.reset();
    s.apply(GhNoPullRequest{PrByNumber{12}});
    EXPECT_EQ(s.ctx.state->flash_text, "there is no pull request #12");
    // The choice falls back to 0, and the rows are rebuilt with it, which is why the first row
    // below reads #7 again.
    EXPECT_EQ(window.pr_choice, 0u);
    ASSERT_TRUE(git.pull_request) << "the branch's pull request is not dropped";
    EXPECT_EQ(window.rows.front().text, "#7 ");
}

TEST(GitJobs, TheBranchsFailedLookUpIsFlashedInThePullRequestView)
{
    for (const GitWindowMode mode : {GitWindowMode::PullRequest, GitWindowMode::Status}) {
        ChosenScene s;
        // With the choice at 0 and no number in the failure, the message belongs to the branch's
        // own look-up.
        s.ctx.state->git_window->pr_choice = 0;
        s.ctx.state->git_window->mode = mode;
        s.apply(GhFailure{"HTTP 502", true});
        EXPECT_EQ(s.ctx.state->git_window->gh_message, "HTTP 502");
        // The failure is kept in gh_message in both views, but it interrupts the person only where
        // the pull request is what they are looking at.
        EXPECT_EQ(s.ctx.state->flash_text, mode == GitWindowMode::PullRequest ? "gh: HTTP 502" : "");
    }
}

// Each outcome has the status read again, then the recent commits, then GitHub unless gh is
// missing. The window shows #12, so a change made on 12 is looked up by that number, while one
// made on 7 gets the branch's look-up. A failed push still asks GitHub, but refreshes as if
// nothing was pushed.
TEST(GitJobs, AChangeMadeFromTheWindowIsReadBackOnGitHub)
{
    struct Case {
        const char* what;
        const char* label;
        bool ok;
        std::optional<uint32_t> pr; // the pull request the change was made on
        bool gh_missing;
        bool after_push; // the status is read with GitHub's follower told of the push
        std::optional<JobLookUpPullRequest> lookup; // none: nothing asked of GitHub
    };
    const Case cases[] = {
        {"a merge of the shown #12", "merge", true, 12, false, false, JobLookUpPullRequest{true, 12}},
        {"a comment on another one", "comment", true, 7, false, false, JobLookUpPullRequest{}},
        {"a push", "push", true, std::nullopt, false, true, JobLookUpPullRequest{}},
        {"a push that failed", "push", false, std::nullopt, false, false, JobLookUpPullRequest{}},
        {"without gh", "merge", true, 12, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChosenScene s;
        s.ctx.state->git_window->gh_missing = c.gh_missing;
        auto outcome = std::make_unique<tools::git::ShipOutcome>();
        outcome->label = c.label;
        outcome->ok = c.ok;
        outcome->pr = c.pr;
        (void)git_report_apply(s.ctx, ShipOutcomeReport{std::move(outcome)}, Instant{});
        const std::vector<GitJob> jobs = s.posted();
        // An assertion rather than an expectation, because the lines below index the first two
        // jobs; the exact count is checked before the third is touched.
        ASSERT_GE(jobs.size(), 2u);
        EXPECT_EQ(std::holds_alternative<JobRefreshAfterPush>(jobs[0]), c.after_push);
        EXPECT_EQ(std::holds_alternative<JobRefreshNow>(jobs[0]), !c.after_push);
        EXPECT_TRUE(std::holds_alternative<JobRecentCommits>(jobs[1]));
        ASSERT_EQ(jobs.size(), c.lookup ? 3u : 2u);
        if (c.lookup) {
            const auto* lookup = std::get_if<JobLookUpPullRequest>(&jobs[2]);
            ASSERT_NE(lookup, nullptr);
            EXPECT_EQ(lookup->by_number, c.lookup->by_number);
            EXPECT_EQ(lookup->number, c.lookup->number);
        }
    }
}

TEST(GitJobs, AskedTextOpensTheGitSheetTitledWithWhatItShows)
{
    AppCtx ctx;
    std::string opened;
    // The hook replaces the real sheet, so it has to mark the view open itself. It copies the text
    // because a view need not outlive the call.
    app_hooks(ctx).sheet_open = [&](AppState& state, uint8_t kind, std::string_view text) {
        EXPECT_EQ(kind, uint8_t(SheetKind::Git));
        state.sheet_view.open = true;
        opened = text;
    };
    GitWindow& window = *ctx.state->git_window;
    window.mode = GitWindowMode::Status;
    // Text nobody asked for opens nothing.
    (void)git_report_apply(ctx, TextViewReport{"a.txt", "+a\n", false}, Instant{});
    EXPECT_EQ(opened, "");
    // The request is good for one text: the report that answers it clears the flag again.
    window.awaiting_text = true;
    (void)git_report_apply(ctx, TextViewReport{"a\x1b[2J.txt", "+a\n-b\n", false}, Instant{});
    EXPECT_EQ(opened, "+a\n-b\n");
    // The escape byte in the file name is written as the two visible characters ^[ in the title,
    // so a path cannot send control sequences to the terminal.
    EXPECT_EQ(ctx.state->sheet_view.title, "a^[[2J.txt");
    EXPECT_FALSE(window.awaiting_text);
    EXPECT_EQ(window.mode, GitWindowMode::Closed);
    // The window closes behind the sheet, and return_mode keeps the view that was open before.
    EXPECT_EQ(window.return_mode, GitWindowMode::Status);
}

} // namespace git_jobs_tests

namespace git_jobs_tests {

// A status git could not read closes the window in either view (it would wait for a status
// forever), drops what it asked, stops further jobs and says git's reason once.
TEST(GitJobs, AnUnreadableStatusClosesTheWindowForTheSession)
{
    for (const GitWindowMode mode : {GitWindowMode::Status, GitWindowMode::PullRequest}) {
        SCOPED_TRACE(int(mode));
        ChosenScene s;
        AppState& state = *s.ctx.state;
        // A status is put in place first so that its being dropped can be seen.
        state.git_jobs->status = std::make_shared<StatusSnapshot>(status_at("main", "abc"));
        GitWindow& window = *state.git_window;
        window.mode = mode;
        window.awaiting_text = true;
        window.pending_question = GitPendingQuestion{};
        // The report is applied twice because the reason must reach the transcript once only,
        // however often it comes.
        for (int i = 0; i < 2; ++i)
            (void)git_report_apply(s.ctx, NotARepositoryReport{"git status: fatal: not a git repository"}, Instant{});
        EXPECT_EQ(window.mode, GitWindowMode::Closed);
        EXPECT_FALSE(window.awaiting_text);
        EXPECT_FALSE(window.pending_question);
        EXPECT_TRUE(state.git_jobs->not_a_repository);
        EXPECT_EQ(state.git_jobs->status, nullptr);
        size_t said = 0;
        for (const std::string& line : state.transcript)
            said += line.find("git: git status: fatal: not a git repository") != std::string::npos;
        EXPECT_EQ(said, 1u);
        // The scene does have a sender, so an empty queue here is the work of the not_a_repository
        // flag.
        git_post_job(*state.git_jobs, JobRefreshNow{});
        EXPECT_TRUE(s.posted().empty());
    }
}

} // namespace git_jobs_tests
