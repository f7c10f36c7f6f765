/*
 * Turns chat messages into Gemini's role-and-parts turns, appended straight to a JSON writer. The
 * history writer walks the messages in order and hands each non-empty one to the per-message
 * writer, which puts tool results into a user turn first and the remaining blocks into a second
 * turn. Small predicates decide beforehand whether a block yields output for the given provider,
 * and the part writer applies the same tests again; the two must agree, or a turn could end up
 * with an empty parts array.
 */
#include "ai/dialects/gemini_contents.h"

#include "ai/attachment_text.h"
#include "ai/dialects/provider_request.h"
#include "ai/provider_items.h"
#include "json/text.h"
#include "text/ascii.h"

#include <string>

namespace quarnel::ai {

namespace {

using json::JsonWriter;

constexpr std::string_view ANTIGRAVITY = "antigravity";
constexpr std::string_view SKIP_SIGNATURE = "skip_thought_signature_validator";

// parts_write copies the stored text into the body unchanged, so it must parse as JSON here; one
// broken item would spoil the whole request.
bool raw_replayed(const RawJsonBlock& raw, std::string_view provider)
{
    return raw.provider == provider && raw_item_replayable(raw.json, "google") && json::json_text_is_valid(raw.json);
}

// Thinking counts only for the provider it came from, and a stored item when it is replayed or has
// text to show. Tool results do not count because results_write puts them in their own turn.
bool content_bearing(const ContentBlock& block, std::string_view provider)
{
    if (const auto* thinking = std::get_if<ThinkingBlock>(&block))
        return thinking->provider == provider;
    if (const auto* raw = std::get_if<RawJsonBlock>(&block))
        return raw_replayed(*raw, provider) || !raw->display_text.empty();
    return !std::holds_alternative<ToolResultBlock>(block);
}

bool has_result(const ChatMessage& message)
{
    for (const auto& block : message.blocks)
        if (std::holds_alternative<ToolResultBlock>(block))
            return true;
    return false;
}

bool any_content_bearing(const ChatMessage& message, std::string_view provider)
{
    for (const auto& block : message.blocks)
        if (content_bearing(block, provider))
            return true;
    return false;
}

// Every block a stored item that is neither replayed nor shown: the message leaves no turn.
bool only_silent_items(const ChatMessage& message, std::string_view provider)
{
    // A thinking block makes the answer false even when it comes from another provider, since
    // gemini_contents_write still writes a placeholder turn for a message left with nothing else.
    for (const auto& block : message.blocks) {
        const auto* raw = std::get_if<RawJsonBlock>(&block);
        if (!raw || raw_replayed(*raw, provider) || !raw->display_text.empty())
            return false;
    }
    return true;
}

std::string_view call_name(std::span<const ChatMessage> earlier, std::string_view id)
{
    // Newest message first, so an id used twice resolves to the latest call before the result. An
    // id that is not found gives an empty name, which is then written as it is.
    for (size_t i = earlier.size(); i > 0; --i)
        for (const auto& block : earlier[i - 1].blocks)
            if (const auto* use = std::get_if<ToolUseBlock>(&block); use && use->id == id)
                return use->name;
    return {};
}

void results_write(JsonWriter& w, const ChatMessage& message, std::span<const ChatMessage> earlier,
                   std::string_view provider, std::string_view response_key)
{
    json::jsonw_begin_object(w);
    member_string_write(w, "role", "user");
    json::jsonw_key(w, "parts");
    json::jsonw_begin_array(w);
    for (const auto& block : message.blocks) {
        const auto* result = std::get_if<ToolResultBlock>(&block);
        if (!result)
            continue;
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "functionResponse");
        json::jsonw_begin_object(w);
        // parts_write puts the id on the call under the same condition, so call and response
        // either both carry it or both go without.
        if (provider == ANTIGRAVITY)
            member_string_write(w, "id", result->tool_use_id);
        member_string_write(w, "name", call_name(earlier, result->tool_use_id));
        json::jsonw_key(w, "response");
        json::jsonw_begin_object(w);
        member_string_write(w, response_key, result->content);
        json::jsonw_end_object(w);
        json::jsonw_end_object(w);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
}

void text_part_write(JsonWriter& w, std::string_view text)
{
    json::jsonw_begin_object(w);
    member_string_write(w, "text", text);
    json::jsonw_end_object(w);
}

// Holds for an assistant message to this provider that has tool calls but no usable signature: one
// signed call, or one signed thinking block of this provider, turns it off. Models whose names
// start with claude- or gpt-oss- are exempt, as is an empty model name.
bool skip_rule_applies(const ChatMessage& message, std::string_view provider, std::string_view model)
{
    if (provider != ANTIGRAVITY || message.role != Role::Assistant || model.empty() ||
        text::ascii_starts_with_nocase(model, "claude-") || text::ascii_starts_with_nocase(model, "gpt-oss-"))
        return false;
    bool any_use = false;
    for (const auto& block : message.blocks) {
        if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
            if (!use->signature.empty())
                return false;
            any_use = true;
        } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
            if (thinking->provider == ANTIGRAVITY && !thinking->signature.empty())
                return false;
        }
    }
    return any_use;
}

