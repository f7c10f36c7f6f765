// Chunks of recorded answers decoded by dialect: the Gemini chunk loop, the Devin Connect
// envelopes, and the dialects that yield nothing.
#include "ai/devin/session.h"
#include "ai/protobuf.h"
#include "ai/stream/decode.h"
#include "tests/ai/stream_event_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

using Events = std::vector<std::string>;

// Runs the chunks in order through the caller's state and returns the events of this call alone,
// since the line collector is new each time. A test can therefore seed the state beforehand,
// inspect it afterwards, or call again to continue the same stream.
Events decode(WireDialect dialect, const std::vector<std::string>& chunks, StreamDecodeState& state)
{
    test::EventLines lines;
    for (const std::string& chunk : chunks)
        stream_decode_dispatch(state, dialect, chunk, stream_event_sink(lines));
    return lines.lines;
}

// Starts from a fresh state, so nothing a case leaves behind (open blocks, token counts, buffered
// bytes) reaches the next one.
Events decode(WireDialect dialect, const std::vector<std::string>& chunks)
{
    StreamDecodeState state;
    return decode(dialect, chunks, state);
}

// One recorded stream: its chunks share a single decode state, so the order of the chunks matters,
// and the events are those of all chunks joined.
struct GeminiCase {
    const char* what;
    std::vector<std::string> chunks;
    Events events;
};

TEST(GeminiChunkLoop, RecordedChunksGiveTheirEvents)
{
    // The model name stands after the candidates on purpose. The expected events follow that
    // layout: the block start and "Hi" come out before MessageStart, which then already knows the
    // name.
    const std::string text = R"({"candidates":[{"content":{"parts":[{"text":"Hi"}],"role":"model"}}],"modelVersion":"gemini-x"})";
    // Text, finish reason and usage share one chunk, so the order within it is tested: the last
    // text, then the block stop, then a single MessageDelta that already holds the counts 10 and
    // 5.
    const std::string stop = R"({"candidates":[{"content":{"parts":[{"text":"!"}]},"finishReason":"STOP"}],)"
                             R"("usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":5}})";
    // Two rows show that counts live in the state. A bare second finish reports in=10 out=5 again
    // from the earlier chunk. With usage alone, a prompt count of 100 followed by 80 still gives
    // in=100, while the output count 3 is taken from the later chunk.
    const GeminiCase cases[] = {
        {"nothing in a marker or blank chunk", {"[DONE]", "  \n", ""}, {}},
        {"a first chunk with only its model", {R"({"modelVersion":"gemini-x"})"}, {"MessageStart [gemini-x]"}},
        {"text first, then the start",
         {text, stop},
         {"BlockStart Text 1 [] []", "TextDelta 1 [Hi]", "MessageStart [gemini-x]", "TextDelta 1 [!]", "BlockStop 1",
          "MessageDelta end_turn in=10 out=5"}},
        {"a second finish closes nothing more",
         {text, stop, R"({"candidates":[{"finishReason":"STOP"}]})"},
         {"BlockStart Text 1 [] []", "TextDelta 1 [Hi]", "MessageStart [gemini-x]", "TextDelta 1 [!]", "BlockStop 1",
          "MessageDelta end_turn in=10 out=5", "MessageDelta end_turn in=10 out=5"}},
        {"usage alone keeps the larger input",
         {R"({"usageMetadata":{"promptTokenCount":100}})", R"({"usageMetadata":{"promptTokenCount":80,"candidatesTokenCount":3}})"},
         {"MessageStart []", "MessageDelta none in=100", "MessageDelta none in=100 out=3"}},
        {"an error with a status",
         {R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED","details":[{"reason":"RATE"}],"message":"slow down"}})"},
         {"StreamError [RESOURCE_EXHAUSTED] [slow down]", "MessageStart []"}},
        {"an error without a status takes the reason",
         {R"({"error":{"status":"","details":[{"@type":"x","reason":"API_KEY_INVALID"}]}})"},
         {"StreamError [API_KEY_INVALID] []", "MessageStart []"}},
        {"an error that is no object ends the chunk", {R"({"error":"boom","modelVersion":"m"})"}, {}},
        {"broken JSON keeps what came before it",
         {R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}],"usageMetadata":{"promptTokenCount":)"},
         {"BlockStart Text 1 [] []", "TextDelta 1 [a]"}},
        {"no usage after a continuation",
         {R"({"candidates":[{"content":{"parts":[{"text":"a"}]},"finishReason":"CONTINUATION"}]})",
          R"({"usageMetadata":{"promptTokenCount":9,"candidatesTokenCount":4}})"},
         {"BlockStart Text 1 [] []", "TextDelta 1 [a]", "MessageStart []"}},
    };
    for (const GeminiCase& c : cases)
        EXPECT_EQ(decode(WireDialect::GeminiGenerateContent, c.chunks), c.events) << c.what;
}

