#include "ai/dialects/responses_request.h"

#include "ai/attachment_text.h"
#include "ai/provider_items.h"
#include "json/text.h"
#include "text/packed_rows.h"

#include <string>

namespace quarnel::ai {

namespace {

using json::JsonWriter;

constexpr auto each_muse_tool_names_text = [](auto& row, auto&& text) {
    text(row.first);
    text(row.second);
};
constexpr auto MUSE_TOOL_NAMES_PACKED = text::pack_rows(
    [] {
        return std::to_array<std::pair<std::string_view, std::string_view>>({
            {"bash", "Bash"},
            {"shell", "Shell"},
            {"web_fetch", "WebFetch"},
            {"web_search", "WebSearch"},
            {"apply_patch", "ApplyPatch"},
        });
    },
    each_muse_tool_names_text);
constexpr text::RowsView<text::packed_rows<MUSE_TOOL_NAMES_PACKED, decltype(each_muse_tool_names_text)>>
    MUSE_TOOL_NAMES{};

bool is_muse_family(std::string_view provider)
{
    return provider == "muse" || provider == "meta";
}

std::string_view text_part_type(const ChatMessage& message)
{
    return message.role == Role::Assistant ? "output_text" : "input_text";
}

void text_part_write(JsonWriter& w, std::string_view part_type, std::string_view text)
{
    json::jsonw_begin_object(w);
    member_string_write(w, "type", part_type);
    member_string_write(w, "text", text);
    json::jsonw_end_object(w);
}

// {"type":"message","role":...,["phase":...,]"content":[  -- the caller writes the parts.
void message_item_open(JsonWriter& w, const ChatMessage& message, std::optional<ItemPhase> phase)
{
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "message");
    member_string_write(w, "role", message.role == Role::Assistant ? "assistant" : "user");
    if (phase)
        member_string_write(w, "phase", item_phase_text(*phase));
    json::jsonw_key(w, "content");
    json::jsonw_begin_array(w);
}

void message_item_close(JsonWriter& w)
{
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
}

bool reasoning_qualifies(const ThinkingBlock& thinking, std::string_view provider)
{
    return thinking.provider == provider && !thinking.signature.empty();
}

void reasoning_item_write(JsonWriter& w, const ThinkingBlock& thinking)
{
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "reasoning");
    json::jsonw_key(w, "summary");
    json::jsonw_raw(w, "[]");
    member_string_write(w, "encrypted_content", thinking.signature);
    json::jsonw_end_object(w);
}

void function_call_write(JsonWriter& w, const ToolUseBlock& use, std::string_view provider)
{
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "function_call");
    member_string_write(w, "call_id", use.id);
    member_string_write(w, "name", tool_name_map_dialect(use.name, provider));
    member_string_write(w, "arguments", tool_arguments_text(use.arguments));
    json::jsonw_end_object(w);
}

void function_output_write(JsonWriter& w, const ToolResultBlock& result)
{
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "function_call_output");
    member_string_write(w, "call_id", result.tool_use_id);
    member_string_write(w, "output", result.content);
    json::jsonw_end_object(w);
}

bool is_attachment(const ContentBlock& block)
{
    return std::holds_alternative<ImageBlock>(block) || std::holds_alternative<DocumentBlock>(block);
}

void raw_item_write(JsonWriter& w, const ChatMessage& message, const RawJsonBlock& raw, std::string_view provider)
{
    const bool own = raw.provider == provider;
    if (own && raw_item_replayable(raw.json, "responses") && json::json_text_is_valid(raw.json)) {
        json::jsonw_raw(w, raw.json);
        return;
    }
    if (raw.display_text.empty())
        return;
    std::optional<ItemPhase> phase;
    if (own && message.role == Role::Assistant)
        phase = provider_item_phase(raw.json);
    message_item_open(w, message, phase);
    text_part_write(w, text_part_type(message), raw.display_text);
    message_item_close(w);
}

// A message holding a stored item keeps the order of its blocks exactly.
void items_in_block_order(JsonWriter& w, const ChatMessage& message, std::string_view provider)
{
    for (const auto& block : message.blocks) {
        if (const auto* raw = std::get_if<RawJsonBlock>(&block)) {
            raw_item_write(w, message, *raw, provider);
        } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
            if (reasoning_qualifies(*thinking, provider))
                reasoning_item_write(w, *thinking);
        } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
            function_call_write(w, *use, provider);
        } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
            function_output_write(w, *result);
        } else if (const auto* text = std::get_if<TextBlock>(&block)) {
            message_item_open(w, message, std::nullopt);
            text_part_write(w, text_part_type(message), text->text);
            message_item_close(w);
        } else {
            message_item_open(w, message, std::nullopt);
            responses_attachment_parts_write(w, block, text_part_type(message));
            message_item_close(w);
        }
    }
}

