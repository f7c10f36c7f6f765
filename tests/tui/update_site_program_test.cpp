// `/update` in a real terminal (tmux): the notice names the release site that QUARNEL_SITE puts
// in force, not the built-in one. Nothing listens on the site's port, so the check fails at once.
#include <gtest/gtest.h>

#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(UpdateSiteProgram, TheNoticeNamesTheSiteInForce)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 140;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_SITE", "http://127.0.0.1:9/releases/"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/update"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("asking 127.0.0.1:9 for a", 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("the update check failed", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("quarnel.dev"), std::string::npos) << q.screen();
}

} // namespace
} // namespace quarnel::test
