// The whole program in a real terminal (tmux): F3 → Accounts → "+ Add an account", Claude Code
// signed in from the form into a new slot. `claude auth login` (the stand-in fake_claude.py through
// QUARNEL_CLAUDE) gets the terminal in line mode with echo and reads what the person types; then
// the full screen comes back and the slot is bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/claude_stand_in.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace claude_sign_in_program {

using namespace std::chrono_literals;

TEST(ClaudeSignInProgram, TheAccountFormLendsTheTerminalToClaudeAndTakesItBack)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path log = q.dir() / "claude-log";
    std::filesystem::create_directories(log);
    std::ofstream(q.dir() / "script.json") << R"({"login_prompt": "Paste code here if prompted > "})";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_CLAUDE", FAKE_CLAUDE},
                 {"FAKE_CLAUDE_LOG", log.string()},
                 {"FAKE_CLAUDE_SCRIPT", (q.dir() / "script.json").string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    ASSERT_TRUE(q.alternate_on());

    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("+ Add an account")) << q.screen();
    q.send_keys({"End"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("type to search")) << q.screen();
    // The search also finds the provider whose description names Claude Code; the row below it.
    q.send_keys({"-l", "claude-code"});
    ASSERT_TRUE(q.wait_screen("  claude-code ")) << q.screen();
    for (int i = 0; i < 4 && q.screen().find("\xE2\x80\xBA claude-code") == std::string::npos; ++i) {
        q.send_keys({"Down"});
        (void)q.wait_screen("\xE2\x80\xBA claude-code", 1s);
    }
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA claude-code")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Claude Code (your subscription)")) << q.screen();
    q.send_keys({"Enter"});

    // claude owns the plain terminal: the full screen is gone and what is typed reaches it.
    ASSERT_TRUE(q.wait_screen("Paste code here if prompted >", 15s)) << q.screen();
    EXPECT_FALSE(q.alternate_on()) << q.screen();
    q.send_keys({"-l", "code-123"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return read_file(log / "events.jsonl").find("login_read") != std::string::npos; }, 15s))
        << read_file(log / "events.jsonl") << q.screen();
    const ProgramOutput read = run_python(
        "import sys, json\n"
        "e = [json.loads(l) for l in sys.stdin if 'login_read' in l][0]\n"
        "print(repr(e['login_read']), e['line_mode'], e['tty'])\n",
        read_file(log / "events.jsonl"));
    EXPECT_EQ(read.out, "'code-123\\n' True True\n") << read.err;

    // The sign-in ends: the slot, named after the e-mail, is bound and the full screen is back.
    const std::filesystem::path registry = q.dir() / "data" / "quarnel" / "claude-slots" / "accounts.json";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(registry).find("\"person\"") != std::string::npos; }, 20s))
        << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.alternate_on(); }, 15s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// A claude-code turn refused as signed out leaves the sign-in hint; Ctrl+L then runs Claude Code's
// own sign-in on the plain terminal and comes back to the full screen.
TEST(ClaudeSignInProgram, CtrlLAfterASignedOutClaudeTurnRunsClaudesSignIn)
{
    TmuxQuarnel q;
    const std::filesystem::path log = claude_stand_in_log(q);
    std::filesystem::create_directories(q.dir() / "home" / ".claude");
    std::ofstream(q.dir() / "home" / ".claude" / ".credentials.json")
        << R"({"claudeAiOauth":{"accessToken":"t","refreshToken":"r","expiresAt":99999999999999}})";
    q.start(claude_stand_in_start(
        q, R"({"fail": "Not logged in · Please run /login", "login_prompt": "Paste code here if prompted > "})", 120));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Enter (or Ctrl+L) sign in to", 30s)) << q.screen();
    q.send_keys({"C-l"});
    ASSERT_TRUE(q.wait_screen("Paste code here if prompted >", 15s)) << q.screen();
    EXPECT_FALSE(q.alternate_on()) << q.screen();
    q.send_keys({"-l", "code-9"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return read_file(log / "events.jsonl").find("\"login_read\": \"code-9\\n\"") != std::string::npos; },
        15s))
        << read_file(log / "events.jsonl") << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.alternate_on(); }, 20s)) << q.screen();
}

} // namespace claude_sign_in_program
} // namespace quarnel::test
