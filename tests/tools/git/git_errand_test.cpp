// The git errand against real git in scratch repositories with a bare origin: the status refresh
// (published head, the branch announced to the GitHub worker, the cached base count), the
// debounce timer, forwarding and its fall-backs without a worker, the repository window's
// inspection and staging actions, and the thread's end.
#include "tools/git/git_errand.h"
#include "tools/git/git_session.h"

#include "tests/tools/git/git_fixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

namespace quarnel::tools::git {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Counts the runs of one git subcommand, passing every run to the real runner.
class CountingRunner final : public ProcessRunner {
public:
    // Counts at most one hit per call: the loop stops at the first matching argument. The match is
    // on a whole argument at any position, so options placed before the subcommand do not hide it.
    RunResult run(const std::filesystem::path& dir, std::string_view program,
                  std::span<const std::string> args) const override
    {
        for (const std::string& arg : args)
            if (arg == "rev-list" || arg == "status") {
                ++counts[arg];
                break;
            }
        return system_process_runner().run(dir, program, args);
    }
    // Runs through this method and the ones below pass uncounted, so a count speaks only of calls
    // made through run.
    RunResult run_with_input(const std::filesystem::path& dir, std::string_view program,
                             std::span<const std::string> args, std::string_view input) const override
    {
        return system_process_runner().run_with_input(dir, program, args, input);
    }
    RunResult run_for_change(const std::filesystem::path& dir, std::string_view program,
                             std::span<const std::string> args) const override
    {
        return system_process_runner().run_for_change(dir, program, args);
    }
    bool program_on_path(std::string_view program) const override
    {
        return system_process_runner().program_on_path(program);
    }
    bool fetch(const std::filesystem::path& dir, std::chrono::milliseconds limit) const override
    {
        return system_process_runner().fetch(dir, limit);
    }
    // Mutable because run is const. There is no lock: the tests that hand the runner to an errand
    // thread read the counts only after joining it. Reading a key that was never counted inserts
    // it as 0, which lets a test expect zero runs.
    mutable std::map<std::string, int> counts;
};

// Plays both neighbours of the errand, the UI through the report sink and the GitHub worker
// through the receiving end of its queue. An errand made here points back into the fixture, so one
// that runs on a thread must be joined before the test ends.
class GitErrandTest : public test::GitRepo {
protected:
    // The identity and the signing switch are set in the scratch repository, so commits work
    // whatever the machine's own git configuration holds.
    void SetUp() override
    {
        GitRepo::SetUp();
        ASSERT_EQ(git({"config", "user.name", "tester"}).exit_code, 0);
        ASSERT_EQ(git({"config", "user.email", "t@example.invalid"}).exit_code, 0);
        ASSERT_EQ(git({"config", "commit.gpgsign", "false"}).exit_code, 0);
    }
    // With a worker, the errand gets the sending end and the fixture keeps the receiving end, so
    // forwarded commands wait there until sent() takes them. Without one, github_queue stays empty
    // and so does github, and sent() must not be called.
    GitErrand errand(bool with_worker)
    {
        GitErrand e;
        e.work_dir = repo;
        e.session_dir = repo;
        e.runner = &runner;
        // The answer is read at the time of each report. False tells the errand that the UI has
        // gone.
        e.report_sink = [this](GitReport r) {
            reports.push_back(std::move(r));
            return sink_answer;
        };
        // Time stands still unless a test moves clock, so deadlines can be compared exactly.
        e.now = [this] { return clock; };
        if (with_worker) {
            // A bound of 0 does not mean a queue that takes nothing: one test below leaves three
            // commands in it before draining.
            auto [sender, receiver] = git_queue_new<GitHubCommand>(0);
            e.github_queue.emplace(std::move(sender));
            github.emplace(std::move(receiver));
        }
        return e;
    }
    // Drains the queue, so each call gives only the commands sent since the previous one, in the
    // order they were sent.
    std::vector<GitHubCommand> sent()
    {
        std::vector<GitHubCommand> out;
        std::optional<GitHubCommand> c;
        // The deadline is the present moment, so an empty queue ends the loop instead of blocking
        // the test.
        while (github->wait(GitClock::now(), c) == GitQueueWait::Item)
            out.push_back(std::move(*std::exchange(c, std::nullopt)));
        return out;
    }
    // The newest report must be a status: an empty list is undefined behaviour here, and another
    // kind of report throws from std::get.
    const StatusSnapshot& last_status() const { return *std::get<StatusReport>(reports.back()).snapshot; }

