// The transcript of the whole program in a real terminal (tmux) against the scripted provider on
// loopback: a resumed session's history comes back as the live stream drew it (the person's
// message, the tool call with its command, the answer), and a `task` call's subagent entry ends
// with its call.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

using ReplayTestProvider = TmuxTestProvider;

void replay_command(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    q.send_keys({"Enter"});
}

// The session's id, from the project's marks once `/rename` wrote them.
std::string session_id_after_rename(TmuxQuarnel& q)
{
    std::string line;
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(q.dir() / "data", error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->path().filename() == "marks")
                line = read_file(it->path());
        return !line.empty();
    })) << q.screen();
    return line.substr(0, line.find('\t'));
}

TEST(ReplayProgram, AResumedSessionShowsItsHistory)
{
    ReplayTestProvider provider(R"([{"text": "Let me look.", "tool": "bash", "args": {"command": "echo replayed-output"}},)"
                                R"( {"text": "First answer."}, {"text": "Second answer."}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 100;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    replay_command(q, "look at the files");
    ASSERT_TRUE(q.wait_screen("First answer.", 20s)) << q.screen();

    replay_command(q, "/rename replayed");
    const std::string id = session_id_after_rename(q);
    ASSERT_GE(id.size(), 8u);
    replay_command(q, "/new");
    ASSERT_TRUE(q.wait_screen("the conversation has been started afresh", 10s)) << q.screen();
    ASSERT_FALSE(q.wait_screen("First answer.", 500ms)) << "the new conversation starts on a clear screen";

    replay_command(q, "/resume " + id.substr(0, 8));
    ASSERT_TRUE(q.wait_screen("First answer.", 10s)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("look at the files"), std::string::npos) << screen;
    EXPECT_NE(screen.find("echo replayed-output"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Let me look."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
}

// A `task` call in the terminal UI runs its subagent through the session's runner: the call's row
// ends with its mark, and no running subagent row stays under the prompt.
TEST(ReplayProgram, ATaskCallEndsItsSubagentAndLeavesNoRunningRow)
{
    ReplayTestProvider provider(R"([{"tool": "task", "args": {"description": "probe the tree", "prompt": "say hi"}},)"
                                R"( {"text": "Parent done."}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 100;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    replay_command(q, "ask a helper");
    ASSERT_TRUE(q.wait_screen("Parent done.", 30s)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("\xe2\x9c\x93 task probe the tree"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("subagents: not available yet"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\xe2\x96\xb6 general"), std::string::npos) << "no running subagent row: " << screen;
}

// A turn refused with 401: the error, then the line that says how to sign in, and the account
// remembered for Ctrl+L.
TEST(ReplayProgram, ARefusedKeyEndsWithTheSignInHint)
{
    ReplayTestProvider provider(R"([{"status": 401, "body": "{\"error\": {\"message\": \"bad key\"}}"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    replay_command(q, "hello");
    ASSERT_TRUE(q.wait_screen("Enter (or Ctrl+L) sign in to", 30s)) << q.screen();
    EXPECT_NE(q.screen().find("F2 another model"), std::string::npos) << q.screen();
}

// The waiting hint's keys: Ctrl+L hands the console to the account's sign-in (a key from the
// environment was refused: a new key is asked), and the UI comes back after it with the typed
// words kept; Enter on the empty key question signs nothing in and says so.
TEST(ReplayProgram, CtrlLAfterTheHintStartsTheSignIn)
{
    ReplayTestProvider provider(R"([{"status": 401, "body": "{\"error\": {\"message\": \"bad key\"}}"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    replay_command(q, "hello");
    ASSERT_TRUE(q.wait_screen("Enter (or Ctrl+L) sign in to", 30s)) << q.screen();
    q.send_keys({"-l", "draft"});
    q.send_keys({"C-l"});
    ASSERT_TRUE(q.wait_screen("the input is not shown", 15s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("sign-in did not take: quarnel: empty key", 15s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        for (const std::string& line : q.screen_lines())
            if (line.starts_with("\xe2\x80\xba draft"))
                return true;
        return false;
    })) << q.screen();
}

} // namespace
} // namespace quarnel::test
