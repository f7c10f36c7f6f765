/*
 * Writes a request body straight into a JsonWriter, settings first and the conversation last. The
 * history is flattened: each block of a message becomes at most one input item, and the message
 * itself leaves no wrapper, so the role travels in the item's type. block_write picks the item for
 * a block and looks back through the earlier messages to tie a tool result to its call. For that
 * reason the full history must be passed in, even when a stored interaction lets the leading
 * messages go unsent.
 */
#include "ai/dialects/interactions_request.h"

#include "ai/attachment_text.h"
#include "text/packed_texts.h"

#include <array>

namespace quarnel::ai {

namespace {

using json::JsonWriter;

// The effort words the provider takes as a thinking level; others send none.
constexpr auto THINKING_LEVELS = text::pack_texts([] {
    return std::array<std::string_view, 4>{"minimal", "low", "medium", "high"};
});

// Any role other than User is written as model output.
std::string_view role_word(Role role) { return role == Role::User ? "user_input" : "model_output"; }

// The comparison is exact, so an unset effort or a word outside the list gives false, and
// generation_config_write then leaves the level out.
bool is_thinking_level(const std::optional<std::string>& effort)
{
    if (!effort)
        return false;
    for (std::string_view level : THINKING_LEVELS)
        if (*effort == level)
            return true;
    return false;
}

// [{"type":"text","text":...}]
void text_list_write(JsonWriter& w, std::string_view text)
{
    json::jsonw_begin_array(w);
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "text");
    member_string_write(w, "text", text);
    json::jsonw_end_object(w);
    json::jsonw_end_array(w);
}

// {"type":<role word>,"content":[{"type":"text","text":...}]}
void said_item_write(JsonWriter& w, Role role, std::string_view text)
{
    json::jsonw_begin_object(w);
    member_string_write(w, "type", role_word(role));
    json::jsonw_key(w, "content");
    text_list_write(w, text);
    json::jsonw_end_object(w);
}

// The call a result answers: the nearest earlier message first, its last block first.
const ToolUseBlock* matching_call(std::span<const ChatMessage> earlier, std::string_view id)
{
    // Counts down from the size and reads i - 1, as an unsigned index could not go below 0 to end
    // the loop. An empty history gives null. The pointer refers to a block inside the caller's
    // messages.
    for (size_t i = earlier.size(); i > 0; --i) {
        const auto& blocks = earlier[i - 1].blocks;
        for (size_t j = blocks.size(); j > 0; --j)
            if (const auto* use = std::get_if<ToolUseBlock>(&blocks[j - 1]); use && use->id == id)
                return use;
    }
    return nullptr;
}

// The caller makes sure that the text or the signature is non-empty; with both empty this would
// write a thought with nothing but its type.
void thought_write(JsonWriter& w, const ThinkingBlock& thinking)
{
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "thought");
    if (!thinking.signature.empty())
        member_string_write(w, "signature", thinking.signature);
    if (!thinking.text.empty()) {
        json::jsonw_key(w, "summary");
        text_list_write(w, thinking.text);
    }
    json::jsonw_end_object(w);
}

void call_write(JsonWriter& w, const ToolUseBlock& use)
{
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "function_call");
    member_string_write(w, "id", use.id);
    member_string_write(w, "name", use.name);
    json::jsonw_key(w, "arguments");
    tool_arguments_write_raw(w, use.arguments);
    json::jsonw_end_object(w);
}

// The name comes from the matched call, which is why a result can't be written in this form
// without one.
void result_write(JsonWriter& w, const ToolResultBlock& result, const ToolUseBlock& call)
{
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "function_result");
    member_string_write(w, "call_id", result.tool_use_id);
    member_string_write(w, "name", call.name);
    json::jsonw_key(w, "is_error");
    json::jsonw_bool(w, result.is_error);
    json::jsonw_key(w, "result");
    text_list_write(w, result.content);
    json::jsonw_end_object(w);
}

