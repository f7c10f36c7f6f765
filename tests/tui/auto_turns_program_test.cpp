// The whole program in a real terminal (tmux): what starts a turn while the session is idle. A
// background job that ends tells the model and a turn runs; under `autonomy = "observe"` only a
// note shows; `/auto off` holds it until `/auto on`, and pauses a running goal that `/auto on`
// resumes; open todo steps carry the work on, not again when nothing moved, and eight such turns
// without the person stop with the row notice; with the nudge off, the open steps are counted
// under the prompt and Enter carries on; a failure in the last of the row promises no
// continuation.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <algorithm>
#include <fstream>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

size_t requests(const TmuxTestProvider& provider)
{
    const std::string log = provider.log();
    return size_t(std::count(log.begin(), log.end(), '\n'));
}

struct AutoScreen {
    TmuxTestProvider provider;
    TmuxQuarnel q;

    explicit AutoScreen(const std::string& script, std::string_view settings = "") : provider(script)
    {
        if (!settings.empty())
            std::ofstream(q.config_dir() / "settings.toml") << settings;
        TmuxStart start;
        start.cols = 120;
        start.args = {"--model", "test-model@openai", "--yolo"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                     {"XDG_RUNTIME_DIR", (q.dir() / "run").string()}};
        std::filesystem::create_directories(q.dir() / "run");
        q.start(start);
        EXPECT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    }
    void line(const std::string& text)
    {
        q.send_keys({"-l", text});
        q.send_keys({"Enter"});
    }
};

// The model starts a job that outlives its turn by a little.
const std::string JOB_SCRIPT =
    R"([{"text": "Starting it.", "tool": "job_start", "args": {"command": "sleep 3; echo finished-ok"}},)"
    R"( {"text": "It runs in the background."},)"
    R"( {"text": "The job is done and all is well."}])";

TEST(AutoTurnsProgram, AJobThatEndsWhileIdleIsToldToTheModelInATurnOfItsOwn)
{
    AutoScreen s(JOB_SCRIPT);
    s.line("start the job");
    ASSERT_TRUE(s.q.wait_screen("It runs in the background.", 20s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("job 1 (sleep" + std::string(ELLIPSIS) + ") ended \xE2\x80\x94 the model is told", 20s))
        << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("The job is done and all is well.", 20s)) << s.q.screen();
    ASSERT_EQ(requests(s.provider), 3u);
    const std::string log = s.provider.log();
    const std::string last = log.substr(log.rfind('\n', log.size() - 2));
    EXPECT_NE(last.find("ended, exit 0"), std::string::npos) << "the request carries the job's end: " << last;
    s.line("/auto");
    ASSERT_TRUE(s.q.wait_screen("last: job", 10s)) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("1 this session")) << s.q.screen();
}

TEST(AutoTurnsProgram, UnderObserveAnEndedJobIsNotedAndNoTurnRuns)
{
    AutoScreen s(JOB_SCRIPT, "autonomy = \"observe\"\n");
    s.line("start the job");
    ASSERT_TRUE(s.q.wait_screen("It runs in the background.", 20s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xE2\x86\xBB would run: job 1 ended \xC2\xB7 sleep" + std::string(ELLIPSIS) +
                                    " (autonomy = observe)",
                                20s))
        << s.q.screen();
    // The note takes the place of the turn: the decision that wrote it started nothing.
    EXPECT_EQ(requests(s.provider), 2u);
    EXPECT_EQ(s.q.screen().find("the model is told"), std::string::npos) << s.q.screen();
}

// A loop's run under observe is the same note as any other source's, and no turn runs.
TEST(AutoTurnsProgram, UnderObserveALoopsRunIsNotedAndNoTurnRuns)
{
    AutoScreen s(R"([{"text": "Checked."}])", "autonomy = \"observe\"\n");
    s.line("/loop check the build");
    ASSERT_TRUE(s.q.wait_screen("\xE2\x86\xBB would run: schedule s-1 \xC2\xB7 check the build (autonomy = observe)", 20s))
        << s.q.screen();
    EXPECT_EQ(requests(s.provider), 0u);
}

