// The whole program in a real terminal (tmux): which account a row of the settings window stands
// for, as a person meets it after F3: a role held by a model asks that model's account's balance
// (Ctrl+B) and catalog (Ctrl+G) from the Roles section; each agy-cli slot bound in the slot
// registry is an account row of its own with its e-mail on its card; Ctrl+G on the own agy-cli
// row renews its models through agy; a Cursor key stored without an
// address of its own offers no address to change.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/agy_sign_in_standin.h"
#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace settings_card_rows_program {

using namespace std::chrono_literals;

void write_text(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The session on test-model@openai with the environment's key; the window open on Roles (F3).
void roles_start(TmuxQuarnel& q, const TmuxTestProvider& provider, TmuxStart start = {})
{
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env.push_back({"OPENAI_API_KEY", "sk-test-1"});
    start.env.push_back({"QUARNEL_BASE_URL", provider.url()});
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
}

// From Roles to Accounts, two sections up.
void open_accounts(TmuxQuarnel& q)
{
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("+ Add an account")) << q.screen();
}

// The first list line holding the text: the window's top line, which carries the selected row's
// title over the card, is not a row.
std::string line_with(TmuxQuarnel& q, const std::string& text)
{
    for (const std::string& line : q.screen_lines())
        if (line.find(text) != std::string::npos && !line.starts_with("\xE2\x95\xAD"))
            return line;
    return {};
}

// Selects the list row holding the text (Down from the top until it has the marker).
bool select_row(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"Home"});
    for (int i = 0; i < 10; ++i) {
        if (TmuxQuarnel::wait_for([&] { return line_with(q, text).find("\xE2\x80\xBA") != std::string::npos; }, 1s))
            return true;
        q.send_keys({"Down"});
    }
    return false;
}

size_t catalog_requests(const TmuxTestProvider& provider)
{
    const std::string log = provider.log();
    size_t count = 0;
    for (size_t at = log.find("\"path\": \"/v1/models\""); at != std::string::npos;
         at = log.find("\"path\": \"/v1/models\"", at + 1))
        ++count;
    return count;
}

// The checker is test-model of deepseek/work: on its row in Roles, Ctrl+B asks that account's
// balance (with its key) and Ctrl+G its catalog.
TEST(SettingsCardRowsProgram, ARoleHeldByAModelAsksItsAccountsBalanceAndCatalog)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    provider.serve_balance(
        R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"3.50","granted_balance":"1.25"}]})");
    provider.serve_models(R"({"object":"list","data":[{"id":"stand-in-coder","object":"model"}]})");
    TmuxQuarnel q;
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    write_text(q.config_dir() / "auth.json",
               R"({"providers":{"deepseek/work":{"type":"api-key","key":"sk-d","base":")" + base + R"("}}})");
    write_text(q.config_dir() / "models.toml",
               "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\"]\nwindows = [0]\n\n"
               "[\"deepseek/work\"]\nmodels = [\"test-model\"]\nwindows = [0]\n");
    write_text(q.config_dir() / "settings.toml", "checker = \"test-model@deepseek/work\"\n");
    roles_start(q, provider);
    ASSERT_TRUE(q.wait_screen("\xE2\x88\x9A checker     test-model@deepseek/work")) << q.screen();
    ASSERT_TRUE(select_row(q, "\xE2\x88\x9A checker")) << q.screen();

    q.send_keys({"C-b"});
    ASSERT_TRUE(q.wait_screen("3.50 USD left", 20s)) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string log = provider.log();
            return log.find("\"path\": \"/user/balance\"") != std::string::npos &&
                   log.find("Bearer sk-d") != std::string::npos;
        },
        10s))
        << provider.log();

    const size_t asked_before = catalog_requests(provider);
    q.send_keys({"C-g"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            return catalog_requests(provider) > asked_before &&
                   read_file(q.config_dir() / "models.toml").find("stand-in-coder") != std::string::npos;
        },
        20s))
        << provider.log() << "\n" << q.screen();
    EXPECT_EQ(q.screen().find("select an account or its model row"), std::string::npos) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
}

