// The context item above the status line and the side panel's context in a real terminal (tmux),
// after a turn that ran a tool call against the scripted provider: the provider's count of the
// turn's last request and its answer; when the provider counted none of the turn's requests,
// the size estimate of what fills the context, the figure `/context` gives by size.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// One command, then the answer; the provider counts 12 tokens in and 5 out for each request.
const std::string TOOL_TURN = R"([{"tool": "bash", "args": {"command": "echo counted"}}, {"text": "the command ran"}])";

TmuxStart gauge_start(const TmuxTestProvider& provider)
{
    TmuxStart start;
    // Wide enough for the cost row, narrow enough that no side panel takes the item over.
    start.cols = 110;
    start.rows = 36;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "en"}};
    return start;
}

TEST(TurnGaugeProgram, AfterAToolTurnTheItemShowsTheLastRequestAndItsAnswer)
{
    TmuxTestProvider provider(TOOL_TURN);
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "[windows]\n\"test-model\" = 200000\n";
    q.start(gauge_start(provider));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    ASSERT_TRUE(q.wait_screen("context \xE2\x80\x93/200k")) << "nothing counted before the first turn\n" << q.screen();

    q.send_keys({"-l", "run the command"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the command ran", 30s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("context 17/200k \xC2\xB7 0%")) << q.screen();
    EXPECT_FALSE(q.screen().contains("context \xE2\x80\x93/200k")) << q.screen();
}

TEST(TurnGaugeProgram, AfterAToolTurnTheSidePanelShowsTheSameFigure)
{
    TmuxTestProvider provider(TOOL_TURN);
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "[windows]\n\"test-model\" = 200000\n";
    TmuxStart start = gauge_start(provider);
    start.cols = 140; // the side panel shows
    start.rows = 40;
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Context \xC2\xB7 200k window")) << q.screen();

    q.send_keys({"-l", "run the command"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the command ran", 30s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("17 of 200k")) << q.screen();
    EXPECT_FALSE(q.screen().contains("200k window")) << q.screen();
}

// The count between `before` and `after` on the screen (empty: not there).
std::string figure_between(const std::string& screen, const std::string& before, const std::string& after)
{
    const size_t at = screen.find(before);
    if (at == std::string::npos)
        return {};
    const size_t from = at + before.size();
    const size_t end = screen.find(after, from);
    if (end == std::string::npos || end - from > 8)
        return {};
    return screen.substr(from, end - from);
}

TEST(TurnGaugeProgram, AfterAnUncountedToolTurnTheItemShowsTheSizeEstimate)
{
    // Neither request of the turn is counted by the provider.
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "echo uncounted"},)"
                              R"(  "usage": {"prompt_tokens": 0, "completion_tokens": 0}},)"
                              R"( {"text": "the command ran", "usage": {"prompt_tokens": 0, "completion_tokens": 0}}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "[windows]\n\"test-model\" = 200000\n";
    q.start(gauge_start(provider));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    ASSERT_TRUE(q.wait_screen("context \xE2\x80\x93/200k")) << q.screen();

    q.send_keys({"-l", "run the command"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the command ran", 30s)) << q.screen();
    std::string shown;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        shown = figure_between(q.screen(), "context ", "/200k \xC2\xB7 ");
        return !shown.empty() && shown != "\xE2\x80\x93";
    })) << "the item still says nothing was counted\n" << q.screen();

    // The same estimate, as the session's own measure of the context by size.
    q.send_keys({"-l", "/context"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("tokens by size")) << q.screen();
    EXPECT_EQ(figure_between(q.screen(), "the context: \xE2\x89\x88", " of 200k tokens by size"), shown) << q.screen();
}

} // namespace
} // namespace quarnel::test
