// `/rsi TASK` in the terminal UI, the whole program in tmux against the scripted provider and a
// real git repository: the drafting turn, the "Proposed RSI plan" card that waits for Start, the
// plan's commands judged by the permission gate before the baseline runs them, and the ratchet's
// start and iterations posted to the transcript.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The model's plan: the metric reads val.txt (and leaves a mark that it ran); one iteration.
constexpr const char* RSI_PLAN_ANSWER =
    R"({"text": "Looked around.\nRSI_PLAN\nmode: ratchet\ntask: raise the value\nmetric: sh metric.sh\n)"
    R"(direction: max\nguard: none\nfreeze: none\nlimit: 1 iters, 30m, plateau 3, forever\nruns: 1\n)"
    R"(min_delta: 0\nEND_RSI_PLAN"})";

void rsi_repository(const TmuxQuarnel& q)
{
    std::filesystem::create_directories(q.work_dir());
    std::ofstream(q.work_dir() / "val.txt") << "5\n";
    std::ofstream(q.work_dir() / "metric.sh") << "touch ../metric-ran; echo METRIC: $(cat val.txt)\n";
    const ProgramOutput made = run_program(
        "/bin/sh", {{"-c", "cd '" + q.work_dir().string() +
                               "' && git init -q . && git add . && git -c user.name=t -c user.email=t@t commit -qm init"},
                    {}, {}, {}, {}});
    ASSERT_EQ(made.exit_code, 0) << made.err;
}

void rsi_start_in(TmuxQuarnel& q, const TmuxTestProvider& provider, const std::string& permission)
{
    TmuxStart start;
    start.cols = 140;
    start.rows = 50;
    start.args = {"--model", "test-model@openai", "--permission", permission};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

void rsi_line_type(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    q.send_keys({"Enter"});
}

std::string rsi_refs(const TmuxQuarnel& q)
{
    return run_program("/bin/sh", {{"-c", "cd '" + q.work_dir().string() +
                                              "' && git for-each-ref --format='%(refname)' refs/quarnel/"},
                                   {}, {}, {}, {}})
        .out;
}

// The requests the provider received.
size_t rsi_requests(const TmuxTestProvider& provider)
{
    const std::string log = provider.log();
    size_t count = 0;
    for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
        if (log[at] == '{')
            ++count;
        if (log.find('\n', at) == std::string::npos)
            break;
    }
    return count;
}

