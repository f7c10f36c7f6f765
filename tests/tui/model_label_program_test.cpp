// The model label of the status line in the whole program, in a real terminal (tmux): the model
// and the account it runs on, rebuilt by the one label builder at start-up.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

TEST(ModelLabelProgram, TheStatusLineNamesTheModelAndItsAccount)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "label-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("label-model@openai")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

} // namespace
} // namespace quarnel::test
