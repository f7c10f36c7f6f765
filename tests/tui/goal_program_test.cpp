// `/goal` in the terminal UI, the whole program in tmux against the scripted provider: the goal's
// turns follow one another by themselves, the check runs after each, the next turn's message
// shows the failing check, and a passing check with the judge's agreement ends the goal as met.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

#include <algorithm>
#include <filesystem>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The two turns' answers, then the judge's met verdict on the second.
constexpr const char* GOAL_SCRIPT =
    R"([{"text": "Looking.\nHYPOTHESIS: the file is missing\nRESULT: not yet"},)"
    R"( {"text": "It is there now.\nHYPOTHESIS: the file exists\nRESULT: test passes\nGOAL: done"},)"
    R"( {"text": "{\"verdict\":\"met\",\"audit\":[{\"req\":\"the goal\",\"evidence\":\"the check exited 0\"}],)"
    R"(\"blockers\":[],\"reason\":\"it holds\",\"wanted\":\"the goal\",\"done\":\"shown\"}"}])";

TEST(GoalProgram, TheGoalsTurnsRunUntilItsCheckPassesAndTheJudgeAgrees)
{
    TmuxTestProvider provider{GOAL_SCRIPT};
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 50;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    // The first check makes the file and fails; the second passes.
    const std::string line = "/goal --check \"test -f ok || { touch ok; false; }\" file ok exists";
    q.send_keys({line});
    ASSERT_TRUE(q.wait_screen("file ok exists")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string log = provider.log();
            return std::count(log.begin(), log.end(), '\n') >= 3;
        },
        60s))
        << q.screen();
    ASSERT_TRUE(q.wait_screen("met", 30s)) << q.screen();
    const std::string log = provider.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    // The second turn's message names the failing check.
    EXPECT_NE(log.find("Not met: `test -f ok || { touch ok; false; }`"), std::string::npos) << log;
    EXPECT_NE(log.find("Judge goal completion."), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(q.work_dir() / "ok"));
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

} // namespace
} // namespace quarnel::test