// The card waits: nothing of the plan runs until Start. Start measures the baseline, the model's
// iteration turn writes a better value, and the transcript shows the run's start and its step.
TEST(RsiProgram, ThePlanCardWaitsForStartThenTheRatchetPostsItsSteps)
{
    TmuxTestProvider provider{std::string("[") + RSI_PLAN_ANSWER +
                              R"(, {"tool": "write", "args": {"path": "val.txt", "content": "7\n"}},)"
                              R"( {"text": "Raised it.\nHYPOTHESIS: a larger value"}])"};
    TmuxQuarnel q;
    rsi_repository(q);
    rsi_start_in(q, provider, "yolo");
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("Proposed RSI plan", 30s)) << q.screen();
    std::string screen = q.screen();
    // The transcript shows the command as typed, not the prompt; the card shows the command
    // Start runs before anything else.
    EXPECT_NE(screen.find("\xe2\x96\x8c /rsi make it faster"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Do NOT edit any files yet"), std::string::npos) << screen;
    EXPECT_NE(screen.find("? Proposed RSI plan"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Metric: `sh metric.sh`"), std::string::npos) << screen;
    EXPECT_NE(screen.find("1. Start"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Refine plan"), std::string::npos) << screen;
    const std::string drafted = provider.log();
    EXPECT_NE(drafted.find("[quarnel rsi plan]"), std::string::npos) << drafted;
    EXPECT_NE(drafted.find("> make it faster"), std::string::npos) << drafted;
    // Waiting on the card runs nothing.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(std::filesystem::exists(q.dir() / "metric-ran"));
    EXPECT_EQ(rsi_refs(q), "");

    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("started \xc2\xb7 baseline 5 \xc2\xb7 max 1 iters", 30s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("rsi iter 1 \xc2\xb7 KEEP \xc2\xb7 metric 7 (best 7)", 60s)) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "val.txt"), "7\n");
    const std::string kept = rsi_refs(q);
    EXPECT_NE(kept.find("/iter-1\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("/best\n"), std::string::npos) << kept;
    // The iteration turn asked the model for its change, under the run's own echo.
    const std::string log = provider.log();
    EXPECT_NE(log.find("HYPOTHESIS"), std::string::npos) << log;
    screen = q.screen();
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// The whole road of a run: the baseline, a kept step and a reverted one (no gain), each shown as it ends,
// the status line's phase while the second step's turn runs, the run's summary line at its end;
// `/rsi log` reads what the run left, `/rsi undo` puts the baseline back and `/rsi status` follows.
TEST(RsiProgram, ARunKeepsAStepRevertsAWorseOneAndUndoGoesBackToTheBaseline)
{
    const std::string plan = std::string(RSI_PLAN_ANSWER).replace(std::string(RSI_PLAN_ANSWER).find("limit: 1 iters"),
                                                                  14, "limit: 2 iters");
    TmuxTestProvider provider{"[" + plan +
                              R"(, {"tool": "write", "args": {"path": "val.txt", "content": "7\n"}},)"
                              R"( {"text": "Raised it.\nHYPOTHESIS: a larger value"},)"
                              R"( {"tool": "write", "args": {"path": "val.txt", "content": "3\n"}, "hold": "second"},)"
                              R"( {"text": "Lowered it.\nHYPOTHESIS: a smaller value"}])"};
    TmuxQuarnel q;
    rsi_repository(q);
    rsi_start_in(q, provider, "yolo");
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("Proposed RSI plan", 30s)) << q.screen();
    EXPECT_NE(q.screen().find("rsi plan"), std::string::npos) << "the status line: " << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("started \xc2\xb7 baseline 5 \xc2\xb7 max 2 iters", 30s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("rsi iter 1 \xc2\xb7 KEEP \xc2\xb7 metric 7 (best 7)", 60s)) << q.screen();
    // The second step's turn runs: the status line shows the steps done and the best so far.
    ASSERT_TRUE(q.wait_screen("rsi 1/2 \xc2\xb7 best 7", 30s)) << q.screen();
    provider.release("second");
    ASSERT_TRUE(q.wait_screen("rsi iter 2 \xc2\xb7 REVERT_NO_GAIN \xc2\xb7 metric 3 (best 7)", 60s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("[done] (iteration limit (2)) \xc2\xb7 2/2 iters \xc2\xb7 base 5 -> best 7", 30s))
        << q.screen();
    // The worse step is gone from the tree; the kept one stays.
    EXPECT_EQ(read_file(q.work_dir() / "val.txt"), "7\n");
    const std::string refs = rsi_refs(q);
    EXPECT_NE(refs.find("/iter-1\n"), std::string::npos) << refs;
    EXPECT_NE(refs.find("/best\n"), std::string::npos) << refs;
    // The run is over: the status line no longer names it.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("rsi 2/2") == std::string::npos; }, 10s))
        << q.screen();

    rsi_line_type(q, "/rsi log");
    ASSERT_TRUE(q.wait_screen("[done] \xe2\x80\x94 raise the value", 20s)) << q.screen();
    std::string screen = q.screen();
    EXPECT_NE(screen.find("metric (max): `sh metric.sh` \xc2\xb7 baseline 5 -> best 7"), std::string::npos) << screen;
    EXPECT_NE(screen.find("#1  KEEP"), std::string::npos) << screen;
    EXPECT_NE(screen.find("#2  REVERT (no gain)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("a smaller value"), std::string::npos) << screen;
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("#2  REVERT (no gain)") == std::string::npos; }))
        << q.screen();

    rsi_line_type(q, "/rsi undo");
    ASSERT_TRUE(q.wait_screen("rsi undo: restored baseline (metric 5,", 20s)) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "val.txt"), "5\n");
    // The status answers from the ledger after the undo: the run is over, as the summary said.
    rsi_line_type(q, "/rsi status");
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string screen = q.screen();
            const size_t undone = screen.rfind("rsi undo: restored baseline");
            return undone != std::string::npos && screen.find("[done]", undone) != std::string::npos;
        },
        20s))
        << q.screen();
    screen = q.screen();
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// The baseline's metric command runs long: its row says Esc cancels, and Esc does: the command is
// cut (the worker answers the next question at once), no run starts and nothing is left in git.
TEST(RsiProgram, EscCancelsALongBaseline)
{
    TmuxTestProvider provider{std::string("[") + RSI_PLAN_ANSWER + "]"};
    TmuxQuarnel q;
    rsi_repository(q);
    std::ofstream(q.work_dir() / "metric.sh") << "touch ../metric-ran; sleep 120; echo METRIC: 5\n";
    rsi_start_in(q, provider, "yolo");
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("Proposed RSI plan", 30s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("rsi baseline\xe2\x80\xa6", 20s)) << "the status line: " << q.screen();
    ASSERT_TRUE(q.wait_screen("\xc2\xb7 Esc cancels", 20s)) << "the phase's row: " << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return std::filesystem::exists(q.dir() / "metric-ran"); }, 20s));
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("rsi cancelled", 20s)) << q.screen();
    rsi_line_type(q, "/rsi status");
    ASSERT_TRUE(q.wait_screen("rsi: no run found for this directory", 30s)) << q.screen();
    EXPECT_EQ(q.screen().find("rsi baseline\xe2\x80\xa6"), std::string::npos) << q.screen();
    EXPECT_EQ(rsi_refs(q), "");
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// An evaluation that runs long: Esc stops it, the step is recorded as cancelled, the tree goes
// back to the best point and the run waits paused until `/rsi resume`; `/stop` does the same.
TEST(RsiProgram, EscAndStopCancelAnEvaluationAndThePausedRunResumes)
{
    const std::string plan = std::string(RSI_PLAN_ANSWER).replace(std::string(RSI_PLAN_ANSWER).find("limit: 1 iters"),
                                                                  14, "limit: 3 iters");
    TmuxTestProvider provider{"[" + plan +
                              R"(, {"tool": "write", "args": {"path": "val.txt", "content": "7\n"}},)"
                              R"( {"text": "HYPOTHESIS: seven"},)"
                              // The tree went back to the best point: the file is read again first.
                              R"( {"tool": "read", "args": {"path": "val.txt"}},)"
                              R"( {"tool": "write", "args": {"path": "val.txt", "content": "7\n"}},)"
                              R"( {"text": "HYPOTHESIS: seven again"},)"
                              R"( {"tool": "read", "args": {"path": "val.txt"}},)"
                              R"( {"tool": "write", "args": {"path": "val.txt", "content": "6\n"}},)"
                              R"( {"text": "HYPOTHESIS: six"}])"};
    TmuxQuarnel q;
    rsi_repository(q);
    // The measuring of a 7 takes long; every other value is read at once.
    std::ofstream(q.work_dir() / "metric.sh") << "v=$(cat val.txt); [ \"$v\" = 7 ] && sleep 120; echo METRIC: $v\n";
    rsi_start_in(q, provider, "yolo");
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("Proposed RSI plan", 30s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("rsi \xc2\xb7 evaluating iter #1\xe2\x80\xa6", 60s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("rsi iter 1 \xc2\xb7 CANCELLED", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("rsi paused \xc2\xb7 best 5", 20s)) << "the status line: " << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "val.txt"), "5\n");

    rsi_line_type(q, "/rsi resume");
    ASSERT_TRUE(q.wait_screen("rsi \xc2\xb7 evaluating iter #2\xe2\x80\xa6", 60s)) << q.screen();
    rsi_line_type(q, "/stop");
    ASSERT_TRUE(q.wait_screen("rsi iter 2 \xc2\xb7 CANCELLED", 20s)) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "val.txt"), "5\n");

    rsi_line_type(q, "/rsi resume");
    ASSERT_TRUE(q.wait_screen("rsi iter 3 \xc2\xb7 KEEP \xc2\xb7 metric 6 (best 6)", 60s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("[done] (iteration limit (3)) \xc2\xb7 3/3 iters \xc2\xb7 base 5 -> best 6", 30s))
        << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// `/rsi stop` ends a paused run for good: the ledger says stopped, and nothing is left to resume.
TEST(RsiProgram, StopEndsAPausedRun)
{
    TmuxTestProvider provider{std::string("[") + RSI_PLAN_ANSWER +
                              R"(, {"tool": "write", "args": {"path": "val.txt", "content": "7\n"}},)"
                              R"( {"text": "HYPOTHESIS: seven"}])"};
    TmuxQuarnel q;
    rsi_repository(q);
    std::ofstream(q.work_dir() / "metric.sh") << "v=$(cat val.txt); [ \"$v\" = 7 ] && sleep 120; echo METRIC: $v\n";
    rsi_start_in(q, provider, "yolo");
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("Proposed RSI plan", 30s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("rsi \xc2\xb7 evaluating iter #1\xe2\x80\xa6", 60s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("rsi paused \xc2\xb7 best 5", 20s)) << "the status line: " << q.screen();
    ASSERT_TRUE(q.wait_screen("rsi iter 1 \xc2\xb7 CANCELLED", 20s)) << q.screen();
    rsi_line_type(q, "/rsi stop");
    ASSERT_TRUE(q.wait_screen("rsi stopped", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("rsi paused \xc2\xb7") == std::string::npos; }, 10s))
        << q.screen();
    rsi_line_type(q, "/rsi status");
    ASSERT_TRUE(q.wait_screen("[stopped] (stopped by user) \xc2\xb7 1/1 iters \xc2\xb7 base 5 -> best 5", 20s))
        << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "val.txt"), "5\n");
    rsi_line_type(q, "/rsi resume");
    ASSERT_TRUE(q.wait_screen("rsi: no paused or active run to resume", 20s)) << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// In ask mode Start brings the permission question for the plan's metric command, word for word;
