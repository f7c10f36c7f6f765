// The GitHub worker against a stand-in gh on PATH (a script that logs its arguments and prints a
// prepared answer): the poll schedule with its back-off, the grace after a push, manual mode, the
// failure retries, the failed-steps log, and the gh-missing mode.
#include "tools/git/github_worker.h"

#include "tests/tools/git/git_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace quarnel::tools::git {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Each letter of check_states is one check: p is still running, f failed, s was skipped and any
// other letter succeeded. "ss" gives two skipped checks, and an empty string a pull request
// without checks. The head is compared with the pushed commit.
std::string pr_answer(const std::string& head, const std::string& check_states)
{
    std::string checks;
    for (char c : check_states) {
        if (!checks.empty())
            checks += ",";
        // null goes in without quotes because a running check has no conclusion in JSON, while the
        // others are quoted strings.
        const char* conclusion = c == 'p' ? "null" : c == 'f' ? "\"FAILURE\"" : c == 's' ? "\"SKIPPED\"" : "\"SUCCESS\"";
        const char* status = c == 'p' ? "IN_PROGRESS" : "COMPLETED";
        // The name's number is the length of the text so far, not an index. It only has to differ
        // between checks, and it does as the text grows: the first is c0.
        checks += std::string(R"({"__typename":"CheckRun","name":"c)") + std::to_string(checks.size()) + R"(","status":")"
                  + status + R"(","conclusion":)" + conclusion + "}";
    }
    return R"({"data":{"repository":{"pullRequests":{"nodes":[{"number":5,"title":"T","state":"OPEN","headRefName":"topic",)"
           R"("headRefOid":")" + head + R"(","commits":{"nodes":[{"commit":{"statusCheckRollup":{"contexts":{"nodes":[)"
           + checks + "]}}}}]}}]}}}}";
}

class GitHubWorkerTest : public test::GitRepo {
protected:
    void SetUp() override
    {
        GitRepo::SetUp();
        bin = base / "bin";
        fs::create_directories(bin);
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
        // The script writes its arguments to gh.log, each followed by a space, and ends the line;
        // then it prints the prepared answer and error and exits with the prepared code. One run
        // is one line only as long as no argument holds a newline, which gh_runs relies on.
        std::ofstream(bin / "gh") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s ' \"$a\" >> " << (base / "gh.log").string()
                                  << "; done\necho >> " << (base / "gh.log").string() << "\ncat " << (base / "answer").string()
                                  << "\ncat " << (base / "error").string() << " >&2\nexit $(cat "
                                  << (base / "code").string() << ")\n";
        fs::permissions(bin / "gh", fs::perms::owner_all);
        // The three files must exist before the first run, or the script's cat would fail and add
        // its own message to stderr.
        answer("", "", 0);
    }
    void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }

    // All three files are replaced together, so nothing of an earlier answer, such as its exit
    // code, lingers into the next run.
    void answer(const std::string& out, const std::string& err, int code)
    {
        std::ofstream(base / "answer") << out;
        std::ofstream(base / "error") << err;
        std::ofstream(base / "code") << code;
    }
    GitHubWorker worker(milliseconds base_interval = 20s, bool manual = false)
    {
        // The sink reads sink_answer at each report, so a test can change it after the worker is
        // made. Both lambdas hold this, so the worker must not outlive the fixture.
        GitHubWorker w = github_worker_new(repo, base_interval, manual, system_process_runner(), [this](GitReport r) {
            reports.push_back(std::move(r));
            return sink_answer;
        });
        // The test's clock stands still, so the waits come out exact. Tests call github_poll
        // themselves instead of waiting for next_poll to arrive.
        w.now = [this] { return clock; };
        return w;
    }
    // The wait until the next poll, or -1 ms when none is due.
    milliseconds next_wait(const GitHubWorker& w) const
    {
        return w.next_poll ? std::chrono::duration_cast<milliseconds>(*w.next_poll - clock) : milliseconds(-1);
    }
    const GitHubState& last_state() const { return std::get<GitHubStateReport>(reports.back()).state; }
    size_t gh_runs() const
    {
        // Before gh has run there is no log; the stream then fails to open and the count stays 0.
        std::ifstream in(base / "gh.log");
        std::string line;
        size_t n = 0;
        while (std::getline(in, line))
            ++n;
        return n;
    }

    fs::path bin;
    std::string old_path;
    std::vector<GitReport> reports;
    // False stands for a UI that is gone; the worker's thread ends on it.
    bool sink_answer = true;
    GitClock::time_point clock = GitClock::time_point(1000s);
};

