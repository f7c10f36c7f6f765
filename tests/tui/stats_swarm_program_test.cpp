// The whole program in a real terminal (tmux): `/stats` after a turn, `/swarm` and its clean
// outside a repository, and `/schedule help`, as a person types them.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// Runs the program in tmux against a scripted provider and judges it by its screen and the
// provider's request log. The prompt sign must show before anything is typed, and the tests wait
// for each command's answer before typing the next, so that output and input don't mix.
void stats_swarm_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.cols = 160;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

void stats_swarm_type(TmuxQuarnel& q, const std::string& text)
{
    // With -l tmux types the text literally; Enter goes in a call without it, since there it has
    // to be read as a key name.
    q.send_keys({"-l", text});
    q.send_keys({"Enter"});
}

TEST(StatsSwarmProgram, StatsCountsTheSignedTurn)
{
    TmuxTestProvider provider(R"([{"text": "the answer"}])");
    TmuxQuarnel q;
    stats_swarm_start(q, provider);
    stats_swarm_type(q, "/stats");
    ASSERT_TRUE(q.wait_screen("no turn is signed yet")) << q.screen();
    q.send_keys({"Escape"});
    // The text must be gone before typing goes on: a key right after a lone Escape could be read
    // as Alt and that key.
    ASSERT_TRUE(q.wait_for([&] { return q.screen().find("no turn is signed yet") == std::string::npos; }))
        << q.screen();
    stats_swarm_type(q, "hello");
    ASSERT_TRUE(q.wait_screen("the answer")) << q.screen();
    ASSERT_TRUE(q.wait_screen("answer ")) << q.screen(); // the signature line
    stats_swarm_type(q, "/stats");
    // One message answered by one scripted reply gives one turn and one request; the reply calls
    // no tool, hence the zeros for edits below.
    EXPECT_TRUE(q.wait_screen("turns 1 \xc2\xb7 requests 1")) << q.screen();
    EXPECT_TRUE(q.wait_screen("edits 0 \xc2\xb7 refused 0")) << q.screen();
}

TEST(StatsSwarmProgram, SwarmAndScheduleAnswerAsTheyStand)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    stats_swarm_start(q, provider);
    stats_swarm_type(q, "/swarm");
    ASSERT_TRUE(q.wait_screen("`/swarm clean` \xe2\x80\x94 removes old worktrees")) << q.screen();
    // The scratch work directory is in no repository.
    stats_swarm_type(q, "/swarm clean");
    EXPECT_TRUE(q.wait_screen("swarm clean failed: the session's directory is in no git repository")) << q.screen();
    stats_swarm_type(q, "/swarm stop");
    EXPECT_TRUE(q.wait_screen("no swarm runs")) << q.screen();
    stats_swarm_type(q, "/schedule help");
    EXPECT_TRUE(q.wait_screen("`/remind WHEN TEXT`")) << q.screen();
    // Checked last, so the empty log covers all four commands typed above.
    EXPECT_TRUE(provider.log().empty()) << "no command reached the model: " << provider.log();
}

} // namespace
} // namespace quarnel::test
