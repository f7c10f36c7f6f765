// The worker's answers about the self-improvement runs (kind 59 in, kind 70 out): the summary
// line, the status text and the undo, read from a real ledger; a missing run is an answer; and
// the round trip through the worker's channel.
#include "session/worker/rsi_status_job.h"
#include "session/worker/rsi_ratchet_job.h"
#include "session/app_event.h"

#include "agent/ratchet/rsi_ledger.h"
#include "agent/ratchet/rsi_lifecycle.h"
#include "session/worker/session_worker.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace rsi_status_job_test {

using namespace quarnel;
using namespace quarnel::session;
using namespace std::chrono_literals;

class RsiStatusJobTest : public ::testing::Test {
protected:
    // Declared before `base` and `project`, whose initialisers call `dir.path()`; members are
    // built in declaration order, so moving it below them would read a directory object that does
    // not exist yet.
    test::TempDir dir;
    std::filesystem::path base = dir.path() / "data";
    std::filesystem::path project = dir.path() / "project";

    void SetUp() override { std::filesystem::create_directories(project); }

    // Leaves a ledger of two lines, a start record and one step record. No pause or stop follows
    // them, which is why the status answers show the run as `[running]`. SetUp does not call this,
    // so a test that skips it sees a project with no run.
    void write_run()
    {
        agent::RsiRun run;
        run.id = "20250102-030405";
        run.options.task = "faster";
        run.options.metric_cmd = "./bench";
        run.options.max_iters = 5;
        run.baseline_metric = 9;
        agent::RsiStep step;
        step.iter = 1;
        step.verdict = agent::RsiVerdict::RevertNoGain;
        // The metric is minimised, so 9.5 against a baseline of 9 is a loss: the step is a revert
        // and the best metric stays 9.
        step.metric = 9.5;
        step.best_metric = 9;
        step.hypothesis = "unroll";
        const std::filesystem::path file = agent::rsi_run_file_path(base, project, run.id);
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary that closes at the end of this statement, so both records are
        // on disk before a job reads them.
        std::ofstream(file) << agent::rsi_start_record(run) << "\n" << agent::rsi_step_record(step) << "\n";
    }
    // Calls the builder directly, without a worker or a channel, and hands it the fixture's data
    // directory instead of leaving it to be found through the environment.
    AppEventRsiProgress ask(RsiStatusAction action, bool all = false, uint64_t count = 1)
    {
        return rsi_status_build(nullptr, RsiStatusJob{action, all, count}, project, base);
    }
};

TEST_F(RsiStatusJobTest, WithoutARunEveryQuestionIsAnswered)
{
    const AppEventRsiProgress summary = ask(RsiStatusAction::Summary);
    EXPECT_EQ(summary.kind, RsiReportKind::Message);
    EXPECT_EQ(summary.message, "rsi: no run found for this directory \xE2\x80\x94 `/rsi` audits sessions, `/rsi TASK` "
                               "drafts a metric ratchet");
    const AppEventRsiProgress log = ask(RsiStatusAction::Log);
    EXPECT_EQ(log.kind, RsiReportKind::Message);
    EXPECT_EQ(log.message, "rsi: no run found for this directory");
    // Undo gives its answer in `failure` and keeps its own kind, while the two questions above put
    // theirs in `message` under the Message kind.
    const AppEventRsiProgress undo = ask(RsiStatusAction::Undo);
    EXPECT_EQ(undo.kind, RsiReportKind::Undo);
    EXPECT_EQ(undo.failure, "no RSI run found for this directory");
    // Having no data directory at all is a different answer from having one that holds no run for
    // this project.
    const AppEventRsiProgress nowhere = rsi_status_build(nullptr, RsiStatusJob{}, project, std::nullopt);
    EXPECT_EQ(nowhere.message, "rsi: cannot determine session data directory");
}

TEST_F(RsiStatusJobTest, TheLatestRunGivesItsSummaryAndItsStatusText)
{
    write_run();
    const AppEventRsiProgress summary = ask(RsiStatusAction::Summary);
    EXPECT_EQ(summary.kind, RsiReportKind::Message);
    // `1/5` is the one step record against `max_iters` 5. In the literal, the space after `\xB7`
    // ends the hex escape; without it the `b` of `base` would be read as another hex digit.
    EXPECT_EQ(summary.message,
              "rsi 20250102-030405 [running] \xC2\xB7 1/5 iters \xC2\xB7 base 9 -> best 9 \xC2\xB7 faster");
    const AppEventRsiProgress log = ask(RsiStatusAction::Log);
    EXPECT_EQ(log.kind, RsiReportKind::ReportText);
    EXPECT_FALSE(log.flag) << "the status text opens in the RSI sheet";
    EXPECT_EQ(log.message, "RSI run 20250102-030405 [running] \xE2\x80\x94 faster\n"
                           "  metric (min): `./bench` \xC2\xB7 baseline 9 -> best 9\n"
                           "  #1  REVERT (no gain)         metric=9.5        best=9          unroll\n");
}

