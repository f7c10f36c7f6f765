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
#include <regex>
#include <string>

#include "tests/support/agy_sign_in_standin.h"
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
    account_start(q, provider,
                  R"({"providers":{"deepseek/work":{"type":"api-key","key":"sk-d","base":"https://old.example/v1"}}})");
    ASSERT_TRUE(select_row(q, "work      key")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    EXPECT_TRUE(q.wait_screen("address https://old.example/v1")) << q.screen();
    ASSERT_TRUE(card_to(q, "[ Change the API address ]")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[ change the address ]")) << q.screen();

    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    // The field holds the account's address; Backspace takes it away for the new one.
    for (size_t i = 0; i < std::string("https://old.example/v1").size(); ++i)
        q.send_keys({"BSpace"});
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
    // The save ends by making the file the owner's alone (the file it replaced was 0644).
    const auto mode = [&] {
        struct stat info {};
        return ::stat(auth.c_str(), &info) == 0 ? info.st_mode & 0777 : 0u;
    };
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return mode() == 0600u; }, 10s)) << std::oct << mode();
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

// The account list marks the account the session runs on: `/model MODEL@ACCOUNT` moves the mark
// from the environment's key to the named account, as the host now serves the new account.
TEST(SettingsAccountProgram, TheListMarksTheAccountTheSessionMovedTo)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    account_start(q, provider,
                  R"({"providers":{"openai/work":{"type":"api-key","key":"sk-work","base":")" + base + R"("}}})");
    const std::string in_use = "\xE2\x97\x8F ";
    ASSERT_TRUE(q.wait_screen(in_use + "env")) << q.screen();
    EXPECT_EQ(line_with(q, "work      key").find(in_use), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("+ Add an account") == std::string::npos; }, 10s))
        << q.screen();

    q.send_keys({"-l", "/model test-model@openai/work"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the session goes on with test-model@openai/work")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("+ Add an account")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return line_with(q, "work      key").find(in_use) != std::string::npos; }, 10s))
        << q.screen();
    EXPECT_EQ(line_with(q, "env       env").find(in_use), std::string::npos) << q.screen();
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

// Moving the history over a damaged auth.json: the file is set aside and written whole with the
// accounts that read, and the window says where the damaged one is kept before the history's answer.
TEST(SettingsAccountProgram, TheHistoryMoveOverADamagedAuthJsonSaysWhereTheDamagedFileIsKept)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::string cut = R"({"version":2,"providers":{"gemini-interactions":{"type":"api-key","key":"g-1"},)"
                            R"("deepseek":{"type")";
    account_start(q, provider, cut);
    ASSERT_TRUE(select_row(q, "default   key")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    ASSERT_TRUE(card_to(q, "[ History: local \xE2\x86\x92 cloud ]")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("store the history of \xC2\xABgemini-interactions\xC2\xBB at Google? y yes")) << q.screen();
    q.send_keys({"y"});
    const std::filesystem::path auth = q.config_dir() / "auth.json";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(auth).find("interactions_store") != std::string::npos; }, 15s))
        << read_file(auth) << q.screen();
    EXPECT_EQ(read_file(q.config_dir() / "auth.json.broken"), cut);
    // The window's status line holds the first line; the conversation, once the window closes, both.
    const std::string note = auth.string() + ": deepseek: ";
    EXPECT_TRUE(q.wait_screen(note)) << q.screen();
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Escape"});
    EXPECT_TRUE(q.wait_screen("damaged file is kept as")) << q.screen();
    EXPECT_TRUE(q.wait_screen("gemini-interactions: Cloud history: Google stores Interactions for chaining")) << q.screen();
    EXPECT_EQ(q.screen().find("quarnel: " + note), std::string::npos) << "no program prefix: " << q.screen();
}