TEST(AutoTurnsProgram, AutoOffHoldsAnEndedJobUntilAutoOn)
{
    AutoScreen s(JOB_SCRIPT);
    s.line("/auto off");
    ASSERT_TRUE(s.q.wait_screen("auto turns off", 10s)) << s.q.screen();
    s.line("start the job");
    ASSERT_TRUE(s.q.wait_screen("It runs in the background.", 20s)) << s.q.screen();
    s.line("/jobs");
    ASSERT_TRUE(s.q.wait_screen("0 running of 1", 20s)) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("running of 1") == std::string::npos; }))
        << s.q.screen();
    s.line("/auto");
    ASSERT_TRUE(s.q.wait_screen("jobs running: 0", 10s)) << s.q.screen();
    EXPECT_EQ(requests(s.provider), 2u) << "the job ended and nothing started";
    s.line("/auto on");
    ASSERT_TRUE(s.q.wait_screen("the model is told", 20s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("The job is done and all is well.", 20s)) << s.q.screen();
}

TEST(AutoTurnsProgram, AfterAFailedTurnAnEndedJobWaitsForThePersonsNextMessage)
{
    AutoScreen s(R"([{"text": "Starting it.", "tool": "job_start", "args": {"command": "sleep 2; echo finished-ok"}},)"
                 R"( {"status": 400, "body": "{\"error\": {\"message\": \"the request was bad\"}}"},)"
                 R"( {"text": "Read the job's end with your message."}, {"text": "spare"}])");
    s.line("start the job");
    ASSERT_TRUE(s.q.wait_screen("the request was bad", 20s)) << s.q.screen();
    s.line("/jobs");
    ASSERT_TRUE(s.q.wait_screen("0 running of 1", 20s)) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("running of 1") == std::string::npos; }))
        << s.q.screen();
    s.line("/auto");
    ASSERT_TRUE(s.q.wait_screen("a turn failed: jobs and the list wait for your message", 10s)) << s.q.screen();
    EXPECT_EQ(requests(s.provider), 2u) << "no turn started for the job";
    s.line("what happened");
    ASSERT_TRUE(s.q.wait_screen("Read the job's end with your message.", 20s)) << s.q.screen();
    const std::string log = s.provider.log();
    const std::string last = log.substr(log.rfind('\n', log.size() - 2));
    EXPECT_NE(last.find("ended, exit 0</note>\\n\\nwhat happened"), std::string::npos)
        << "the person's request carries the job's end: " << last;
}

// The list as the model writes it: the first `done` steps done, the rest to do.
std::string todo_call(size_t steps, size_t done, std::string_view text)
{
    std::string items;
    for (size_t i = 0; i < steps; ++i)
        items += std::string(i ? ", " : "") + R"({"text": "step )" + std::to_string(i + 1) + R"(", "state": ")" +
                 (i < done ? "done" : "todo") + R"("})";
    return R"({"text": ")" + std::string(text) + R"(", "tool": "todo", "args": {"items": [)" + items + "]}}";
}

TEST(AutoTurnsProgram, OpenStepsCarryTheWorkOnButNotWhenNothingMoved)
{
    AutoScreen s("[" + todo_call(2, 0, "Planning.") + R"(, {"text": "First part looked at."},)" +
                 R"( {"text": "Carried on with the list."}, {"text": "spare"}])");
    s.line("plan the work");
    ASSERT_TRUE(s.q.wait_screen("First part looked at.", 20s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xE2\x86\xBB todo: 2 open \xE2\x80\x94 continuing", 20s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Carried on with the list.", 20s)) << s.q.screen();
    s.line("/auto");
    ASSERT_TRUE(s.q.wait_screen("list: 2 open, waits for the list", 10s)) << s.q.screen();
    EXPECT_EQ(requests(s.provider), 3u) << "the list did not move in the nudged turn";
    const std::string log = s.provider.log();
    EXPECT_NE(log.find("<todo>The turn ended with 2 steps of your list open:"), std::string::npos) << log;
}

