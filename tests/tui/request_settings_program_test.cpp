// The whole program in a real terminal (tmux): the model's maximum output comes from models.toml
// as read at the start, and the effort window's automatic output entry names it.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(RequestSettingsProgram, TheEffortWindowNamesTheCatalogsMaximumOutput)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\"]\nroom = [100000]\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/effort"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("output tokens", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("auto \xC2\xB7 100k")) << q.screen();
    q.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("output tokens") == std::string::npos; }))
        << q.screen();
}

// Up in the effort column sets the level for the session at once, as `/effort LEVEL` does: the
// status row says it, and the window opens on it again.
TEST(RequestSettingsProgram, TheEffortWindowSetsTheLevelItMovesTo)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("effort: high")) << q.screen();
    q.send_keys({"-l", "/effort"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("output tokens", 10s)) << q.screen();
    q.send_keys({"Up"});
    ASSERT_TRUE(q.wait_screen("effort: medium")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x96\xB8 medium")) << "the cursor stands on the level: " << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("output tokens") == std::string::npos; }))
        << q.screen();
    q.send_keys({"C-t"});
    ASSERT_TRUE(q.wait_screen("\xE2\x96\xB8 medium")) << "reopened on the level in force: " << q.screen();
    EXPECT_TRUE(q.wait_screen("effort: medium")) << q.screen();
}

} // namespace
} // namespace quarnel::test
