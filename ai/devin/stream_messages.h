// ai/devin/stream_messages.h: readers of the pieces of a Devin answer stream (the protobuf
// message of each Connect data frame, and the JSON of the end-of-stream frame); pure
// functions, any thread. The envelope framing itself belongs to the stream decoder.
//
// Stream message fields: 3 answer text, 5 stop code, 6 a piece of a tool call, 7 a model
// message (its 9 names the answering model), 9 thinking text, 10 and 21 the two parts of a
// thinking signature (history form: 21, U+001F, 10), 28 usage metrics.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ai/usage.h"
#include "json/reader.h"

namespace quarnel::ai::devin {

// The stream message's field numbers.
inline constexpr uint32_t STREAM_FIELD_TEXT = 3;
inline constexpr uint32_t STREAM_FIELD_STOP = 5;
inline constexpr uint32_t STREAM_FIELD_TOOL_CALL = 6;
inline constexpr uint32_t STREAM_FIELD_MODEL = 7;
inline constexpr uint32_t STREAM_FIELD_THINKING = 9;
inline constexpr uint32_t STREAM_FIELD_SIGNATURE = 10;
inline constexpr uint32_t STREAM_FIELD_SIGNATURE_LEAD = 21;
inline constexpr uint32_t STREAM_FIELD_USAGE = 28;

// Joins the two signature parts in the history's form.
inline constexpr char SIGNATURE_SEPARATOR = '\x1f';

// Token counts of one answer, summed from its usage metrics.
struct DevinUsageCounters {
    uint64_t input = 0;
    uint64_t output = 0;
    uint64_t cache_read = 0;
    uint64_t cache_write = 0;

    bool operator==(const DevinUsageCounters&) const = default;
};

// Adds the metrics of one field 28 (repeated 2 {5 name, 4 {2 fixed32 float}}) to the counters:
// "output_tokens", "input_tokens", names containing "cache_creation", then "cached" or
// "cache_read"; other names, entries missing a part and names that are not UTF-8 are ignored.
// Values are rounded half away from zero; negative or NaN counts 0; sums saturate.
void devin_stream_usage_decode(DevinUsageCounters& counters, std::string_view usage_field);

// The usage reported at the end of the answer: input counts every prompt token, cached or not.
Usage devin_usage_report(const DevinUsageCounters& counters);

// Stop code of field 5: 1 and 3 MaxTokens, 10 ToolUse, 11 Refusal, anything else EndTurn.
StopReason devin_stop_reason(uint64_t code);

// One piece of a tool call (field 6): a non-empty name opens a new call, the arguments piece
// continues the open one. Views into the message; missing parts are empty.
struct DevinToolCallPiece {
    std::string_view id;
    std::string_view name;
    std::string_view arguments;

    bool operator==(const DevinToolCallPiece&) const = default;
};
DevinToolCallPiece devin_tool_call_read(std::string_view tool_call_field);

// The error of the end-of-stream JSON: the "error" object's "code" and "message" strings,
// raw with their escape flags ("error" for a missing code, empty for a missing message).
// None when there is no "error" member, it is not an object, either member is not a string,
// or the text is not a readable object.
struct StreamErrorObject {
    json::JsonRawStr code;
    json::JsonRawStr message;

    bool operator==(const StreamErrorObject&) const = default;
};
std::optional<StreamErrorObject> stream_error_object_extract(std::string_view json_text);

// The answering model's name: the first non-empty field 9 inside a field 7 of the message,
// in message order (a view into it), or none. Read from the first data frame of an answer.
std::optional<std::string_view> stream_proto_field_7_9(std::string_view message);

} // namespace quarnel::ai::devin
