// The worker's answers about the self-improvement runs (kind 59 in, kind 70 out): the summary
// line, the status text and the undo, read from a real ledger; a missing run is an answer; and
// the round trip through the worker's channel.
#include "session/worker/rsi_status_job.h"

#include "agent/ratchet/rsi_ledger.h"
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
    test::TempDir dir;
    std::filesystem::path base = dir.path() / "data";
    std::filesystem::path project = dir.path() / "project";

    void SetUp() override { std::filesystem::create_directories(project); }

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
        step.metric = 9.5;
        step.best_metric = 9;
        step.hypothesis = "unroll";
        const std::filesystem::path file = agent::rsi_run_file_path(base, project, run.id);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << agent::rsi_start_record(run) << "\n" << agent::rsi_step_record(step) << "\n";
    }
    AppEventRsiProgress ask(RsiStatusAction action, bool all = false, uint64_t count = 1)
    {
        return rsi_status_build(RsiStatusJob{action, all, count}, project, base);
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
    const AppEventRsiProgress undo = ask(RsiStatusAction::Undo);
    EXPECT_EQ(undo.kind, RsiReportKind::Undo);
    EXPECT_EQ(undo.failure, "no RSI run found for this directory");
    const AppEventRsiProgress nowhere = rsi_status_build(RsiStatusJob{}, project, std::nullopt);
    EXPECT_EQ(nowhere.message, "rsi: cannot determine session data directory");
}

TEST_F(RsiStatusJobTest, TheLatestRunGivesItsSummaryAndItsStatusText)
{
    write_run();
    const AppEventRsiProgress summary = ask(RsiStatusAction::Summary);
    EXPECT_EQ(summary.kind, RsiReportKind::Message);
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
    EXPECT_EQ(rsi_data_dir(std::string("/d/quarnel/sessions/0123456789abcdef/20250101-000000.jsonl")),
              std::filesystem::path("/d/quarnel"));
}

TEST_F(RsiStatusJobTest, TheWorkerAnswersKind59WithKind70)
{
    write_run();
    ASSERT_EQ(::setenv("XDG_DATA_HOME", dir.path().string().c_str(), 1), 0);
    // XDG_DATA_HOME is the data directory's parent: the program's own folder follows it.
    std::filesystem::rename(base, dir.path() / "quarnel");
    auto [channel, sender] = app_event_channel();
    WorkerStart start{.app = sender};
    start.shell.working_dir = project;
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    ASSERT_TRUE(worker->post(SessionJob{SessionJobKind::RsiStatus, RsiStatusJob{RsiStatusAction::Summary, false, 1}}));
    std::optional<AppEvent> event;
    for (int n = 0; n < 20; ++n) {
        event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
        if (!event || app_event_kind(*event) == AppEventKind::RsiProgress)
            break;
    }
    (void)worker->stop(5s);
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(event);
    ASSERT_EQ(app_event_kind(*event), AppEventKind::RsiProgress);
    EXPECT_EQ(std::get<AppEventRsiProgress>(*event).message,
              "rsi 20250102-030405 [running] \xC2\xB7 1/5 iters \xC2\xB7 base 9 -> best 9 \xC2\xB7 faster");
}

} // namespace rsi_status_job_test
