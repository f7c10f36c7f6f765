// A swarm in the terminal UI, the whole program in tmux against the scripted provider: `/swarm
// TASK` hands the lead its prompt, the lead's `swarm_add` starts a member as a child of the
// program, the member's answer becomes its post to the lead, and the idle lead takes it in a
// turn of its own.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The lead's `swarm_add`; then the lead's next step and the member's turn, in either order, both
// answered alike; then the lead's turn over the member's post.
constexpr const char* SWARM_SCRIPT =
    R"([{"tool": "swarm_add", "args": {"name": "ann", "brief": "say hello"}},)"
    R"( {"text": "@lead hello from ann"},)"
    R"( {"text": "@lead hello from ann"},)"
    R"( {"text": "the swarm said hello"}])";

TEST(SwarmProgram, ALeadAddsAMemberWhosePostComesBackToIt)
{
    TmuxTestProvider provider(SWARM_SCRIPT);
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 140;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/swarm greet the person"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the swarm said hello", 60s)) << q.screen() << "\n" << provider.log();
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
    const std::string log = provider.log();
    // The lead's prompt, the member's first-turn prompt, and the member's post framed for the lead.
    EXPECT_NE(log.find("You coordinate a swarm for this task:"), std::string::npos) << log;
    EXPECT_NE(log.find("[quarnel swarm] You are @ann, a member of a swarm led by @lead."), std::string::npos) << log;
    EXPECT_NE(log.find("[quarnel swarm post #1 from ann to lead;"), std::string::npos) << log;
    EXPECT_NE(log.find("member @ann joined and starts on its brief"), std::string::npos) << log;
}

} // namespace
} // namespace quarnel::test
