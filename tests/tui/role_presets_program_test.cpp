// The whole program in a real terminal (tmux): `/role --preset` offers the built-in role presets
// by slug and title, and a typed slug narrows the list.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

TEST(RolePresetsProgram, TheRoleMenuOffersTheBuiltInPresets)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/role --preset "});
    ASSERT_TRUE(q.wait_screen("Change architect")) << q.screen();
    EXPECT_NE(q.screen().find("Skeptical reviewer"), std::string::npos) << q.screen();
    EXPECT_EQ(q.screen().find("not available"), std::string::npos) << q.screen();
    q.send_keys({"-l", "ops"});
    ASSERT_TRUE(q.wait_screen("Fleet window coordinator")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Change architect") == std::string::npos; }))
        << q.screen();
}

} // namespace
} // namespace quarnel::test