// With the list's own nudge off, open steps at a turn's end are counted under the prompt, and
// Enter on the empty line carries the work on.
TEST(AutoTurnsProgram, OpenStepsLeftWithoutANudgeAreCountedAndEnterCarriesOn)
{
    AutoScreen s("[" + todo_call(3, 1, "Planning.") + R"(, {"text": "First part looked at."},)" +
                     R"( {"text": "Carried on with the list."}, {"text": "spare"}])",
                 "todo_continue = \"off\"\n");
    s.line("plan the work");
    ASSERT_TRUE(s.q.wait_screen("First part looked at.", 20s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xE2\x8F\xB9 steps open: 2 \xE2\x80\x94 Enter continues", 20s)) << s.q.screen();
    EXPECT_EQ(requests(s.provider), 2u) << "nothing started by itself";
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("\xE2\x86\xBB Enter: continuing", 10s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Carried on with the list.", 20s)) << s.q.screen();
    EXPECT_EQ(requests(s.provider), 3u);
}

TEST(AutoTurnsProgram, EightAutomaticTurnsWithoutThePersonStopWithTheRowNotice)
{
    // The person's turn writes nine steps; each nudged turn marks one more done, so the list
    // moves every time.
    std::string script = "[" + todo_call(9, 0, "Planning.") + R"(, {"text": "Planned nine steps."})";
    for (size_t turn = 1; turn <= 8; ++turn)
        script += ", " + todo_call(9, turn, "Working.") + R"(, {"text": "Nudged turn )" + std::to_string(turn) + R"( done."})";
    script += R"(, {"text": "spare"}])";
    AutoScreen s(script);
    s.line("plan nine steps");
    ASSERT_TRUE(s.q.wait_screen("\xE2\x86\xBB 8 turns in a row without you: nothing more starts by itself until you "
                                "type",
                                90s))
        << s.q.screen();
    EXPECT_EQ(requests(s.provider), 18u);
    s.line("/auto");
    ASSERT_TRUE(s.q.wait_screen("8 in a row of 8", 10s)) << s.q.screen();
}

// The eighth automatic turn in a row fails on a rate limit: its continuation would be one more
// automatic turn, so no wait for the limit's reset is promised.
TEST(AutoTurnsProgram, AFailureInTheLastAutomaticTurnOfTheRowPromisesNoContinuation)
{
    std::string script = "[" + todo_call(9, 0, "Planning.") + R"(, {"text": "Planned nine steps."})";
    for (size_t turn = 1; turn <= 7; ++turn)
        script += ", " + todo_call(9, turn, "Working.") + R"(, {"text": "Nudged turn )" + std::to_string(turn) + R"( done."})";
    script += R"(, {"status": 429, "body": "{\"error\": {\"message\": \"Rate limit reached for requests\"}}", )"
              R"("headers": {"Retry-After": "1"}}])";
    AutoScreen s(script);
    s.line("plan nine steps");
    ASSERT_TRUE(s.q.wait_screen("Nudged turn 7 done.", 90s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("error: Rate limit reached for requests", 60s)) << s.q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        const std::vector<std::string> rows = s.q.screen_lines();
        return !rows.empty() && rows.back().find("ready") != std::string::npos;
    }, 15s)) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("limit resets in"), std::string::npos) << s.q.screen();
    s.line("/auto");
    ASSERT_TRUE(s.q.wait_screen("8 in a row of 8", 10s)) << s.q.screen();
}

// The person's answer to the model's question in a turn the list carried on is the person's input:
// the run of automatic turns without them starts afresh.
TEST(AutoTurnsProgram, AnAnswerToTheModelsQuestionStartsTheRunWithoutThePersonAfresh)
{
    const std::string question =
        R"({"text": "One thing first.", "tool": "question", "args": {"questions": [)"
        R"({"header": "Base", "question": "Which base branch?", "options": [{"label": "main"}, {"label": "dev"}]}]}})";
    AutoScreen s("[" + todo_call(2, 0, "Planning.") + R"(, {"text": "First part looked at."}, )" + question +
                 R"(, {"text": "Going on from main."}, {"text": "spare"}])");
    s.line("plan the work");
    ASSERT_TRUE(s.q.wait_screen("\xE2\x86\xBB todo: 2 open \xE2\x80\x94 continuing", 20s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Which base branch?", 20s)) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("Going on from main.", 20s)) << s.q.screen();
    s.line("/auto");
    ASSERT_TRUE(s.q.wait_screen("0 in a row of 8", 10s)) << s.q.screen();
}

// `/auto off` while the goal's turn runs pauses the goal as well, and `/auto on` resumes it: its
// next turn follows.
TEST(AutoTurnsProgram, AutoOffPausesTheRunningGoalAndAutoOnResumesIt)
{
    AutoScreen s(R"([{"text": "First goal turn.\nRESULT: not yet", "delay": 4},)"
                 R"( {"text": "Second goal turn.\nRESULT: not yet"}, {"text": "spare"}])");
    s.line("/goal --check \"false\" make it so");
    ASSERT_TRUE(s.q.wait_for([&] { return requests(s.provider) >= 1; }, 20s)) << s.q.screen();
    s.line("/auto off");
    ASSERT_TRUE(s.q.wait_screen("goal paused \xE2\x80\x94 `/auto on`.", 10s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("First goal turn.", 20s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("goal paused \xE2\x80\x94 ", 20s)) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("Second goal turn."), std::string::npos) << s.q.screen();
    s.line("/auto on");
    ASSERT_TRUE(s.q.wait_screen("auto turns on, the goal resumed", 10s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Second goal turn.", 20s)) << s.q.screen();
}

} // namespace
} // namespace quarnel::test
