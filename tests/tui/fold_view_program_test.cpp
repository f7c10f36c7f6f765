// The history fold's view in a real terminal (tmux): while `/compact` waits for the summary, which
// the model streams piece by piece, the fold card moves on to writing the summary and shows what
// has come in and at what rate; the fold's result line follows and the card goes.
#include <gtest/gtest.h>

#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(FoldViewProgram, TheCardFollowsTheStreamedSummaryUntilTheResultLine)
{
    const std::string summary = "## Goal\\nSay hello to the person at the keyboard.\\n## Constraints\\nNone\\n## "
                                "Decisions\\nNone\\n## Rejected Approaches\\nNone\\n## Files and Checks\\nNone\\n## "
                                "Unresolved Issues\\nNone\\n## Next Steps\\nNone\\n<!-- compact:complete -->";
    // Twelve pieces, half a second apart: the card is watched while they come.
    TmuxTestProvider provider(R"([{"text": "Hello there."}, {"text": ")" + summary +
                              R"(", "pieces": 12, "pace": 0.5}, {"text": "Still here."}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 100;
    start.rows = 30;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "say hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Hello there.", 20s)) << q.screen();

    q.send_keys({"-l", "/compact now"});
    q.send_keys({"Enter"});
    // The card's current step is the summary's writing once its first pieces are in, with the
    // tokens received and the live rate on its status row.
    ASSERT_TRUE(q.wait_screen("\xe2\x96\xb8 writing the summary", 20s)) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string screen = q.screen();
            return screen.contains(" tps") && screen.contains("\xe2\x96\x88 summary ") &&
                   screen.contains("\xe2\x86\x93 ");
        },
        10s))
        << q.screen();
    ASSERT_TRUE(q.wait_screen("the history was compacted", 30s)) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !q.screen().contains("writing the summary"); }, 10s))
        << "the card goes with the fold\n" << q.screen();
    EXPECT_FALSE(q.screen().contains("not available yet")) << q.screen();
}

} // namespace
} // namespace quarnel::test
