// The whole program in a real terminal (tmux): F3 → Accounts with an account's row selected,
// Ctrl+B asks the account's balance of its provider (the stand-in's "/user/balance", with the
// account's key) and the window's status line gives the answer; Ctrl+G asks its model catalog
// afresh, and the stand-in's model lands in models.toml. A refused key is said as such.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace settings_balance_program {

using namespace std::chrono_literals;

// The session on test-model@openai, the deepseek/work account stored with the stand-in as its
// address, and the window open on Accounts.
void balance_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"deepseek/work":{"type":"api-key","key":"sk-d","base":")" + base + R"("}}})";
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

TEST(SettingsBalanceProgram, CtrlBAsksTheBalanceAndCtrlGRefreshesTheCatalog)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    provider.serve_balance(
        R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"3.50","granted_balance":"1.25"}]})");
    provider.serve_models(R"({"object":"list","data":[{"id":"stand-in-coder","object":"model"}]})");
    TmuxQuarnel q;
    balance_start(q, provider);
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

TEST(SettingsBalanceProgram, ARefusedKeysBalanceIsSaidInTheStatusLine)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    provider.serve_balance(R"({"is_available":true,"balance_infos":[]})");
    TmuxQuarnel q;
    {
        // The stand-in refuses the account's key.
        const std::filesystem::path dir = provider.log_path().parent_path();
        std::ofstream(dir / "refused_keys.json") << R"(["sk-d"])";
    }
    balance_start(q, provider);
    ASSERT_TRUE(select_row(q, "work      key")) << q.screen();
    q.send_keys({"C-b"});
    ASSERT_TRUE(q.wait_screen("key rejected (401)", 20s)) << q.screen();
    EXPECT_NE(provider.log().find("\"path\": \"/user/balance\""), std::string::npos) << provider.log();
}

} // namespace settings_balance_program
} // namespace quarnel::test