TEST(GeminiChunkLoop, CarriedCountsAreAddedToTheReportedOutput)
{
    // Seeds the counts as if earlier parts of the answer had already used tokens. Output becomes 7
    // carried + 3 candidate + 1 thought = 11, and reasoning 2 + 1 = 3, so thought tokens count in
    // both figures.
    StreamDecodeState state;
    state.gemini.carried_output = 7;
    state.gemini.carried_reasoning = 2;
    EXPECT_EQ(decode(WireDialect::GeminiGenerateContent,
                     {R"({"usageMetadata":{"promptTokenCount":1,"candidatesTokenCount":3,"thoughtsTokenCount":1}})"}, state),
              (Events{"MessageStart []", "MessageDelta none in=1 out=11 reasoning=3"}));
}

// Connect envelopes of a Devin answer.
std::string envelope(uint8_t flags, std::string_view payload)
{
    // The envelope begins with one flag byte, followed by a four-byte big-endian length and the
    // payload. The writer takes no flags, so the first byte is overwritten afterwards; this works
    // because the string starts out empty and index 0 is this envelope's own.
    std::string out;
    devin::connect_envelope_write(out, payload);
    out[0] = static_cast<char>(flags);
    return out;
}

// Writes length-delimited fields in the order given. A list of pairs is used rather than a map
// because a number may occur twice, as field 28 does below, and because the expected events depend
// on field order. Nested messages are built by passing the result of one call as the bytes of
// another.
std::string message(const std::vector<std::pair<uint32_t, std::string>>& fields)
{
    std::string out;
    for (const auto& [number, bytes] : fields)
        protobuf_write_bytes_field(out, number, bytes);
    return out;
}

// Returns a bare field 5, not an envelope. Protobuf fields can simply be joined, so callers append
// it to the output of message(), which itself writes only length-delimited fields.
std::string stop_code(uint64_t code)
{
    std::string out;
    protobuf_write_key(out, 5, ProtoFieldKind::Varint);
    protobuf_write_varint(out, code);
    return out;
}

// An empty id or name is left out of the bytes altogether, which is how a continuation piece
// looks: it holds field 3 alone and extends the call that is already open. The arguments are
// written even when empty.
std::string tool_call(std::string_view id, std::string_view name, std::string_view arguments)
{
    std::vector<std::pair<uint32_t, std::string>> fields;
    if (!id.empty())
        fields.emplace_back(1, std::string(id));
    if (!name.empty())
        fields.emplace_back(2, std::string(name));
    fields.emplace_back(3, std::string(arguments));
    return message(fields);
}

std::string usage_metric(std::string_view name, float value)
{
    std::string number;
    protobuf_write_key(number, 2, ProtoFieldKind::Fixed32);
    // Copies the float's bit pattern without breaking the aliasing rules. The loop then emits it
    // low byte first, as fixed32 requires, whatever the host's byte order: 12.0f is 0x41400000 and
    // becomes 00 00 40 41.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int i = 0; i < 4; ++i)
        number.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    // The value lies one message deeper than the name: field 2 holds the name as field 5 and, as
    // field 4, the small message built above.
    return message({{2, message({{5, std::string(name)}, {4, number}})}});
}

// Builds one answer that mixes all the kinds of field: model, thinking, text, signature, tool
// call, stop code and usage. The tool arguments are cut in the middle of a JSON key, and usage is
// spread over two envelopes. The closing envelope, flag 2, carries JSON instead of protobuf and
// here reports an error.
std::string devin_answer()
{
    return envelope(0, message({{7, message({{9, "swe-1"}})}, {9, "plan"}, {3, "Hello"}}))
        + envelope(0, message({{9, " more"}, {21, "lead"}, {10, "sig"}}))
        + envelope(0, message({{6, tool_call("c1", "read", "{\"pa")}}) + stop_code(1))
        + envelope(0, message({{6, tool_call("", "", "th\":1}")}, {28, usage_metric("input_tokens", 12)}}))
        + envelope(0, message({{28, usage_metric("output_tokens", 4)}, {28, usage_metric("cached_tokens", 3)}}))
        + envelope(2, R"({"error":{"code":"resource_exhausted","message":"quota"}})");
}