    CountingRunner runner;
    std::vector<GitReport> reports;
    std::optional<GitQueueReceiver<GitHubCommand>> github;
    bool sink_answer = true;
    GitClock::time_point clock = GitClock::time_point(1000s);
};

TEST_F(GitErrandTest, RefreshAnnouncesTheBranchOnceAndKeepsThePublishedHead)
{
    write("a.txt", "a\n");
    commit_all("first");
    add_origin();
    GitErrand e = errand(true);
    ASSERT_TRUE(git_status_refresh(e));
    EXPECT_EQ(last_status().dir_name, "repo");
    EXPECT_EQ(e.published_head, git_out({"rev-parse", "HEAD"}));
    // The branch has not changed since the first refresh, so this one must send nothing; the
    // single command checked below covers both refreshes.
    ASSERT_TRUE(git_status_refresh(e));
    std::vector<GitHubCommand> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(std::get<GhSetBranch>(commands[0]).branch, "main");

    ASSERT_EQ(git({"switch", "-q", "-c", "topic"}).exit_code, 0);
    // The -u gives topic an upstream. Without it the errand would announce no branch, as the next
    // test shows.
    ASSERT_EQ(git({"push", "-q", "-u", "origin", "topic"}).exit_code, 0);
    // The refresh comes before the push notice, so the worker hears of topic first and then of the
    // head pushed to it. In the other order the notice would arrive while the worker still
    // followed main.
    ASSERT_TRUE(git_errand_handle(e, JobRefreshAfterPush{}));
    commands = sent();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(std::get<GhSetBranch>(commands[0]).branch, "topic");
    EXPECT_EQ(std::get<GhPushed>(commands[1]).head, git_out({"rev-parse", "HEAD"}));

    write("a.txt", "changed\n");
    commit_all("ahead");
    // The new commit exists only locally: the branch is one ahead, so its head no longer counts as
    // published and the stored value is cleared.
    ASSERT_TRUE(git_status_refresh(e));
    EXPECT_FALSE(e.published_head);
    EXPECT_EQ(last_status().ahead, 1u);
}

// Having no branch to announce is itself news the first time. The errand must tell "nothing
// announced yet" from "announced as none", or it would either stay silent here or repeat the
// command on each refresh.
TEST_F(GitErrandTest, WithoutUpstreamTheBranchIsAnnouncedAsNone)
{
    GitErrand e = errand(true);
    ASSERT_TRUE(git_status_refresh(e));
    std::vector<GitHubCommand> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_FALSE(std::get<GhSetBranch>(commands[0]).branch);
    EXPECT_FALSE(e.published_head);
    ASSERT_TRUE(git_status_refresh(e));
    EXPECT_TRUE(sent().empty());
}

TEST_F(GitErrandTest, BaseCountRunsOncePerHead)
{
    write("a.txt", "a\n");
    commit_all("first");
    ASSERT_EQ(git({"switch", "-q", "-c", "topic"}).exit_code, 0);
    // Two commits on topic that main lacks, which gives the base count of 2 expected below.
    for (const char* text : {"b", "c"}) {
        write("a.txt", text);
        commit_all(text);
    }
    GitErrand e = errand(false);
    e.base_branch = "main";
    e.show_base_count = true;
    ASSERT_TRUE(git_status_refresh(e));
    // HEAD is the same as in the first refresh, so the count comes from the cache and rev-list has
    // run once for both.
    ASSERT_TRUE(git_status_refresh(e));
    EXPECT_EQ(last_status().base_count, 2u);
    EXPECT_TRUE(last_status().show_base_count);
    EXPECT_EQ(runner.counts["rev-list"], 1);
    write("a.txt", "d");
    commit_all("d");
    // A new HEAD makes the cached count stale: rev-list runs a second time and finds 3.
    ASSERT_TRUE(git_status_refresh(e));
    EXPECT_EQ(last_status().base_count, 3u);
    EXPECT_EQ(runner.counts["rev-list"], 2);

    struct Case {
        const char* text;
        uint32_t count;
    };
    // A trailing newline and a leading plus are accepted. Text that is negative, empty, more than
    // one number or too large reads as 0 rather than as an error. The limit is that of 32 bits:
    // 4294967295 is kept, while 4294967296 gives 0 and is not clamped to the maximum.
    for (const Case& c : {Case{"12\n", 12}, Case{"+3", 3}, Case{"-3", 0}, Case{"", 0}, Case{"4294967296", 0},
                          Case{"4294967295", 4294967295u}, Case{"1 2", 0}})
        EXPECT_EQ(commit_count_read(c.text), c.count) << c.text;
}

// A status that cannot be read leaves the session no repository to show, with git's reason.
TEST_F(GitErrandTest, FailedStatusIsNoRepository)
{
    GitErrand e = errand(false);
    e.work_dir = base / "missing";
    // The refresh still returns true: a failed status is something to report, not a reason to end
    // the errand.
    ASSERT_TRUE(git_status_refresh(e));
    ASSERT_TRUE(std::holds_alternative<NotARepositoryReport>(reports.back()));
    const std::string& text = std::get<NotARepositoryReport>(reports.back()).text;
    EXPECT_TRUE(text.starts_with("git status: ")) << text;
}

TEST_F(GitErrandTest, TimerCoalescesABurstIntoOneRefresh)
{
    GitErrand e = errand(false);
    // The sink runs on the errand's thread while the test waits on its own, so kinds is touched
    // under this lock until the thread is joined.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<size_t> kinds;
    // Replaces the fixture's sink, which appends to reports without a lock.
    e.report_sink = [&](GitReport r) {
        const std::lock_guard hold(lock);
        kinds.push_back(r.index());
        arrived.notify_all();
        return true;
    };
    // The thread waits in real time, so its deadlines need the real clock and not the fixture's,
    // which stands still.
    e.now = [] { return GitClock::now(); };
    auto [sender, receiver] = git_queue_new<GitJob>(GIT_JOB_BOUND);
    // All ten jobs are queued before the thread starts, so the burst does not depend on timing. A
    // push returns nothing on success and hands the job back when it is refused.
    for (int i = 0; i < 10; ++i)
        ASSERT_FALSE(sender.push(JobRefreshSoon{}));
    std::thread thread = git_errand_start(std::move(e), std::move(receiver));
    const auto wait_for = [&](size_t n) {
        std::unique_lock hold(lock);
        // The 30 seconds are only an upper limit. The predicate is checked before waiting, so a
        // report that arrived earlier is not missed, and a spurious wake-up does not end the wait.
        return arrived.wait_for(hold, 30s, [&] { return kinds.size() >= n; });
    };
    EXPECT_TRUE(wait_for(1));
    ASSERT_FALSE(sender.push(JobRecentCommits{})); // a marker behind anything still pending
    EXPECT_TRUE(wait_for(2));
    { auto gone = std::move(sender); }
    // With the sender destroyed the thread runs out of work and ends. The checks after the join
    // can read kinds and the counts without the lock.
    thread.join();
    // The numbers are positions in the GitReport variant: 0 is a status, 1 the recent commits. One
    // 0 before the marker means that ten requests made a single refresh.
    EXPECT_EQ(kinds, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(runner.counts["status"], 1);
}

TEST_F(GitErrandTest, RefreshNowDisarmsTheTimerAfterPushKeepsIt)
{
    GitErrand e = errand(false);
    ASSERT_TRUE(git_errand_handle(e, JobRefreshSoon{}));
    ASSERT_TRUE(e.refresh_deadline);
    // The first request arms the timer half a second ahead: at 1000 s the deadline is 1000.5 s.
    // Nothing is run yet.
    EXPECT_EQ(*e.refresh_deadline, clock + 500ms);
    clock += 100ms;
    ASSERT_TRUE(git_errand_handle(e, JobRefreshSoon{}));
    // A request while the timer is armed does not move it. At 1000.1 s the deadline is still
    // 1000.5 s and not 1000.6 s, so a steady stream of requests cannot put the refresh off
    // forever.
    EXPECT_EQ(*e.refresh_deadline, clock - 100ms + 500ms);
    ASSERT_TRUE(git_errand_handle(e, JobRefreshAfterPush{}));
    // The refresh after a push runs at once but leaves the pending one in place.
    EXPECT_TRUE(e.refresh_deadline);
    ASSERT_TRUE(git_errand_handle(e, JobRefreshNow{}));
    // An immediate refresh makes the pending one needless, so the deadline is cleared.
    EXPECT_FALSE(e.refresh_deadline);
    // One run for the push and one for the immediate refresh; the two delayed requests ran none.
    EXPECT_EQ(runner.counts["status"], 2);
}

TEST_F(GitErrandTest, WithoutWorkerLookUpIsGhMissingAndMergeIsRefused)
{
    GitErrand e = errand(false);
    // With nobody to forward to, the errand answers the look-up itself, so the UI gets a GitHub
    // state instead of waiting for one.
    ASSERT_TRUE(git_errand_handle(e, JobLookUpPullRequest{true, 4}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<GhMissing>(std::get<GitHubStateReport>(reports[0]).state));
    // Watching checks and fetching a log are dropped without a report when there is no worker.
    // Both still return true, so the errand goes on with later jobs.
    ASSERT_TRUE(git_errand_handle(e, JobWatchChecks{5s}));
    ASSERT_TRUE(git_errand_handle(e, JobFailedStepsLog{"x", 1, false}));
    EXPECT_EQ(reports.size(), 1u);
    // A merge is an action the user waits on, so unlike the two jobs above it gets an outcome that
    // says why it was not done.
    ASSERT_TRUE(git_errand_handle(e, JobShip{ShipMerge{4}}));
    ASSERT_EQ(reports.size(), 2u);
    const ShipOutcome& refused = *std::get<ShipOutcomeReport>(reports[1]).outcome;
    EXPECT_EQ(refused.message, "merge: gh is not on PATH, or github = \"off\"");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(runner.counts["status"], 0); // a refusal is not followed by a refresh
}

TEST_F(GitErrandTest, ShipCommitRunsHereAndRefreshesGitHubKindsAreForwarded)
{
    write("a.txt", "a\n");
    GitErrand e = errand(true);
    // A commit needs only git, so it runs in the errand even though a worker is present. The
    // outcome is reported first and the refreshed status second, and the committed file is gone
    // from the entries.
    ASSERT_TRUE(git_errand_handle(e, JobShip{ShipCommit{{"a.txt"}, {}, "Add a"}}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(std::get<ShipOutcomeReport>(reports[0]).outcome->ok) << std::get<ShipOutcomeReport>(reports[0]).outcome->message;
    EXPECT_TRUE(last_status().entries.empty());
    // Forwarding makes no report of its own: the count stays at 2 after this job and the look-up.
    ASSERT_TRUE(git_errand_handle(e, JobShip{ShipComment{"hi", 3}}));
    ASSERT_TRUE(git_errand_handle(e, JobLookUpPullRequest{false, 0}));
    EXPECT_EQ(reports.size(), 2u);
    std::vector<GitHubCommand> commands = sent();
    ASSERT_EQ(commands.size(), 3u); // SetBranch of the refresh, the comment, the look-up
    EXPECT_EQ(std::get<ShipComment>(std::get<GhShip>(commands[1]).action).number, 3u);
    // The 0 beside false is not passed on as a pull request number; the command carries none.
    EXPECT_FALSE(std::get<GhRefresh>(commands[2]).number);

    github.reset(); // the worker has gone: a push runs here
    add_origin();
    ASSERT_EQ(git({"switch", "-q", "-c", "topic"}).exit_code, 0);
    // The errand still holds its sender, so this is a different fall-back from an errand built
    // without a worker: the command cannot be delivered, and the errand does the push itself.
    ASSERT_TRUE(git_errand_handle(e, JobShip{ShipPush{UpstreamInfo{"origin", "topic", 0, true}}}));
    EXPECT_TRUE(std::get<ShipOutcomeReport>(reports.back()).outcome->ok) << std::get<ShipOutcomeReport>(reports.back()).outcome->message;
    EXPECT_EQ(git_out({"rev-parse", "origin/topic"}), git_out({"rev-parse", "HEAD"}));
}

TEST_F(GitErrandTest, RecentCommitsAndCommitView)
{
    write("a.txt", "a\n");
    commit_all("first\n\nthe body");
    write("a.txt", "b\n");
    commit_all("second");
    GitErrand e = errand(false);
    ASSERT_TRUE(git_errand_handle(e, JobRecentCommits{}));
    const auto& commits = std::get<RecentCommitsReport>(reports.back()).commits;
    ASSERT_EQ(commits.size(), 2u);
    // The newest commit comes first and has git's abbreviated hash. Of a longer message only the
    // first line becomes the subject, so "first" below comes without its body.
    EXPECT_EQ(commits[0].hash, git_out({"rev-parse", "--short", "HEAD"}));
    EXPECT_EQ(commits[0].author, "tester");
    EXPECT_EQ(commits[0].subject, "second");
    EXPECT_EQ(commits[1].subject, "first");

    const std::string id = git_out({"rev-parse", "HEAD~1"});
    ASSERT_TRUE(git_errand_handle(e, JobShowCommit{id}));
    const auto& view = std::get<TextViewReport>(reports.back());
    EXPECT_EQ(view.title, "commit " + id);
    EXPECT_TRUE(view.body.starts_with("commit " + id + "\nAuthor: tester <t@example.invalid>\nDate:   ")) << view.body;
    // Message lines are indented by four spaces, and the blank line between subject and body keeps
    // that indent too.
    EXPECT_NE(view.body.find("\n    first\n    \n    the body\n"), std::string::npos) << view.body;
    // An unknown id gives no separate error report: the view opens under the same kind of title,
    // and its body names the id.
    ASSERT_TRUE(git_errand_handle(e, JobShowCommit{"0123abc"}));
    EXPECT_EQ(std::get<TextViewReport>(reports.back()).title, "commit 0123abc");
    EXPECT_NE(std::get<TextViewReport>(reports.back()).body.find("0123abc"), std::string::npos);

    // An empty repository's log fails and gives an empty list.
    GitErrand empty = errand(false);
    empty.work_dir = base;
    ASSERT_TRUE(git_errand_handle(empty, JobRecentCommits{}));
    EXPECT_TRUE(std::get<RecentCommitsReport>(reports.back()).commits.empty());
}

TEST_F(GitErrandTest, FileDiffsBySide)
{
    write("a.txt", "a\n");
    commit_all("first");
    // The edit is left unstaged, so the same path has a difference on the changed side and none on
    // the staged side.
    write("a.txt", "a\nb\n");
    write("new.txt", "n1\nn2\n");
    // A diff tool set in the repository's config is never run: the window shows git's own diff.
    const fs::path ran = base / "external-ran";
    write("ext.sh", "#!/bin/sh\ntouch '" + ran.string() + "'\necho EXTERNAL\n");
    // The script must be executable, or git could not start it and the check on the marker file
    // would prove nothing.
    fs::permissions(repo / "ext.sh", fs::perms::owner_all);
    ASSERT_EQ(git({"config", "diff.external", (repo / "ext.sh").string()}).exit_code, 0);
    GitErrand e = errand(false);
    struct Case {
        std::string path;
        DiffSide side;
        std::string title;
        std::string holds;
    };
    // The newlines around the expected text make it match whole added lines and not a part of the
    // diff's header. An untracked file has no earlier version, so its diff shows each line as
    // added.
    for (const Case& c : {Case{"a.txt", DiffSide::Changed, "a.txt · changed", "\n+b\n"},
                          Case{"a.txt", DiffSide::Staged, "a.txt · staged", "no difference"},
                          Case{"new.txt", DiffSide::Untracked, "new.txt · untracked", "\n+n1\n+n2\n"}}) {
        ASSERT_TRUE(git_errand_handle(e, JobFileDiff{c.path, c.side}));
        const auto& view = std::get<TextViewReport>(reports.back());
        EXPECT_EQ(view.title, c.title);
        EXPECT_NE(view.body.find(c.holds), std::string::npos) << view.body;
        EXPECT_FALSE(view.flag);
    }
    EXPECT_FALSE(fs::exists(ran));
}

TEST_F(GitErrandTest, StageUnstageAndARefusedStage)
{
    write("a.txt", "a\n");
    commit_all("first");
    write("a.txt", "b\n");
    GitErrand e = errand(false);
    ASSERT_TRUE(git_errand_handle(e, JobStage{"a.txt"}));
    ASSERT_EQ(last_status().entries.size(), 1u);
    // The x column is the index side: M once the edit is staged. After the unstage it is a dot,
    // yet the entry stays because the file on disk still differs.
    EXPECT_EQ(last_status().entries[0].x, 'M');
    ASSERT_TRUE(git_errand_handle(e, JobUnstage{"a.txt"}));
    EXPECT_EQ(last_status().entries[0].x, '.');
    const size_t before = reports.size();
    ASSERT_TRUE(git_errand_handle(e, JobStage{"nothing-here.txt"}));
    // A refused stage gives two reports in this order: git's reason, then a status, so the window
    // shows the true state even after a failure.
    ASSERT_EQ(reports.size(), before + 2);
    const std::string& text = std::get<GitErrorReport>(reports[before]).text;
    EXPECT_TRUE(text.starts_with("git add: ")) << text;
    EXPECT_NE(text.find("nothing-here.txt"), std::string::npos);
    EXPECT_TRUE(std::holds_alternative<StatusReport>(reports.back()));
}

TEST(GitTextViewCap, CutsAtTheLastLineOrCharacter)
{
    const std::string note = "… the rest is cut: `git` in a shell shows it whole\n";
    // The size is in bytes, not characters: the ellipsis alone takes three in UTF-8.
    EXPECT_EQ(note.size(), 53u);
    std::string lines;
    while (lines.size() < 300000)
        lines += "0123456789abcdef\n"; // 17 bytes a line
    const std::string cut = text_view_cap(lines);
    // The cap is 262144 bytes, which holds 15420 whole lines of 17 bytes, or 262140 bytes. The 4
    // bytes of the next line are dropped, and the note comes on top of the cap.
    const size_t kept = 262144 / 17 * 17;
    EXPECT_EQ(cut, lines.substr(0, kept) + note);

    std::string wide;
    while (wide.size() < 300000)
        wide += "é"; // two bytes; byte 262144 falls on a boundary
    // Without a line break to cut at, the cut falls back to a character boundary. The leading x
    // makes each two-byte character start at an odd offset, so byte 262144 is the second half of
    // one, and the cut moves back to 262143.
    wide = "x" + wide; // now it does not
    const std::string cut_wide = text_view_cap(wide);
    EXPECT_EQ(cut_wide, wide.substr(0, 262143) + note);
    EXPECT_EQ(text_view_cap("small"), "small");
}

TEST_F(GitErrandTest, AGoneUiEndsTheThreadBeforeFurtherJobs)
{
    sink_answer = false;
    GitErrand e = errand(false);
    auto [sender, receiver] = git_queue_new<GitJob>(2);
    // Both jobs are waiting before the thread starts, so the second is certainly there to be
    // skipped.
    ASSERT_FALSE(sender.push(JobRefreshNow{}));
    ASSERT_FALSE(sender.push(JobRefreshNow{}));
    std::thread thread = git_errand_start(std::move(e), std::move(receiver));
    // The sender is still alive here, so the thread ends because of the sink's answer and not
    // because its queue was closed.
    thread.join();
    EXPECT_EQ(runner.counts["status"], 1);
    EXPECT_TRUE(sender.push(JobRecentCommits{}).has_value()); // the errand has gone: the job comes back
}

} // namespace
} // namespace quarnel::tools::git

namespace quarnel::tools::git {
namespace {

// The whole git side as a UI session starts it: the errand refreshes, tells the worker the branch,
// and the worker reports a GitHub state; dropping the job sender ends both threads.
TEST_F(GitErrandTest, SessionStartRunsBothThreadsUntilTheSenderGoes)
{
    // Copied at once, since changing the environment can invalidate the pointer getenv returned.
    // An unset PATH is treated as empty.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/usr/bin:/bin", 1);
    // Here two threads, the errand and the worker, call the same sink, so the lock also keeps
    // their appends apart.
    std::mutex lock;
    std::vector<size_t> kinds;
    GitSessionStart start{repo, repo, std::nullopt, false, state::GithubMode::On, 20};
    GitSessionThreads threads = git_session_start(start, system_process_runner(), [&](GitReport r) {
        const std::lock_guard hold(lock);
        kinds.push_back(r.index());
        return true;
    });
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(threads.github);
    ASSERT_FALSE(threads.jobs.push(JobRefreshNow{}));
    { auto gone = std::move(threads.jobs); }
    // Both threads must have ended before kinds is read below without the lock.
    threads.errand.join();
    threads.github->join();
    // Looks for the kinds anywhere in the list, because the reports of two threads come in no
    // fixed order.
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), 0u), kinds.end()); // the status
    // A GitHub state: gh missing, or (where gh is installed) no branch to follow yet.
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), 3u), kinds.end());

    // The same start with GitHub switched off: no worker thread is made, so there is only the
    // errand to join.
    GitSessionStart off = start;
    off.github = state::GithubMode::Off;
    GitSessionThreads alone = git_session_start(off, system_process_runner(), [](GitReport) { return true; });
    EXPECT_FALSE(alone.github);
    { auto gone = std::move(alone.jobs); }
    alone.errand.join();
}

} // namespace
} // namespace quarnel::tools::git