void attachment_parts_write(JsonWriter& w, const ContentBlock& block, std::string_view provider, std::string_view model)
{
    // The block must be an image or a document; for another kind `document` would be null when it
    // is read below.
    const auto* image = std::get_if<ImageBlock>(&block);
    const auto* document = std::get_if<DocumentBlock>(&block);
    const AttachmentKind kind = image ? image->kind : document->kind;
    const AttachmentBytes& bytes = image ? image->bytes : document->bytes;
    bool withheld = kind == AttachmentKind::Gif || kind == AttachmentKind::Other;
    if ((kind == AttachmentKind::Heic || kind == AttachmentKind::Heif) && provider == ANTIGRAVITY &&
        text::ascii_starts_with_nocase(model, "claude-"))
        withheld = true;
    // An attachment without bytes or of a withheld kind still produces a text part, which keeps to
    // content_bearing's answer that this block writes something. The test also guards the
    // dereference of `bytes` below.
    if (!bytes || withheld) {
        text_part_write(w, attachment_unsent_line(block));
        return;
    }
    text_part_write(w, attachment_label(block));
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "inline_data");
    json::jsonw_begin_object(w);
    member_string_write(w, "mime_type", attachment_media_type(kind));
    json::jsonw_key(w, "data");
    json::jsonw_base64(w, *bytes);
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
}

void parts_write(JsonWriter& w, const ChatMessage& message, std::string_view provider, std::string_view model)
{
    bool skip_pending = skip_rule_applies(message, provider, model);
    for (const auto& block : message.blocks) {
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            text_part_write(w, text->text);
        } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
            if (thinking->provider != provider)
                continue;
            json::jsonw_begin_object(w);
            member_string_write(w, "text", thinking->text);
            json::jsonw_key(w, "thought");
            json::jsonw_bool(w, true);
            if (!thinking->signature.empty())
                member_string_write(w, "thoughtSignature", thinking->signature);
            json::jsonw_end_object(w);
        } else if (const auto* raw = std::get_if<RawJsonBlock>(&block)) {
            if (raw_replayed(*raw, provider))
                json::jsonw_raw(w, raw->json);
            else if (!raw->display_text.empty())
                text_part_write(w, raw->display_text);
        } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
            json::jsonw_begin_object(w);
            json::jsonw_key(w, "functionCall");
            json::jsonw_begin_object(w);
            if (provider == ANTIGRAVITY)
                member_string_write(w, "id", use->id);
            member_string_write(w, "name", use->name);
            json::jsonw_key(w, "args");
            tool_arguments_write_raw(w, use->arguments);
            json::jsonw_end_object(w);
            // The signature belongs to the part, beside functionCall, so it is written after that
            // object is closed. When skip_pending is set no call in the message is signed, so of
            // two calls the first gets the marker and the second gets none.
            if (!use->signature.empty()) {
                member_string_write(w, "thoughtSignature", use->signature);
            } else if (skip_pending) {
                member_string_write(w, "thoughtSignature", SKIP_SIGNATURE);
            }
            skip_pending = false;
            json::jsonw_end_object(w);
        } else if (!std::holds_alternative<ToolResultBlock>(block)) {
            attachment_parts_write(w, block, provider, model);
        }
    }
}

} // namespace

void gemini_contents_write(JsonWriter& w, const ChatMessage& message, std::span<const ChatMessage> earlier,
                           std::string_view provider, std::string_view model, std::string_view response_key)
{
    if (has_result(message))
        results_write(w, message, earlier, provider, response_key);
    const bool bearing = any_content_bearing(message, provider);
    bool any_thinking = false;
    for (const auto& block : message.blocks)
        any_thinking = any_thinking || std::holds_alternative<ThinkingBlock>(block);
    // Without a bearing block, a thinking block here can only be another provider's. Such a
    // message keeps its turn, with THINKING_OMITTED as its text; one with neither ends here.
    if (!bearing && !any_thinking)
        return;
    json::jsonw_begin_object(w);
    member_string_write(w, "role", message.role == Role::Assistant ? "model" : "user");
    json::jsonw_key(w, "parts");
    json::jsonw_begin_array(w);
    if (bearing)
        parts_write(w, message, provider, model);
    else
        text_part_write(w, THINKING_OMITTED);
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
}

void gemini_history_write(JsonWriter& w, std::span<const ChatMessage> messages, std::string_view provider,
                          std::string_view model, std::string_view response_key, bool mark)
{
    bool user_content_last = false;
    for (size_t i = 0; i < messages.size(); ++i) {
        const ChatMessage& message = messages[i];
        if (message.blocks.empty())
            continue;
        // Overwritten for each non-empty message, so after the loop it belongs to the last one,
        // even if that one wrote nothing.
        if (mark)
            w.last_message_start = w.buffer.size();
        const auto earlier = messages.first(i);
        if (message.role == Role::User && !has_result(message) && any_content_bearing(message, provider)) {
            // Written just before the second user turn, once it is certain that this message has
            // content.
            if (user_content_last)
                json::jsonw_raw(w, "{\"role\":\"model\",\"parts\":[{\"text\":\" \"}]}");
            gemini_contents_write(w, message, earlier, provider, model, response_key);
            user_content_last = true;
        } else {
            gemini_contents_write(w, message, earlier, provider, model, response_key);
            // A message that wrote nothing leaves the flag alone: user, silent assistant item,
            // user still needs the separator. A user message with tool results clears it, so plain
            // user text right after results gets none.
            if (!only_silent_items(message, provider))
                user_content_last = false;
        }
    }
}

} // namespace quarnel::ai
