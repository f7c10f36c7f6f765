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

} // namespace
} // namespace quarnel::test
