// The whole program in a real terminal (tmux): `/image --list` shows the usable image providers
// from the environment's keys, and `/image` without a prompt answers with its usage line.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace image_program {

TEST(ImageProgram, SlashImageListsProvidersAndRefusesAnEmptyPrompt)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.args = {"--model", "m@openai", "--url", "http://127.0.0.1:1/v1/chat/completions"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"GEMINI_API_KEY", "g-test"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/image --list"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Configured image providers (--provider <name> --model <id>):")) << q.screen();
    EXPECT_TRUE(q.wait_screen("google                   dialect=google")) << q.screen();
    EXPECT_TRUE(q.wait_screen("openai                   dialect=openai")) << q.screen();
    q.send_keys({"-l", "/image --provider openai"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("usage: /image [--list] [--out path] [--in path] [--provider name]"))
        << q.screen();
}

} // namespace image_program
} // namespace quarnel::test