void items_grouped(JsonWriter& w, const ChatMessage& message, std::string_view provider)
{
    bool has_content = false;
    bool has_tool_use = false;
    bool has_thinking = false;
    bool own_thinking = false;
    for (const auto& block : message.blocks) {
        if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
            function_output_write(w, *result);
        } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
            has_thinking = true;
            own_thinking = own_thinking || thinking->provider == provider;
        } else if (std::holds_alternative<ToolUseBlock>(block)) {
            has_tool_use = true;
        } else {
            has_content = true;
        }
    }
    for (const auto& block : message.blocks)
        if (const auto* thinking = std::get_if<ThinkingBlock>(&block); thinking && reasoning_qualifies(*thinking, provider))
            reasoning_item_write(w, *thinking);
    const std::string_view part_type = text_part_type(message);
    if (has_content) {
        message_item_open(w, message, std::nullopt);
        for (const auto& block : message.blocks) {
            if (const auto* text = std::get_if<TextBlock>(&block))
                text_part_write(w, part_type, text->text);
            else if (is_attachment(block))
                responses_attachment_parts_write(w, block, part_type);
        }
        message_item_close(w);
    } else if (!has_tool_use && has_thinking && !own_thinking) {
        message_item_open(w, message, std::nullopt);
        text_part_write(w, part_type, THINKING_OMITTED);
        message_item_close(w);
    }
    for (const auto& block : message.blocks)
        if (const auto* use = std::get_if<ToolUseBlock>(&block))
            function_call_write(w, *use, provider);
}

void reasoning_member_write(JsonWriter& w, const ProviderRequest& request)
{
    const RequestControls& controls = request_controls(request);
    const bool muse = is_muse_family(request.provider);
    std::optional<std::string_view> summary;
    if (controls.reasoning_summary)
        summary = *controls.reasoning_summary;
    else if (muse)
        summary = "auto";
    std::optional<std::string_view> effort;
    if (controls.reasoning_effort)
        effort = *controls.reasoning_effort;
    else if (controls.thinking_mode && controls.thinking_mode->kind == ThinkingMode::Kind::Disabled)
        effort = "none";
    if (!effort && !(summary && controls.summary_without_effort))
        return;
    if (muse && effort && (*effort == "max" || *effort == "xhigh")) {
        std::string_view model = request.model;
        if (const size_t slash = model.rfind('/'); slash != std::string_view::npos)
            model.remove_prefix(slash + 1);
        if (model.starts_with("muse-spark-") ||
            (model.starts_with("muse-wonder-") && !model.starts_with("muse-wonder-full")))
            effort = "high";
    }
    json::jsonw_key(w, "reasoning");
    json::jsonw_begin_object(w);
    if (effort)
        member_string_write(w, "effort", *effort);
    if (summary && effort != "none")
        member_string_write(w, "summary", *summary);
    json::jsonw_end_object(w);
}

void tools_write(JsonWriter& w, const ProviderRequest& request)
{
    json::jsonw_key(w, "tools");
    json::jsonw_begin_array(w);
    if (request.web_search_enabled)
        json::jsonw_raw(w, "{\"type\":\"web_search\"}");
    for (const auto& tool : request.tools) {
        json::jsonw_begin_object(w);
        member_string_write(w, "type", "function");
        member_string_write(w, "name", tool_name_map_dialect(tool.name, request.provider));
        member_string_write(w, "description", tool.description);
        json::jsonw_key(w, "parameters");
        tool_schema_write(w, tool.schema);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
}

} // namespace

std::string_view tool_name_map_dialect(std::string_view name, std::string_view provider)
{
    if (is_muse_family(provider))
        for (const auto& [from, to] : MUSE_TOOL_NAMES)
            if (name == from)
                return to;
    return name;
}

