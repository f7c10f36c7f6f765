// Subagents in the terminal UI, the whole program in tmux against the scripted provider: the
// model's `task` call runs a child of the program through the session's runner, and its answer
// comes back to the model under its outcome line while the transcript shows the call.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The provider's answers in order: the parent's `task` call, the child's answer, the parent's
// last answer.
constexpr const char* TASK_SCRIPT =
    R"([{"tool": "task", "args": {"description": "probe", "prompt": "say hi"}},)"
    R"( {"text": "hi from the child\n<outcome kind=\"ready\"/>"},)"
    R"( {"text": "all done"}])";

TEST(TaskProgram, ATaskCallRunsASubagentAndItsAnswerReachesTheModel)
{
    TmuxTestProvider provider(TASK_SCRIPT);
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"delegate it"});
    ASSERT_TRUE(q.wait_screen("delegate it")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("all done", 30s)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
    // The call's head line names the tool and its description, and its outcome follows it.
    EXPECT_NE(screen.find("\xe2\x9c\x93 task probe"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\xe2\x86\xb3 probe"), std::string::npos) << screen;
    // Three requests: the parent's, the child's (its prompt as given), the parent's again with
    // the child's answer under its outcome line.
    const std::string log = provider.log();
    EXPECT_NE(log.find("say hi"), std::string::npos) << log;
    EXPECT_NE(log.find("[outcome: ready]\\nhi from the child"), std::string::npos) << log;
}

} // namespace
} // namespace quarnel::test