// The agy-cli account's "Sign in again" hands the terminal to agy, which signs in in a slot home
// of its own; the slot is bound to the e-mail address it signed in with, and the window says so.
TEST(SettingsAccountProgram, AnAgyCliSignInFromItsCardRunsAgyInASlotOfItsOwn)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const AgySignInStandin agy(q.dir() / "bin");
    agy.set_email("ann@example.com");
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "models.toml") << "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\"]\nwindows = [0]\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_AGY", agy.path().string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("+ Add an account")) << q.screen();
    ASSERT_TRUE(select_row(q, "default   cli")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(card_to(q, "Sign in again")) << q.screen();
    q.send_keys({"Enter"});
    const std::filesystem::path registry = q.dir() / "data" / "quarnel" / "agy-slots" / "accounts.json";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(registry).find("ann@example.com") != std::string::npos; }, 20s))
        << agy.log() << q.screen();
    EXPECT_NE(read_file(registry).find("\"ann\":{"), std::string::npos) << read_file(registry);
    // agy signed in in the slot's own home, not in the person's.
    EXPECT_NE(agy.log().find("acp --login|" + (q.dir() / "data" / "quarnel" / "agy-slots" / ".profiles").string()),
              std::string::npos)
        << agy.log();
    // Back in the window, which tells how it went.
    ASSERT_TRUE(q.wait_screen("signed in: agy-cli/ann", 15s)) << q.screen();
    // The window is drawn again whole after the terminal comes back: the row shows once it is.
    EXPECT_TRUE(q.wait_screen("+ Add an account", 10s)) << q.screen();
    // The slot is an account row of its own under agy-cli.
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            for (const std::string& line : q.screen_lines())
                if (line.find("ann") != std::string::npos && line.find(" cli") != std::string::npos &&
                    line.find("signed in") == std::string::npos)
                    return true;
            return false;
        },
        10s))
        << q.screen();
    EXPECT_EQ(q.output().find("not available yet"), std::string::npos) << q.screen();
}

// A failed agy sign-in binds nothing and says why in the window.
TEST(SettingsAccountProgram, AFailedAgyCliSignInBindsNothingAndSaysSo)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const AgySignInStandin agy(q.dir() / "bin");
    agy.set_mode("fail");
    std::filesystem::create_directories(q.config_dir());
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_AGY", agy.path().string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("+ Add an account")) << q.screen();
    ASSERT_TRUE(select_row(q, "default   cli")) << q.screen();
    // Ctrl+L on the row is the same sign-in.
    q.send_keys({"C-l"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return agy.log().find("acp --login") != std::string::npos; }, 20s))
        << agy.log() << q.screen();
    ASSERT_TRUE(q.wait_screen("sign-in did not take", 15s)) << q.screen();
    EXPECT_EQ(read_file(q.dir() / "data" / "quarnel" / "agy-slots" / "accounts.json").find("@"), std::string::npos);
    EXPECT_EQ(q.output().find("not available yet"), std::string::npos) << q.screen();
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
// with the account's key) and the window's status line gives the answer with the time it was
// read; Ctrl+G asks its model catalog afresh, and the stand-in's model lands in models.toml.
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
    EXPECT_TRUE(std::regex_search(
        q.screen(), std::regex(R"(1\.25 USD of that a grant \(fetched \d{4}-\d{2}-\d{2} \d{2}:\d{2} UTC\))")))
        << q.screen();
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

