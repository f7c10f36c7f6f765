// agent/run/answer_finish.cpp: answer finishing, cited addresses and the person's mid-turn
// messages.
#include "agent/run/answer_finish.h"

#include "agent/turn_event.h"
#include "agent/agent_session.h"
#include "agent/dialect_turn.h"
#include "agent/step_helpers.h"
#include "ai/attachment_text.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace quarnel::agent {

namespace {

// One JSON object and nothing but white space after it.
bool arguments_are_one_object(std::string_view arguments)
{
    json::JsonReader reader(arguments);
    if (reader.peek() != '{')
        return false;
    if (!json::json_skip_value(reader))
        return false;
    // Anything after the closing brace leaves the reader short of the end, so arguments such as
    // `{} {}` count as malformed although each half is an object.
    reader.skip_whitespace();
    return reader.at_end();
}

// Looks through the members of the outermost object for "type" and lets the first one found
// decide. Other values are skipped whole, so a "type" inside a nested object has no say. Every
// read error gives false instead of an error; cited_urls_collect parses the same text again and
// reports the error itself.
bool is_citation_object(std::string_view json)
{
    if (!text::utf8_is_valid(json))
        return false;
    json::JsonReader reader(json);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return false;
    for (;;) {
        auto key = json::json_next_key(reader);
        // A read error and the end of an object without a "type" give the same answer.
        if (!key || !*key)
            return false;
        if (!json::json_key_equals(**key, "type")) {
            if (!json::json_skip_value(reader))
                return false;
            continue;
        }
        if (reader.peek() != '"')
            return false;
        auto type = json::json_read_string(reader);
        if (!type)
            return false;
        return json::json_key_equals(*type, "url_citation") || json::json_key_equals(*type, "web_search_result_location")
            || json::json_key_equals(*type, "web_search_result");
    }
}

bool is_attachment(const ai::ContentBlock& block)
{
    return std::holds_alternative<ai::ImageBlock>(block) || std::holds_alternative<ai::DocumentBlock>(block);
}

// Blocks other than pictures and documents weigh 0, so they never move the total in
// mid_turn_attachments.
uint64_t attachment_bytes(const ai::ContentBlock& block)
{
    if (const auto* image = std::get_if<ai::ImageBlock>(&block))
        return image->byte_size;
    if (const auto* document = std::get_if<ai::DocumentBlock>(&block))
        return document->byte_size;
    return 0;
}

// The attachments of one message within its limits; failures and limits become notices.
std::vector<ai::ContentBlock> mid_turn_attachments(AgentState& agent, const std::vector<std::string>& references)
{
    LoopRunState& run = agent_turn_scratch(agent).run;
    std::vector<ai::ContentBlock> blocks;
    size_t count = 0;
    uint64_t bytes = 0;
    for (const std::string& reference : references) {
        // Without a preparer each reference fails with the same message and takes the path of a
        // failed preparation, giving one notice per reference.
        std::expected<ai::ContentBlock, std::string> block =
            run.attachment_prepare ? run.attachment_prepare(reference)
                                   : std::unexpected(Error::not_available("attachments").message());
        if (!block) {
            run.pending_notices.push_back(std::move(block.error()));
            continue;
        }
        if (is_attachment(*block)) {
            ++count;
            bytes += attachment_bytes(*block);
        }
        // The count already includes the current attachment: with 25 good references the 21st ends
        // the loop, the first 20 are kept, the notice says 21 and the last four are never
        // prepared. References that failed above are not counted.
        if (count > MID_TURN_ATTACHMENTS_MAX) {
            run.pending_notices.push_back(state::translate_filled(
                "{} attachments — over the limit of {} per message",
                {std::to_string(count), std::to_string(MID_TURN_ATTACHMENTS_MAX)}));
            break;
        }
        // The block that crosses the limit is dropped, and so is everything after it, even if it
        // would fit. With two attachments of 8,000,000 bytes the second brings the total to
        // 16,000,000, so only the first is kept. A total exactly at the limit passes.
        if (bytes > MID_TURN_ATTACHMENT_BYTES_MAX) {
            run.pending_notices.push_back(state::translate_filled(
                "the attachments together {} — over the limit of {} per message",
                {ai::format_byte_size(bytes), ai::format_byte_size(MID_TURN_ATTACHMENT_BYTES_MAX)}));
            break;
        }
        blocks.push_back(std::move(*block));
    }
    return blocks;
}

} // namespace