void responses_attachment_parts_write(JsonWriter& w, const ContentBlock& block, std::string_view part_type)
{
    const std::string* bytes = attachment_sendable_bytes(block);
    if (!bytes) {
        text_part_write(w, part_type, attachment_unsent_line(block));
        return;
    }
    text_part_write(w, part_type, attachment_label(block));
    const auto* image = std::get_if<ImageBlock>(&block);
    const auto* document = std::get_if<DocumentBlock>(&block);
    const AttachmentKind kind = image ? image->kind : document->kind;
    json::jsonw_begin_object(w);
    if (kind == AttachmentKind::Pdf) {
        member_string_write(w, "type", "input_file");
        member_string_write(w, "filename", image ? image->name : document->name);
        json::jsonw_key(w, "file_data");
    } else {
        member_string_write(w, "type", "input_image");
        json::jsonw_key(w, "image_url");
    }
    json::jsonw_data_url(w, attachment_media_type(kind), *bytes);
    json::jsonw_end_object(w);
}

void responses_input_write(JsonWriter& w, const ChatMessage& message, std::string_view provider)
{
    for (const auto& block : message.blocks) {
        if (std::holds_alternative<RawJsonBlock>(block)) {
            items_in_block_order(w, message, provider);
            return;
        }
    }
    items_grouped(w, message, provider);
}

void request_write_responses(JsonWriter& w, const ProviderRequest& request, std::string_view instructions,
                             std::optional<std::string_view> developer)
{
    const RequestControls& controls = request_controls(request);
    json::jsonw_begin_object(w);
    member_string_write(w, "model", request.model);
    if (!instructions.empty())
        member_string_write(w, "instructions", instructions);
    json::jsonw_key(w, "stream");
    json::jsonw_bool(w, true);
    json::jsonw_key(w, "store");
    json::jsonw_bool(w, false);
    json::jsonw_key(w, "include");
    json::jsonw_raw(w, request.web_search_enabled
                           ? "[\"reasoning.encrypted_content\",\"web_search_call.action.sources\"]"
                           : "[\"reasoning.encrypted_content\"]");
    member_string_write(w, "tool_choice", request.tool_choice_none ? "none" : "auto");
    json::jsonw_key(w, "parallel_tool_calls");
    json::jsonw_bool(w, true);
    if (!request.prompt_cache_key.empty()) {
        member_string_write(w, "prompt_cache_key", request.prompt_cache_key);
        if (controls.prompt_cache_retention)
            member_string_write(w, "prompt_cache_retention", *controls.prompt_cache_retention);
    }
    if (controls.service_tier)
        member_string_write(w, "service_tier", *controls.service_tier);
    if (controls.max_tokens) {
        json::jsonw_key(w, "max_output_tokens");
        json::jsonw_u64(w, *controls.max_tokens);
    }
    if (controls.verbosity && !controls.verbosity->empty()) {
        json::jsonw_key(w, "text");
        json::jsonw_begin_object(w);
        member_string_write(w, "verbosity", *controls.verbosity);
        json::jsonw_end_object(w);
    }
    reasoning_member_write(w, request);

    w.messages_start = w.buffer.size();
    json::jsonw_key(w, "input");
    json::jsonw_begin_array(w);
    if (developer) {
        json::jsonw_begin_object(w);
        member_string_write(w, "type", "message");
        member_string_write(w, "role", "developer");
        json::jsonw_key(w, "content");
        json::jsonw_begin_array(w);
        text_part_write(w, "input_text", *developer);
        json::jsonw_end_array(w);
        json::jsonw_end_object(w);
    }
    for (size_t i = 0; i < request.messages.size(); ++i) {
        if (i + 1 == request.messages.size())
            w.last_message_start = w.buffer.size();
        responses_input_write(w, request.messages[i], request.provider);
    }
    if (controls.reasoning_effort_update && !controls.reasoning_effort_update->empty()) {
        json::jsonw_begin_object(w);
        member_string_write(w, "type", "configuration_update");
        json::jsonw_key(w, "reasoning");
        json::jsonw_begin_object(w);
        member_string_write(w, "effort", *controls.reasoning_effort_update);
        json::jsonw_end_object(w);
        json::jsonw_end_object(w);
    }
    w.messages_end = w.buffer.size();
    json::jsonw_end_array(w);
    if (!request.tools.empty() || request.web_search_enabled)
        tools_write(w, request);
    json::jsonw_end_object(w);
}

void request_write_responses_at_split(JsonWriter& w, const ProviderRequest& request, size_t split)
{
    const std::string_view system = request.system;
    const size_t at = split < system.size() ? split : system.size();
    std::optional<std::string_view> developer;
    if (system.substr(at).starts_with("\n\n"))
        developer = system.substr(at + 2);
    request_write_responses(w, request, system.substr(0, at), developer);
}

} // namespace quarnel::ai
