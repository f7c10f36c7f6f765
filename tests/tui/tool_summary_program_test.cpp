// The whole program in tmux against the scripted provider: a `todo` call is shown in the
// transcript by what its list holds (steps done of all, and the one being done), not by its raw
// arguments; arguments the todo tool cannot read are shown as they came.
#include <gtest/gtest.h>

#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace tool_summary_program {

void summary_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

TEST(ToolSummaryProgram, ATodoCallIsShownByItsStepsDoneAndTheOneBeingDone)
{
    struct Case {
        std::string name;
        std::string call; // the script's tool call
        std::string shown;
    };
    const Case cases[] = {
        {"a list with a step being done",
         R"({"tool": "todo", "args": {"items": [{"text": "read the code", "state": "doing"},)"
         R"( {"text": "write the fix"}, {"text": "ship", "state": "done"}]}})",
         "todo 1/3 \xC2\xB7 read the code"},
        {"an empty list", R"({"tool": "todo", "args": {"items": []}})", "todo clear"},
        {"arguments the tool cannot read", R"({"tool": "todo", "args": {"items": "none"}})",
         R"(todo {"items": "none"})"},
    };
    for (const Case& c : cases) {
        TmuxTestProvider provider("[" + c.call + R"(, {"text": "all set"}])");
        TmuxQuarnel q;
        summary_start(q, provider);
        q.send_keys({"-l", "plan it"});
        ASSERT_TRUE(q.wait_screen("plan it")) << c.name << "\n" << q.screen();
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("all set")) << c.name << "\n" << q.screen();
        EXPECT_TRUE(q.wait_screen(c.shown)) << c.name << "\n" << q.screen();
    }
}

} // namespace tool_summary_program
} // namespace quarnel::test