void answer_blocks_finish(AgentState& agent, std::vector<ai::ContentBlock>& blocks, bool cut_at_output_limit)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    const std::string_view provider = account_provider(agent.account_text);
    std::vector<MalformedCallRecord>& repaired = scratch.malformed_calls;
    repaired.clear();
    const std::shared_ptr<accounts::SeenUrls> known = scratch.run.services ? scratch.run.services->seen_urls : nullptr;
    // Every call of the conversation has its own id: a provider that numbers calls per answer
    // (`functions.read:0` again) or twice in one answer would pair a result with the wrong call,
    // and some providers refuse the history. A repeated id gets a fresh one.
    std::unordered_set<std::string_view> ids;
    // The history is scanned for ids only when the answer holds a call. The set keeps views into
    // the history's strings, so the history must not change while this function runs.
    const bool any_call = std::any_of(blocks.begin(), blocks.end(), [](const ai::ContentBlock& block) {
        return std::holds_alternative<ai::ToolUseBlock>(block);
    });
    if (any_call)
        for (const ai::ChatMessage& message : agent.history)
            for (const ai::ContentBlock& block : message.blocks)
                if (const auto* use = std::get_if<ai::ToolUseBlock>(&block))
                    ids.insert(use->id);
    size_t call = 0;
    for (ai::ContentBlock& block : blocks) {
        if (auto* raw = std::get_if<ai::RawJsonBlock>(&block)) {
            raw->provider = std::string(provider);
            // A payload that does not parse only ends the walk: the answer goes on as it is.
            if (known)
                (void)cited_urls_collect(*known, raw->json, false, 0);
        } else if (auto* thinking = std::get_if<ai::ThinkingBlock>(&block)) {
            thinking->provider += provider;
        } else if (auto* use = std::get_if<ai::ToolUseBlock>(&block)) {
            // The number is the position among the answer's calls, not among its blocks. With 6
            // messages in the history the second call gets "call_6_1"; if that is taken,
            // "call_6_1_1" is tried, then "call_6_1_2".
            if (use->id.empty() || ids.contains(use->id)) {
                std::string id = "call_" + std::to_string(agent.history.size()) + "_" + std::to_string(call);
                for (size_t again = 1; ids.contains(id); ++again)
                    id = "call_" + std::to_string(agent.history.size()) + "_" + std::to_string(call) + "_"
                        + std::to_string(again);
                use->id = std::move(id);
            }
            ids.insert(use->id); // the block outlives the set and its id no longer changes
            // Blank arguments are left as they are and are not recorded as a repair.
            const bool blank = json::JsonReader(use->arguments).peek() == -1;
            if (!blank && !arguments_are_one_object(use->arguments)) {
                // The record is made after the id is settled, so it names the id the call finally
                // carries, and before the overwrite, which would lose the received text.
                repaired.push_back({use->id, use->arguments, cut_at_output_limit});
                use->arguments = "{}";
            }
            ++call;
        }
    }
}

