// The whole program in a real terminal (tmux): an account's own card after F3 → Accounts as a
// person meets it: "Change the API address" opens the account form on the account and the typed
// address lands in auth.json (0600) beside the key it had; "Use now" puts the session on the
// account, and the next turn's request carries that account's key; Ctrl+B asks its balance and
// Ctrl+G its catalog of the provider, the window's status line giving the answer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace settings_account_program {

using namespace std::chrono_literals;

// The session on test-model@openai with the environment's key, and the one stored account.
void account_start(TmuxQuarnel& q, const TmuxTestProvider& provider, const std::string& auth)
{
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json") << auth;
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\"]\nwindows = [0]\n\n"
           "[\"openai/work\"]\nmodels = [\"test-model\"]\nwindows = [0]\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    // F3 opens on Roles; the Accounts section is two up in the section list.
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("+ Add an account")) << q.screen();
}

// The line of the screen holding the text (empty when none does).
std::string line_with(TmuxQuarnel& q, const std::string& text)
{
    for (const std::string& line : q.screen_lines())
        if (line.find(text) != std::string::npos)
            return line;
    return {};
}

// Selects the list row holding the text (Down from the top until it has the marker).
bool select_row(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"Home"});
    for (int i = 0; i < 8; ++i) {
        if (TmuxQuarnel::wait_for([&] { return line_with(q, text).find("\xE2\x80\xBA") != std::string::npos; }, 1s))
            return true;
        q.send_keys({"Down"});
    }
    return false;
}

// Moves the card's cursor down to the line drawn with the text.
bool card_to(TmuxQuarnel& q, const std::string& text)
{
    for (int i = 0; i < 12; ++i) {
        if (q.wait_screen("\xE2\x80\xBA " + text, 700ms))
            return true;
        q.send_keys({"Down"});
    }
    return false;
}

TEST(SettingsAccountProgram, ChangeTheApiAddressWritesTheTypedAddressBesideTheKey)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    account_start(q, provider, R"({"providers":{"deepseek/work":{"type":"api-key","key":"sk-d"}}})");
    ASSERT_TRUE(select_row(q, "work      key")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    EXPECT_TRUE(q.wait_screen("address the provider's own")) << q.screen();
    ASSERT_TRUE(card_to(q, "[ Change the API address ]")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[ change the address ]")) << q.screen();

    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    q.send_keys({"-l", base});
    q.send_keys({"Enter"});
    const std::filesystem::path auth = q.config_dir() / "auth.json";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(auth).find(base) != std::string::npos; }, 15s))
        << read_file(auth) << "\n" << q.screen();
    const std::string script = "import sys, json\n"
                               "d = json.loads(sys.stdin.read())\n"
                               "a = d['providers']['deepseek/work']\n"
                               "print(a.get('key'), a.get('base'))\n";
    const ProgramOutput read = run_python(script, read_file(auth));
    EXPECT_EQ(read.out, "sk-d " + base + "\n") << read.err << read_file(auth);
    struct stat info {};
    ASSERT_EQ(::stat(auth.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The form closed and the card shows the new address.
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("[ change the address ]") == std::string::npos; }, 10s))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("address http://127.0.0.1:")) << q.screen();
}

TEST(SettingsAccountProgram, UseNowPutsTheNextTurnOnTheAccount)
{
    TmuxTestProvider provider(R"([{"text": "on the work account"}])");
    TmuxQuarnel q;
    // The account's own address is the stand-in's: the environment's base URL is the bare account's.
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    account_start(q, provider,
                  R"({"providers":{"openai/work":{"type":"api-key","key":"sk-work","base":")" + base + R"("}}})");
    ASSERT_TRUE(select_row(q, "work      key")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    EXPECT_TRUE(q.wait_screen("model   test-model")) << "the account's first model: " << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the session goes on with test-model@openai/work")) << q.screen();
    // Out of the card and the window, then a turn.
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("\xE2\x80\xBA [ Use now ]") == std::string::npos; }, 10s))
        << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("+ Add an account") == std::string::npos; }, 10s))
        << q.screen();
    q.send_keys({"-l", "hello there"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("on the work account", 15s)) << q.screen();
    const std::string log = provider.log();
    EXPECT_NE(log.find("Bearer sk-work"), std::string::npos) << log;
}

