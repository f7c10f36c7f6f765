// The whole program against the scripted provider: a one-shot run stops between a tool call and
// the model's next word, the terminal UI (in tmux) continues that session with `--continue`, and
// its first request opens with the cut-off warning before the person's words; the next one no
// longer does.
#include <gtest/gtest.h>

#include "agent/harness_notes.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <string>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(ResumeCutOffProgram, AContinuedCutOffSessionWarnsTheModelOnceFirst)
{
    TmuxQuarnel q;
    {
        // A one-shot run in the same directories stops after its tool call: the provider refuses
        // the next step.
        TmuxTestProvider cut(R"([{"tool": "bash", "args": {"command": "true"}},)"
                             R"( {"status": 400, "body": "{\"error\":{\"message\":\"no more\"}}"}])");
        ProgramRun run;
        run.args = {"-p", "start the work", "--model", "test-model@openai", "--url", cut.url()};
        run.env = {{"HOME", (q.dir() / "home").string()},
                   {"XDG_DATA_HOME", (q.dir() / "data").string()},
                   {"QUARNEL_CONFIG_DIR", q.config_dir().string()},
                   {"OPENAI_API_KEY", "sk-test-1"},
                   {"QUARNEL_PERMISSION", "yolo"}};
        run.cwd = q.work_dir().string();
        const ProgramOutput stopped = run_quarnel(run);
        ASSERT_NE(stopped.exit_code, 0) << stopped.err;
        ASSERT_NE(stopped.err.find("no more"), std::string::npos) << stopped.err;
    }

    TmuxTestProvider provider(R"([{"text": "carried on"}, {"text": "and again"}])");
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo", "-c"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("3 messages in the history", 20s)) << q.screen();
    type_and_enter(q, "go on");
    ASSERT_TRUE(q.wait_screen("carried on", 20s)) << q.screen();
    type_and_enter(q, "and more");
    ASSERT_TRUE(q.wait_screen("and again", 20s)) << q.screen();
    // Chat completions sends a message of text blocks alone as one string, the blocks a blank line
    // apart.
    const std::vector<std::string> expected = {std::string(agent::harness_note::TURN_CUT_OFF_EN) + "\n\ngo on",
                                               "and more"};
    const std::vector<std::string> sent = wait_last_user_messages(provider, 2);
    EXPECT_EQ(sent, expected) << joined_messages(sent);
    quit_with_ctrl_d_cleanly(q);
}

} // namespace
} // namespace quarnel::test