TEST_F(RsiStatusJobTest, TheDataDirectoryIsThreeLevelsAboveTheJournal)
{
    // Taking the parent three times goes from the journal to `0123456789abcdef`, then to
    // `sessions`, then to `/d/quarnel`.
    EXPECT_EQ(rsi_data_dir(std::string("/d/quarnel/sessions/0123456789abcdef/20250101-000000.jsonl")),
              std::filesystem::path("/d/quarnel"));
}

// Here the data directory reaches the job through XDG_DATA_HOME and not as an argument, so the
// variable has to be set and the ledger moved before the worker starts and is given the job.
TEST_F(RsiStatusJobTest, TheWorkerAnswersKind59WithKind70)
{
    write_run();
    ASSERT_EQ(::setenv("XDG_DATA_HOME", dir.path().string().c_str(), 1), 0);
    // XDG_DATA_HOME is the data directory's parent: the program's own folder follows it.
    std::filesystem::rename(base, dir.path() / "quarnel");
    auto [channel, sender] = app_event_channel();
    WorkerStart start{.app = sender};
    // Must be the same project path that `write_run` used, because the ledger's path is derived
    // from it.
    start.shell.working_dir = project;
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    ASSERT_TRUE(worker->post(SessionJob{SessionJobKind::RsiStatus, RsiStatusJob{RsiStatusAction::Summary, false, 1}}));
    std::optional<AppEvent> event;
    // Other events may arrive ahead of the answer, so up to 20 are taken, with a wait of at most 5
    // seconds for each. A wait that yields nothing ends the loop with `event` empty, and the first
    // assertion after the worker's stop then fails.
    for (int n = 0; n < 20; ++n) {
        event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
        if (!event || app_event_kind(*event) == AppEventKind::RsiProgress)
            break;
    }
    (void)worker->stop(5s);
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(event);
    // Has to be an ASSERT: `std::get` on the next line would throw if the loop had ended on some
    // other event.
    ASSERT_EQ(app_event_kind(*event), AppEventKind::RsiProgress);
    EXPECT_EQ(std::get<AppEventRsiProgress>(*event).message,
              "rsi 20250102-030405 [running] \xC2\xB7 1/5 iters \xC2\xB7 base 9 -> best 9 \xC2\xB7 faster");
}

} // namespace rsi_status_job_test