// A slot the registry binds (here "ann", signed in, and "bob", whose token is gone) is an account
// row of its own under agy-cli, beside the outside program's row; its card names its e-mail.
TEST(SettingsCardRowsProgram, TheAgyCliSlotsOfTheRegistryAreAccountRowsOfTheirOwn)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const AgySignInStandin agy(q.dir() / "bin");
    const std::filesystem::path root = q.dir() / "data" / "quarnel" / "agy-slots";
    write_text(root / "accounts.json",
               R"({"version":1,"accounts":{"ann":{"email":"ann@example.com","profile":".profiles/1"},)"
               R"("bob":{"email":"bob@example.com","profile":".profiles/2"}},"tombstones":[]})");
    const std::filesystem::path token = root / ".profiles" / "1" / ".gemini" / "antigravity-cli" / "antigravity-oauth-token";
    write_text(token, R"({"token":{"access_token":"ya29.x","refresh_token":"1//r","expiry":"2099-01-01T00:00:00Z"},)"
                      R"("id_token_email":"ann@example.com"})");
    std::filesystem::permissions(token, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_directories(q.config_dir());
    TmuxStart start;
    start.env = {{"QUARNEL_AGY", agy.path().string()}};
    roles_start(q, provider, start);
    open_accounts(q);
    ASSERT_TRUE(q.wait_screen("default   cli")) << q.screen();
    // The alias and the kind of credential: an outside program's.
    ASSERT_TRUE(select_row(q, "ann       cli")) << q.screen();
    q.send_keys({"Right"});
    // The card's source names the slot's e-mail (cut to the card's width).
    EXPECT_TRUE(q.wait_screen("source  private profile \xC2\xB7 ann@e")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Sign in again")) << q.screen();
    // bob's home holds no token: its row says it is signed out.
    EXPECT_NE(line_with(q, "bob       cli").find("\xC3\x97 signed out"), std::string::npos) << q.screen();
}

// Ctrl+G on the person's own agy-cli row renews its catalog through `agy models`: the listed
// model lands in models.toml; when agy fails next time, the failure's notice gives its first line
// and marks the kept list as the last known one.
TEST(SettingsCardRowsProgram, CtrlGOnTheAgyCliRowRenewsItsModelsAndMarksAFailedRenewalStale)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path agy = q.dir() / "bin" / "agy";
    const std::filesystem::path fail = q.dir() / "bin" / "agy.fail";
    write_text(agy, "#!/bin/sh\n[ \"$1\" = models ] || exit 9\n"
                    "if [ -e '" + fail.string() + "' ]; then echo 'backend down' >&2; exit 1; fi\n"
                    "printf 'Fetching available models...\\ngemini-3-pro\\tGemini 3 Pro\\n'\n");
    std::filesystem::permissions(agy, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(q.config_dir());
    TmuxStart start;
    start.env = {{"QUARNEL_AGY", agy.string()}};
    roles_start(q, provider, start);
    open_accounts(q);
    ASSERT_TRUE(q.wait_screen("default   cli")) << q.screen();
    ASSERT_TRUE(select_row(q, "default   cli")) << q.screen();

    q.send_keys({"C-g"});
    const std::filesystem::path models = q.config_dir() / "models.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(models).find("gemini-3-pro") != std::string::npos; }, 20s))
        << read_file(models) << "\n" << q.screen();
    EXPECT_TRUE(read_file(models).find("[\"agy-cli\"]") != std::string::npos) << read_file(models);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("asking the provider") == std::string::npos; }, 10s))
        << q.screen();

    // The failure's notice stands in the transcript behind the window, one line of it.
    write_text(fail, "");
    q.send_keys({"C-g"});
    ASSERT_TRUE(q.wait_screen("not received", 20s)) << q.screen();
    q.send_keys({"Escape"});
    EXPECT_TRUE(q.wait_screen("agy-cli: agy models failed; check your sign-in in agy itself; last known agy models", 10s))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("(stale)", 10s)) << q.screen();
    // Not the listing's own heading and list.
    EXPECT_EQ(q.screen().find("(stale):"), std::string::npos) << q.screen();
    EXPECT_NE(read_file(models).find("gemini-3-pro"), std::string::npos) << read_file(models);
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
}

// A Cursor key stored without an address of its own is served at Cursor's: its card has no
// address line and nothing to change it with, and still offers cursor-agent's sign-in.
TEST(SettingsCardRowsProgram, ACursorKeyWithoutAnAddressOfItsOwnOffersNoneToChange)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    write_text(q.config_dir() / "auth.json", R"({"providers":{"cursor/solo":{"type":"api-key","key":"ck-1"}}})");
    roles_start(q, provider);
    open_accounts(q);
    ASSERT_TRUE(select_row(q, "solo")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    ASSERT_TRUE(q.wait_screen("[ Import cursor-agent")) << q.screen();
    EXPECT_TRUE(q.wait_screen("source  key")) << q.screen();
    EXPECT_EQ(q.screen().find("Change the API address"), std::string::npos) << q.screen();
    EXPECT_EQ(q.screen().find("the provider's own"), std::string::npos) << q.screen();
}

} // namespace settings_card_rows_program
} // namespace quarnel::test