// At most one item per block.
void block_write(JsonWriter& w, const ContentBlock& block, Role role, std::span<const ChatMessage> earlier)
{
    if (const auto* text = std::get_if<TextBlock>(&block)) {
        if (!text->text.empty())
            said_item_write(w, role, text->text);
    } else if (const auto* raw = std::get_if<RawJsonBlock>(&block)) {
        // Only the display text is sent; the raw JSON of the block is not, and a block without
        // display text is dropped.
        if (!raw->display_text.empty())
            said_item_write(w, role, raw->display_text);
    } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
        // Thinking from another provider is dropped without a trace, as is thinking with neither
        // text nor signature.
        if (thinking->provider == INTERACTIONS_PROVIDER && (!thinking->text.empty() || !thinking->signature.empty()))
            thought_write(w, *thinking);
    } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
        call_write(w, *use);
    } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
        // `earlier` ends before the current message, so a call in the same message is not found. A
        // result without a call is sent as ordinary text under the message's role, which keeps its
        // content in the conversation; an empty one is dropped.
        if (const ToolUseBlock* call = matching_call(earlier, result->tool_use_id))
            result_write(w, *result, *call);
        else if (!result->content.empty())
            said_item_write(w, role, result->content);
    } else {
        // Attachments are never sent as data in this dialect; a line says what was left out.
        const std::string line = attachment_unsent_line(block);
        if (!line.empty())
            said_item_write(w, role, line);
    }
}

void generation_config_write(JsonWriter& w, const ProviderRequest& request, const RequestControls& controls)
{
    const bool level = is_thinking_level(controls.reasoning_effort);
    const bool summaries = controls.thinking_summaries == true;
    // Tests whether a temperature was given, not its value, so 0 is still sent. A model that
    // doesn't allow one gets none, even if the request has it.
    const bool temperature = request.temperature && controls.temperature_allowed;
    // Leaves out the key as well, so no empty object is sent. An effort word outside the list,
    // with nothing else set, ends here.
    if (!level && !summaries && !controls.max_tokens && !temperature)
        return;
    json::jsonw_key(w, "generation_config");
    json::jsonw_begin_object(w);
    if (level)
        member_string_write(w, "thinking_level", *controls.reasoning_effort);
    if (summaries)
        member_string_write(w, "thinking_summaries", "auto");
    if (controls.max_tokens) {
        json::jsonw_key(w, "max_output_tokens");
        json::jsonw_u64(w, *controls.max_tokens);
    }
    if (temperature) {
        json::jsonw_key(w, "temperature");
        json::jsonw_f64(w, *request.temperature);
    }
    json::jsonw_end_object(w);
}

void tools_write(JsonWriter& w, std::span<const OfferedToolRow> tools)
{
    json::jsonw_key(w, "tools");
    json::jsonw_begin_array(w);
    for (const auto& tool : tools) {
        json::jsonw_begin_object(w);
        member_string_write(w, "type", "function");
        member_string_write(w, "name", tool.name);
        member_string_write(w, "description", tool.description);
        json::jsonw_key(w, "parameters");
        tool_schema_write(w, tool.schema);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
}

} // namespace

// The role is passed per block because the items stand side by side in one flat array.
void gemini_interactions_input_write(JsonWriter& w, std::span<const ChatMessage> messages, size_t skip)
{
    json::jsonw_begin_array(w);
    for (size_t i = skip; i < messages.size(); ++i)
        for (const auto& block : messages[i].blocks)
            block_write(w, block, messages[i].role, messages.first(i));
    json::jsonw_end_array(w);
}

void request_write_gemini_interactions(JsonWriter& w, const ProviderRequest& request, InteractionsStore store,
                                       const std::optional<InteractionsPrevious>& previous)
{
    const RequestControls& controls = request_controls(request);
    const bool stored = store == InteractionsStore::Yes;
    json::jsonw_begin_object(w);
    member_string_write(w, "model", request.model);
    json::jsonw_key(w, "stream");
    json::jsonw_bool(w, true);
    json::jsonw_key(w, "store");
    json::jsonw_bool(w, stored);
    // Stays 0 unless the reference is really sent: skipping messages without naming the
    // interaction that holds them would lose them. With 5 messages, of which 4 are stored, just
    // the fifth goes out.
    size_t skip = 0;
    if (stored && previous) {
        member_string_write(w, "previous_interaction_id", previous->id);
        skip = previous->message_count;
    }
    if (!request.system.empty())
        member_string_write(w, "system_instruction", request.system);
    // The system text, the settings and the tools are written on every request, including one that
    // continues a stored interaction.
    generation_config_write(w, request, controls);
    // When tool choice is none the tools are left out altogether, instead of being listed and then
    // forbidden.
    if (!request.tools.empty() && !request.tool_choice_none)
        tools_write(w, request.tools);
    json::jsonw_key(w, "input");
    gemini_interactions_input_write(w, request.messages, skip);
    json::jsonw_end_object(w);
}

} // namespace quarnel::ai
