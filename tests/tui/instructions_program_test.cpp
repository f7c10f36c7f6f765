// The instruction files in the terminal UI (tmux): the first request the session sends carries
// AGENTS.md's text in the system prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/support/answer_host.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

// The reply is a finished SSE stream: one chunk with the role and the whole text, one with an
// empty delta and the stop reason, one with usage and no choices, then [DONE].
HostAnswer instructions_chat_text(const std::string& text)
{
    // Ends right after "delta": inside a still open choice, so each use must append the delta's
    // value and close the choice, the array and the object.
    const std::string head = "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\","
                             "\"choices\":[{\"index\":0,\"delta\":";
    return {200, "text/event-stream",
            head + "{\"role\":\"assistant\",\"content\":" + json_quote(text) + "},\"finish_reason\":null}]}\n\n" +
                head + "{},\"finish_reason\":\"stop\"}]}\n\n" +
                "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\",\"choices\":[],"
                "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5,\"total_tokens\":17}}\n\ndata: [DONE]\n\n",
            {}};
}

TEST(InstructionsProgram, TheFirstRequestCarriesAgentsMd)
{
    AnswerHost host(std::vector<HostAnswer>{instructions_chat_text("Bonjour")});
    TmuxQuarnel q;
    std::filesystem::create_directories(q.work_dir());
    // Written before the start so that the first request can carry it; the temporary stream
    // closes, and so flushes, at the end of this statement.
    std::ofstream(q.work_dir() / "AGENTS.md") << "Always answer in French.\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", host.url("/v1/chat/completions")}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("test-model@openai")) << q.screen();
    q.send_keys({"hi", "Enter"});
    ASSERT_TRUE(q.wait_screen("Bonjour")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();

    const std::vector<HostRequest>& requests = host.requests();
    // Requests to other paths are passed over, so the checks below read the first chat request.
    const auto first = std::find_if(requests.begin(), requests.end(), [](const HostRequest& r) {
        return r.path.find("chat/completions") != std::string::npos;
    });
    ASSERT_NE(first, requests.end());
    EXPECT_NE(first->body.find("Always answer in French."), std::string::npos) << first->body;
    // The body is raw JSON, where a line break is a backslash and an n, hence the doubled
    // backslashes; this also pins the file's name directly above its text.
    EXPECT_NE(first->body.find("AGENTS.md\\n\\nAlways answer in French."), std::string::npos) << first->body;
}

} // namespace
} // namespace quarnel::test