// Thinking block 0 goes on growing after text block 1 has opened, and the two signature parts are
// joined by a 0x1F byte. Stop code and usage are held back until the closing envelope, so
// MessageDelta comes last, even after the error. Its input is 12 + 3 cached = 15, with the cached
// part repeated as cr=3.
const Events DEVIN_EVENTS = {
    "MessageStart [swe-1]",
    "BlockStart Thinking 0 [] []",
    "ThinkingDelta 0 [plan]",
    "BlockStart Text 1 [] []",
    "TextDelta 1 [Hello]",
    "ThinkingDelta 0 [ more]",
    "SignatureDelta 0 [lead]",
    "SignatureDelta 0 [\x1f]",
    "SignatureDelta 0 [sig]",
    "BlockStart ToolUse 2 [c1] [read]",
    "InputJsonDelta 2 [{\"pa]",
    "InputJsonDelta 2 [th\":1}]",
    "StreamError [resource_exhausted] [quota]",
    "BlockStop 2",
    "MessageDelta tool_use in=15 out=4 cr=3",
};

TEST(DevinConnectStream, AnAnswerDecodesAlikeWholeAndOneByteAtATime)
{
    const std::string body = devin_answer();
    EXPECT_EQ(decode(WireDialect::DevinConnect, {body}), DEVIN_EVENTS);
    std::vector<std::string> bytes;
    // One-character chunks split each header and payload at every possible place, so the decoder
    // has to carry partial frames over in its state to give the same events.
    for (char c : body)
        bytes.emplace_back(1, c);
    EXPECT_EQ(decode(WireDialect::DevinConnect, bytes), DEVIN_EVENTS);
}

TEST(DevinConnectStream, StopReasonsAndEnvelopeFlags)
{
    struct Case {
        const char* what;
        std::string body;
        Events events;
    };
    // Rows without a flag 2 envelope show what is sent before the answer ends: no MessageDelta,
    // and the last tool call stays open. Block indexes are given in order of opening, so a lone
    // text or tool call gets 0, unlike the full answer above, where text follows thinking and gets
    // 1.
    const Case cases[] = {
        {"no stop code ends the turn", envelope(0, message({{3, "x"}})) + envelope(2, "{}"),
         {"MessageStart []", "BlockStart Text 0 [] []", "TextDelta 0 [x]", "MessageDelta end_turn"}},
        {"a refusal code", envelope(0, stop_code(11)) + envelope(2, "{}"), {"MessageStart []", "MessageDelta refusal"}},
        {"only the end", envelope(2, "{}"), {"MessageStart []", "MessageDelta end_turn"}},
        {"a compressed envelope is reported and skipped", envelope(1, "zz"),
         {"StreamError [compressed] [the service sent a compressed frame it was not asked for]"}},
        {"a signature without its lead goes to the open tool call",
         envelope(0, message({{6, tool_call("i", "t", "")}, {10, "s"}})),
         {"MessageStart []", "BlockStart ToolUse 0 [i] [t]", "SignatureDelta 0 [s]"}},
        {"a new tool call closes the open one",
         envelope(0, message({{6, tool_call("a", "one", "{}")}, {6, tool_call("b", "two", "{}")}})),
         {"MessageStart []", "BlockStart ToolUse 0 [a] [one]", "InputJsonDelta 0 [{}]", "BlockStop 0",
          "BlockStart ToolUse 1 [b] [two]", "InputJsonDelta 1 [{}]"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(WireDialect::DevinConnect, {c.body}), c.events) << c.what;
}

TEST(DevinConnectStream, AFrameWaitsForItsPayloadUpTo16MiB)
{
    StreamDecodeState state;
    // The length 0x01000000 is exactly 16 MiB, the largest still accepted. The explicit size 5 is
    // needed because the literal starts with a zero byte and would otherwise become an empty
    // string.
    const std::string head("\x00\x01\x00\x00\x00", 5); // 16,777,216
    EXPECT_EQ(decode(WireDialect::DevinConnect, {head}, state), Events{});
    // The header stays buffered while its payload is awaited; an oversize frame would have emptied
    // the buffer and reported an error.
    EXPECT_EQ(state.devin.frame_buffer.size(), 5u);
    const std::string payload = message({{3, "hi"}});
    StreamDecodeState split;
    const std::string frame = envelope(0, payload);
    // Cuts right after the five header bytes, where the length is known but no payload byte has
    // arrived. The second call must pass the same state to complete the frame.
    EXPECT_EQ(decode(WireDialect::DevinConnect, {frame.substr(0, 5)}, split), Events{});
    EXPECT_EQ(decode(WireDialect::DevinConnect, {frame.substr(5)}, split),
              (Events{"MessageStart []", "BlockStart Text 0 [] []", "TextDelta 0 [hi]"}));
}

TEST(DevinConnectStream, AnOversizeFrameEndsTheAnswerWithAnError)
{
    StreamDecodeState state;
    const std::string head("\x00\x01\x00\x00\x01", 5); // 16,777,217
    // A good frame stands before the oversize header in the same chunk, so its text must still
    // come out ahead of the error.
    EXPECT_EQ(decode(WireDialect::DevinConnect, {envelope(0, message({{3, "a"}})) + head}, state),
              (Events{"MessageStart []", "BlockStart Text 0 [] []", "TextDelta 0 [a]",
                      "StreamError [frame_too_large] [the service sent a frame larger than 16 MiB; the rest of the "
                      "answer was not read]"}));
    EXPECT_TRUE(state.devin.frame_buffer.empty());
    // What follows cannot be framed again, so none of it is read.
    EXPECT_EQ(decode(WireDialect::DevinConnect, {envelope(0, message({{3, "b"}})), envelope(2, "{}")}, state), Events{});
}

TEST(StreamDispatch, AnthropicEventsPassAndNonEventsAreDropped)
{
    // The ping, the delta cut off in mid-JSON and message_stop add no event, and the broken delta
    // does not disturb the block: its stop and the final MessageDelta still follow.
    EXPECT_EQ(decode(WireDialect::AnthropicMessages,
                     {R"({"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":5,"output_tokens":1}}})",
                      R"({"type":"ping"})",
                      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
                      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)",
                      R"({"type":"content_block_stop","index":0})",
                      R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":7}})",
                      R"({"type":"message_stop"})"}),
              (Events{"MessageStart [claude-x]", "BlockStart Text 0 [] []", "TextDelta 0 [Hi]", "BlockStop 0",
                      "MessageDelta end_turn out=7"}));
}

TEST(StreamDispatch, ResponsesEventsKeepTheirStateAcrossChunks)
{
    // The text delta finds its block through the output index recorded by the earlier chunk, so
    // both must run through one state. The chunk that is not JSON adds nothing.
    EXPECT_EQ(decode(WireDialect::OpenAiResponses,
                     {R"({"type":"response.output_item.added","output_index":0,"item":{"type":"message","role":"assistant","content":[]}})",
                      R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"Hi"})",
                      "not json"}),
              (Events{"BlockStart Text 0 [] []", "TextDelta 0 [Hi]"}));
}

