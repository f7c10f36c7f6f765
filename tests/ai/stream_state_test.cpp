/*
 * Feeds hand-made and decoded events into a TurnStreamState and checks what has gathered there.
 * Most tests call turn_stream_apply_event directly, which changes the state in place, so the order
 * of the calls is part of what is tested. Blocks are found by the stream's own index but stored in
 * the order they were opened. The last test runs JSON chunks through the chat decoder, whose sink
 * applies the resulting events to the same kind of state.
 */
#include "ai/dialects/chat_stream.h"
#include "ai/turn_stream.h"
#include "json/text.h"

#include <gtest/gtest.h>

namespace quarnel::ai {
namespace {

json::JsonRawStr state_raw(std::string_view bytes) { return {bytes, bytes.find('\\') != std::string_view::npos}; }

TEST(TurnStreamState, MessageStartsReplaceTheModelAndMergeUsageByMaxima)
{
    TurnStreamState state;
    turn_stream_apply_event(state, stream_event_message_start(state_raw("first-model"), Usage{.input = 10, .output = 1}));
    // Input stays at max(10, 4) = 10 and output rises to max(1, 9) = 9. A cost of 0 replaces an
    // absent one, so the merged usage has a cost.
    turn_stream_apply_event(state, stream_event_message_start(state_raw("m\\u00e9"), Usage{.input = 4, .output = 9, .cost = 0}));
    EXPECT_EQ(state.model, "m\xC3\xA9");
    EXPECT_EQ(state.usage, (Usage{.input = 10, .output = 9, .cost = 0}));
}

TEST(TurnStreamState, BlocksOpenFromAnyEventAndKeepTheirOrder)
{
    TurnStreamState state;
    // Opens index 1 as a text block with some text. The BlockStart for the same index then changes
    // its kind to Thinking, but must neither open a second block nor drop the text.
    const size_t text = turn_stream_block_slot(state, 1, StreamBlockKind::Text);
    state.blocks[text].text = "kept";
    turn_stream_apply_event(state, stream_event_block_start(StreamBlockKind::Thinking, 1));
    turn_stream_apply_event(state, stream_event_block_start(StreamBlockKind::ToolUse, 5, state_raw("c"), state_raw("re")));
    // A second start for index 5 appends to the id and name: "c" + "1" and "re" + "ad".
    turn_stream_apply_event(state, stream_event_block_start(StreamBlockKind::ToolUse, 5, state_raw("1"), state_raw("ad")));
    // No start came for indexes 7, 8 and 9, so the delta type decides the kind of the new block:
    // tool use for input JSON, thinking for a signature, text for a citation.
    turn_stream_apply_event(state, stream_event_text(StreamEventType::InputJsonDelta, 7, state_raw("{\\\"a\\\":")));
    turn_stream_apply_event(state, stream_event_text(StreamEventType::SignatureDelta, 8, state_raw("sig")));
    turn_stream_apply_event(state, stream_event_text(StreamEventType::Citation, 9, state_raw("{\"url\":\"u\"}")));
    turn_stream_apply_event(state, stream_event_text(StreamEventType::TextDelta, 10, state_raw("not applied")));

    // Indexes 1, 5, 7, 8 and 9 have blocks. The TextDelta for index 10 opened none, as this call
    // does not apply text deltas.
    ASSERT_EQ(state.blocks.size(), 5u);
    EXPECT_EQ(state.blocks[0].kind, StreamBlockKind::Thinking);
    EXPECT_EQ(state.blocks[0].text, "kept");
    EXPECT_EQ(state.blocks[1].id, "c1");
    EXPECT_EQ(state.blocks[1].name, "read");
    EXPECT_EQ(state.blocks[2].kind, StreamBlockKind::ToolUse);
    EXPECT_EQ(state.blocks[2].text, "{\"a\":");
    EXPECT_EQ(state.blocks[3].kind, StreamBlockKind::Thinking);
    EXPECT_EQ(state.blocks[3].signature, "sig");
    EXPECT_EQ(state.blocks[4].kind, StreamBlockKind::Text);
    EXPECT_EQ(state.blocks[4].citations, std::vector<std::string>{"{\"url\":\"u\"}"});
}

TEST(TurnStreamState, MessageDeltasKeepTheLastStopReasonAndReplaceClearedCounts)
{
    TurnStreamState state;
    turn_stream_apply_event(state, stream_event_message_delta(static_cast<uint8_t>(StopReason::ToolUse), Usage{.output = 3}, 2, 900));
    // STOP_REASON_NONE leaves the earlier ToolUse in place, and output stays at max(3, 1) = 3. The
    // cleared counts are overwritten instead of merged, so 2 and 900 become 0.
    turn_stream_apply_event(state, stream_event_message_delta(STOP_REASON_NONE, Usage{.output = 1}, 0, 0));
    EXPECT_EQ(state.stop_reason, static_cast<uint8_t>(StopReason::ToolUse));
    EXPECT_EQ(state.usage.output, 3u);
    EXPECT_EQ(state.cleared_tool_uses, 0u);
    EXPECT_EQ(state.cleared_input_tokens, 0u);
}

TEST(TurnStreamState, RawBlocksTakeTheirDisplayText)
{
    struct Case {
        std::string_view json;
        std::string text;
        bool has_display_text;
    };
    const Case cases[] = {
        {R"({"type":"web_search_result","text":"line\nnext"})", "line\nnext", true},
        {R"( {"te\u0078t":"escaped key"})", "escaped key", true},
        {R"({"text":5})", "", false},
        {R"({"type":"x"})", "", false},
        {R"(["text"])", "", false},
        {R"({"text":"bad \q escape"})", "", false},
        {R"({"text":"\ud800"})", "\xEF\xBF\xBD", true},
        {R"({"text":)", "", false},
    };
    for (const Case& c : cases) {
        TurnStreamState state;
        turn_stream_apply_event(state, stream_event_text(StreamEventType::TextDelta, 3, state_raw("x")));
        const size_t at = turn_stream_block_slot(state, 3, StreamBlockKind::Text);
        // These fields are filled so that the checks below cannot pass on default values. Even
        // where the JSON has no display text, "earlier" must be gone.
        state.blocks[at].text = "earlier";
        state.blocks[at].signature = "s";
        state.blocks[at].citations = {"c"};
        state.blocks[at].has_text_delta = true;
        turn_stream_apply_event(state, stream_event_raw_block(StreamBlockKind::Other, 3, state_raw(c.json)));
        const StreamBlock& b = state.blocks[at];
        EXPECT_EQ(b.kind, StreamBlockKind::Raw) << c.json;
        EXPECT_EQ(b.raw_json, c.json);
        EXPECT_EQ(b.text, c.text) << c.json;
        EXPECT_EQ(b.has_display_text, c.has_display_text) << c.json;
        EXPECT_TRUE(b.signature.empty() && b.citations.empty() && !b.has_text_delta) << c.json;
    }
}

TEST(TurnStreamState, TokensAreDecodedLeniently)
{
    struct Case {
        json::JsonRawStr token;
        std::string appended;
        bool valid;
    };
    // The result and the appended text are separate matters: a bad escape appends nothing, but an
    // invalid UTF-8 byte is replaced by U+FFFD and the rest kept, though both return false. The
    // last literal is split because "\xFFc" would be read as one longer hex escape.
    const Case cases[] = {
        {state_raw("plain"), "plain", true},
        {state_raw("a\\nb"), "a\nb", true},
        {state_raw("bad\\q"), "", false},
        {state_raw("\\ud800x"), "\xEF\xBF\xBDx", true},
        {state_raw("ab\xFF" "c"), "ab\xEF\xBF\xBD" "c", false},
    };
    for (const Case& c : cases) {
        // The ">" shows that text is appended after what the target already holds.
        std::string target = ">";
        std::string scratch;
        EXPECT_EQ(turn_stream_read_text(target, c.token, scratch), c.valid) << c.token.bytes;
        EXPECT_EQ(target, ">" + c.appended) << c.token.bytes;
    }
}

TEST(TurnStreamState, ErrorsReplaceEarlierOnes)
{
    TurnStreamState state;
    turn_stream_apply_event(state, stream_event_error(state_raw("overloaded"), state_raw("busy")));
    // Both strings are replaced, not joined as the pieces of a tool call's id are.
    turn_stream_apply_event(state, stream_event_error(state_raw("rate"), state_raw("slow \\\"down\\\"")));
    EXPECT_EQ(state.error, (std::pair<std::string, std::string>{"rate", "slow \"down\""}));
}

TEST(TurnStreamState, ToolArgumentsCutOffMidStreamAreKeptButNotValid)
{
    // The stream broke after the second piece of the call's arguments.
    ChatStreamState chat;
    TurnStreamState state;
    auto apply = [&](const StreamEvent& e) { turn_stream_apply_event(state, e); };
    chat_stream_chunk_decode(chat, R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"edit","arguments":"{\"path\":"}}]}}]})",
                             stream_event_sink(apply));
    // This chunk has neither id nor name. Index 0 ties it to the call that the first chunk opened,
    // which works only because the same chat and state serve all the chunks.
    chat_stream_chunk_decode(chat, R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"a.txt\", \"text\":\"x"}}]}}]})",
                             stream_event_sink(apply));
    ASSERT_EQ(state.blocks.size(), 1u);
    EXPECT_EQ(state.blocks[0].text, R"({"path":"a.txt", "text":"x)");
    EXPECT_FALSE(json::json_text_is_valid(state.blocks[0].text)); // kept as sent

    // The last piece is "} once decoded. It closes both the open string and the object, so the
    // gathered text becomes valid JSON.
    chat_stream_chunk_decode(chat, R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"}"}}]}}]})",
                             stream_event_sink(apply));
    EXPECT_TRUE(json::json_text_is_valid(state.blocks[0].text));
    EXPECT_EQ(state.blocks[0].id, "c");
    EXPECT_EQ(state.blocks[0].name, "edit");
}

} // namespace
} // namespace quarnel::ai
