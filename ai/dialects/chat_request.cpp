/*
 * Turns a provider request and its history into one streamed Chat Completions body, written front
 * to back into a JSON writer. The request writer puts the model and the permitted controls first,
 * then the messages, then the tools, and notes buffer offsets around the messages on the way. Each
 * history message goes through one message writer, which splits tool results off into messages of
 * their own and leaves texts, attachments, reasoning and calls to helpers. Some helpers append
 * straight to the buffer, so they must keep the writer's comma flag right by hand. Whether a
 * message carries a cache breakpoint is decided before it is written and passed down as a flag.
 */
#include "ai/dialects/chat_request.h"

#include "ai/attachment_text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quarnel::ai {

namespace {

using json::JsonWriter;

template <typename T>
bool holds(const ContentBlock& block)
{
    return std::holds_alternative<T>(block);
}

// These kinds yield no part of "content": thinking goes to a reasoning member, a call to
// "tool_calls" and a result to its own message. A block of any other kind counts as content when
// the place of a cache mark is chosen.
bool is_thinking_tool_or_result(const ContentBlock& block)
{
    return holds<ThinkingBlock>(block) || holds<ToolUseBlock>(block) || holds<ToolResultBlock>(block);
}

// Decides which message can take the automatic last breakpoint. Thinking and calls do not count,
// nor do empty texts and empty results, while raw JSON and attachments count whatever they hold. A
// message with one call and an empty text answers false.
bool message_has_content(const ChatMessage& message)
{
    for (const auto& block : message.blocks) {
        if (const auto* text = std::get_if<TextBlock>(&block); text && !text->text.empty())
            return true;
        if (const auto* result = std::get_if<ToolResultBlock>(&block); result && !result->content.empty())
            return true;
        if (holds<RawJsonBlock>(block) || holds<ImageBlock>(block) || holds<DocumentBlock>(block))
            return true;
    }
    return false;
}

// The request's setting must be exactly 1, any other value being off here, and the controls must
// allow cache marks as well.
bool cache_switch_on(const ProviderRequest& request)
{
    return request.cache_enabled == 1 && request_controls(request).cache_control_allowed;
}

// The sign is added only when the controls ask for it and the name lacks it: "m1" becomes "@m1",
// and "@m1" stays as it is.
void model_write(JsonWriter& w, const ProviderRequest& request)
{
    json::jsonw_key(w, "model");
    if (request_controls(request).model_at_prefix && !request.model.starts_with('@'))
        json::jsonw_string(w, "@" + std::string(request.model));
    else
        json::jsonw_string(w, request.model);
}

// The placeholder stands in for a message that holds only thinking of other providers.
bool needs_placeholder(const ChatMessage& message, std::string_view provider)
{
    // Tells a message with foreign thinking from one that has only results or no blocks at all,
    // which needs no placeholder.
    bool any_thinking = false;
    for (const auto& block : message.blocks) {
        if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
            // One block of this provider settles the answer, even when its text is empty.
            if (thinking->provider == provider)
                return false;
            any_thinking = true;
        } else if (!holds<ToolResultBlock>(block)) {
            return false;
        }
    }
    return any_thinking;
}

// Writes two parts, a text label and then the data itself as a data URL. The block must be an
// image or a document, and the Pdf kind must come from a document, because std::get throws on any
// other alternative.
void attachment_parts_write(JsonWriter& w, const ContentBlock& block, const std::string& bytes, bool cache)
{
    chat_text_part_write(w, attachment_label(block), false);
    const auto* image = std::get_if<ImageBlock>(&block);
    const AttachmentKind kind = image ? image->kind : std::get<DocumentBlock>(block).kind;
    json::jsonw_begin_object(w);
    if (kind == AttachmentKind::Pdf) {
        member_string_write(w, "type", "file");
        json::jsonw_key(w, "file");
        json::jsonw_begin_object(w);
        member_string_write(w, "filename", std::get<DocumentBlock>(block).name);
        json::jsonw_key(w, "file_data");
        json::jsonw_data_url(w, attachment_media_type(kind), bytes);
        json::jsonw_end_object(w);
    } else {
        member_string_write(w, "type", "image_url");
        json::jsonw_key(w, "image_url");
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "url");
        json::jsonw_data_url(w, attachment_media_type(kind), bytes);
        json::jsonw_end_object(w);
    }
    // The mark belongs to the part object, beside "type", so it is written after the inner object
    // is closed. The label part before it stays unmarked.
    if (cache)
        cache_control_write(w);
    json::jsonw_end_object(w);
}

