/*
 * Pairs the calls a provider runs itself with their answers by the ids inside raw JSON blocks, and
 * turns calls left open into text. One pass gathers the answer ids of the whole message, then a
 * second checks the raw blocks against them, so an answer counts wherever it stands in the
 * message. Both passes read the ids out of the JSON afresh and keep no state between calls.
 */
#include "agent/exchange/server_blocks.h"

#include "json/reader.h"
#include "json/tool_args.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

// The value of a top-level string member, read strictly byte for byte.
std::optional<std::string> server_member(std::string_view json_text, std::string_view key)
{
    return json::tool_args_get_string(json_text, key);
}

} // namespace

// Walks the top-level keys in order, and the first "toolCall" or "toolResponse" decides:
// {"toolCall":{"id":"a1"}} gives (false, "a1"). Text that is no object, JSON that breaks off
// before such a key, or a value without a string id gives none.
std::optional<ServerCallId> server_block_call_id(std::string_view json_text)
{
    json::JsonReader reader(json_text);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    while (true) {
        const json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        if (!key || !*key)
            return std::nullopt;
        const bool call = json::json_key_equals(**key, "toolCall");
        const bool response = json::json_key_equals(**key, "toolResponse");
        if (!call && !response) {
            // The value has to be consumed, or the next key would be looked for in the middle of
            // it.
            if (!json::json_skip_value(reader))
                return std::nullopt;
            continue;
        }
        if (reader.peek() != '{')
            return std::nullopt;
        const json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::nullopt;
        std::optional<std::string> id = server_member(*raw, "id");
        if (!id)
            return std::nullopt;
        return ServerCallId{response, std::move(*id)};
    }
}

std::optional<std::string> server_block_answer_id(const ai::ContentBlock& block)
{
    const auto* server = std::get_if<ai::RawJsonBlock>(&block);
    if (!server)
        return std::nullopt;
    if (server_member(server->json, "type") == "web_search_tool_result")
        return server_member(server->json, "tool_use_id");
    std::optional<ServerCallId> found = server_block_call_id(server->json);
    if (found && found->is_response)
        return std::move(found->id);
    return std::nullopt;
}

std::optional<std::string> server_answer_ids_next(std::span<const ai::ContentBlock>& rest)
{
    while (!rest.empty()) {
        std::optional<std::string> id = server_block_answer_id(rest.front());
        // Advancing before the return keeps the caller's loop going: otherwise server_answer_ids
        // would find the same block forever.
        rest = rest.subspan(1);
        if (id)
            return id;
    }
    return std::nullopt;
}

std::vector<std::string> server_answer_ids(std::span<const ai::ContentBlock> blocks)
{
    std::vector<std::string> ids;
    while (std::optional<std::string> id = server_answer_ids_next(blocks))
        ids.push_back(std::move(*id));
    return ids;
}

void server_blocks_close_unanswered(std::vector<ai::ContentBlock>& blocks)
{
    // Owned copies taken before the loop, so replacing blocks below cannot disturb them.
    const std::vector<std::string> answered = server_answer_ids(blocks);
    const auto is_answered = [&](std::string_view id) { return std::ranges::find(answered, id) != answered.end(); };
    for (ai::ContentBlock& block : blocks) {
        const auto* server = std::get_if<ai::RawJsonBlock>(&block);
        if (!server)
            continue;
        const std::optional<std::string> type = server_member(server->json, "type");
        bool open = false;
        if (type == "server_tool_use") {
            const std::optional<std::string> id = server_member(server->json, "id");
            // A call without a readable id can't be matched to an answer, so it counts as open.
            open = !id || !is_answered(*id);
        } else if (type == "web_search_call") {
            // This form carries its own state, so no answer id is looked up; a missing status
            // counts as open too.
            open = server_member(server->json, "status") != "completed";
        } else if (const std::optional<ServerCallId> found = server_block_call_id(server->json)) {
            open = !found->is_response && !is_answered(found->id);
        }
        // The text is built in full before the assignment destroys the raw block that `server`
        // points into.
        if (open)
            block = ai::TextBlock{std::string(TEXT_SERVER_SEARCH_INTERRUPTED) + server->json};
    }
}

} // namespace quarnel::agent