TEST_F(GitHubWorkerTest, RunningCheckBacksOffToFiveMinutesThenStops)
{
    GitHubWorker w = worker();
    answer(pr_answer("abc", "p"), "", 0);
    // The first poll happens within this call, so the first wait can be read straight away.
    ASSERT_TRUE(github_command_handle(w, GhSetBranch{"topic"}));
    std::vector<long> waits{next_wait(w).count()};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(github_poll(w));
        waits.push_back(next_wait(w).count());
    }
    // Each further answer with a running check doubles the wait: 20, 40, 80 and 160 seconds. The
    // next would be 320 and is held at 300, five minutes.
    EXPECT_EQ(waits, (std::vector<long>{20000, 40000, 80000, 160000, 300000, 300000}));
    EXPECT_TRUE(std::get<GhPullRequest>(last_state()).status.polls_continue);
    answer(pr_answer("abc", "y"), "", 0);
    ASSERT_TRUE(github_poll(w));
    EXPECT_EQ(next_wait(w).count(), -1);
    EXPECT_FALSE(std::get<GhPullRequest>(last_state()).status.polls_continue);
    // Settling also puts the interval back to its base, so the next round starts at 20 s and not
    // at the 300 s reached here.
    EXPECT_EQ(w.current_interval, 20s);
    std::ifstream log(base / "gh.log");
    std::string first;
    std::getline(log, first);
    // With -F gh fills in the {owner} and {repo} placeholders itself. The branch goes with -f,
    // which sends it as a plain string, so a branch named 123 or true is not turned into a number
    // or boolean.
    EXPECT_TRUE(first.starts_with("api graphql -F owner={owner} -F repo={repo} -f branch=topic -f query=")) << first;
}

TEST_F(GitHubWorkerTest, PushGraceUntilTheHeadShowsAndSkippedChecksNeverSettle)
{
    GitHubWorker w = worker();
    answer(pr_answer("old", "y"), "", 0);
    ASSERT_TRUE(github_command_handle(w, GhSetBranch{"topic"}));
    // The answer still shows the old head with its finished checks. Without the grace that would
    // count as settled, and the pushed commit's checks would never be looked at.
    ASSERT_TRUE(github_command_handle(w, GhPushed{"new"}));
    EXPECT_EQ(next_wait(w), 20s); // grace 3 → 2
    ASSERT_TRUE(github_poll(w));
    EXPECT_EQ(next_wait(w), 40s); // 2 → 1
    // Now the pushed commit is the head and its check has finished, which ends the grace with one
    // poll still left in it.
    answer(pr_answer("new", "y"), "", 0);
    ASSERT_TRUE(github_poll(w)); // settled: the grace ends at once
    EXPECT_EQ(next_wait(w).count(), -1);
    EXPECT_EQ(w.grace, 0);

    // The head is right, but skipped checks alone don't count as settled, so the polls go on until
    // the grace is used up.
    answer(pr_answer("new", "ss"), "", 0);
    ASSERT_TRUE(github_command_handle(w, GhPushed{"new"}));
    // Taken after the push, whose own poll has run by then, so the difference below counts only
    // the loop's runs while polls starts at 1.
    const size_t before = gh_runs();
    int polls = 1;
    // The bound makes a worker that never stops fail the count below instead of hanging the test.
    while (w.next_poll && polls < 10) {
        ASSERT_TRUE(github_poll(w));
        ++polls;
    }
    EXPECT_EQ(polls, 4); // the push's own poll and three more, then left alone
    EXPECT_EQ(gh_runs() - before, 3u);
}