void content_parts_write(JsonWriter& w, const ChatMessage& message, bool cache)
{
    // Only the last block that yields a part may carry the mark. Blocks of text, image, thinking
    // give last = 1, the image; if no block yields a part, last stays at size() and no index
    // matches it.
    size_t last = message.blocks.size();
    for (size_t i = 0; i < message.blocks.size(); ++i)
        if (!is_thinking_tool_or_result(message.blocks[i]))
            last = i;
    json::jsonw_begin_array(w);
    for (size_t i = 0; i < message.blocks.size(); ++i) {
        const ContentBlock& block = message.blocks[i];
        const bool mark = cache && i == last;
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            chat_text_part_write(w, text->text, mark);
        } else if (const auto* raw = std::get_if<RawJsonBlock>(&block)) {
            chat_text_part_write(w, raw->display_text, mark);
        } else if (holds<ImageBlock>(block) || holds<DocumentBlock>(block)) {
            // An attachment without sendable bytes keeps its place among the parts as a line of
            // text.
            if (const std::string* bytes = attachment_sendable_bytes(block))
                attachment_parts_write(w, block, *bytes, mark);
            else
                chat_text_part_write(w, attachment_unsent_line(block), mark);
        }
    }
    json::jsonw_end_array(w);
}

// The message's texts as one string value, joined by blank lines, each escaped straight into the
// buffer as it is found (no list of the pieces is made: this runs for every message of the history).
void content_texts_write(JsonWriter& w, const ChatMessage& message, bool placeholder)
{
    json::jsonw_comma_if_pending(w);
    w.buffer.push_back('"');
    bool first = true;
    const auto item = [&](std::string_view text) {
        // The separator depends on the position and not on the text, so empty texts count too:
        // "a", "", "b" give a, two blank-line separators in a row, then b.
        if (!first)
            w.buffer.append("\\n\\n");
        first = false;
        json::jsonw_escape_str(w.buffer, text);
    };
    // needs_placeholder answers true only when no block below yields a text, so the placeholder is
    // then the sole item.
    if (placeholder)
        item(THINKING_OMITTED);
    for (const auto& block : message.blocks) {
        if (const auto* text = std::get_if<TextBlock>(&block))
            item(text->text);
        else if (const auto* raw = std::get_if<RawJsonBlock>(&block))
            item(raw->display_text);
        else if (holds<ImageBlock>(block) || holds<DocumentBlock>(block))
            item(attachment_unsent_line(block));
    }
    w.buffer.push_back('"');
    // The string went into the buffer past the writer, which therefore has to be told that the
    // next member needs a comma.
    w.comma_pending = true;
}

// A mark needs an object to sit on, so a marked message becomes an array with a single text part
// that holds all the texts joined. Unmarked, the value is a bare string.
void content_string_write(JsonWriter& w, const ChatMessage& message, bool placeholder, bool cache)
{
    if (!cache) {
        content_texts_write(w, message, placeholder);
        return;
    }
    json::jsonw_begin_array(w);
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "text");
    json::jsonw_key(w, "text");
    content_texts_write(w, message, placeholder);
    cache_control_write(w);
    json::jsonw_end_object(w);
    json::jsonw_end_array(w);
}