// Where a gemini-interactions key's history lives: the move to Google is asked in the hint row and
// written to auth.json on y; the way back to local is taken at once.
TEST(SettingsAccountProgram, TheHistoryMovesToGoogleAfterAYesAndBackAtOnce)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    account_start(q, provider, R"({"providers":{"gemini-interactions":{"type":"api-key","key":"g-1"}}})");
    ASSERT_TRUE(select_row(q, "default   key")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    ASSERT_TRUE(card_to(q, "[ History: local \xE2\x86\x92 cloud ]")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("store the history of \xC2\xABgemini-interactions\xC2\xBB at Google? y yes")) << q.screen();
    const std::filesystem::path auth = q.config_dir() / "auth.json";
    const auto stored = [&] {
        const ProgramOutput read = run_python("import sys, json\n"
                                              "d = json.loads(sys.stdin.read())\n"
                                              "print(d['providers']['gemini-interactions'].get('interactions_store'))\n",
                                              read_file(auth));
        return read.out;
    };
    EXPECT_EQ(stored(), "None\n") << "nothing written while asking";
    q.send_keys({"y"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return stored() == "True\n"; }, 15s)) << read_file(auth) << q.screen();
    // The card is read again from the file: its line now goes back to local, at once.
    q.send_keys({"Right"});
    ASSERT_TRUE(card_to(q, "[ History: cloud \xE2\x86\x92 local ]")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return stored() != "True\n"; }, 15s)) << read_file(auth) << q.screen();
    EXPECT_NE(read_file(auth).find("\"key\":\"g-1\""), std::string::npos) << read_file(auth);
}

// A model of the plain Models list shows its account's facts and, from its catalog row, its
// context window.
TEST(SettingsAccountProgram, AListedModelsCardShowsItsContextWindow)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\"]\nwindows = [200000]\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    // F3 opens on Roles: three sections up is Models.
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("type to search")) << q.screen();
    // The one model is the first row; → opens its card.
    q.send_keys({"Home"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    EXPECT_TRUE(q.wait_screen("window  200k")) << q.screen();
    EXPECT_TRUE(q.wait_screen("source  OPENAI_API_KEY")) << q.screen();
}

// auth.json holding the deepseek/work account with the stand-in as its address.
std::string deepseek_work_auth(const TmuxTestProvider& provider)
{
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    return R"({"providers":{"deepseek/work":{"type":"api-key","key":"sk-d","base":")" + base + R"("}}})";
}

// How many times the stand-in was asked for the model list.
size_t catalog_requests(const TmuxTestProvider& provider)
{
    const std::string log = provider.log();
    size_t count = 0;
    for (size_t at = log.find("\"path\": \"/v1/models\""); at != std::string::npos;
         at = log.find("\"path\": \"/v1/models\"", at + 1))
        ++count;
    return count;
}

// Ctrl+B asks the selected account's balance of its provider (the stand-in's "/user/balance",
// with the account's key) and the window's status line gives the answer; Ctrl+G asks its model
// catalog afresh, and the stand-in's model lands in models.toml.
TEST(SettingsAccountProgram, CtrlBAsksTheBalanceAndCtrlGRefreshesTheCatalog)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    provider.serve_balance(
        R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"3.50","granted_balance":"1.25"}]})");
    provider.serve_models(R"({"object":"list","data":[{"id":"stand-in-coder","object":"model"}]})");
    TmuxQuarnel q;
    account_start(q, provider, deepseek_work_auth(provider));
    ASSERT_TRUE(select_row(q, "work      key")) << q.screen();

    q.send_keys({"C-b"});
    ASSERT_TRUE(q.wait_screen("3.50 USD left \xC2\xB7 1.25 USD of that a grant", 20s)) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string log = provider.log();
            return log.find("\"path\": \"/user/balance\"") != std::string::npos &&
                   log.find("Bearer sk-d") != std::string::npos;
        },
        10s))
        << provider.log();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();

    // Ctrl+G asks the catalog once more than the window's own loading did.
    const size_t asked_before = catalog_requests(provider);
    q.send_keys({"C-g"});
    const std::filesystem::path models = q.config_dir() / "models.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            return catalog_requests(provider) > asked_before &&
                   read_file(models).find("stand-in-coder") != std::string::npos;
        },
        20s))
        << read_file(models) << "\n" << provider.log() << "\n" << q.screen();
    // The status line no longer says the provider is being asked.
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("asking the provider") == std::string::npos; }, 10s))
        << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
}

// A key the provider refuses: the balance's answer says so.
TEST(SettingsAccountProgram, ARefusedKeysBalanceIsSaidInTheStatusLine)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    provider.serve_balance(R"({"is_available":true,"balance_infos":[]})");
    TmuxQuarnel q;
    {
        // The stand-in refuses the account's key.
        const std::filesystem::path dir = provider.log_path().parent_path();
        std::ofstream(dir / "refused_keys.json") << R"(["sk-d"])";
    }
    account_start(q, provider, deepseek_work_auth(provider));
    ASSERT_TRUE(select_row(q, "work      key")) << q.screen();
    q.send_keys({"C-b"});
    ASSERT_TRUE(q.wait_screen("key rejected (401)", 20s)) << q.screen();
    EXPECT_NE(provider.log().find("\"path\": \"/user/balance\""), std::string::npos) << provider.log();
}

} // namespace settings_account_program
} // namespace quarnel::test
