// The whole program in a real terminal (tmux): the models, accounts and settings window opened
// by F3 and by /model, walked with the keys a person uses, a permission mode chosen in it and
// written into settings.toml with Ctrl+S, and closed with Esc.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace settings_window_program {

using namespace std::chrono_literals;

void start_on(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

TEST(SettingsWindowProgram, F3OpensTheRolesAndAPermissionModeIsChosenAndSaved)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    EXPECT_TRUE(q.wait_screen(" settings ")) << "the rail at 100 columns: " << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x86\x91\xE2\x86\x93 move \xC2\xB7 Enter use or change")) << q.screen();

    // ← to the sections, ↓ to Permissions, → into it, ↓↓ to yolo, Enter.
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("every call asks you")) << q.screen();
    q.send_keys({"Right"});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("(\xE2\x80\xA2) yolo")) << q.screen();
    EXPECT_TRUE(q.wait_screen("* unsaved")) << q.screen();

    q.send_keys({"C-s"});
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("yolo") != std::string::npos; }, 10s))
        << read_file(file) << "\n" << q.screen();

    q.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("every call asks you") == std::string::npos; }))
        << q.screen();
}

TEST(SettingsWindowProgram, SlashModelOpensTheModelsWithTheSessionsModelAndEscClosesIt)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    start_on(q, provider);
    q.send_keys({"-l", "/model"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("type to search")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x97\x8F test-model  openai")) << q.screen();
    // A search that matches nothing, then Esc clears it and a second Esc closes the window.
    q.send_keys({"-l", "zz"});
    ASSERT_TRUE(q.wait_screen("\xE2\x8A\x99 zz")) << q.screen();
    EXPECT_FALSE(q.wait_screen("\xE2\x97\x8F test-model", 300ms)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x8F test-model  openai")) << q.screen();
    q.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("type to search") == std::string::npos; }))
        << q.screen();
}

} // namespace settings_window_program
} // namespace quarnel::test
