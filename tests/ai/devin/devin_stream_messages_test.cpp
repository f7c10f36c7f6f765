// Devin stream message readers. protoc encodes the stream messages from a schema of the
// service's fields, so the readers meet bytes written by another encoder than ours.
#include "ai/devin/stream_messages.h"
#include "tests/ai/codec_peer.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <limits>

namespace quarnel::ai::devin {
namespace {

using test::program_output;

// The texts are declared as bytes so that protoc also encodes names that are not valid UTF-8. In
// proto2 an optional field that is set to an empty value is still written, which lets a test tell
// an empty model name from a missing one. The field called other gives a MetricValue that is
// present but has no value.
constexpr const char* STREAM_SCHEMA = R"(syntax = "proto2";
package t;
message MetricValue { optional float value = 2; optional uint32 other = 1; }
message Metric { optional MetricValue value = 4; optional bytes name = 5; }
message Usage { repeated Metric metric = 2; }
message ModelInfo { optional bytes id = 1; optional bytes name = 9; }
message ToolCall { optional bytes id = 1; optional bytes name = 2; optional bytes arguments = 3; }
message StreamMessage {
  optional bytes text = 3;
  optional uint64 stop = 5;
  optional ToolCall call = 6;
  repeated ModelInfo model = 7;
  optional bytes thinking = 9;
  optional bytes signature = 10;
  optional bytes signature_lead = 21;
  optional Usage usage = 28;
}
)";

// protoc's encoding of a text-format message of the schema.
class StreamEncoder {
public:
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before encode() can start protoc on it.
    StreamEncoder()
    {
        std::ofstream(m_dir / "stream.proto") << STREAM_SCHEMA;
    }
    // The type is looked up in the package t of the schema. Each call runs protoc once, with the
    // text on its input and the encoded bytes as its output.
    std::string encode(const std::string& type, const std::string& text) const
    {
        return program_output("protoc",
                              {"--proto_path=" + m_dir.path().string(), "--encode=t." + type,
                               (m_dir / "stream.proto").string()},
                              text);
    }

private:
    // Must live as long as the encoder, since every encode() call reads the schema from it again.
    quarnel::test::TempDir m_dir;
};

// Both arguments go into the text format unescaped, so a name can carry an escape such as \377 and
// a value can be nan or 1e30. The space at the end lets several metrics be joined with +.
std::string metric(const std::string& name, const std::string& value)
{
    return "metric { name: \"" + name + "\" value { value: " + value + " } } ";
}

TEST(DevinStreamUsage, MetricsAddToTheirCounters)
{
    const StreamEncoder encoder;
    constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
    struct Case {
        std::string usage;
        // In the order input, output, cache read, cache write.
        DevinUsageCounters expected;
    };
    // Halves round up: 12.5 gives 13 and 2.5 gives 3, where rounding to even would give 2.
    // Negative values and nan count as 0, and 1e30 is clamped to the largest counter value instead
    // of being converted out of range. Cache names are matched by a part of the name, so
    // cached_input_tokens and cache_read_tokens both add to cache read, 40 + 2 = 42, and neither
    // adds to input.
    const Case cases[] = {
        {metric("input_tokens", "12.5") + metric("output_tokens", "-2"), {13, 0, 0, 0}},
        {metric("input_tokens", "2.5") + metric("output_tokens", "7.49"), {3, 7, 0, 0}},
        {metric("cached_input_tokens", "40") + metric("cache_read_tokens", "2"), {0, 0, 42, 0}},
        {metric("cache_creation_input_tokens", "9"), {0, 0, 0, 9}},
        // "cache_creation" is checked before "cached".
        {metric("cached_cache_creation", "5"), {0, 0, 0, 5}},
        // Exact names only for input and output.
        {metric("total_input_tokens", "3") + metric("output_tokens_2", "4") + metric("latency", "8"), {}},
        {metric("input_tokens", "nan") + metric("output_tokens", "1e30"), {0, MAX, 0, 0}},
        {metric("input_tokens", "1") + metric("input_tokens", "2"), {3, 0, 0, 0}},
        // An entry without a name or without a value counts nothing.
        {"metric { value { value: 5 } } metric { name: \"input_tokens\" } metric { name: \"input_tokens\" value { other: 1 } }",
         {}},
        // A name that is not UTF-8 is skipped.
        {metric("input_tokens\\377", "6"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage);
        // Needs fresh counters for each case, because the decoder adds to what it is given.
        DevinUsageCounters counters;
        devin_stream_usage_decode(counters, encoder.encode("Usage", c.usage));
        EXPECT_EQ(counters, c.expected);
    }
}

TEST(DevinStreamUsage, CountersAccumulateAcrossMessagesAndSaturate)
{
    const StreamEncoder encoder;
    DevinUsageCounters counters;
    devin_stream_usage_decode(counters, encoder.encode("Usage", metric("output_tokens", "1e30")));
    // Adding 5 to a full output counter has to leave it full; unsigned wrap-around would give 4.
    // The input metric in the same message is still counted.
    devin_stream_usage_decode(counters, encoder.encode("Usage", metric("output_tokens", "5") + metric("input_tokens", "4")));
    EXPECT_EQ(counters, (DevinUsageCounters{4, std::numeric_limits<uint64_t>::max(), 0, 0}));
    // Damaged bytes keep what was read before them and add nothing else.
    DevinUsageCounters damaged;
    // The added bytes are the tag of field 2 with a length of 127 and no content after it, so the
    // reader meets a truncated metric right after a whole one.
    devin_stream_usage_decode(damaged, encoder.encode("Usage", metric("input_tokens", "4")) + "\x12\x7f");
    EXPECT_EQ(damaged, (DevinUsageCounters{4, 0, 0, 0}));
}

// Cache reads and writes appear twice in the report: inside the input total, 10 + 20 + 30 = 60,
// and in counters of their own. Adding them to input once more elsewhere would count them double.
TEST(DevinStreamUsage, ReportCountsCachedTokensAsInput)
{
    Usage expected;
    expected.input = 10 + 20 + 30;
    expected.output = 5;
    expected.cache_read = 20;
    expected.cache_write = 30;
    EXPECT_EQ(devin_usage_report({10, 5, 20, 30}), expected);
}

TEST(DevinStreamMessage, StopCodes)
{
    // Several codes share a reason: 1 and 3 give MaxTokens, while 0, 2 and 12 give EndTurn. 12
    // lies just past 11, the highest code here with another reason.
    const std::pair<uint64_t, StopReason> cases[] = {
        {0, StopReason::EndTurn},   {1, StopReason::MaxTokens}, {2, StopReason::EndTurn},
        {3, StopReason::MaxTokens}, {10, StopReason::ToolUse},  {11, StopReason::Refusal},
        {12, StopReason::EndTurn},
    };
    for (const auto& [code, reason] : cases)
        EXPECT_EQ(devin_stop_reason(code), reason) << code;
}

TEST(DevinStreamMessage, ModelNameIsTheFirstNonEmptyField9InsideField7)
{
    const StreamEncoder encoder;
    struct Case {
        std::string message;
        std::optional<std::string> name;
    };
    // In the second case the first model has no name and the next an empty one; both are passed
    // over, and the search ends at "second" without looking at "third".
    const Case cases[] = {
        {"text: \"go\" model { name: \"swe-1\" }", "swe-1"},
        {"model { id: \"x\" } model { name: \"\" } model { name: \"second\" } model { name: \"third\" }", "second"},
        {"model { id: \"x\" }", std::nullopt},
        {"thinking: \"no model\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The bytes are kept in a variable until the comparison is done, so that a name pointing
        // into them would stay valid.
        const std::string bytes = encoder.encode("StreamMessage", c.message);
        const auto name = stream_proto_field_7_9(bytes);
        EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, c.name);
    }
    // A field 9 outside a field 7 is not the model's name.
    EXPECT_EQ(stream_proto_field_7_9(encoder.encode("StreamMessage", "thinking: \"nine\"")), std::nullopt);
}

TEST(DevinStreamMessage, ToolCallPieces)
{
    const StreamEncoder encoder;
    struct Case {
        std::string call;
        DevinToolCallPiece expected;
    };
    // The arguments of one call arrive in pieces that are not JSON by themselves: {"pa and th":1}
    // only make sense when joined to {"path":1}. The reader must therefore hand them on untouched,
    // and leave id and name empty in a piece that lacks them.
    const Case cases[] = {
        {"id: \"call-1\" name: \"read\" arguments: \"{\\\"pa\"", {"call-1", "read", "{\"pa"}},
        {"arguments: \"th\\\":1}\"", {"", "", "th\":1}"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(devin_tool_call_read(encoder.encode("ToolCall", c.call)), c.expected);
    }
}

TEST(DevinStreamMessage, EndOfStreamError)
{
    struct Case {
        std::string json;
        std::optional<StreamErrorObject> expected;
    };
    // The flag beside each text tells whether it still contains JSON escapes: slow \"down\" is
    // returned as it stood, with true. A missing code becomes "error" and a missing message an
    // empty text, but a code or message that is present and not a string rejects the object, as do
    // an error that is no object, an array at the top and JSON that is cut off.
    const Case cases[] = {
        {R"({"error": {"message": "quota"}})", StreamErrorObject{{"error", false}, {"quota", false}}},
        {R"( {"metadata": {"a": [1, 2]}, "error": {"code": "resource_exhausted", "details": [], "message": "slow \"down\""}})",
         StreamErrorObject{{"resource_exhausted", false}, {R"(slow \"down\")", true}}},
        {R"({"error": {}})", StreamErrorObject{{"error", false}, {"", false}}},
        {R"({"error": "x"})", std::nullopt},
        {R"({"ok": true})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"error": {"code": 8, "message": "m"}})", std::nullopt},
        {R"({"error": {"code": "c", "message": null}})", std::nullopt},
        {R"([{"error": {"code": "c"}}])", std::nullopt},
        {R"({"error": {"code": "c")", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(stream_error_object_extract(c.json), c.expected);
    }
}

} // namespace
} // namespace quarnel::ai::devin