json::JsonResult<void> cited_urls_collect(accounts::SeenUrls& known, std::string_view json, bool inside_citation,
                                          uint32_t depth)
{
    // Reaching the limit counts as success, so the rest of the payload is still walked. Arrays use
    // up a level just as objects do: in `{"content":[{}]}` the inner object is at depth 2.
    if (depth >= CITATION_DEPTH_MAX)
        return {};
    // The citation state is only ever switched on along the way down; a nested object without a
    // citation "type" keeps what it inherited.
    const bool citation = inside_citation || is_citation_object(json);
    json::JsonReader reader(json);
    const int first = reader.peek();
    if (first == '[') {
        if (auto begun = json::json_begin_array(reader); !begun)
            return begun;
        for (;;) {
            auto next = json::json_array_has_next(reader);
            if (!next)
                return std::unexpected(next.error());
            if (!*next)
                return {};
            auto element = json::json_read_raw_value(reader);
            if (!element)
                return std::unexpected(element.error());
            if (auto walked = cited_urls_collect(known, *element, citation, depth + 1); !walked)
                return walked;
        }
    }
    if (first != '{')
        return {};
    return json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        // The value is read for every key, wanted or not, because the reader has to stand behind
        // it before the next member.
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return std::unexpected(value.error());
        // Outside a citation a "url" member is not recorded, so an address that merely occurs in
        // the payload does not become known. A value that is not a string is passed over without
        // an error.
        if (citation && (json::json_key_equals(key, "url") || json::json_key_equals(key, "uri"))) {
            json::JsonReader string(*value);
            if (string.peek() != '"')
                return {};
            auto raw = json::json_read_string(string);
            if (!raw)
                return std::unexpected(raw.error());
            std::string address;
            // The raw string still holds its JSON escapes; without decoding, `\/` would stay in
            // the address and it would not match the plain form.
            if (auto decoded = json::json_unescape_into(raw->bytes, address); !decoded)
                return decoded;
            if (text::utf8_is_valid(address))
                accounts::known_urls_add(known, address);
            return {};
        }
        // These members switch the citation state on for everything below them, except "web",
        // which counts only when it is already on. In
        // `{"groundingChunks":[{"web":{"uri":"..."}}]}` the array switches it on, "web" is then
        // followed, and "uri" is recorded at depth 3.
        for (std::string_view name : {"web", "sources", "citations", "annotations", "groundingChunks"})
            if (json::json_key_equals(key, name) && (name != "web" || citation))
                return cited_urls_collect(known, *value, true, depth + 1);
        // These are only passed through: the state stays as it was, so addresses below them count
        // only if something deeper marks a citation.
        for (std::string_view name : {"action", "content", "response", "toolResponse", "groundingMetadata"})
            if (json::json_key_equals(key, name))
                return cited_urls_collect(known, *value, citation, depth + 1);
        return {};
    });
}

bool mid_turn_messages_deliver(AgentState& agent, TurnListener& listener)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    // Words and their attachments come as one item, so neither can go without the other.
    std::vector<SteerItem> items = steer_take_all(*scratch.person_messages);
    if (items.empty())
        return false;
    LoopRunState& run = scratch.run;
    std::vector<ai::ContentBlock> gathered;
    for (SteerItem& item : items) {
        // Preparation comes before the input filter, so its notices stay pending even when the
        // message is then refused.
        std::vector<ai::ContentBlock> blocks = mid_turn_attachments(agent, item.attachments);
        std::expected<std::string, std::string> filtered = agent_text_hook_apply(agent.text_hook, item.text);
        if (!filtered)
            continue; // refused by the session's input filter, with its attachments
        // Addresses are taken from the words as typed, not from the filtered text, and only once
        // the filter has let the message through.
        if (!run.address_switch && run.services && run.services->seen_urls)
            accounts::url_words_collect(*run.services->seen_urls, item.text);
        const bool words = !text::trim_unicode_white_space(*filtered).empty();
        if (!words && blocks.empty())
            continue;
        // The event has to come before the text is moved into its block below.
        listener.on_event(TurnEvent::person_message(*filtered));
        // A message's attachments stand before its words, and messages keep their order: a picture
        // with words, then a second message, gives picture, first words, second words.
        for (ai::ContentBlock& block : blocks)
            gathered.push_back(std::move(block));
        if (words)
            gathered.emplace_back(ai::TextBlock{std::move(*filtered)});
    }
    if (gathered.empty())
        return false;
    // Joining a user message that already ends the history keeps two user messages from standing
    // side by side.
    if (!agent.history.empty() && agent.history.back().role == ai::Role::User) {
        std::vector<ai::ContentBlock>& last = agent.history.back().blocks;
        last.insert(last.end(), std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end()));
    } else {
        agent.history.push_back({ai::Role::User, std::move(gathered)});
    }
    return true;
}

} // namespace quarnel::agent
