// The whole program in a real terminal (tmux): the rows of the settings window as a person sees
// them after F3: a preference's moment of effect, its edited mark and default mark, the action
// rows with their keys, the ring's members with their places, and the card's title over the card
// beside the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string_view>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace settings_rows_program {

using namespace std::chrono_literals;

void rows_start_on(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// F3 opens Roles; ← and ↓ walk the sections to Session and Goal: a preference's row says when
// it takes effect and that the built-in value is in force, the card beside it carries the row's
// key as its title, and a value changed in the window is marked edited until Ctrl+S writes it.
TEST(SettingsRowsProgram, APreferenceRowSaysWhenItActsAndTheCardIsTitledByItsKey)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    rows_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    // Session: the step count acts at the next start and is the built-in one.
    ASSERT_TRUE(q.wait_screen("\xE2\x8F\xBB 200 \xC2\xB7 default")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x94\xAC steps \xE2\x94\x80")) << "the card's title: " << q.screen();
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xE2\x96\xB8 Goal")) << q.screen();
    q.send_keys({"Right"});
    // The goal's bell is a switch: Enter on its row flips it, and the row is marked edited.
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xE2\x94\xAC goal_bell \xE2\x94\x80")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("off *")) << q.screen();
    EXPECT_TRUE(q.wait_screen("* unsaved")) << q.screen();
    q.send_keys({"C-s"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("off *") == std::string::npos; }, 10s))
        << "saved, the row is no longer edited: " << q.screen();
}

// The Accounts section lists the session's account and the action rows with their keys at the
// right end; F5 asks every account's usage and the row counts the answers.
TEST(SettingsRowsProgram, TheAccountsActionRowsNameTheirKeys)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    rows_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    ASSERT_TRUE(q.wait_screen("\xE2\x86\xBB Ask every account's usage")) << q.screen();
    EXPECT_TRUE(q.wait_screen(" F5 ")) << q.screen();
    EXPECT_TRUE(q.wait_screen("+ Add an account")) << q.screen();
    EXPECT_TRUE(q.wait_screen(" ^N ")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x94\xAC openai/env \xE2\x94\x80")) << "the account's card is titled: " << q.screen();
}

// A list line holding all of the texts (not the window's top line, whose title names the row).
bool rows_line_has(TmuxQuarnel& q, std::initializer_list<std::string_view> texts)
{
    for (const std::string& line : q.screen_lines()) {
        if (line.starts_with("\xE2\x95\xAD"))
            continue;
        bool all = true;
        for (std::string_view text : texts)
            all = all && line.find(text) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

// F3 opens on Roles: each member of the ring stands on its own row with its place after
// "↺ ring"; the second member's card line "↑ earlier in the ring" puts it first, and the moved
// members are marked edited until Ctrl+S saves the ring.
TEST(SettingsRowsProgram, TheRingsMembersShowTheirPlacesAndAMoveIsMarkedUntilSaved)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\", \"other-model\"]\n";
    std::ofstream(q.config_dir() / "settings.toml")
        << "rotation = [\"test-model@openai\", \"other-model@openai\"]\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x86\xBA ring 1      test-model@openai")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x86\xBA ring 2      other-model@openai")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x86\xBA ring        + add a model")) << q.screen();
    EXPECT_FALSE(rows_line_has(q, {"ring", "*"})) << "nothing edited yet: " << q.screen();

    // Default, then the ring's first and second members.
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return rows_line_has(q, {"\xE2\x80\xBA", "other-model@openai"}); }))
        << q.screen();
    // → opens the member's card; its "↑ earlier in the ring" line puts it first.
    q.send_keys({"Right"});
    bool earlier = false;
    for (int step = 0; step < 12 && !earlier; ++step) {
        earlier = TmuxQuarnel::wait_for([&] { return rows_line_has(q, {"\xE2\x80\xBA", "earlier in the ring"}); }, 300ms);
        if (!earlier)
            q.send_keys({"Down"});
    }
    ASSERT_TRUE(earlier) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x86\xBA ring 1      other-model@openai *")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x86\xBA ring 2      test-model@openai *")) << q.screen();
    q.send_keys({"C-s"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !rows_line_has(q, {"ring", "*"}); }, 10s))
        << "saved, the marks go: " << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x86\xBA ring 1      other-model@openai")) << q.screen();
}

// `/theme` opens the Appearance section: each palette's row carries its strip of eight squares in
// the terminal's colours, and the card over the selected theme gives its weakest contrasts.
TEST(SettingsRowsProgram, TheThemeRowsShowTheirStripsAndTheCardTheirContrasts)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 140;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/theme"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("terminal: ")) << q.screen();
    const std::string strip = "\xE2\x96\xA0\xE2\x96\xA0\xE2\x96\xA0\xE2\x96\xA0"
                              "\xE2\x96\xA0\xE2\x96\xA0\xE2\x96\xA0\xE2\x96\xA0";
    EXPECT_TRUE(q.wait_screen(strip)) << "a palette's row shows its strip: " << q.screen();
    // "auto" is selected: its card gives the figures of the palette the background resolves it to.
    EXPECT_TRUE(q.wait_screen("contrast  text ")) << q.screen();
    q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x94\x82   dark")) << q.screen();
    EXPECT_TRUE(q.wait_screen(" \xC2\xB7 dim ")) << q.screen();
}

// A relay key stored in auth.json before the start is the one the settings window names: the
// window's first opening reads the sign-ins the machine has, the relay key's entry among them.
TEST(SettingsRowsProgram, ARelayKeyStoredBeforeTheStartIsNamedAtTheFirstOpening)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"peer-relay":{"type":"api-key","key":"relay-secret"}}})";
    rows_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    q.send_keys({"-l", "relay key"});
    ASSERT_TRUE(q.wait_screen("Peer relay key")) << q.screen();
    EXPECT_TRUE(q.wait_screen("set (auth.json)")) << q.screen();
    EXPECT_EQ(q.screen().find("relay-secret"), std::string::npos) << "the key itself is never drawn";
}

} // namespace settings_rows_program
} // namespace quarnel::test
