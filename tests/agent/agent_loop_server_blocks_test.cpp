// A provider-side search call whose result never came enters the history as plain text, whatever
// ended the answer; an answered one is kept as the provider sent it.
#include "agent/agent_loop.h"
#include "agent/exchange/server_blocks.h"
#include "tests/agent/agent_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Builds one Anthropic event stream by hand, runs a turn on it and compares the blocks that end up
// in the history. The helpers frame events and whole blocks; the test strings them together in
// stream order, with block indexes counting up from 0. The stream holds a search call with its
// result, a second call without one and a closing text, so kept and rewritten blocks can be
// compared within one answer.
std::string server_loop_event(const std::string& type, const std::string& data)
{
    return "event: " + type + "\ndata: " + data + "\n\n";
}

// Sends the block complete in its start event, with no deltas between start and stop, so the JSON
// put in is the JSON the loop has to keep.
std::string server_loop_block(uint32_t index, const std::string& block)
{
    const std::string at = std::to_string(index);
    return server_loop_event("content_block_start",
                             R"({"type":"content_block_start","index":)" + at + R"(,"content_block":)" + block + "}")
        + server_loop_event("content_block_stop", R"({"type":"content_block_stop","index":)" + at + "}");
}

TEST(AgentLoopServerBlocks, AnUnansweredSearchCallBecomesText)
{
    // This call and the result below share the id srvtoolu_1, which makes the pair; srvtoolu_2
    // appears in no result and so stays open.
    const std::string answered = R"({"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{}})";
    const std::string result = R"({"type":"web_search_tool_result","tool_use_id":"srvtoolu_1","content":[]})";
    const std::string open = R"({"type":"server_tool_use","id":"srvtoolu_2","name":"web_search","input":{}})";
    std::string body = server_loop_event(
        "message_start",
        R"({"type":"message_start","message":{"id":"m1","model":"claude-x","usage":{"input_tokens":5,"output_tokens":1}}})");
    // The order matters twice: the result follows its call, and the text block after these takes
    // index 3.
    body += server_loop_block(0, answered) + server_loop_block(1, result) + server_loop_block(2, open);
    body += server_loop_event("content_block_start",
                              R"({"type":"content_block_start","index":3,"content_block":{"type":"text","text":""}})");
    body += server_loop_event("content_block_delta",
                              R"({"type":"content_block_delta","index":3,"delta":{"type":"text_delta","text":"Found."}})");
    body += server_loop_event("content_block_stop", R"({"type":"content_block_stop","index":3})");
    // The answer ends normally with end_turn, so the open call has to be found without any sign of
    // an interruption.
    body += server_loop_event("message_delta",
                              R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9}})");
    body += server_loop_event("message_stop", R"({"type":"message_stop"})");

    quarnel::test::LoopHost host({{200, body}});
    // The second entry is the Anthropic dialect, the one whose stream is written out above.
    const test::Dialect anthropic = test::DIALECTS[1];
    ProviderConnection connection = quarnel::test::connect(anthropic, host);
    AgentState agent = quarnel::test::agent_for_dialect(anthropic);
    agent.model_record.steps = 3;
    TurnListenerFn listener([](const TurnEvent&) {});
    const TurnResult run = agent_loop_run(agent, connection, "search", {}, listener);
    ASSERT_TRUE(run.has_value()) << run.error().error.text;
    ASSERT_EQ(agent.history.size(), 2u);
    const std::vector<ai::ContentBlock>& blocks = agent.history[1].blocks;
    // None of the four blocks is dropped or merged: the rewritten call stays a text block of its
    // own beside "Found.".
    ASSERT_EQ(blocks.size(), 4u);
    const auto* kept_call = std::get_if<ai::RawJsonBlock>(&blocks[0]);
    ASSERT_NE(kept_call, nullptr);
    // Compared as strings, so even a change in key order or spacing would fail.
    EXPECT_EQ(kept_call->json, answered);
    const auto* kept_result = std::get_if<ai::RawJsonBlock>(&blocks[1]);
    ASSERT_NE(kept_result, nullptr);
    EXPECT_EQ(kept_result->json, result);
    // The text is a fixed opening followed by the call's full JSON, so the model can still read
    // what was searched for.
    EXPECT_EQ(blocks[2], ai::ContentBlock(ai::TextBlock{std::string(TEXT_SERVER_SEARCH_INTERRUPTED) + open}));
    EXPECT_EQ(blocks[3], ai::ContentBlock(ai::TextBlock{"Found."}));
    host.bodies();
}

} // namespace
} // namespace quarnel::agent
