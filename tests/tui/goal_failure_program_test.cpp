// A standing goal in the terminal UI whose turns fail, the whole program in tmux against the
// scripted provider: a request the provider refuses (400, which repeating does not cure) is no
// interruption; the goal waits twice (shortened by QUARNEL_GOAL_WAIT_MS) and then pauses with the
// failure's text.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <chrono>
#include <string>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(GoalFailureProgram, AGoalWhoseTurnsFailPausesWithTheFailureNotAsInterrupted)
{
    TmuxTestProvider provider(R"([{"status": 400, "body": "{\"error\":{\"message\":\"bad request here\"}}"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 160;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_GOAL_WAIT_MS", "50"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/goal file ok exists"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("goal paused \xE2\x80\x94 the turn failed", 60s)) << q.screen() << "\n" << provider.log();
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("the turn was interrupted"), std::string::npos) << screen;
    EXPECT_NE(screen.find("bad request here"), std::string::npos) << screen;
    // Each wait before the next try is told with its reason and its length.
    EXPECT_NE(screen.find("\xE2\x97\x90 goal waiting \xC2\xB7 the provider answered 400"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\xC2\xB7 retry in 1s"), std::string::npos) << screen;
}

} // namespace
} // namespace quarnel::test