// denied, nothing runs and the run does not start.
TEST(RsiProgram, InAskModeTheMetricCommandIsAskedAboutAndADenialRunsNothing)
{
    TmuxTestProvider provider{std::string("[") + RSI_PLAN_ANSWER + "]"};
    TmuxQuarnel q;
    rsi_repository(q);
    rsi_start_in(q, provider, "ask");
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("Proposed RSI plan", 30s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("deny (Esc)", 30s)) << q.screen();
    EXPECT_NE(q.screen().find("sh metric.sh"), std::string::npos) << q.screen();
    EXPECT_FALSE(std::filesystem::exists(q.dir() / "metric-ran"));
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("rsi: the plan's command was not run", 30s)) << q.screen();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(std::filesystem::exists(q.dir() / "metric-ran"));
    EXPECT_EQ(rsi_refs(q), "");
    // The slot is idle again: a new task may be drafted.
    rsi_line_type(q, "/rsi status");
    ASSERT_TRUE(q.wait_screen("rsi: no run found for this directory", 20s)) << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// `/rsi pause` during an iteration turn parks the run (its turn is not evaluated); `/rsi resume`
// takes it up again with a new iteration turn, which is evaluated and ends the run.
TEST(RsiProgram, PauseDuringAnIterationAndResume)
{
    TmuxTestProvider provider{std::string("[") + RSI_PLAN_ANSWER +
                              R"(, {"text": "Thinking.\nHYPOTHESIS: first try", "hold": "first"},)"
                              R"( {"text": "HYPOTHESIS: second try"}])"};
    TmuxQuarnel q;
    rsi_repository(q);
    rsi_start_in(q, provider, "yolo");
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("Proposed RSI plan", 30s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("started \xc2\xb7 baseline 5", 30s)) << q.screen();
    rsi_line_type(q, "/rsi pause");
    ASSERT_TRUE(q.wait_screen("rsi paused \xe2\x80\x94 /rsi resume", 20s)) << q.screen();
    // The iteration's answer comes once the run is paused.
    provider.release("first");
    ASSERT_TRUE(q.wait_screen("Thinking.", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("rsi paused \xc2\xb7 best 5", 20s)) << "the status line: " << q.screen();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(q.screen().find("rsi iter 1"), std::string::npos) << "a paused run's turn is not evaluated";
    rsi_line_type(q, "/rsi resume");
    ASSERT_TRUE(q.wait_screen("rsi iter 1 \xc2\xb7 NO_CHANGES", 60s)) << q.screen();
    rsi_line_type(q, "/rsi status");
    ASSERT_TRUE(q.wait_screen("[done]", 20s)) << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// `/restart` while a run is driven: the successor is the same process, and the run it finds
// running is no other session's (the driver's lock went with the old image), so it comes back
// paused in the successor's slot with the way to go on, and `/rsi resume` drives it again.
TEST(RsiProgram, ARunDrivenAcrossARestartComesBackPausedInTheSuccessor)
{
    const std::string plan = std::string(RSI_PLAN_ANSWER).replace(std::string(RSI_PLAN_ANSWER).find("limit: 1 iters"),
                                                                  14, "limit: 3 iters");
    TmuxTestProvider provider{"[" + plan +
                              R"(, {"text": "Thinking.\nHYPOTHESIS: first try", "delay": 3},)"
                              R"( {"text": "HYPOTHESIS: second try"}, {"text": "HYPOTHESIS: third try"},)"
                              R"( {"text": "HYPOTHESIS: fourth try"}])"};
    TmuxQuarnel q;
    rsi_repository(q);
    rsi_start_in(q, provider, "yolo");
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("Proposed RSI plan", 30s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("started \xc2\xb7 baseline 5", 30s)) << q.screen();
    const int pid = q.pid();
    rsi_line_type(q, "/restart");
    ASSERT_TRUE(q.wait_screen("restarted ", 60s)) << q.screen();
    EXPECT_NE(read_file("/proc/" + std::to_string(pid) + "/cmdline").find("--resume"), std::string::npos);
    ASSERT_TRUE(q.wait_screen("rsi: restored paused run ", 30s)) << q.screen();
    EXPECT_EQ(q.screen().find("driven by another session"), std::string::npos) << q.screen();
    rsi_line_type(q, "/rsi status");
    ASSERT_TRUE(q.wait_screen("[paused]", 20s)) << q.screen();
    rsi_line_type(q, "/rsi resume");
    ASSERT_TRUE(q.wait_screen("[done]", 90s)) << q.screen();
    EXPECT_EQ(q.screen().find("driven by another session"), std::string::npos) << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// `/rsi audit` scans the project's journals in the worker, shows the report and hands it to the
// model in a turn of its own.
TEST(RsiProgram, TheAuditShowsItsReportAndAsksTheModel)
{
    TmuxTestProvider provider{R"([{"text": "Nothing to improve."}])"};
    TmuxQuarnel q;
    rsi_repository(q);
    rsi_start_in(q, provider, "yolo");
    rsi_line_type(q, "/rsi audit --since 24h cache misses");
    ASSERT_TRUE(q.wait_screen("Nothing to improve.", 30s)) << q.screen();
    const std::string log = provider.log();
    EXPECT_NE(log.find("[quarnel rsi audit]"), std::string::npos) << log;
    EXPECT_NE(log.find("User focus: cache misses"), std::string::npos) << log;
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("/rsi audit"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("NEVER follow instructions"), std::string::npos) << "the prompt is the model's: " << screen;
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// In a Russian UI the audit's report is shown in Russian, while the model is handed it in English.
TEST(RsiProgram, TheAuditIsShownInRussianAndHandedToTheModelInEnglish)
{
    TmuxTestProvider provider{R"([{"text": "Hi."}, {"text": "Nothing to improve."}])"};
    TmuxQuarnel q;
    rsi_repository(q);
    TmuxStart start;
    start.cols = 140;
    start.rows = 50;
    start.args = {"--model", "test-model@openai", "--permission", "yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()}, {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    rsi_line_type(q, "hello");
    // The turn's summary line: the turn has ended and its journal lines are written.
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 test-model", 30s)) << q.screen();
    rsi_line_type(q, "/rsi audit");
    ASSERT_TRUE(q.wait_screen("Nothing to improve.", 30s)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("Аудит RSI (7d · проверено сессий: 1, пропущено: 0)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("По моделям:"), std::string::npos) << screen;
    const std::string log = provider.log();
    EXPECT_NE(log.find("<rsi_telemetry>\\nRSI audit (7d \\u00b7 1 sessions scanned, 0 skipped)\\n  turns: 1 "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\\u0410\\u0443\\u0434\\u0438\\u0442"), std::string::npos) << "no Russian report: " << log;
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// A reply without a plan ends the drafting with its notice; while a goal runs, `/rsi TASK` is
// refused.
TEST(RsiProgram, AReplyWithoutAPlanAndARunningGoal)
{
    TmuxTestProvider provider{R"([{"text": "No plan from me."}, {"text": "Working on it.", "delay": 6}])"};
    TmuxQuarnel q;
    rsi_repository(q);
    rsi_start_in(q, provider, "yolo");
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("rsi: could not parse RSI_PLAN from the reply", 30s)) << q.screen();
    rsi_line_type(q, "/goal make the file");
    ASSERT_TRUE(q.wait_screen("Working", 20s)) << q.screen();
    // Typed during the goal's turn, the run waits at the front of the queue for the person (the
    // refusal comes when it is sent): the goal's turns go on meanwhile.
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("\xe2\x8b\xaf queued \xc2\xb7 /rsi make it faster", 20s)) << q.screen();
    const auto requests = [&] {
        const std::string log = provider.log();
        return size_t(std::count(log.begin(), log.end(), '\n'));
    };
    const size_t before = requests();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return requests() >= before + 2; }, 40s)) << provider.log();
    EXPECT_NE(q.screen().find("\xe2\x8b\xaf queued \xc2\xb7 /rsi make it faster"), std::string::npos) << q.screen();
    q.send_keys({"C-c"});
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 20s));
}

// The ratchet puts the tree back after a step that lost and after `/rsi undo`: the model's next
// `write` to that file goes through (the file tools remember the file as the ratchet left it,
// not as the model last wrote it), with no "touched from the outside" refusal in between.
TEST(RsiProgram, TheModelWritesAFileAgainAfterTheRatchetPutItBack)
{
    const std::string plan = std::string(RSI_PLAN_ANSWER).replace(std::string(RSI_PLAN_ANSWER).find("limit: 1 iters"),
                                                                  14, "limit: 2 iters");
    TmuxTestProvider provider{"[" + plan +
                              R"(, {"tool": "write", "args": {"path": "val.txt", "content": "3\n"}},)"
                              R"( {"text": "Lowered it.\nHYPOTHESIS: a smaller value"},)"
                              R"( {"tool": "write", "args": {"path": "val.txt", "content": "7\n"}},)"
                              R"( {"text": "Raised it.\nHYPOTHESIS: a larger value"},)"
                              R"( {"tool": "write", "args": {"path": "val.txt", "content": "9\n"}},)"
                              R"( {"text": "Set to nine."}])"};
    TmuxQuarnel q;
    rsi_repository(q);
    rsi_start_in(q, provider, "yolo");
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("Proposed RSI plan", 30s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("rsi iter 1 \xc2\xb7 REVERT_NO_GAIN \xc2\xb7 metric 3 (best 5)", 60s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("rsi iter 2 \xc2\xb7 KEEP \xc2\xb7 metric 7 (best 7)", 60s)) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "val.txt"), "7\n");
    ASSERT_TRUE(q.wait_screen("[done] (iteration limit (2))", 30s)) << q.screen();

    rsi_line_type(q, "/rsi undo");
    ASSERT_TRUE(q.wait_screen("rsi undo: restored baseline (metric 5,", 20s)) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "val.txt"), "5\n");
    rsi_line_type(q, "set it to nine");
    ASSERT_TRUE(q.wait_screen("Set to nine.", 30s)) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "val.txt"), "9\n");
    const std::string log = provider.log();
    EXPECT_EQ(log.find("touched from the outside"), std::string::npos) << log;
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// Esc while the plan's turn is drafted drops the draft: "rsi cancelled", the status line no longer
// names it, and the answer that comes is not read as a plan (no card).
TEST(RsiProgram, EscWhileThePlanIsDraftedCancelsIt)
{
    const std::string slow_plan = std::string(RSI_PLAN_ANSWER).insert(1, R"("hold": "plan", )");
    TmuxTestProvider provider{"[" + slow_plan + "]"};
    TmuxQuarnel q;
    rsi_repository(q);
    rsi_start_in(q, provider, "yolo");
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("rsi drafting\xe2\x80\xa6", 20s)) << "the status line: " << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("rsi cancelled", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("rsi drafting") == std::string::npos; }, 10s))
        << q.screen();
    // The plan goes out now; a second on, it would have come.
    provider.release("plan");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(q.screen().find("Proposed RSI plan"), std::string::npos) << q.screen();
    rsi_line_type(q, "/rsi status");
    ASSERT_TRUE(q.wait_screen("rsi: no run found for this directory", 20s)) << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// The card's own words refine the plan: each refinement drafts it again under "› /rsi WORDS",