TEST_F(GitHubWorkerTest, ManualModePollsOnlyWhenAsked)
{
    GitHubWorker w = worker(20s, true);
    answer(pr_answer("abc", "p"), "", 0);
    // In manual mode neither a new branch nor a push starts gh or sends a report; the branch is
    // only remembered for the refresh below.
    ASSERT_TRUE(github_command_handle(w, GhSetBranch{"topic"}));
    ASSERT_TRUE(github_command_handle(w, GhPushed{"abc"}));
    EXPECT_EQ(gh_runs(), 0u);
    EXPECT_TRUE(reports.empty());
    ASSERT_TRUE(github_command_handle(w, GhRefresh{}));
    EXPECT_EQ(gh_runs(), 1u);
    // A check is still running, which outside manual mode would set the next poll.
    EXPECT_EQ(next_wait(w).count(), -1);
    // A watch sets its own fixed period even in manual mode, without the doubling; nullopt ends it
    // and leaves nothing scheduled.
    ASSERT_TRUE(github_command_handle(w, GhWatch{7s}));
    EXPECT_EQ(next_wait(w), 7s);
    ASSERT_TRUE(github_command_handle(w, GhWatch{std::nullopt}));
    EXPECT_EQ(next_wait(w).count(), -1);
}

TEST_F(GitHubWorkerTest, FailuresBackOffAndSignInStopsRetries)
{
    GitHubWorker w = worker();
    // The text reported is the first line of stderr that isn't blank, with the spaces around it
    // cut off; "more" is dropped.
    answer("", "\n  HTTP 502: bad gateway  \nmore\n", 1);
    ASSERT_TRUE(github_command_handle(w, GhSetBranch{"topic"}));
    std::vector<std::pair<long, bool>> seen;
    for (int i = 0; i < 5; ++i) {
        // The first failure already came from setting the branch, so the first round only reads
        // it.
        if (i > 0) {
            ASSERT_TRUE(github_poll(w));
        }
        const auto& failure = std::get<GhFailure>(last_state());
        EXPECT_EQ(failure.text, "HTTP 502: bad gateway");
        seen.emplace_back(next_wait(w).count(), failure.retry);
    }
    // Failures have their own back-off, starting at one minute and doubling: 60, 120, 240 and 480
    // seconds. The fifth in a row gives up, with no next poll and retry false.
    EXPECT_EQ(seen, (std::vector<std::pair<long, bool>>{
                        {60000, true}, {120000, true}, {240000, true}, {480000, true}, {-1, false}}));

    answer("", "", 1);
    // Asking by hand starts the count of failures over, so this one is retried again although the
    // worker had just given up. With nothing on stderr a fixed sentence stands in for the text.
    ASSERT_TRUE(github_command_handle(w, GhRefresh{}));
    EXPECT_EQ(std::get<GhFailure>(last_state()).text, "gh answered with an error and said nothing");
    EXPECT_TRUE(std::get<GhFailure>(last_state()).retry);

    answer("", "To get started with GitHub CLI, please run:  gh auth login\n", 4);
    // Starting a watch polls at once. An answer asking to sign in will not get better by waiting,
    // so it stops even the watch's schedule.
    ASSERT_TRUE(github_command_handle(w, GhWatch{10s}));
    EXPECT_FALSE(std::get<GhFailure>(last_state()).retry);
    EXPECT_EQ(next_wait(w).count(), -1);

    answer("", "timeout", 1);
    // None was due after the sign-in failure, so this poll is called by hand. The watch itself was
    // still set, and its 10 s apply instead of the 60 s of a first failure.
    ASSERT_TRUE(github_poll(w)); // a watch keeps its period through other failures
    EXPECT_TRUE(std::get<GhFailure>(last_state()).retry);
    EXPECT_EQ(next_wait(w), 10s);
}

TEST_F(GitHubWorkerTest, LookUpByNumberChangesNothingAndNoBranchIsReported)
{
    GitHubWorker w = worker();
    // Without a branch there is nothing to ask gh. The refresh is answered from the worker alone,
    // and the log's first line further down belongs to the lookup by number.
    ASSERT_TRUE(github_command_handle(w, GhRefresh{}));
    EXPECT_TRUE(std::holds_alternative<PrNoBranch>(std::get<GhNoPullRequest>(last_state()).selector));
    answer(R"({"data":{"repository":{"pullRequest":null}}})", "", 0);
    ASSERT_TRUE(github_command_handle(w, GhRefresh{12}));
    const auto& none = std::get<GhNoPullRequest>(last_state());
    EXPECT_EQ(std::get<PrByNumber>(none.selector).number, 12u);
    std::ifstream log(base / "gh.log");
    std::string line;
    std::getline(log, line);
    // -F sends 12 as a number, which a GraphQL integer variable needs; -f would send it as a
    // string.
    EXPECT_NE(line.find("-F number=12 "), std::string::npos) << line;
    // A lookup by number is a single question and sets up no polling.
    EXPECT_EQ(next_wait(w).count(), -1);
}

