// Open server calls of an answer cut short become text; answered ones stay.
#include "agent/exchange/server_blocks.h"

#include <gtest/gtest.h>

namespace {

using namespace quarnel;
using agent::server_blocks_close_unanswered;

ai::ContentBlock server_blocks_raw(std::string json) { return ai::RawJsonBlock{"anthropic", std::move(json), ""}; }

ai::ContentBlock server_blocks_closed(const std::string& json)
{
    return ai::TextBlock{"[Server search interrupted]\n" + json};
}

TEST(ServerBlocks, OpenCallsBecomeTextAndAnsweredOnesStay)
{
    const std::string call = R"({"type":"server_tool_use","id":"s1","name":"web_search"})";
    const std::string result = R"({"type":"web_search_tool_result","tool_use_id":"s1","content":[]})";
    const std::string other_call = R"({"type":"server_tool_use","id":"s2"})";
    const std::string no_id = R"({"type":"server_tool_use"})";
    const std::string search_done = R"({"type":"web_search_call","status":"completed"})";
    const std::string search_open = R"({"type":"web_search_call","status":"in_progress"})";
    const std::string search_bare = R"({"type":"web_search_call"})";
    const std::string gem_call = R"({"toolCall":{"id":"g1","name":"search"}})";
    const std::string gem_answer = R"({"note":[1,{"x":2}],"toolResponse":{"id":"g1"}})";
    const std::string gem_open = R"({"toolCall":{"id":"g2"}})";
    const std::string not_json = R"(  not an object)";

    std::vector<ai::ContentBlock> blocks = {
        ai::TextBlock{"before"},       server_blocks_raw(call),         server_blocks_raw(result),
        server_blocks_raw(other_call), server_blocks_raw(no_id),        server_blocks_raw(search_done),
        server_blocks_raw(search_open), server_blocks_raw(search_bare), server_blocks_raw(gem_call),
        server_blocks_raw(gem_answer), server_blocks_raw(gem_open),     server_blocks_raw(not_json),
    };
    server_blocks_close_unanswered(blocks);
    const std::vector<ai::ContentBlock> expected = {
        ai::TextBlock{"before"},           server_blocks_raw(call),           server_blocks_raw(result),
        server_blocks_closed(other_call),  server_blocks_closed(no_id),       server_blocks_raw(search_done),
        server_blocks_closed(search_open), server_blocks_closed(search_bare), server_blocks_raw(gem_call),
        server_blocks_raw(gem_answer),     server_blocks_closed(gem_open),    server_blocks_raw(not_json),
    };
    EXPECT_EQ(blocks, expected);
}

TEST(ServerBlocks, CallIdsOfTheToolCallForm)
{
    using agent::server_block_call_id;
    using agent::ServerCallId;
    EXPECT_EQ(server_block_call_id(R"( {"a":"b","toolResponse":{"id":"x"}})"), (ServerCallId{true, "x"}));
    EXPECT_EQ(server_block_call_id(R"({"toolCall":{"id":"y"}})"), (ServerCallId{false, "y"}));
    EXPECT_EQ(server_block_call_id(R"({"toolCall":"y"})"), std::nullopt);
    EXPECT_EQ(server_block_call_id(R"({"toolCall":{"name":"y"}})"), std::nullopt);
    EXPECT_EQ(server_block_call_id(R"([1])"), std::nullopt);
    EXPECT_EQ(server_block_call_id(R"({"a":)"), std::nullopt);
}

TEST(ServerBlocks, AnswerIdsComeOneAtATimeInOrder)
{
    const std::vector<ai::ContentBlock> blocks = {
        server_blocks_raw(R"({"type":"server_tool_use","id":"s1"})"),
        ai::TextBlock{R"({"type":"web_search_tool_result","tool_use_id":"text"})"},
        server_blocks_raw(R"({"type":"web_search_tool_result","tool_use_id":"s1"})"),
        server_blocks_raw(R"({"type":"web_search_tool_result"})"),
        server_blocks_raw(R"({"toolCall":{"id":"g1"}})"),
        server_blocks_raw(R"({"toolResponse":{"id":"g1"}})"),
        server_blocks_raw(R"({"type":"web_search_call","status":"completed"})"),
    };
    std::span<const ai::ContentBlock> rest = blocks;
    EXPECT_EQ(agent::server_answer_ids_next(rest), "s1");
    EXPECT_EQ(rest.size(), 4u);
    EXPECT_EQ(agent::server_answer_ids_next(rest), "g1");
    EXPECT_EQ(rest.size(), 1u);
    EXPECT_EQ(agent::server_answer_ids_next(rest), std::nullopt);
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(agent::server_answer_ids(blocks), (std::vector<std::string>{"s1", "g1"}));
}

} // namespace