// Picks the member name by provider. The first three names get the member on every call, as an
// empty string when there is no thinking; the second group gets it only when some thinking text is
// non-empty; for other providers nothing is written and the thinking is left out of the body.
void reasoning_write(JsonWriter& w, const ChatMessage& message, std::string_view provider)
{
    std::string_view key;
    if (provider == "deepseek" || provider == "ultramarine")
        key = "reasoning_content";
    else if (provider == "abliteration")
        key = "reasoning";
    else if ((provider == "moonshot" || provider == "moonshot-cn" || provider == "silkcompute") &&
             thinking_of_provider_present(message.blocks, provider))
        key = "reasoning_content";
    else
        return;
    // Thinking that came from another provider is not passed on, even when the member is written.
    std::vector<std::string_view> items;
    for (const auto& block : message.blocks)
        if (const auto* thinking = std::get_if<ThinkingBlock>(&block); thinking && thinking->provider == provider)
            items.push_back(thinking->text);
    json::jsonw_key(w, key);
    chat_content_text_write(w, items);
}

// The array is opened at the first call found, so a message without calls has no "tool_calls"
// member instead of an empty array.
void tool_calls_write(JsonWriter& w, const ChatMessage& message)
{
    bool any = false;
    for (const auto& block : message.blocks) {
        const auto* use = std::get_if<ToolUseBlock>(&block);
        if (!use)
            continue;
        if (!any) {
            json::jsonw_key(w, "tool_calls");
            json::jsonw_begin_array(w);
            any = true;
        }
        json::jsonw_begin_object(w);
        member_string_write(w, "id", use->id);
        member_string_write(w, "type", "function");
        json::jsonw_key(w, "function");
        json::jsonw_begin_object(w);
        member_string_write(w, "name", use->name);
        // Chat Completions carries arguments as a string that contains JSON, not as a nested
        // object, hence the string writer here.
        member_string_write(w, "arguments", tool_arguments_text(use->arguments));
        json::jsonw_end_object(w);
        json::jsonw_end_object(w);
    }
    if (any)
        json::jsonw_end_array(w);
}

void chat_tools_write(JsonWriter& w, const ProviderRequest& request)
{
    json::jsonw_key(w, "tools");
    json::jsonw_begin_array(w);
    for (const auto& tool : request.tools) {
        json::jsonw_begin_object(w);
        member_string_write(w, "type", "function");
        json::jsonw_key(w, "function");
        json::jsonw_begin_object(w);
        member_string_write(w, "name", tool.name);
        member_string_write(w, "description", tool.description);
        json::jsonw_key(w, "parameters");
        tool_schema_write(w, tool.schema);
        json::jsonw_end_object(w);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    // This member is reached only when the request has tools, since the caller skips the whole
    // function for an empty list.
    if (request.tool_choice_none)
        member_string_write(w, "tool_choice", "none");
}

} // namespace

// A message is marked when either explicit breakpoint names it, or when the request wants the last
// message with content marked and this is it.
bool chat_message_breakpoint(const ProviderRequest& request, size_t index)
{
    if (!cache_switch_on(request))
        return false;
    if (request.cache_breakpoint_a == index || request.cache_breakpoint_b == index)
        return true;
    if (!request.cache_last_content_message)
        return false;
    // Searches from the end and stops at the first hit. With five messages of which the last holds
    // only thinking, index 3 is marked if it has content.
    for (size_t i = request.messages.size(); i > 0; --i)
        if (message_has_content(request.messages[i - 1]))
            return i - 1 == index;
    return false;
}

// An empty span still writes a complete value, the empty string, so a key written before the call
// is never left without one.
void chat_content_text_write(JsonWriter& w, std::span<const std::string_view> items)
{
    json::jsonw_comma_if_pending(w);
    w.buffer.push_back('"');
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            w.buffer.append("\\n\\n");
        json::jsonw_escape_str(w.buffer, items[i]);
    }
    w.buffer.push_back('"');
    w.comma_pending = true;
}

void chat_text_part_write(JsonWriter& w, std::string_view text, bool cache)
{
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "text");
    member_string_write(w, "text", text);
    if (cache)
        cache_control_write(w);
    json::jsonw_end_object(w);
}

void chat_content_write(JsonWriter& w, std::string_view text, bool cache)
{
    if (!cache) {
        json::jsonw_string(w, text);
        return;
    }
    json::jsonw_begin_array(w);
    chat_text_part_write(w, text, true);
    json::jsonw_end_array(w);
}

