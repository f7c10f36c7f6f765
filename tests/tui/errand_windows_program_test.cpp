// The whole program in a real terminal (tmux): the jobs and schedule windows open from their
// commands and close with Esc, and the accounts and pools reload that runs by itself brings the
// pools.toml warnings and the default composite onto the screen.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void windows_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

void windows_type(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    q.send_keys({"Enter"});
}

TEST(ErrandWindowsProgram, JobsAndScheduleWindowsOpenFromTheirCommandsAndCloseWithEsc)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    windows_start(q, provider);
    windows_type(q, "/jobs");
    ASSERT_TRUE(q.wait_screen("background jobs", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("no jobs: the model starts one with job_start")) << q.screen();
    EXPECT_FALSE(q.wait_screen("not available yet", 300ms)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("no jobs: the model") == std::string::npos; }))
        << q.screen();
    windows_type(q, "/schedule");
    ASSERT_TRUE(q.wait_screen("nothing scheduled: /loop 10m", 10s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("nothing scheduled") == std::string::npos; }))
        << q.screen();
    // The prompt has the keys again.
    q.send_keys({"-l", "typed after"});
    EXPECT_TRUE(q.wait_screen("typed after")) << q.screen();
}

TEST(ErrandWindowsProgram, ThePoolsReloadShowsItsWarningsOnceAndTakesTheDefaultComposite)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    // The limits switch on: the reload runs at the start by itself.
    std::ofstream(q.config_dir() / "settings.toml") << "limits_switch = \"auto\"\n";
    std::ofstream(q.config_dir() / "pools.toml") << "stray = 1\n[composite.team]\nsources = [\"openai = test-model\"]\n"
                                                 << "[roles]\ndefault = \"team\"\n";
    windows_start(q, provider);
    ASSERT_TRUE(q.wait_screen("pools.toml:1", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("\xE2\x9D\x96 team", 10s)) << q.screen();
    const std::string screen = q.screen();
    size_t shown = 0;
    for (size_t at = screen.find("pools.toml:1"); at != std::string::npos; at = screen.find("pools.toml:1", at + 1))
        ++shown;
    EXPECT_EQ(shown, 1u) << screen;
}

} // namespace
} // namespace quarnel::test