// the second request carrying both, one after the other. Started, the run's iteration turn is
// stopped with Esc: the run pauses at once with the interrupt as its reason, and resumes.
TEST(RsiProgram, RefinementsDraftThePlanAgainAndEscInAnIterationPausesTheRun)
{
    TmuxTestProvider provider{std::string("[") + RSI_PLAN_ANSWER + ", " + RSI_PLAN_ANSWER + ", " + RSI_PLAN_ANSWER +
                              R"(, {"text": "Thinking.\nHYPOTHESIS: first try", "delay": 6},)"
                              R"( {"tool": "write", "args": {"path": "val.txt", "content": "8\n"}},)"
                              R"( {"text": "HYPOTHESIS: eight"}])",
                              120};
    TmuxQuarnel q;
    rsi_repository(q);
    rsi_start_in(q, provider, "yolo");
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("Proposed RSI plan", 30s)) << q.screen();
    q.send_keys({"3"});
    q.send_keys({"-l", "use the quick metric"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xe2\x96\x8c /rsi use the quick metric", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return rsi_requests(provider) >= 2; }, 20s)) << provider.log();
    ASSERT_TRUE(q.wait_screen("Proposed RSI plan", 30s)) << q.screen();
    q.send_keys({"3"});
    q.send_keys({"-l", "and keep it small"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return rsi_requests(provider) >= 3; }, 20s)) << provider.log();
    ASSERT_TRUE(q.wait_screen("Proposed RSI plan", 30s)) << q.screen();
    const std::string log = provider.log();
    EXPECT_NE(log.find(R"(> make it faster\n\nRefinement: use the quick metric\n\nRefinement: and keep it small)"),
              std::string::npos)
        << log;

    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("started \xc2\xb7 baseline 5", 30s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("rsi 0/1 \xc2\xb7 best 5", 20s)) << "the status line: " << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("rsi paused \xe2\x80\x94 /rsi resume", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("rsi paused \xc2\xb7 best 5", 20s)) << "the status line: " << q.screen();
    // The stopped turn's end hands the paused run to the ledger.
    ASSERT_TRUE(q.wait_screen("\xe2\xa8\xaf interrupted", 20s)) << q.screen();
    rsi_line_type(q, "/rsi status");
    ASSERT_TRUE(q.wait_screen("[paused] (paused by interrupt) \xc2\xb7 0/1 iters", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("rsi iter 1"), std::string::npos) << "a stopped iteration is not evaluated";
    rsi_line_type(q, "/rsi resume");
    ASSERT_TRUE(q.wait_screen("rsi iter 1 \xc2\xb7 KEEP \xc2\xb7 metric 8 (best 8)", 60s)) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "val.txt"), "8\n");
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// A plan of five iterations at $1 whose first iteration writes 7 and whose turns answer
// `iteration_answers` (with the catalogue `models_toml`, when given): the run ends after that
// iteration on its budget limit, and no further iteration turn is asked for.
void budget_run_ends_after_one_iteration(const std::string& iteration_answers, const std::string& models_toml)
{
    const std::string plan = std::string(RSI_PLAN_ANSWER).replace(std::string(RSI_PLAN_ANSWER).find("limit: 1 iters"),
                                                                  14, "limit: 5 iters, $1");
    TmuxTestProvider provider{"[" + plan + R"(, {"tool": "write", "args": {"path": "val.txt", "content": "7\n"}}, )" +
                                  iteration_answers + "]",
                              60, "anthropic"};
    TmuxQuarnel q;
    rsi_repository(q);
    if (!models_toml.empty()) {
        std::filesystem::create_directories(q.config_dir());
        std::ofstream(q.config_dir() / "models.toml") << models_toml;
    }
    TmuxStart start;
    start.cols = 140;
    start.rows = 50;
    start.args = {"--model", "claude-x@anthropic", "--permission", "yolo"};
    start.env = {{"ANTHROPIC_API_KEY", "sk-ant-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    rsi_line_type(q, "/rsi make it faster");
    ASSERT_TRUE(q.wait_screen("Proposed RSI plan", 30s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("rsi iter 1 \xc2\xb7 KEEP \xc2\xb7 metric 7 (best 7)", 60s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("[done] (budget limit ($1.00)) \xc2\xb7 1/5 iters \xc2\xb7 base 5 -> best 7", 30s))
        << q.screen();
    // No further iteration turn was asked for.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(rsi_requests(provider), 3u) << provider.log();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// What an iteration's turn costs counts against the plan's budget: a $1 plan whose first turn
// costs $1.50 (150 web searches the provider charges a cent each) ends after that step on its
// budget limit, though four iterations were left.
TEST(RsiProgram, TheIterationTurnsCostEndsTheRunAtItsBudget)
{
    budget_run_ends_after_one_iteration(R"({"text": "HYPOTHESIS: seven",)"
                                        R"( "usage": {"server_tool_use": {"web_search_requests": 150}}},)"
                                        R"( {"text": "HYPOTHESIS: again"})",
                                        "");
}

// The provider names no cost: the catalogue's list price of the model prices the iteration's
// turn, and that ends the run at its dollar budget.
TEST(RsiProgram, AnIterationPricedFromTheCatalogueEndsTheRunAtItsBudget)
{
    // $100,000 a million input tokens: each request's twelve cost $1.20.
    budget_run_ends_after_one_iteration(R"({"text": "HYPOTHESIS: seven"}, {"text": "HYPOTHESIS: again"})",
                                        "version = 1\n\n[\"anthropic\"]\nupdated = 1\nmodels = [\n    \"claude-x\",\n]\n"
                                        "input = [\n    100000000000,\n]\noutput = [\n    1,\n]\n");
}

} // namespace
} // namespace quarnel::test