TEST_F(GitHubWorkerTest, AnAnswerByNumberSaysWhichNumberItIsFor)
{
    GitHubWorker w = worker();
    // Found: the branch's own answers carry no number, this one its number.
    answer(R"({"data":{"repository":{"pullRequest":{"number":12,"title":"Other","state":"OPEN","headRefName":"x"}}}})",
           "", 0);
    ASSERT_TRUE(github_command_handle(w, GhRefresh{12}));
    const auto& found = std::get<GhPullRequest>(last_state());
    EXPECT_EQ(found.by_number, 12u);
    EXPECT_EQ(found.status.number, 12u);
    // Polling goes on for the branch's pull request only, so an answer by number never asks for
    // more.
    EXPECT_FALSE(found.status.polls_continue);
    // gh failed, and GitHub answered with an error: both said for that number, no retry.
    answer("", "GraphQL: Could not resolve to a PullRequest with the number of 13.\n", 1);
    ASSERT_TRUE(github_command_handle(w, GhRefresh{13}));
    EXPECT_EQ(std::get<GhFailure>(last_state()).by_number, 13u);
    EXPECT_FALSE(std::get<GhFailure>(last_state()).retry);
    // gh exits with 0 here, so the failure has to be found in the answer's errors, and the first
    // message becomes the text.
    answer(R"({"errors":[{"message":"Could not resolve"}]})", "", 0);
    ASSERT_TRUE(github_command_handle(w, GhRefresh{14}));
    EXPECT_EQ(std::get<GhFailure>(last_state()).by_number, 14u);
    EXPECT_EQ(std::get<GhFailure>(last_state()).text, "Could not resolve");
    // The branch's poll failing is no number's.
    w.branch = "topic";
    // A failed lookup must not leave its number behind: the branch's own poll reports its failure
    // without one.
    answer("", "timeout", 1);
    ASSERT_TRUE(github_poll(w));
    EXPECT_FALSE(std::get<GhFailure>(last_state()).by_number);
}

TEST_F(GitHubWorkerTest, FailedStepsLogKeepsTheTailAndStripsNames)
{
    struct Case {
        size_t lines;
        std::string head;
    };
    // The last 200 lines are kept. 250 lines lose the first 50, and the head says so; exactly 200
    // lose none and get no head.
    for (const Case& c : {Case{250, "… 50 lines before these\n"}, Case{200, ""}}) {
        std::string out;
        for (size_t i = 0; i < c.lines; ++i)
            out += "build\tstep one\t2024-01-15T10:00:00.1234567Z line " + std::to_string(i) + "\r\n";
        EXPECT_EQ(failed_log_text(out).substr(0, c.head.size()), c.head);
        EXPECT_TRUE(failed_log_text(out).ends_with("\nline " + std::to_string(c.lines - 1) + "\n"));
    }
    EXPECT_EQ(failed_log_text("job\tstep\t2024-01-15T10:00:00Z error: x\n"), "error: x\n");
    // A line without the two tabs and without a full timestamp is passed on as it is, though it
    // starts with digits and has a Z in it.
    EXPECT_EQ(failed_log_text("2024 short Z x\n"), "2024 short Z x\n");
    EXPECT_EQ(failed_log_text(""), "no failed step printed anything\n");

    GitHubWorker w = worker();
    answer("a\tb\tboom\n", "", 0);
    ASSERT_TRUE(github_command_handle(w, GhFailedLog{"lint", 99, true}));
    const auto& view = std::get<TextViewReport>(reports.back());
    EXPECT_EQ(view.title, "lint · the failed steps' log");
    EXPECT_EQ(view.body, "boom\n");
    EXPECT_TRUE(view.flag);
    std::ifstream log(base / "gh.log");
    std::string line;
    std::getline(log, line);
    // The job's id goes to gh, while the name lint is used only for the title. The space at the
    // end comes from the script's logging.
    EXPECT_EQ(line, "run view --job 99 --log-failed ");
}