bool thinking_of_provider_present(std::span<const ContentBlock> blocks, std::string_view provider)
{
    // A block with empty text does not count, unlike in needs_placeholder, where the provider
    // alone decides.
    for (const auto& block : blocks)
        if (const auto* thinking = std::get_if<ThinkingBlock>(&block))
            if (thinking->provider == provider && !thinking->text.empty())
                return true;
    return false;
}

void thinking_config_write(JsonWriter& w, const RequestControls& controls, std::optional<std::string_view> display)
{
    // A display value alone does not bring the member about; it is only added to a budget or a
    // mode.
    if (!controls.thinking_budget && !controls.thinking_mode)
        return;
    json::jsonw_key(w, "thinking");
    json::jsonw_begin_object(w);
    if (controls.thinking_mode)
        member_string_write(w, "type", thinking_mode_text(*controls.thinking_mode));
    if (controls.thinking_budget) {
        json::jsonw_key(w, "budget_tokens");
        json::jsonw_u64(w, *controls.thinking_budget);
    }
    if (display)
        member_string_write(w, "display", *display);
    json::jsonw_end_object(w);
}

void chat_tool_results_write(JsonWriter& w, std::span<const ContentBlock> blocks, bool cache)
{
    // Finds the last result so that one message at most takes the mark; size() stands for none.
    size_t last = blocks.size();
    for (size_t i = 0; i < blocks.size(); ++i)
        if (holds<ToolResultBlock>(blocks[i]))
            last = i;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto* result = std::get_if<ToolResultBlock>(&blocks[i]);
        if (!result)
            continue;
        json::jsonw_begin_object(w);
        member_string_write(w, "role", "tool");
        member_string_write(w, "tool_call_id", result->tool_use_id);
        json::jsonw_key(w, "content");
        // When the last result is empty the mark is dropped, not moved to an earlier result.
        chat_content_write(w, result->content, cache && i == last && !result->content.empty());
        json::jsonw_end_object(w);
    }
}

void chat_messages_write(JsonWriter& w, const ChatMessage& message, std::string_view provider, bool cache)
{
    // Texts alone and no breakpoint, a long history's usual message: none of the searches below
    // finds anything in it (no result, thinking, attachment or call), so it is written at once.
    if (!cache && !message.blocks.empty() &&
        std::all_of(message.blocks.begin(), message.blocks.end(), holds<TextBlock>)) {
        // Both heads begin with a comma and end inside the open content string, so the texts can
        // be escaped straight after them.
        constexpr std::string_view USER = R"(,{"role":"user","content":")";
        constexpr std::string_view ASSISTANT = R"(,{"role":"assistant","content":")";
        const std::string_view head = message.role == Role::Assistant ? ASSISTANT : USER;
        // The first element of the array has no comma due, so the leading one is cut off.
        w.buffer.append(w.comma_pending ? head : head.substr(1));
        for (size_t i = 0; i < message.blocks.size(); ++i) {
            if (i > 0)
                w.buffer.append("\\n\\n");
            json::jsonw_escape_str(w.buffer, std::get<TextBlock>(message.blocks[i]).text);
        }
        // An assistant message has to stay open here, because some providers get a reasoning
        // member even without any thinking block.
        if (message.role == Role::Assistant) {
            w.buffer.push_back('"');
            w.comma_pending = true;
            reasoning_write(w, message, provider);
            json::jsonw_end_object(w);
        } else {
            w.buffer.append(R"("})");
            w.comma_pending = true;
        }
        return;
    }
    // Stays true for a message without blocks, which then writes no element at all.
    bool only_results = true;
    for (const auto& block : message.blocks)
        only_results = only_results && holds<ToolResultBlock>(block);
    if (only_results) {
        chat_tool_results_write(w, message.blocks, cache);
        return;
    }
    // Tool messages have to follow the assistant message with their calls, so results go out
    // before the rest of this message. They get no mark, as the message written below may take it.
    chat_tool_results_write(w, message.blocks, false);

    const bool placeholder = needs_placeholder(message, provider);
    bool has_content_block = false;
    bool has_sendable = false;
    for (const auto& block : message.blocks) {
        has_content_block = has_content_block || !is_thinking_tool_or_result(block);
        has_sendable = has_sendable || attachment_sendable_bytes(block) != nullptr;
    }
    // Without a content block or placeholder there is no text to mark, as in a message of calls
    // and thinking, so the breakpoint is left out.
    const bool mark = cache && (has_content_block || placeholder);

    json::jsonw_begin_object(w);
    // The same two members open every message of the history: written as they read, in one append.
    w.buffer.append(message.role == Role::Assistant ? R"("role":"assistant","content":)" : R"("role":"user","content":)");
    // The key was appended by hand and its value comes next; a pending comma would land between
    // the colon and the value.
    w.comma_pending = false;
    // One sendable attachment switches the whole message to the parts form. That form writes no
    // placeholder and needs none, since an attachment already rules it out.
    if (has_sendable)
        content_parts_write(w, message, mark);
    else
        content_string_write(w, message, placeholder, mark);
    if (message.role == Role::Assistant)
        reasoning_write(w, message, provider);
    tool_calls_write(w, message);
    json::jsonw_end_object(w);
}

