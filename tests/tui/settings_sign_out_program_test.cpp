// The whole program in a real terminal (tmux): an account signed out from the settings window as a
// person does it: F3 → Accounts → the account → Ctrl+X names the composites it leaves and asks;
// y signs it out (auth.json no longer holds it, nor the list); any other key keeps it; the
// environment's key is refused; the card offers the sign-out with its key.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace settings_sign_out_program {

// openai/a in two composites (by name in one, in a source's list in the other), openai/b in one.
void sign_out_start(TmuxQuarnel& q, const TmuxTestProvider& provider, std::string_view language)
{
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"openai/a":{"type":"api-key","key":"ka"},"openai/b":{"type":"api-key","key":"kb"}}})";
    std::ofstream(q.config_dir() / "pools.toml")
        << "[composite.team]\nsources = [\"openai/a = test-model\"]\n"
           "[composite.crew]\nsources = [\"openai = test-model\"]\naccounts.\"openai\" = [\"openai/a\", \"openai/b\"]\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 36;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_LANG", std::string(language)}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    // F3 opens on Roles: two sections up is Accounts, whose list opens on its first account.
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("env")) << q.screen();
}

std::string auth_text(const TmuxQuarnel& q) { return read_file(q.config_dir() / "auth.json"); }

TEST(SettingsSignOutProgram, CtrlXNamesTheCompositesAsksAndYSignsTheAccountOut)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    sign_out_start(q, provider, "en");
    // The environment's key first: it is refused, and nothing is asked.
    q.send_keys({"C-x"});
    EXPECT_TRUE(q.wait_screen("the key came from the environment: it can only be forgotten in the shell")) << q.screen();
    EXPECT_FALSE(q.wait_screen("sign out \xC2\xAB", std::chrono::milliseconds(300))) << q.screen();

    // openai/a: its card offers the sign-out with its key.
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("Sign out")) << q.screen();
    EXPECT_TRUE(q.wait_screen("^X")) << q.screen();
    // Back to the list (Left: an Esc right before Ctrl+X would read as Alt+Ctrl+X).
    q.send_keys({"Left"});
    q.send_keys({"C-x"});
    ASSERT_TRUE(q.wait_screen("it leaves the composites too: team, crew")) << q.screen();
    ASSERT_TRUE(q.wait_screen("sign out \xC2\xABopenai/a\xC2\xBB? y yes \xC2\xB7 any other key no")) << q.screen();
    ASSERT_NE(auth_text(q).find("openai/a"), std::string::npos);
    q.send_keys({"y"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return auth_text(q).find("openai/a") == std::string::npos; }))
        << auth_text(q);
    EXPECT_NE(auth_text(q).find("openai/b"), std::string::npos) << "only the one account goes: " << auth_text(q);
    // The logout says what it did; the list follows, and so do the composites in pools.toml.
    EXPECT_TRUE(q.wait_screen("forgotten: openai/a")) << q.screen();
    EXPECT_TRUE(q.wait_screen("2 accounts")) << "the list follows: " << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x94\x82   b ")) << "the selection stays in the list: " << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(q.config_dir() / "pools.toml").find("openai/a") == std::string::npos; }))
        << read_file(q.config_dir() / "pools.toml");
    EXPECT_TRUE(q.alternate_on()) << "the window stays open";

    // openai/b: any other key keeps it.
    q.send_keys({"C-x"});
    ASSERT_TRUE(q.wait_screen("sign out \xC2\xABopenai/b\xC2\xBB?")) << q.screen();
    q.send_keys({"n"});
    EXPECT_TRUE(q.wait_screen("Cancelled; nothing removed")) << q.screen();
    EXPECT_NE(auth_text(q).find("openai/b"), std::string::npos) << auth_text(q);
}

TEST(SettingsSignOutProgram, TheQuestionAndItsNoticeSpeakRussian)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    sign_out_start(q, provider, "ru");
    q.send_keys({"Down"});
    q.send_keys({"C-x"});
    EXPECT_TRUE(q.wait_screen("\xD0\xBE\xD0\xBD \xD1\x83\xD0\xB9\xD0\xB4\xD1\x91\xD1\x82 \xD0\xB8 \xD0\xB8\xD0\xB7 "
                              "\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xBF\xD0\xBE\xD0\xB7\xD0\xB8\xD1\x82\xD0\xBE\xD0\xB2: team, crew"))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("\xC2\xABopenai/a\xC2\xBB? y \xE2\x80\x94")) << q.screen();
}

// /model → the session's model: its card in the plain Models list carries its account's lines;
// Enter on "Sign out" asks, and Ctrl+X signs the account out.
TEST(SettingsSignOutProgram, TheModelsCardSignsItsAccountOut)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json") << R"({"providers":{"openai/a":{"type":"api-key","key":"ka"}}})";
    TmuxStart start;
    start.cols = 120;
    start.rows = 36;
    start.args = {"--model", "test-model@openai/a"};
    start.env = {{"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/model"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("type to search")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    EXPECT_TRUE(q.wait_screen("source  key")) << q.screen();
    // The account's lines come first: Sign out is the fourth, before the model's own settings.
    for (int step = 0; step < 3; ++step)
        q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA Sign out")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("sign out \xC2\xABopenai/a\xC2\xBB?")) << q.screen();
    q.send_keys({"C-x"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return auth_text(q).find("openai/a") == std::string::npos; }))
        << auth_text(q);
    // The session ran on it: the notice row says the account is gone.
    EXPECT_TRUE(q.wait_screen("account openai/a was signed out")) << q.screen();
}

} // namespace settings_sign_out_program
} // namespace quarnel::test
