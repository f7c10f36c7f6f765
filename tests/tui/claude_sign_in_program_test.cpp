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

namespace {

// F3 → Accounts → "+ Add an account" → claude-code → "sign in inside `claude`": the stand-in signs
// in as person@example.org, so every run of this lands in the slot "person".
void sign_in_from_the_form(TmuxQuarnel& q)
{
    const std::filesystem::path registry = q.dir() / "data" / "quarnel" / "claude-slots" / "accounts.json";
    const std::string before = read_file(registry);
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
    // Each sign-in gives the slot a new profile, so the registry's text changes.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string now = read_file(registry);
            return now != before && now.find("\"person\"") != std::string::npos;
        },
        20s))
        << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.alternate_on(); }, 15s)) << q.screen();
    q.send_keys({"Escape"});
    q.send_keys({"Escape"});
    q.send_keys({"Escape"});
}

// The Models section searched for `text`, opened again (up to ten times) until `wanted` shows: the
// first opening may only start the account's read.
bool models_search_shows(TmuxQuarnel& q, const std::string& text, const std::string& wanted)
{
    for (int i = 0; i < 10; ++i) {
        q.send_keys({"F3"});
        if (!q.wait_screen("\xE2\x97\x86 start", 5s))
            return false;
        q.send_keys({"Left"});
        for (int up = 0; up < 3; ++up)
            q.send_keys({"Up"});
        q.send_keys({"Right"});
        if (!q.wait_screen("type to search", 5s))
            return false;
        q.send_keys({"-l", text});
        const bool shown = q.wait_screen(wanted, 1s);
        q.send_keys({"Escape"});
        q.send_keys({"Escape"});
        q.send_keys({"Escape"});
        if (shown)
            return true;
    }
    return false;
}

} // namespace

// A second sign-in stores the list that claude names now: the Models section shows it at once,
// not the list it showed before.
TEST(ClaudeSignInProgram, SigningInAgainShowsTheNewModelList)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path log = q.dir() / "claude-log";
    std::filesystem::create_directories(log);
    const auto script = [&](const std::string& extra) {
        std::ofstream(q.dir() / "script.json")
            << R"({"models": [{"value": "model-first", "displayName": "F", "description": ""}, {"value": ")" + extra +
                   R"(", "displayName": "E", "description": ""}]})";
    };
    script("model-extra-one");
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_CLAUDE", FAKE_CLAUDE},
                 {"FAKE_CLAUDE_LOG", log.string()},
                 {"FAKE_CLAUDE_SCRIPT", (q.dir() / "script.json").string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    sign_in_from_the_form(q);
    ASSERT_TRUE(models_search_shows(q, "extra", "model-extra-one")) << q.screen();

    script("model-extra-two");
    sign_in_from_the_form(q);
    const std::filesystem::path cache = q.dir() / "config" / "claude-models" / "636c617564652d636f64652f706572736f6e.json";
    ASSERT_NE(read_file(cache).find("model-extra-two"), std::string::npos) << read_file(cache);
    EXPECT_TRUE(models_search_shows(q, "extra", "model-extra-two")) << q.screen();
}

// A composite's source names a model of the slot's next list: it reads as one no account has until
// the second sign-in stores that list, and at once after it.
TEST(ClaudeSignInProgram, SigningInAgainLetsTheNewListServeACompositeSource)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path log = q.dir() / "claude-log";
    std::filesystem::create_directories(log);
    const auto script = [&](const std::string& extra) {
        std::ofstream(q.dir() / "script.json", std::ios::trunc)
            << R"({"models": [{"value": "model-first", "displayName": "F", "description": ""}, {"value": ")" + extra +
                   R"(", "displayName": "E", "description": ""}]})";
    };
    script("model-extra-one");
    std::ofstream(q.config_dir() / "pools.toml")
        << "[composite.crew]\npolicy = \"sticky\"\nsources = [\"claude-code/person = model-extra-two\"]\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_CLAUDE", FAKE_CLAUDE},
                 {"FAKE_CLAUDE_LOG", log.string()},
                 {"FAKE_CLAUDE_SCRIPT", (q.dir() / "script.json").string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    const auto composites_show = [&](const std::string& wanted) {
        q.send_keys({"F3"});
        if (!q.wait_screen("\xE2\x97\x86 start", 5s))
            return false;
        q.send_keys({"Left"});
        q.send_keys({"Up"});
        q.send_keys({"Right"});
        const bool shown = q.wait_screen(wanted, 5s);
        q.send_keys({"Escape"});
        q.send_keys({"Escape"});
        q.send_keys({"Escape"});
        return shown;
    };
    sign_in_from_the_form(q);
    ASSERT_TRUE(composites_show("claude-code/person \xE2\x86\x92 \xE2\x9C\x97 model-extra-two \xC2\xB7 no account has it"))
        << q.screen();

    script("model-extra-two");
    sign_in_from_the_form(q);
    EXPECT_TRUE(composites_show("[1] claude-code/person \xE2\x86\x92 model-extra-two ")) << q.screen();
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
