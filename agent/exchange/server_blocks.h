// agent/exchange/server_blocks.h: the provider-side tool calls (web search above all) of an answer
// that ended early: a server call with no answer in the same message becomes plain text before
// the answer enters the history, so that no later request sends an open call back. Pure, any
// thread.
#pragma once

#include "ai/content_block.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view TEXT_SERVER_SEARCH_INTERRUPTED = "[Server search interrupted]\n";

// The id of a block with a "toolCall" or "toolResponse" object: (is the response, id).
struct ServerCallId {
    bool is_response = false;
    std::string id;
    bool operator==(const ServerCallId&) const = default;
};
std::optional<ServerCallId> server_block_call_id(std::string_view json_text);

// The answer id of a server block ("web_search_tool_result" or a "toolResponse"), or none.
std::optional<std::string> server_block_answer_id(const ai::ContentBlock& block);
// The next answer id among the `rest` of the blocks, which it advances past that block; none
// (and `rest` empty) when no answer is left.
std::optional<std::string> server_answer_ids_next(std::span<const ai::ContentBlock>& rest);
// Every answer id among the blocks, in order.
std::vector<std::string> server_answer_ids(std::span<const ai::ContentBlock> blocks);

// Turns every open server call of one message into a text block, in place.
void server_blocks_close_unanswered(std::vector<ai::ContentBlock>& blocks);

} // namespace quarnel::agent
