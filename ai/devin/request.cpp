// ai/devin/request.cpp: the Devin request message.
#include "ai/devin/request.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "ai/attachment_text.h"
#include "ai/protobuf.h"
#include "text/base64.h"

namespace quarnel::ai::devin {

namespace {

constexpr uint64_t DEFAULT_MAX_TOKENS = 128000;
constexpr double MIN_TEMPERATURE = 0.001;

void write_varint_field(std::string& out, uint32_t number, uint64_t value)
{
    if (value == 0)
        return; // zero varints are left out
    protobuf_write_key(out, number, ProtoFieldKind::Varint);
    protobuf_write_varint(out, value);
}

void write_double_field(std::string& out, uint32_t number, double value)
{
    protobuf_write_key(out, number, ProtoFieldKind::Fixed64);
    uint64_t bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>(bits & 0xff));
        bits >>= 8;
    }
}

// An image can go as data when its bytes are here and its kind names a media type; any other
// image is described in the text instead.
bool image_data_at_hand(const ImageBlock& image)
{
    return image.bytes && !attachment_media_type(image.kind).empty();
}

bool is_tool_result(const ContentBlock& block)
{
    return std::holds_alternative<ToolResultBlock>(block);
}

// Thinking goes back unless both providers are known and differ.
bool thinking_is_sent(const ThinkingBlock& thinking, std::string_view provider)
{
    return provider.empty() || thinking.provider.empty() || thinking.provider == provider;
}

void thinking_write(std::string& message, const ThinkingBlock& thinking)
{
    protobuf_write_bytes_field(message, 11, thinking.text);
    const std::string_view signature = thinking.signature;
    const size_t separator = signature.find('\x1f');
    if (separator == std::string_view::npos) {
        protobuf_write_bytes_field(message, 12, signature);
        return;
    }
    protobuf_write_bytes_field(message, 12, signature.substr(separator + 1));
    if (separator > 0)
        protobuf_write_bytes_field(message, 18, signature.substr(0, separator));
}

void tool_use_write(std::string& message, const ToolUseBlock& call)
{
    const size_t start = protobuf_begin_message(message, 6);
    protobuf_write_bytes_field(message, 1, call.id);
    protobuf_write_bytes_field(message, 2, call.name);
    protobuf_write_bytes_field(message, 3, call.arguments);
    protobuf_end_message(message, start);
}

void image_write(std::string& message, std::string& scratch, const ImageBlock& image)
{
    scratch.clear();
    text::base64_encode(scratch, *image.bytes);
    const size_t start = protobuf_begin_message(message, 10);
    protobuf_write_bytes_field(message, 1, scratch);
    protobuf_write_bytes_field(message, 2, attachment_media_type(image.kind));
    protobuf_end_message(message, start);
    scratch.clear();
}

// Fields 2 (role) and 5 that open every conversation message.
void message_open(std::string& message, uint64_t role)
{
    message.clear();
    write_varint_field(message, 2, role);
    write_varint_field(message, 5, 1);
}

void tool_result_write(std::string& out, std::string& message, const ToolResultBlock& result)
{
    message_open(message, ROLE_TOOL_RESULT);
    protobuf_write_key(message, 3, ProtoFieldKind::Bytes);
    const size_t length = result.content.size() + (result.is_error ? TOOL_FAILED_SUFFIX.size() : 0);
    protobuf_write_varint(message, length);
    message += result.content;
    if (result.is_error)
        message += TOOL_FAILED_SUFFIX;
    protobuf_write_bytes_field(message, 7, result.tool_use_id);
    protobuf_write_bytes_field(out, REQUEST_FIELD_MESSAGE, message);
}

// One run of non-result blocks of a history message, as one conversation message.
void run_write(std::string& out, std::string& message, std::string& scratch, std::span<const ContentBlock> run,
               uint64_t role, std::string_view provider)
{
    message_open(message, role);
    for (const ContentBlock& block : run) {
        if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
            if (thinking_is_sent(*thinking, provider))
                thinking_write(message, *thinking);
        } else if (const auto* call = std::get_if<ToolUseBlock>(&block)) {
            tool_use_write(message, *call);
        } else if (const auto* image = std::get_if<ImageBlock>(&block); image && image_data_at_hand(*image)) {
            image_write(message, scratch, *image);
        }
    }
    devin_message_text_write(message, scratch, run);
    protobuf_write_bytes_field(out, REQUEST_FIELD_MESSAGE, message);
}

