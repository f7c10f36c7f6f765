// The whole program in a real terminal (tmux): `/rsi status`, `/rsi log` and `/rsi undo` answered
// by the session worker from the project's ratchet ledger, and the undo putting the working tree
// back to the run's baseline snapshot in a real git repository.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/ratchet/rsi_ledger.h"
#include "agent/ratchet/rsi_lifecycle.h"
#include "agent/ratchet/rsi_snapshots.h"
#include "agent/journal/live_session.h"
#include "state/fs/session_dir.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// Waits for the prompt glyph, so keys typed by the caller meet a program that is ready to read
// them. The ledger and the active file have to be on disk before this call in tests about an
// existing run, because the restore notice comes at startup. It returns void because gtest's
// ASSERT macros need that; a failed one ends this helper, not the calling test.
void rsi_start(TmuxQuarnel& q)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// Goes through env so that git is found on PATH. The GIT_* variables are dropped because an
// inherited GIT_DIR or GIT_WORK_TREE would override the repository found through -C, for example
// when the tests run from a git hook.
ProgramOutput git(const std::filesystem::path& repo, std::vector<std::string> args)
{
    ProgramRun run;
    run.args = {"git", "-C", repo.string()};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.unset = {"GIT_DIR", "GIT_INDEX_FILE", "GIT_WORK_TREE"};
    return run_program("/usr/bin/env", run);
}

// A run of the project whose baseline is a snapshot of score.txt at 10, with one kept step at 11.
void ledger_with_a_run(const std::filesystem::path& data, const std::filesystem::path& project)
{
    ASSERT_EQ(git(project, {"init", "-q"}).exit_code, 0);
    // The temporary stream is flushed and closed at the end of this statement, so the text is on
    // disk before the snapshot is taken.
    std::ofstream(project / "score.txt") << "10\n";
    Result<std::string> baseline = agent::rsi_snapshot_commit(project, "baseline");
    // Stops here on an error, because the snapshot id is dereferenced below for the run and its
    // step.
    ASSERT_TRUE(baseline) << baseline.error().message();
    // Opening the stream truncates the file, so the tree is left holding 11 alone. That is the
    // state the undo test starts from.
    std::ofstream(project / "score.txt") << "11\n";
    Result<std::string> kept = agent::rsi_snapshot_commit(project, "iter-1");
    ASSERT_TRUE(kept) << kept.error().message();
    agent::RsiRun run;
    run.id = "20250102-030405";
    run.options.task = "raise the score";
    run.options.metric_cmd = "cat score.txt";
    run.options.direction = agent::MetricDirection::Max;
    run.options.max_iters = 5;
    run.base_snapshot = *baseline;
    run.baseline_metric = 10;
    agent::RsiStep step;
    step.iter = 1;
    step.verdict = agent::RsiVerdict::Keep;
    // The step joins the two snapshots: the baseline with metric 10 before it, the kept state with
    // metric 11 after it.
    step.snapshot_before = *baseline;
    step.snapshot_after = *kept;
    step.metric = 11;
    step.best_metric = 11;
    step.hypothesis = "add one";
    const std::filesystem::path file = agent::rsi_run_file_path(data, project, run.id);
    std::filesystem::create_directories(file.parent_path());
    // One record per line, the start before its step. No finishing record follows, so the run
    // reads back as running.
    std::ofstream(file) << agent::rsi_start_record(run) << "\n" << agent::rsi_step_record(step) << "\n";
}

TEST(RsiStatusProgram, WithoutARunStatusSaysSoAndNamesTheWaysToStart)
{
    TmuxQuarnel q;
    rsi_start(q);
    type_and_enter(q, "/rsi status");
    ASSERT_TRUE(q.wait_screen("rsi: no run found for this directory")) << q.screen();
    EXPECT_EQ(q.screen().find("not available"), std::string::npos) << q.screen();
}

// In a Russian UI `/rsi audit --since` without a period answers in Russian.
TEST(RsiStatusProgram, ASinceWithoutAPeriodAnswersInRussian)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"},
                 {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/rsi audit --since");
    // The escaped bytes spell the Russian word for "after". The check below for the English
    // wording runs once this answer is on the screen.
    ASSERT_TRUE(q.wait_screen("rsi audit: \xD0\xBF\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB5 `--since`")) << q.screen();
    EXPECT_EQ(q.screen().find("expects a duration"), std::string::npos) << q.screen();
}

TEST(RsiStatusProgram, StatusLogAndUndoReadTheLedger)
{
    TmuxQuarnel q;
    // Written before the program starts, under the data and work directories of this same harness,
    // so that the session finds the run as its own project's.
    ledger_with_a_run(q.dir() / "data" / "quarnel", q.work_dir());
    rsi_start(q);
    type_and_enter(q, "/rsi status");
    // The numbers come from the ledger: one step out of max_iters 5 gives 1/5, the baseline metric
    // is 10 and the step's best metric is 11.
    ASSERT_TRUE(q.wait_screen("rsi 20250102-030405 [running] \xC2\xB7 1/5 iters \xC2\xB7 base 10 -> best 11")) << q.screen();

    type_and_enter(q, "/rsi log");
    ASSERT_TRUE(q.wait_screen("RSI run 20250102-030405 [running] \xE2\x80\x94 raise the score")) << q.screen();
    EXPECT_NE(q.screen().find("#1  KEEP"), std::string::npos) << q.screen();
    EXPECT_NE(q.screen().find("add one"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    // The log has to be gone before the next command is typed. Its title is matched in capitals,
    // so the lower-case status line printed earlier does not count.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("RSI run 2025") == std::string::npos; }))
        << q.screen();

    // Shows that the tree still holds the kept step, so the 10 read after the undo must come from
    // the restore.
    EXPECT_EQ(read_file(q.work_dir() / "score.txt"), "11\n");
    type_and_enter(q, "/rsi undo");
    ASSERT_TRUE(q.wait_screen("rsi undo: restored baseline (metric 10,")) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "score.txt"), "10\n");
    // The undo is recorded in the run's own ledger file as well as applied to the tree.
    const std::string ledger =
        read_file(agent::rsi_run_file_path(q.dir() / "data" / "quarnel", q.work_dir(), "20250102-030405"));
    EXPECT_NE(ledger.find(R"("kind":"undo")"), std::string::npos) << ledger;

    // Zero is refused as a step count and echoed back in the message.
    type_and_enter(q, "/rsi undo 0");
    ASSERT_TRUE(q.wait_screen("rsi undo: expected step count or `all`, got `0`")) << q.screen();
}

