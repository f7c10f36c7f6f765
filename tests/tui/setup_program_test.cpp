// The set-up wizard and the completion menu in the whole program, in a real terminal (tmux):
// "/setu" completed by Tab and sent by Enter opens the wizard, its pages are walked with the
// arrows, Enter and Esc, a found key's check answers that it is not available yet, and leaving
// early says so.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(SetupProgram, TheWizardOpensFromTheMenuAndIsWalkedWithItsKeys)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    q.send_keys({"/setu"});
    ASSERT_TRUE(q.wait_screen("the first steps")) << q.screen();
    q.send_keys({"Tab"});
    ASSERT_TRUE(q.wait_screen("/setup")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Found: openai")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xe2\x86\x91\xe2\x86\x93 row \xc2\xb7 Enter choose \xc2\xb7 Esc close")) << q.screen();

    // Nothing yet → the two ways → the key way's services, and back.
    q.send_keys({"Down", "Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(q.wait_screen("Two ways in")) << q.screen();
    q.send_keys({"Down", "Enter"});
    ASSERT_TRUE(q.wait_screen("Whose key?")) << q.screen();
    EXPECT_TRUE(q.wait_screen("DeepSeek")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("Two ways in")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();

    // The found key's check: the check itself is not built yet, and the wizard says so.
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("The sign-in did not go through.")) << q.screen();
    EXPECT_TRUE(q.wait_screen("the sign-in check is not available yet")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();

    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
    EXPECT_EQ(q.stty_after(), q.stty_before());
}

// `quarnel setup` opens the guide at once; Esc leaves it unfinished and writes no settings file.
TEST(SetupProgram, TheSetupWordOpensTheGuideAndEscLeavesNothingWritten)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"setup", "--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
    EXPECT_FALSE(std::filesystem::exists(q.config_dir() / "settings.toml"));
    EXPECT_EQ(q.stty_after(), q.stty_before());
}

// A first run with nothing to sign in with (no key, no saved account) opens the guide by itself.
TEST(SetupProgram, AFirstRunWithoutAnySignInOpensTheGuide)
{
    TmuxQuarnel q;
    q.start(TmuxStart{});
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

} // namespace
} // namespace quarnel::test