void request_write_chat_completions(JsonWriter& w, const ProviderRequest& request)
{
    const RequestControls& controls = request_controls(request);
    json::jsonw_begin_object(w);
    model_write(w, request);
    if (controls.max_tokens) {
        json::jsonw_key(w, "max_tokens");
        json::jsonw_u64(w, *controls.max_tokens);
    }
    json::jsonw_key(w, "stream");
    json::jsonw_bool(w, true);
    json::jsonw_key(w, "stream_options");
    // Asks for a usage object in the stream, which otherwise reports no token counts.
    json::jsonw_raw(w, "{\"include_usage\":true}");
    if (!request.prompt_cache_key.empty() && controls.prompt_cache_key_allowed)
        member_string_write(w, "prompt_cache_key", request.prompt_cache_key);
    if (request.temperature && controls.temperature_allowed) {
        json::jsonw_key(w, "temperature");
        json::jsonw_f64(w, *request.temperature);
    }
    if (controls.reasoning_effort)
        member_string_write(w, "reasoning_effort", *controls.reasoning_effort);
    thinking_config_write(w, controls, std::nullopt);

    // Taken before the key is written, so the span up to messages_end includes the "messages" key
    // itself.
    w.messages_start = w.buffer.size();
    json::jsonw_key(w, "messages");
    json::jsonw_begin_array(w);
    if (!request.system.empty()) {
        json::jsonw_begin_object(w);
        member_string_write(w, "role", "system");
        json::jsonw_key(w, "content");
        // The system prompt takes its mark from the switch alone, independently of the message
        // breakpoints.
        chat_content_write(w, request.system, cache_switch_on(request));
        json::jsonw_end_object(w);
    }
    // Without the cache switch no message is a breakpoint: a long history's are not each asked.
    const bool cache_on = cache_switch_on(request);
    for (size_t i = 0; i < request.messages.size(); ++i) {
        // Taken before the element, so the offset lies ahead of its separating comma. With an
        // empty history it is not set here.
        if (i + 1 == request.messages.size())
            w.last_message_start = w.buffer.size();
        chat_messages_write(w, request.messages[i], request.provider, cache_on && chat_message_breakpoint(request, i));
    }
    // The prefill goes last, as an assistant message to be continued; the flag that says so has
    // one of two names, depending on the controls.
    if (request.prefill) {
        json::jsonw_begin_object(w);
        member_string_write(w, "role", "assistant");
        member_string_write(w, "content", *request.prefill);
        json::jsonw_key(w, controls.prefill_partial ? "partial" : "prefix");
        json::jsonw_bool(w, true);
        json::jsonw_end_object(w);
    }
    // Taken before the closing bracket and after the prefill, which therefore lies inside the
    // span.
    w.messages_end = w.buffer.size();
    json::jsonw_end_array(w);
    if (request.prefill) {
        json::jsonw_key(w, "stop");
        // With a prefill the answer ends at the first newline, so only the rest of that line is
        // generated.
        json::jsonw_raw(w, "[\"\\n\"]");
    }
    if (!request.tools.empty())
        chat_tools_write(w, request);
    json::jsonw_end_object(w);
}

} // namespace quarnel::ai