// A Cursor account takes cursor-agent's sign-in from its card: the file in the home is read, the
// window's question "replace" is answered with Ctrl+X and asks nothing more, and the tokens land in
// auth.json (0600) as `quarnel login cursor/work --import` stores them. The session runs on the
// account at the stand-in's address, so the token's identity is checked there, on loopback.
TEST(SettingsAccountProgram, ImportCursorAgentsSignInStoresItsTokensAfterAReplace)
{
    TmuxTestProvider provider(R"([{"status": 200, "body": "{\"authId\": \"auth0|user-1\"}"}])");
    TmuxQuarnel q;
    // cursor-agent's own file, where it keeps it under the home.
    const std::string access = "h.eyJzdWIiOiJ1c2VyLTEiLCJleHAiOjQxMDI0NDQ4MDB9.s";
    const std::filesystem::path agent = q.dir() / "home" / "AppData" / "Roaming" / "Cursor" / "auth.json";
    std::filesystem::create_directories(agent.parent_path());
    std::ofstream(agent) << R"({"accessToken":")" + access + R"(","refreshToken":"rt-agent-1"})";
    // The account's address is the stand-in's: the identity check of the token stays on loopback.
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"cursor/work":{"type":"api-key","key":"old-key","base":")" + base + R"("}}})";
    std::ofstream(q.config_dir() / "models.toml") << "version = 1\n\n[\"cursor/work\"]\nmodels = [\"test-model\"]\nwindows = [0]\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@cursor/work"};
    start.env = {{"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("+ Add an account")) << q.screen();
    ASSERT_TRUE(select_row(q, "work      key")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    ASSERT_TRUE(card_to(q, "[ Import cursor-agent")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("replace the sign-in of \xC2\xAB" "cursor/work\xC2\xBB with cursor-agent's?")) << q.screen();
    const std::filesystem::path auth = q.config_dir() / "auth.json";
    EXPECT_EQ(read_file(auth).find("rt-agent-1"), std::string::npos) << "nothing written while asking";
    q.send_keys({"C-x"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(auth).find("rt-agent-1") != std::string::npos; }, 30s))
        << read_file(auth) << "\n" << q.output();
    const ProgramOutput read = run_python("import sys, json\n"
                                          "a = json.loads(sys.stdin.read())['providers']['cursor/work']\n"
                                          "print(a.get('type'), a.get('access') == '" + access + "', a.get('refresh'),\n"
                                          "      a.get('expires'), a.get('id'))\n",
                                          read_file(auth));
    EXPECT_EQ(read.out, "oauth True rt-agent-1 4102444800000 user-1\n") << read.err << read_file(auth);
    struct stat info {};
    ASSERT_EQ(::stat(auth.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The login's own lines, and no second question on the console.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.output().find("note: quarnel and cursor-agent now share") != std::string::npos; }, 10s))
        << q.output();
    EXPECT_NE(q.output().find("key accepted"), std::string::npos) << q.output();
    EXPECT_NE(q.output().find("signed in: Cursor (work)"), std::string::npos) << q.output();
    EXPECT_EQ(q.output().find("Enter \xE2\x80\x94 replace"), std::string::npos) << q.output();
    // The identity was asked of the stand-in with cursor-agent's token.
    const std::string log = provider.log();
    EXPECT_NE(log.find("/GetMe"), std::string::npos) << log;
    EXPECT_NE(log.find("Bearer " + access), std::string::npos) << log;
    // The window comes back; the token itself is never drawn.
    EXPECT_TRUE(q.wait_screen("[ Import cursor-agent")) << q.screen();
    EXPECT_EQ(q.screen().find(access), std::string::npos) << q.screen();
    EXPECT_EQ(q.output().find("rt-agent-1"), std::string::npos) << "the refresh token is never drawn";
}

// Without cursor-agent's file the import stops before anything is written, and the window, drawn
// again over the console's lines, says why.
TEST(SettingsAccountProgram, ImportWithoutCursorAgentsFileSaysWhyAndWritesNothing)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::string before = R"({"providers":{"cursor/work":{"type":"api-key","key":"old-key"}}})";
    account_start(q, provider, before);
    ASSERT_TRUE(select_row(q, "work      key")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(card_to(q, "[ Import cursor-agent")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("replace the sign-in of \xC2\xAB" "cursor/work\xC2\xBB with cursor-agent's?")) << q.screen();
    q.send_keys({"y"});
    ASSERT_TRUE(q.wait_screen("sign-in did not take: quarnel: cursor-agent is not signed in", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("[ Import cursor-agent")) << "the window stays: " << q.screen();
    EXPECT_EQ(read_file(q.config_dir() / "auth.json"), before);
}

// A Kimi sign-in's card steps its host among its provider's two: → writes the second host's address
// into the account's entry in auth.json, its tokens kept, and → again goes back to the first, whose
// address is the provider's own.
TEST(SettingsAccountProgram, TheHostLineStepsTheAccountsAddressAmongItsProvidersHosts)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    account_start(q, provider,
                  R"({"providers":{"kimi/work":{"type":"oauth","access":"kimi-access","refresh":"kimi-refresh",)"
                  R"("expires":4102444800000}}})");
    ASSERT_TRUE(select_row(q, "work      sub")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    ASSERT_TRUE(card_to(q, "Host    \xE2\x80\xB9 api.kimi.com \xE2\x80\xBA")) << q.screen();
    const std::filesystem::path auth = q.config_dir() / "auth.json";
    const auto entry = [&] {
        return run_python("import sys, json\n"
                          "a = json.loads(sys.stdin.read())['providers']['kimi/work']\n"
                          "print(a.get('base'), a.get('access'), a.get('refresh'))\n",
                          read_file(auth))
            .out;
    };
    q.send_keys({"Right"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return entry() == "https://api.moonshot.ai/coding/v1 kimi-access kimi-refresh\n"; }, 15s))
        << entry() << read_file(auth) << q.screen();
    EXPECT_TRUE(q.wait_screen("Host    \xE2\x80\xB9 api.moonshot.ai \xE2\x80\xBA")) << q.screen();
    struct stat info {};
    ASSERT_EQ(::stat(auth.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(card_to(q, "Host    \xE2\x80\xB9 api.moonshot.ai \xE2\x80\xBA")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return entry() == "None kimi-access kimi-refresh\n"; }, 15s))
        << entry() << read_file(auth) << q.screen();
    EXPECT_TRUE(q.wait_screen("Host    \xE2\x80\xB9 api.kimi.com \xE2\x80\xBA")) << q.screen();
    EXPECT_EQ(q.output().find("kimi-access"), std::string::npos) << "the token is never drawn";
}

// An Alibaba account's card opens the form on its AccessKey pair: the ID is typed in clear, the
// secret only as bullets, and both land in auth.json (0600) beside the account's key.
TEST(SettingsAccountProgram, CloudAccessKeyKeepsThePairInAuthJsonAndNeverDrawsTheSecret)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    account_start(q, provider, R"({"providers":{"alibaba/work":{"type":"api-key","key":"sk-ali"}}})");
    ASSERT_TRUE(select_row(q, "work      key")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    EXPECT_TRUE(q.wait_screen("cloud   none")) << q.screen();
    ASSERT_TRUE(card_to(q, "[ Cloud AccessKey ]")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("AccessKey")) << q.screen();
    q.send_keys({"-l", "LTAI-test-id"});
    q.send_keys({"Tab"});
    q.send_keys({"-l", "cloud-secret-9"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2")) << "the secret as bullets: " << q.screen();
    q.send_keys({"Enter"});
    const std::filesystem::path auth = q.config_dir() / "auth.json";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(auth).find("cloud-secret-9") != std::string::npos; }, 15s))
        << read_file(auth) << "\n" << q.output().substr(q.output().size() > 6000 ? q.output().size() - 6000 : 0);
    const ProgramOutput read = run_python("import sys, json\n"
                                          "a = json.loads(sys.stdin.read())['providers']['alibaba/work']\n"
                                          "print(a.get('key'), a.get('access_key_id'), a.get('access_key_secret'))\n",
                                          read_file(auth));
    EXPECT_EQ(read.out, "sk-ali LTAI-test-id cloud-secret-9\n") << read.err << read_file(auth);
    struct stat info {};
    ASSERT_EQ(::stat(auth.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(q.output().find("cloud-secret-9"), std::string::npos) << "the secret is never drawn";
}

// F5 on an account's row asks every account's usage, as the row "Ask every account's usage"
// that names the key says: the row counts the answers.
TEST(SettingsAccountProgram, F5OnAnAccountAsksEveryAccountsUsage)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    account_start(q, provider, deepseek_work_auth(provider));
    ASSERT_TRUE(select_row(q, "work      key")) << q.screen();
    const auto counted = [&] {
        const std::string line = line_with(q, "Ask every account's usage");
        // "· 0 of 2 answered", cut to the row's width.
        return std::regex_search(line, std::regex(R"(\d of 2 an)"));
    };
    ASSERT_FALSE(counted()) << q.screen();
    q.send_keys({"F5"});
    EXPECT_TRUE(TmuxQuarnel::wait_for(counted, 20s)) << q.screen();
}

// The Accounts search keeps the account the person stood on while it still lists it, and
// emptying the search with Esc keeps it too: the card stays on that account.
TEST(SettingsAccountProgram, TheSearchKeepsTheSelectedAccount)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    account_start(q, provider,
                  R"({"providers":{"deepseek/work":{"type":"api-key","key":"sk-d"},)"
                  R"("openai/work":{"type":"api-key","key":"sk-o"}}})");
    // The second "work" row is openai's.
    q.send_keys({"Home"});
    bool selected = false;
    for (int i = 0; i < 6 && !selected; ++i) {
        selected = q.wait_screen("\xE2\x94\xAC openai/work ", 1500ms);
        if (!selected)
            q.send_keys({"Down"});
    }
    ASSERT_TRUE(selected) << q.screen();
    q.send_keys({"-l", "work"});
    ASSERT_TRUE(q.wait_screen("\xE2\x8A\x99 work ")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x94\xAC openai/work ")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("\xE2\x8A\x99 type to search")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x94\xAC openai/work ")) << q.screen();
}

// The Models search keeps the model the person stood on while it lists it, and emptying the
// search keeps it too, on its row among the others.
TEST(SettingsAccountProgram, TheModelsSearchKeepsTheSelectedModel)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    account_start(q, provider, deepseek_work_auth(provider));
    // Accounts is the open section: Models is one up in the section list.
    q.send_keys({"Left", "Up", "Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x97\x8F test-model")) << q.screen();
    ASSERT_TRUE(select_row(q, "deepseek-flash")) << q.screen();
    // Both models hold an "e"; the first listed is test-model.
    q.send_keys({"-l", "e"});
    ASSERT_TRUE(q.wait_screen("\xE2\x8A\x99 e ")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x94\xAC deepseek-flash ")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("\xE2\x8A\x99 type to search")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] { return line_with(q, "deepseek-flash").find("\xE2\x80\xBA") != std::string::npos; }, 10s))
        << q.screen();
}

} // namespace settings_account_program
} // namespace quarnel::test
