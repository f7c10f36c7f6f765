// ai/devin/stream_messages.cpp: readers of Devin stream messages and the end-of-stream JSON.
#include "ai/devin/stream_messages.h"

#include <cmath>
#include <limits>

#include "ai/protobuf.h"
#include "text/utf8.h"

namespace quarnel::ai::devin {

namespace {

constexpr uint32_t USAGE_FIELD_METRIC = 2;
constexpr uint32_t METRIC_FIELD_VALUE = 4;
constexpr uint32_t METRIC_FIELD_NAME = 5;
constexpr uint32_t VALUE_FIELD_NUMBER = 2;

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// A float metric as a count: nearest integer, halves away from zero, clamped to u64.
uint64_t metric_count(float value)
{
    if (std::isnan(value) || value <= 0.0f)
        return 0;
    const double rounded = std::round(static_cast<double>(value));
    // 2^64 is exact as a double; anything at or above it saturates.
    if (rounded >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(rounded);
}

// The first Fixed32 field 2 of a value message.
std::optional<float> metric_value(std::string_view value_message)
{
    size_t position = 0;
    for (;;) {
        const ProtoField field = protobuf_skip_field(value_message, position);
        if (field.kind == ProtoFieldKind::None)
            return std::nullopt;
        if (field.number == VALUE_FIELD_NUMBER && field.kind == ProtoFieldKind::Fixed32)
            return field.as_float();
    }
}

void metric_add(DevinUsageCounters& counters, std::string_view metric)
{
    std::optional<std::string_view> name;
    std::optional<std::string_view> value_message;
    size_t position = 0;
    for (;;) {
        const ProtoField field = protobuf_skip_field(metric, position);
        if (field.kind == ProtoFieldKind::None)
            break;
        if (field.kind != ProtoFieldKind::Bytes)
            continue;
        if (field.number == METRIC_FIELD_NAME && !name)
            name = field.bytes;
        else if (field.number == METRIC_FIELD_VALUE && !value_message)
            value_message = field.bytes;
    }
    if (!name || !value_message || !text::utf8_is_valid(*name))
        return;
    const std::optional<float> value = metric_value(*value_message);
    if (!value)
        return;
    uint64_t* counter = nullptr;
    if (*name == "output_tokens")
        counter = &counters.output;
    else if (*name == "input_tokens")
        counter = &counters.input;
    else if (contains(*name, "cache_creation"))
        counter = &counters.cache_write;
    else if (contains(*name, "cached") || contains(*name, "cache_read"))
        counter = &counters.cache_read;
    if (counter)
        *counter = saturating_add(*counter, metric_count(*value));
}

// The "error" object's members; none when either wanted member is not a string.
json::JsonResult<std::optional<StreamErrorObject>> error_members_read(json::JsonReader& reader)
{
    StreamErrorObject found{{"error", false}, {}};
    bool strings = true;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const bool is_code = json::json_key_equals(key, "code");
        if (!is_code && !json::json_key_equals(key, "message"))
            return json::json_skip_value(reader);
        if (reader.peek() != '"') {
            strings = false;
            return json::json_skip_value(reader);
        }
        auto text = json::json_read_string(reader);
        if (!text)
            return std::unexpected(text.error());
        (is_code ? found.code : found.message) = *text;
        return {};
    });
    if (!walked)
        return std::unexpected(walked.error());
    if (!strings)
        return std::optional<StreamErrorObject>();
    return std::optional<StreamErrorObject>(found);
}

} // namespace

void devin_stream_usage_decode(DevinUsageCounters& counters, std::string_view usage_field)
{
    size_t position = 0;
    for (;;) {
        const ProtoField field = protobuf_skip_field(usage_field, position);
        if (field.kind == ProtoFieldKind::None)
            return;
        if (field.number == USAGE_FIELD_METRIC && field.kind == ProtoFieldKind::Bytes)
            metric_add(counters, field.bytes);
    }
}

Usage devin_usage_report(const DevinUsageCounters& counters)
{
    Usage usage;
    usage.input = saturating_add(saturating_add(counters.input, counters.cache_read), counters.cache_write);
    usage.output = counters.output;
    usage.cache_read = counters.cache_read;
    usage.cache_write = counters.cache_write;
    return usage;
}

StopReason devin_stop_reason(uint64_t code)
{
    switch (code) {
    case 1:
    case 3:
        return StopReason::MaxTokens;
    case 10:
        return StopReason::ToolUse;
    case 11:
        return StopReason::Refusal;
    default:
        return StopReason::EndTurn;
    }
}

DevinToolCallPiece devin_tool_call_read(std::string_view tool_call_field)
{
    DevinToolCallPiece piece;
    bool id_seen = false;
    bool name_seen = false;
    bool arguments_seen = false;
    size_t position = 0;
    for (;;) {
        const ProtoField field = protobuf_skip_field(tool_call_field, position);
        if (field.kind == ProtoFieldKind::None)
            return piece;
        if (field.kind != ProtoFieldKind::Bytes)
            continue;
        if (field.number == 1 && !id_seen) {
            piece.id = field.bytes;
            id_seen = true;
        } else if (field.number == 2 && !name_seen) {
            piece.name = field.bytes;
            name_seen = true;
        } else if (field.number == 3 && !arguments_seen) {
            piece.arguments = field.bytes;
            arguments_seen = true;
        }
    }
}

std::optional<StreamErrorObject> stream_error_object_extract(std::string_view json_text)
{
    json::JsonReader reader(json_text);
    if (reader.peek() != '{')
        return std::nullopt;
    if (!json::json_begin_object(reader))
        return std::nullopt;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key || !*key)
            return std::nullopt;
        if (!json::json_key_equals(**key, "error")) {
            if (!json::json_skip_value(reader))
                return std::nullopt;
            continue;
        }
        if (reader.peek() != '{')
            return std::nullopt;
        auto error = error_members_read(reader);
        if (!error)
            return std::nullopt;
        return *error;
    }
}

std::optional<std::string_view> stream_proto_field_7_9(std::string_view message)
{
    size_t position = 0;
    for (;;) {
        const ProtoField field = protobuf_skip_field(message, position);
        if (field.kind == ProtoFieldKind::None)
            return std::nullopt;
        if (field.number != STREAM_FIELD_MODEL || field.kind != ProtoFieldKind::Bytes)
            continue;
        size_t inner = 0;
        for (;;) {
            const ProtoField nested = protobuf_skip_field(field.bytes, inner);
            if (nested.kind == ProtoFieldKind::None)
                break;
            if (nested.number == 9 && nested.kind == ProtoFieldKind::Bytes && !nested.bytes.empty())
                return nested.bytes;
        }
    }
}

} // namespace quarnel::ai::devin