void history_message_write(std::string& out, std::string& message, std::string& scratch, const ChatMessage& chat,
                           std::string_view provider)
{
    const uint64_t role = chat.role == Role::User ? ROLE_USER : ROLE_ASSISTANT;
    const std::span<const ContentBlock> blocks = chat.blocks;
    size_t run_start = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (!is_tool_result(blocks[i]))
            continue;
        if (i > run_start)
            run_write(out, message, scratch, blocks.subspan(run_start, i - run_start), role, provider);
        tool_result_write(out, message, std::get<ToolResultBlock>(blocks[i]));
        run_start = i + 1;
    }
    if (run_start < blocks.size())
        run_write(out, message, scratch, blocks.subspan(run_start), role, provider);
}

void settings_write(std::string& out, const ProviderRequest& request)
{
    const RequestControls& controls = request_controls(request);
    double temperature = 1.0;
    if (request.temperature && controls.temperature_allowed && std::isfinite(*request.temperature))
        temperature = std::max(*request.temperature, MIN_TEMPERATURE);
    const size_t start = protobuf_begin_message(out, 8);
    write_varint_field(out, 1, 1);
    write_varint_field(out, 2, controls.max_tokens.value_or(DEFAULT_MAX_TOKENS));
    write_varint_field(out, 3, 400);
    write_double_field(out, 5, temperature);
    write_varint_field(out, 7, 40);
    write_double_field(out, 8, 0.95);
    protobuf_end_message(out, start);
}

std::string_view description_cut(std::string_view description)
{
    if (description.size() <= TOOL_DESCRIPTION_LIMIT)
        return description;
    size_t cut = TOOL_DESCRIPTION_LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(description[cut]) & 0xC0) == 0x80)
        --cut;
    return description.substr(0, cut);
}

void tools_write(std::string& out, std::span<const OfferedToolRow> tools)
{
    for (const OfferedToolRow& tool : tools) {
        const size_t start = protobuf_begin_message(out, 10);
        protobuf_write_bytes_field(out, 1, tool.name);
        protobuf_write_bytes_field(out, 2, description_cut(tool.description));
        protobuf_write_bytes_field(out, 3, tool.schema);
        protobuf_end_message(out, start);
    }
}

} // namespace

void devin_message_text_write(std::string& message, std::string& scratch, std::span<const ContentBlock> run)
{
    scratch.clear();
    bool first = true;
    auto append = [&](std::string_view text) {
        if (!first)
            scratch += '\n';
        scratch += text;
        first = false;
    };
    for (const ContentBlock& block : run) {
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            if (!text->text.empty())
                append(text->text);
        } else if (const auto* raw = std::get_if<RawJsonBlock>(&block)) {
            append(raw->display_text);
        } else if (std::holds_alternative<DocumentBlock>(block)) {
            append(attachment_unsent_line(block));
        } else if (const auto* image = std::get_if<ImageBlock>(&block); image && !image_data_at_hand(*image)) {
            append(attachment_unsent_line(block));
        }
    }
    if (scratch.empty())
        return;
    protobuf_write_bytes_field(message, 3, scratch);
    write_varint_field(message, 4, std::max<uint64_t>(scratch.size() / 4, 1));
    scratch.clear();
}

void request_write_devin(std::string& out, std::string& message_scratch, std::string& part_scratch,
                         const ProviderRequest& request, std::string_view first_context_id,
                         std::string_view second_context_id)
{
    if (!request.system.empty())
        protobuf_write_bytes_field(out, 2, request.system);
    for (const ChatMessage& chat : request.messages)
        history_message_write(out, message_scratch, part_scratch, chat, request.provider);
    write_varint_field(out, 7, 5);
    settings_write(out, request);
    tools_write(out, request.tools);
    const size_t context = protobuf_begin_message(out, 15);
    protobuf_write_bytes_field(out, 1, second_context_id);
    write_varint_field(out, 3, 4);
    write_varint_field(out, 4, 14);
    protobuf_end_message(out, context);
    protobuf_write_bytes_field(out, REQUEST_FIELD_CONTEXT_ID, first_context_id);
    write_varint_field(out, 20, 1);
    protobuf_write_bytes_field(out, REQUEST_FIELD_MODEL, request.model);
    message_scratch.clear();
    part_scratch.clear();
}

} // namespace quarnel::ai::devin
