// Stopping the background work in the whole program, in a real terminal (tmux) against the
// scripted provider on loopback: with a job the model started and a subagent at work, `/new`
// puts up its card and s there stops both and starts afresh; `/agents stop` stops the subagent
// alone and the turn goes on without it; `/agents N tell` writes to the one at work.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The job runs long; the subagent's own request is held back (its system text is a
// subagent's), so both are still at work when the person acts.
constexpr const char* STOP_WORK_SCRIPT =
    R"([{"text": "Starting the job.", "tool": "job_start", "args": {"command": "sleep 300"}},)"
    R"( {"text": "Asking a helper.", "tool": "task", "args": {"description": "aside", "prompt": "look around"}},)"
    R"( {"text": "Both are under way."},)"
    R"( {"when": "You are a subagent", "text": "the helper's late answer", "delay": 45}])";

constexpr const char* STOPPED_TEXT = "cancelled: the person stopped this subagent; do not start it again unless they ask";

// The session with the job running and the subagent at work in the turn.
void stop_work_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_RUNTIME_DIR", (q.dir() / "run").string()}};
    std::filesystem::create_directories(q.dir() / "run");
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "start the work");
    ASSERT_TRUE(q.wait_screen("job 1 started", 30s)) << q.screen();
    ASSERT_TRUE(q.wait_screen(" task aside \xC2\xB7 ", 30s)) << q.screen();
}

// Esc closes the window whose title row holds `title`; nothing is typed before it has gone (a
// key right after a lone Esc would be read as Alt and that key).
void stop_work_close(TmuxQuarnel& q, const std::string& title)
{
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find(title) == std::string::npos; })) << q.screen();
}

void stop_work_end(TmuxQuarnel& q)
{
    q.send_keys({"-l", "/quit"});
    q.send_keys({"Enter"});
    // A quit over a running job asks once.
    if (!TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 3s)) {
        q.send_keys({"-l", "/quit"});
        q.send_keys({"Enter"});
    }
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

TEST(StopWorkProgram, SOnTheNewCardStopsTheJobAndTheSubagentAndStartsAfresh)
{
    TmuxTestProvider provider(STOP_WORK_SCRIPT);
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(stop_work_start(q, provider));
    type_and_enter(q, "/new");
    ASSERT_TRUE(q.wait_screen("background jobs running: 1", 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("subagents at work: 1", 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("s \xE2\x80\x94 stop the jobs and the subagents first")) << q.screen();
    q.send_keys({"s"});
    ASSERT_TRUE(q.wait_screen("the conversation has been started afresh", 10s)) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    // The subagent ended without its answer and the model of the old turn read why.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find(STOPPED_TEXT) != std::string::npos; }, 20s))
        << provider.log();
    EXPECT_EQ(provider.log().find("the helper's late answer"), std::string::npos);
    // The job's process was stopped.
    type_and_enter(q, "/jobs");
    ASSERT_TRUE(q.wait_screen("0 running of 1", 15s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("stopped  sleep 300")) << q.screen();
    stop_work_close(q, "\xe2\x95\xad background jobs");
    stop_work_end(q);
}

// `/agents` lists a stopped subagent with its number, its glyph, its description, the time it ran
// and the word for its state.
TEST(StopWorkProgram, AgentsListsTheStoppedSubagentOnItsLine)
{
    TmuxTestProvider provider(STOP_WORK_SCRIPT);
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(stop_work_start(q, provider));
    type_and_enter(q, "/agents stop 1");
    ASSERT_TRUE(q.wait_screen("Both are under way.", 20s)) << q.screen();
    type_and_enter(q, "/agents");
    const std::string line_start = " 1 \xE2\x97\x8B aside \xC2\xB7 ";
    ASSERT_TRUE(q.wait_screen(line_start, 10s)) << q.screen();
    bool stopped = false;
    for (const std::string& line : q.screen_lines())
        if (line.find(line_start) != std::string::npos)
            stopped = line.find("s \xC2\xB7 stopped") != std::string::npos;
    EXPECT_TRUE(stopped) << q.screen();
    stop_work_close(q, line_start);
    stop_work_end(q);
}

TEST(StopWorkProgram, AgentsStopStopsTheSubagentAloneAndTheJobGoesOn)
{
    TmuxTestProvider provider(STOP_WORK_SCRIPT);
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(stop_work_start(q, provider));
    type_and_enter(q, "/agents stop 1");
    ASSERT_TRUE(q.wait_screen("stopping subagent 1: the model hears that you stopped it", 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("Both are under way.", 20s)) << "the turn goes on without it: " << q.screen();
    EXPECT_NE(provider.log().find(STOPPED_TEXT), std::string::npos) << provider.log();
    type_and_enter(q, "/agents stop 1");
    ASSERT_TRUE(q.wait_screen("subagent 1 is not running", 10s)) << q.screen();
    type_and_enter(q, "/agents stop");
    ASSERT_TRUE(q.wait_screen("no subagent is running", 10s)) << q.screen();
    type_and_enter(q, "/jobs");
    ASSERT_TRUE(q.wait_screen("1 running of 1", 15s)) << q.screen();
    stop_work_close(q, "\xe2\x95\xad background jobs");
    stop_work_end(q);
}

// A letter to the subagent at work reaches it after its step: its next request carries it.
TEST(StopWorkProgram, AgentsTellWritesToTheRunningSubagent)
{
    TmuxTestProvider provider(
        R"([{"text": "Asking a helper.", "tool": "task", "args": {"description": "aside", "prompt": "look around"}},)"
        R"( {"text": "The helper answered."},)"
        R"( {"when": "You are a subagent", "tool": "read", "args": {"path": "a.txt"}, "delay": 4},)"
        R"( {"when": "You are a subagent", "text": "child done"}])");
    TmuxQuarnel q;
    std::ofstream(q.work_dir() / "a.txt") << "hello\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "go");
    ASSERT_TRUE(q.wait_screen(" task aside \xC2\xB7 ", 30s)) << q.screen();
    type_and_enter(q, "/agents 1 tell look at the parser too");
    ASSERT_TRUE(q.wait_screen("a letter to subagent 1: it reads it after its current step", 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("The helper answered.", 30s)) << q.screen();
    // The subagent's last request holds the letter once (an earlier one too when the letter came
    // before its first step went out: a loaded machine); the parent's requests never do.
    size_t parent_with_letter = 0;
    std::string last_child;
    std::istringstream lines(provider.log());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("You are a subagent") != std::string::npos)
            last_child = line;
        else
            parent_with_letter += line.find("look at the parser too") != std::string::npos;
    }
    const size_t first = last_child.find("look at the parser too");
    ASSERT_NE(first, std::string::npos) << provider.log();
    EXPECT_EQ(last_child.find("look at the parser too", first + 1), std::string::npos) << provider.log();
    EXPECT_EQ(parent_with_letter, 0u) << provider.log();
    type_and_enter(q, "/agents 1 tell once more");
    ASSERT_TRUE(q.wait_screen("subagent 1 is not running: a letter reaches only a running one", 10s)) << q.screen();
    stop_work_end(q);
}

} // namespace
} // namespace quarnel::test
