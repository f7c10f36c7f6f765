/*
 * Turns the content blocks of one message into elements of a JSON array the caller has opened, and
 * decides which blocks go out and which one carries the cache mark. anthropic_messages_write scans
 * the blocks first, for the mark's place and for anything sendable, then passes the sendable ones
 * to block_write, which branches on the block's type. The sendable test, the breakpoint test and
 * the writer share one replay check, so they agree on the form a raw block takes.
 */
#include "ai/dialects/anthropic_content.h"

#include "ai/attachment_text.h"
#include "ai/dialects/provider_request.h"
#include "ai/provider_items.h"
#include "json/text.h"

#include <string>

namespace quarnel::ai {

namespace {

using json::JsonWriter;

// Replayed JSON is spliced into the body unescaped, so one malformed item would break the whole
// request; hence the validity check after the provider and dialect checks.
bool anthropic_raw_replayed(const RawJsonBlock& raw, std::string_view provider)
{
    return raw.provider == provider && raw_item_replayable(raw.json, "anthropic") && json::json_text_is_valid(raw.json);
}

bool block_sendable(const ContentBlock& block, std::string_view provider)
{
    // Thinking goes back to the provider it names, and only with its signature. Otherwise it is
    // dropped with no text in its place.
    if (const auto* thinking = std::get_if<ThinkingBlock>(&block))
        return thinking->provider == provider && !thinking->signature.empty();
    if (const auto* raw = std::get_if<RawJsonBlock>(&block))
        return anthropic_raw_replayed(*raw, provider) || !raw->display_text.empty();
    return true;
}

void text_block_write(JsonWriter& w, std::string_view text, bool mark)
{
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "text");
    member_string_write(w, "text", text);
    if (mark)
        cache_control_write(w);
    json::jsonw_end_object(w);
}

void attachment_write(JsonWriter& w, const ContentBlock& block, bool mark)
{
    const std::string* bytes = attachment_sendable_bytes(block);
    if (!bytes) {
        text_block_write(w, attachment_unsent_line(block), mark);
        return;
    }
    // The label goes out unmarked as a text block of its own. The mark belongs on the data block
    // after it, so the cached prefix covers both.
    text_block_write(w, attachment_label(block), false);
    const auto* image = std::get_if<ImageBlock>(&block);
    // std::get throws on any other type, so this relies on block_write having handled every
    // non-attachment type before.
    const AttachmentKind kind = image ? image->kind : std::get<DocumentBlock>(block).kind;
    json::jsonw_begin_object(w);
    member_string_write(w, "type", kind == AttachmentKind::Pdf ? "document" : "image");
    json::jsonw_key(w, "source");
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "base64");
    member_string_write(w, "media_type", attachment_media_type(kind));
    json::jsonw_key(w, "data");
    json::jsonw_base64(w, *bytes);
    json::jsonw_end_object(w);
    if (mark)
        cache_control_write(w);
    json::jsonw_end_object(w);
}

void block_write(JsonWriter& w, const ContentBlock& block, std::string_view provider, bool mark)
{
    if (const auto* text = std::get_if<TextBlock>(&block)) {
        text_block_write(w, text->text, mark);
    } else if (const auto* raw = std::get_if<RawJsonBlock>(&block)) {
        if (anthropic_raw_replayed(*raw, provider))
            json::jsonw_raw(w, raw->json);
        else
            text_block_write(w, raw->display_text, mark);
    } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
        // `mark` is ignored here and for replayed JSON; content_block_takes_breakpoint refuses
        // both, so the mark is never placed on them.
        json::jsonw_begin_object(w);
        member_string_write(w, "type", "thinking");
        member_string_write(w, "thinking", thinking->text);
        member_string_write(w, "signature", thinking->signature);
        json::jsonw_end_object(w);
    } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
        json::jsonw_begin_object(w);
        member_string_write(w, "type", "tool_use");
        json::jsonw_key(w, "id");
        tool_id_write_sanitized(w, use->id);
        member_string_write(w, "name", use->name);
        json::jsonw_key(w, "input");
        tool_arguments_write_raw(w, use->arguments);
        if (mark)
            cache_control_write(w);
        json::jsonw_end_object(w);
    } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
        json::jsonw_begin_object(w);
        member_string_write(w, "type", "tool_result");
        json::jsonw_key(w, "tool_use_id");
        // Same rewriting as for the id of the tool use, so the call and its result still match
        // after it.
        tool_id_write_sanitized(w, result->tool_use_id);
        member_string_write(w, "content", result->content);
        if (result->is_error) {
            json::jsonw_key(w, "is_error");
            json::jsonw_bool(w, true);
        }
        if (mark)
            cache_control_write(w);
        json::jsonw_end_object(w);
    } else {
        attachment_write(w, block, mark);
    }
}

bool id_char_allowed(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

// Whatever passes here also passes block_sendable, so the mark cannot land on a block that is then
// skipped.
bool content_block_takes_breakpoint(const ContentBlock& block, std::string_view provider)
{
    if (std::holds_alternative<ThinkingBlock>(block))
        return false;
    if (const auto* raw = std::get_if<RawJsonBlock>(&block))
        return !anthropic_raw_replayed(*raw, provider) && !raw->display_text.empty();
    return true;
}

void tool_id_write_sanitized(JsonWriter& w, std::string_view id)
{
    std::string out;
    out.reserve(id.size());
    for (size_t i = 0; i < id.size();) {
        const auto c = static_cast<unsigned char>(id[i]);
        if (c < 0x80) {
            out.push_back(id_char_allowed(c) ? static_cast<char>(c) : '_');
            ++i;
            continue;
        }
        // One "_" for a whole multi-byte character; a stray byte counts as one character.
        out.push_back('_');
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        size_t j = i + 1;
        // Stops at the first byte that is not a continuation byte, so a cut-off character swallows
        // nothing after it: E2 followed by "x" gives "_x", while the full E2 82 AC gives a single
        // "_".
        while (j < id.size() && j < i + length && (static_cast<unsigned char>(id[j]) & 0xC0) == 0x80)
            ++j;
        i = j;
    }
    if (out.empty())
        out = "_";
    json::jsonw_string(w, out);
}

void anthropic_messages_write(JsonWriter& w, std::span<const ContentBlock> blocks, std::string_view provider, bool cache)
{
    // The size matches no index and so means no mark. Later blocks overwrite earlier ones: for
    // text, tool use, thinking the mark ends at index 1.
    size_t mark_at = blocks.size();
    bool any_sendable = false;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (cache && content_block_takes_breakpoint(blocks[i], provider))
            mark_at = i;
        any_sendable = any_sendable || block_sendable(blocks[i], provider);
    }
    // Reached for an empty list or when every block was dropped. The placeholder keeps the message
    // from being empty and takes the mark itself.
    if (!any_sendable) {
        text_block_write(w, THINKING_OMITTED, cache);
        return;
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        if (block_sendable(blocks[i], provider))
            block_write(w, blocks[i], provider, i == mark_at);
}

} // namespace quarnel::ai