namespace rsi_ratchet_job_test {

using namespace quarnel;
using namespace quarnel::session;

// Inherits the directories and `write_run`. The base fixture's tests do not run again here, since
// gtest ties a TEST_F to the fixture class it names.
class RsiRatchetJobTest : public rsi_status_job_test::RsiStatusJobTest {
protected:
    // An empty `run_id` leaves the choice of run to the job, as the Resume calls without an id do;
    // an id that matches no run is reported as a failure.
    AppEventRsiProgress job(RsiStatusAction action, std::string run_id = {}, std::string text = {})
    {
        RsiStatusJob asked;
        asked.action = action;
        asked.run_id = std::move(run_id);
        asked.text = std::move(text);
        return rsi_ratchet_job(nullptr, asked, project, base);
    }
    // Reads the file afresh on each call, so a check sees what the job before it wrote. A missing
    // file reads as an empty string, so a check that some text is absent means something only
    // after `write_run`.
    std::string ledger() const
    {
        std::ifstream in(agent::rsi_run_file_path(base, project, "20250102-030405"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// A plan's commands come from the model: without a permission pass to judge them, nothing runs.
TEST_F(RsiRatchetJobTest, StartWithoutPermissionChecksRunsNothing)
{
    RsiStatusJob start;
    start.action = RsiStatusAction::Start;
    agent::RsiOptions options;
    // The command would leave a file named `ran` behind, so its absence from the project
    // afterwards shows that the metric was never measured.
    options.metric_cmd = "touch ran; echo 1";
    start.options = options;
    const AppEventRsiProgress report = rsi_ratchet_job(nullptr, start, project, base);
    EXPECT_EQ(report.kind, RsiReportKind::Starting);
    EXPECT_EQ(report.failure, "rsi: this session has no permission checks: nothing was run");
    EXPECT_FALSE(std::filesystem::exists(project / "ran"));
    // `options` was copied into the job above, so the guard added below changes this list alone.
    // The guard's line comes before the metric's, and without a guard there is one line.
    EXPECT_EQ(rsi_plan_command_lines(options), std::vector<std::string>{"touch ran; echo 1"});
    options.guard_cmd = "make test";
    EXPECT_EQ(rsi_plan_command_lines(options), (std::vector<std::string>{"make test", "touch ran; echo 1"}));
}

// Pause and stop reach the ledger with their reasons; resume takes a paused run up again, and
// a stopped one cannot be resumed.
TEST_F(RsiRatchetJobTest, PauseResumeAndStopReachTheLedger)
{
    EXPECT_EQ(job(RsiStatusAction::Resume).failure, "rsi: no paused or active run to resume");
    write_run();
    EXPECT_EQ(job(RsiStatusAction::Pause, "20250102-030405", "paused by user").failure, std::nullopt);
    // The quotes are part of the search, so the reason has to be stored as a whole string and not
    // merely occur inside a longer one.
    EXPECT_NE(ledger().find("\"paused by user\""), std::string::npos) << ledger();
    const AppEventRsiProgress resumed = job(RsiStatusAction::Resume);
    ASSERT_EQ(resumed.kind, RsiReportKind::Resumed);
    ASSERT_TRUE(resumed.run) << resumed.failure.value_or("");
    EXPECT_EQ(resumed.run->name, "20250102-030405");
    // The count comes from the single step in the ledger: pausing and resuming neither reset it
    // nor count as an iteration.
    EXPECT_EQ(resumed.run->iterations, 1u);
    EXPECT_FALSE(resumed.run->next_prompt.empty()) << "the next iteration's prompt goes to the UI";
    EXPECT_NE(ledger().find("\"resumed by user\""), std::string::npos) << ledger();
    EXPECT_EQ(job(RsiStatusAction::Stop, "20250102-030405", "stopped by user").failure, std::nullopt);
    EXPECT_NE(ledger().find("\"stopped by user\""), std::string::npos) << ledger();
    EXPECT_EQ(job(RsiStatusAction::Resume, "20250102-030405").failure, "rsi: no paused or active run to resume");
    EXPECT_EQ(job(RsiStatusAction::Pause, "2099").failure, "rsi: no RSI run matching `2099`");
}

// The session's start: a run left running by a process that ended comes back paused with the
// reason "resumed paused"; while another process drives it (its lock held) it is left running and
// cannot be resumed here; a run this process drives is its own; without a run nothing comes back.
TEST_F(RsiRatchetJobTest, RestoreTakesBackOnlyARunNoLiveProcessDrives)
{
    const std::string id = "20250102-030405";
    const AppEventRsiProgress none = job(RsiStatusAction::Restore);
    EXPECT_EQ(none.kind, RsiReportKind::Restored);
    EXPECT_FALSE(none.run);
    write_run();
    ASSERT_TRUE(agent::rsi_active_file_write(base, project, id));
    {
        // The outer result says whether the attempt itself worked, the inner optional whether the
        // lock was obtained. The lock shuts out a second holder even within one process, which
        // lets the test play the other session; it is released when this block ends, before the
        // next Restore.
        Result<std::optional<state::FileLock>> other = agent::rsi_driver_lock_try(base, project, id);
        ASSERT_TRUE(other && *other);
        const AppEventRsiProgress left = job(RsiStatusAction::Restore);
        EXPECT_EQ(left.kind, RsiReportKind::Restored);
        EXPECT_FALSE(left.run);
        // A run that is left alone must also leave no trace: neither the Restore nor the refused
        // Resume below may write its reason to the ledger.
        EXPECT_EQ(ledger().find("resumed paused"), std::string::npos) << ledger();
        EXPECT_EQ(job(RsiStatusAction::Resume).failure, "rsi: run " + id + " is driven by another session");
        EXPECT_EQ(ledger().find("resumed by user"), std::string::npos) << ledger();
    }
    const AppEventRsiProgress restored = job(RsiStatusAction::Restore);
    EXPECT_EQ(restored.kind, RsiReportKind::Restored);
    ASSERT_TRUE(restored.run) << restored.failure.value_or("");
    EXPECT_EQ(restored.run->name, id);
    EXPECT_EQ(restored.run->paused, 1);
    EXPECT_EQ(restored.run->reason, "resumed paused");
    EXPECT_NE(ledger().find("\"resumed paused\""), std::string::npos) << ledger();

    // Resumed here, the run is this process's: another look at the start leaves it running, and a
    // second process cannot take its lock until it is stopped.
    ASSERT_TRUE(job(RsiStatusAction::Resume).run);
    // An unchanged size shows that the second Restore added no record to a run this process
    // already drives.
    const size_t before = ledger().size();
    EXPECT_FALSE(job(RsiStatusAction::Restore).run);
    EXPECT_EQ(ledger().size(), before);
    // The fixture holds no lock of its own, so a refusal here proves that the one taken by Resume
    // outlives that call. It stays held until Stop releases it.
    Result<std::optional<state::FileLock>> busy = agent::rsi_driver_lock_try(base, project, id);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(*busy);
    EXPECT_EQ(job(RsiStatusAction::Stop, id, "stopped by user").failure, std::nullopt);
    Result<std::optional<state::FileLock>> freed = agent::rsi_driver_lock_try(base, project, id);
    ASSERT_TRUE(freed);
    EXPECT_TRUE(*freed);
}

} // namespace rsi_ratchet_job_test