TEST_F(GitHubWorkerTest, WithoutGhMergeIsRefusedAndBranchStillRuns)
{
    write("a.txt", "a\n");
    commit_all("first");
    ::setenv("PATH", "/nonexistent-dir", 1);
    // The commands are queued before the thread starts, so their order, and with it the order of
    // the reports, is fixed.
    auto [sender, receiver] = git_queue_new<GitHubCommand>(0);
    GitHubWorker w = worker();
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    // Whether gh is there is settled when the worker is made, so PATH lacks gh only around that
    // call. With PATH back in place the worker stays in this mode, and the script's log would show
    // any run.
    EXPECT_TRUE(w.gh_missing);
    ASSERT_FALSE(sender.push(GhRefresh{}));
    ASSERT_FALSE(sender.push(GhShip{ShipMerge{4}}));
    ASSERT_FALSE(sender.push(GhShip{ShipBranch{"topic"}}));
    ASSERT_FALSE(sender.push(GhSetBranch{"x"}));
    std::thread thread = github_worker_start(std::move(w), std::move(receiver));
    { auto gone = std::move(sender); }
    // Dropping the only sender closes the queue; the worker still handles what is in it and then
    // ends. The reports are written on its thread, so they may be read only after this join.
    thread.join();
    // Two GhMissing states come before the merge's outcome, then one outcome for each ship
    // command. The GhSetBranch at the end of the queue adds no report.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<GhMissing>(std::get<GitHubStateReport>(reports[0]).state));
    EXPECT_TRUE(std::holds_alternative<GhMissing>(std::get<GitHubStateReport>(reports[1]).state));
    EXPECT_EQ(std::get<ShipOutcomeReport>(reports[2]).outcome->message, "merge: gh is not on PATH, or github = \"off\"");
    // Making a branch needs git alone, so it works without gh.
    EXPECT_TRUE(std::get<ShipOutcomeReport>(reports[3]).outcome->ok) << std::get<ShipOutcomeReport>(reports[3]).outcome->message;
    EXPECT_EQ(gh_runs(), 0u);
}

// gh counts as installed only where its start would find it: a gh that could not be started by
// name (not executable, a directory, or in a relative PATH entry) puts the worker in its
// gh-missing mode instead of failing every poll.
TEST_F(GitHubWorkerTest, GhCountsAsInstalledOnlyWhereItWouldStart)
{
    const fs::path plain = base / "plain";
    const fs::path folder = base / "folder";
    fs::create_directories(plain);
    // A directory by the name of gh, which a mere check that the path exists would take for the
    // program.
    fs::create_directories(folder / "gh");
    std::ofstream(plain / "gh") << "#!/bin/sh\n";
    fs::permissions(plain / "gh", fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        std::string path;
        bool missing;
    };
    // A bad entry before the right one does no harm, as the second case shows. The relative entry
    // does lead to the script, and still doesn't count.
    const std::vector<Case> cases = {
        {bin.string(), false},
        {"/nonexistent-dir:" + bin.string(), false},
        {plain.string(), true},
        {folder.string(), true},
        {fs::relative(bin, fs::current_path()).string(), true},
        {"", true},
    };
    for (const Case& c : cases) {
        ::setenv("PATH", c.path.c_str(), 1);
        // PATH matters only while the worker is being made, so it can be put back before the
        // check, and a failing case leaves nothing behind for the next.
        const bool missing = worker().gh_missing;
        ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
        EXPECT_EQ(missing, c.missing) << c.path;
    }
}

TEST_F(GitHubWorkerTest, ThreadEndsWhenTheUiIsGoneAndLaterPushesComeBack)
{
    answer(pr_answer("abc", "y"), "", 0);
    auto [sender, receiver] = git_queue_new<GitHubCommand>(0);
    sink_answer = false;
    GitHubWorker w = worker();
    ASSERT_FALSE(sender.push(GhRefresh{}));
    std::thread thread = github_worker_start(std::move(w), std::move(receiver));
    // The sender is still alive here, so the queue is open; the thread ends only because the sink
    // answered false to the first report.
    thread.join();
    EXPECT_EQ(reports.size(), 1u);
    // The receiver went with the thread. A push then returns the command to the caller, where a
    // push that was taken returns nothing.
    EXPECT_TRUE(sender.push(GhRefresh{}).has_value());
}

} // namespace
} // namespace quarnel::tools::git
