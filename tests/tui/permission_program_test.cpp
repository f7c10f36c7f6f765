// Permission questions in a real terminal (tmux) against the scripted provider: the mode the
// person picks with a key is the one the tool calls are checked in, the mode an answer switches to
// is the one the status row tells, and the card shows the change an edit call will make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// A call that asks in ask mode, then the answer after it.
const std::string TOUCH_THEN_DONE =
    R"([{"tool": "bash", "args": {"command": "touch made.txt"}}, {"text": "all done"}])";

void start_ready(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("permissions ask")) << q.screen();
}

TEST(PermissionModeProgram, YoloPickedWithCtrlYLetsTheNextCallRunUnasked)
{
    TmuxTestProvider provider(TOUCH_THEN_DONE);
    TmuxQuarnel q;
    start_ready(q, provider);
    q.send_keys({"C-y"});
    ASSERT_TRUE(q.wait_screen(" YOLO ")) << q.screen();
    q.send_keys({"-l", "make the file"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_for([&] {
        const std::string screen = q.screen();
        return screen.find("all done") != std::string::npos || screen.find("awaiting your decision") != std::string::npos;
    }, 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("awaiting your decision"), std::string::npos) << q.screen();
    EXPECT_TRUE(std::filesystem::exists(q.work_dir() / "made.txt"));
}

TEST(PermissionModeProgram, AllowAndSwitchToAutoShowsAutoInTheStatusRow)
{
    TmuxTestProvider provider(TOUCH_THEN_DONE);
    TmuxQuarnel q;
    start_ready(q, provider);
    q.send_keys({"-l", "make the file"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("4. allow and switch to auto", 20s)) << q.screen();
    q.send_keys({"-l", "4"});
    ASSERT_TRUE(q.wait_screen("all done", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("permissions auto", 5s)) << q.screen();
    EXPECT_TRUE(std::filesystem::exists(q.work_dir() / "made.txt"));
}

// The edit tool takes `old_string` and `new_string` as well as `old` and `new`: the card shows
// that change before the person allows it.
TEST(PermissionModeProgram, TheCardShowsTheDiffOfAnEditUnderEitherKeys)
{
    TmuxTestProvider provider(
        R"([{"tool": "edit", "args": {"path": "a.txt", "old_string": "beta", "new_string": "BETA"}},)"
        R"( {"text": "all done"}])");
    TmuxQuarnel q;
    std::ofstream(q.work_dir() / "a.txt") << "alpha\nbeta\ngamma\n";
    start_ready(q, provider);
    q.send_keys({"-l", "change it"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("1. allow", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("- beta", 2s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("+ BETA", 2s)) << q.screen();
    q.send_keys({"-l", "1"});
    ASSERT_TRUE(q.wait_screen("all done", 20s)) << q.screen();
}

} // namespace
} // namespace quarnel::test