TEST(StreamDispatch, DialectsWithoutADecoderYieldNothing)
{
    // The first chunk has the shape of a Gemini answer, which shows that the dialect decides the
    // decoder and not the content.
    EXPECT_EQ(decode(WireDialect::OptionPicker, {R"({"candidates":[]})", "data"}), Events{});
}

TEST(StreamDispatch, TheTurnPathDeliversToTheStateAndTheListener)
{
    StreamDecodeState decode_state;
    TurnStreamState turn;
    std::vector<std::string> seen;
    // The lambda captures nothing, so the vector reaches it through the context pointer. The text
    // is copied into a string of its own, and the kind is recorded by number: 2 is Started, 3 is
    // Text.
    TurnListener listener{&seen, [](void* context, const TurnDelta& d) {
                              static_cast<std::vector<std::string>*>(context)->push_back(
                                  std::to_string(static_cast<uint64_t>(d.kind)) + ":" + std::string(d.text));
                          }};
    for (const std::string& chunk : {std::string(R"({"candidates":[{"content":{"parts":[{"text":"Hi"}]}}],"modelVersion":"g"})"),
                                     std::string(R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})")})
        stream_decode_dispatch(decode_state, WireDialect::GeminiGenerateContent, chunk, turn, listener);
    // Text precedes the start because the model name follows the candidates in the first chunk.
    // The finish reason in the second chunk causes no call to the listener and shows up only in
    // the turn state.
    EXPECT_EQ(seen, (std::vector<std::string>{"3:Hi", "2:"}));
    EXPECT_EQ(turn.model, "g");
    EXPECT_EQ(turn.stop_reason, static_cast<uint8_t>(StopReason::MaxTokens));
    ASSERT_EQ(turn.blocks.size(), 1u);
    EXPECT_EQ(turn.blocks[0].text, "Hi");
}

} // namespace
} // namespace quarnel::ai