// A run left running by a quarnel that ended comes back paused in the next session of its
// directory, with the way to go on; while another process drives it (holds its lock), a session
// starting there leaves it running and untouched.
TEST(RsiStatusProgram, ARunLeftRunningComesBackPausedUnlessAnotherProcessDrivesIt)
{
    const std::string id = "20250102-030405";
    for (const bool driven_elsewhere : {true, false}) {
        SCOPED_TRACE(driven_elsewhere ? "driven elsewhere" : "left by a process that ended");
        TmuxQuarnel q;
        const std::filesystem::path data = q.dir() / "data" / "quarnel";
        ledger_with_a_run(data, q.work_dir());
        ASSERT_TRUE(agent::rsi_active_file_write(data, q.work_dir(), id));
        // Declared outside the branch so that the lock lives to the end of the loop pass, past the
        // program's exit. The test process is the other driver here.
        std::optional<state::FileLock> other;
        if (driven_elsewhere) {
            Result<std::optional<state::FileLock>> held = agent::rsi_driver_lock_try(data, q.work_dir(), id);
            // Two checks: the attempt itself succeeded, and it yielded a lock.
            ASSERT_TRUE(held && *held);
            other = std::move(*held);
        }
        rsi_start(q);
        if (driven_elsewhere) {
            type_and_enter(q, "/rsi status");
            // Waiting for the status answer first gives the absence checks below a session that
            // has already started and replied.
            ASSERT_TRUE(q.wait_screen("rsi 20250102-030405 [running]")) << q.screen();
            EXPECT_EQ(q.screen().find("restored paused run"), std::string::npos) << q.screen();
            EXPECT_EQ(q.screen().find("rsi paused"), std::string::npos) << q.screen();
        } else {
            ASSERT_TRUE(q.wait_screen("rsi: restored paused run 20250102-030405 (1/5 iters, best 11) \xE2\x80\x94"))
                << q.screen();
            EXPECT_NE(q.screen().find("`/rsi resume` to"), std::string::npos) << q.screen();
            ASSERT_TRUE(q.wait_screen("rsi paused \xC2\xB7 best 11")) << "the status line: " << q.screen();
            type_and_enter(q, "/rsi status");
            ASSERT_TRUE(q.wait_screen("rsi 20250102-030405 [paused]")) << q.screen();
        }
        const std::string ledger = read_file(agent::rsi_run_file_path(data, q.work_dir(), id));
        // Compares two booleans, so it tests both directions: the record must be missing when the
        // run is driven elsewhere and present when it was left behind.
        EXPECT_EQ(ledger.find("\"resumed paused\"") != std::string::npos, !driven_elsewhere) << ledger;
        q.send_keys({"C-d"});
        // The program must have exited before the lock is released and the next pass starts with a
        // fresh harness.
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
    }
}

// A paused run shown at the start stays with the project when another session of the directory is
// resumed: the status line keeps it and the way to go on is told again.
TEST(RsiStatusProgram, APausedRunStaysShownAfterAResume)
{
    TmuxQuarnel q;
    const std::filesystem::path data = q.dir() / "data" / "quarnel";
    ledger_with_a_run(data, q.work_dir());
    // The active file names the run and nobody holds its driver lock, so startup brings it back
    // paused.
    ASSERT_TRUE(agent::rsi_active_file_write(data, q.work_dir(), "20250102-030405"));
    const std::string other = "20250101-000000aa";
    {
        const std::filesystem::path sessions = state::session_dir_for_project(data, q.work_dir());
        std::filesystem::create_directories(sessions);
        // The journal's file name without its extension is the id later given to `/resume`.
        agent::LiveSession session(sessions / (other + ".jsonl"), q.work_dir().string(), "test-model");
        // One user and one assistant message make the "2 messages in the history" expected after
        // the resume.
        ASSERT_TRUE(agent::session_record_messages(
            session, {{ai::Role::User, {ai::TextBlock{"earlier words"}}}, {ai::Role::Assistant, {ai::TextBlock{"ok"}}}}));
        // Closed before the program starts, so the journal is complete when `/resume` reads it.
        ASSERT_TRUE(agent::session_close_journal(session));
    }
    rsi_start(q);
    ASSERT_TRUE(q.wait_screen("rsi paused \xC2\xB7 best 11")) << q.screen();
    type_and_enter(q, "/resume " + other);
    // Marks the end of the switch to the other session; the notice, the status line and the status
    // answer are checked after it.
    ASSERT_TRUE(q.wait_screen("session " + other + ": 2 messages in the history", 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("rsi: restored paused run 20250102-030405 (1/5 iters, best 11) \xE2\x80\x94"))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("rsi paused \xC2\xB7 best 11")) << "the status line: " << q.screen();
    type_and_enter(q, "/rsi status");
    EXPECT_TRUE(q.wait_screen("rsi 20250102-030405 [paused]")) << q.screen();
}

} // namespace
} // namespace quarnel::test
