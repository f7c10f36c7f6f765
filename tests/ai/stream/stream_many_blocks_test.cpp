// Answers with thousands of blocks, decoded through the turn path: every event must reach the
// block of its own index, however many blocks came before it and in whatever order they grow.
#include "ai/stream/decode.h"
#include "ai/stream_blocks.h"
#include "tests/ai/stream_event_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

constexpr size_t MANY_BLOCKS = 3000;

void many_blocks_ignore(void*, const TurnDelta&) {}

ChatMessage many_blocks_decode(WireDialect dialect, const std::vector<std::string>& chunks)
{
    StreamDecodeState decode_state;
    TurnStreamState turn;
    const TurnListener listener{nullptr, many_blocks_ignore};
    for (const std::string& chunk : chunks)
        stream_decode_dispatch(decode_state, dialect, chunk, turn, listener);
    return turn_stream_into_blocks(turn);
}

std::string many_number(size_t i) { return std::to_string(i); }

struct ManyBlocksCase {
    const char* what;
    uint32_t stride;     // wire index of block i is i * stride
    bool reverse_second; // second pieces arrive last block first
};

const ManyBlocksCase MANY_BLOCKS_CASES[] = {
    {"dense indexes, pieces in order", 1, false},
    {"dense indexes, second pieces backwards", 1, true},
    {"sparse indexes, second pieces backwards", 1009, true},
};

// Even blocks are text, odd blocks tool calls; each gets its text or arguments in two pieces,
// all first pieces before any second piece, so every delta goes to an older block.
TEST(ManyBlockStream, AnthropicBlocksEachGetTheirOwnPieces)
{
    for (const ManyBlocksCase& c : MANY_BLOCKS_CASES) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> chunks{R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":1}}})"};
        ChatMessage expected{Role::Assistant, {}};
        for (size_t i = 0; i < MANY_BLOCKS; ++i) {
            const std::string index = many_number(i * c.stride);
            if (i % 2 == 0) {
                chunks.push_back(R"({"type":"content_block_start","index":)" + index
                                 + R"(,"content_block":{"type":"text","text":""}})");
                expected.blocks.emplace_back(TextBlock{"a" + many_number(i) + "b" + many_number(i)});
            } else {
                chunks.push_back(R"({"type":"content_block_start","index":)" + index
                                 + R"(,"content_block":{"type":"tool_use","id":"toolu_)" + many_number(i)
                                 + R"(","name":"read","input":{}}})");
                expected.blocks.emplace_back(ToolUseBlock{"toolu_" + many_number(i), "read", "{\"k\":" + many_number(i) + "}", ""});
            }
        }
        auto piece = [&](size_t i, bool second) {
            const std::string index = many_number(i * c.stride);
            if (i % 2 == 0)
                return R"({"type":"content_block_delta","index":)" + index
                       + R"(,"delta":{"type":"text_delta","text":")" + (second ? "b" : "a") + many_number(i) + R"("}})";
            return R"({"type":"content_block_delta","index":)" + index
                   + R"(,"delta":{"type":"input_json_delta","partial_json":")"
                   + (second ? many_number(i) + "}" : std::string("{\\\"k\\\":")) + R"("}})";
        };
        for (size_t i = 0; i < MANY_BLOCKS; ++i)
            chunks.push_back(piece(i, false));
        for (size_t k = 0; k < MANY_BLOCKS; ++k)
            chunks.push_back(piece(c.reverse_second ? MANY_BLOCKS - 1 - k : k, true));
        for (size_t i = 0; i < MANY_BLOCKS; ++i)
            chunks.push_back(R"({"type":"content_block_stop","index":)" + many_number(i * c.stride) + "}");
        chunks.push_back(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":9}})");

        EXPECT_EQ(many_blocks_decode(WireDialect::AnthropicMessages, chunks), expected);
    }
}

// Tool calls cross the 64 indexes kept as bits into the larger ones; a call's later chunks
// repeat its id, which must not start the call again.
TEST(ManyBlockStream, ChatToolCallsStartOnceAndGetTheirOwnArguments)
{
    for (const ManyBlocksCase& c : MANY_BLOCKS_CASES) {
        SCOPED_TRACE(c.what);
        auto chunk = [&](size_t i, std::string_view arguments) {
            return R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":)" + many_number(i * c.stride) + R"(,"id":"call_)"
                   + many_number(i) + R"(","type":"function","function":{"name":"run","arguments":")" + std::string(arguments)
                   + R"("}}]}}]})";
        };
        std::vector<std::string> chunks{R"({"choices":[{"index":0,"delta":{"content":"Calling."}}]})"};
        ChatMessage expected{Role::Assistant, {TextBlock{"Calling."}}};
        for (size_t i = 0; i < MANY_BLOCKS; ++i) {
            chunks.push_back(chunk(i, "{\\\"n\\\":"));
            expected.blocks.emplace_back(ToolUseBlock{"call_" + many_number(i), "run", "{\"n\":" + many_number(i) + "}", ""});
        }
        for (size_t k = 0; k < MANY_BLOCKS; ++k) {
            const size_t i = c.reverse_second ? MANY_BLOCKS - 1 - k : k;
            chunks.push_back(chunk(i, many_number(i) + "}"));
        }
        chunks.push_back(R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})");

        EXPECT_EQ(many_blocks_decode(WireDialect::ChatCompletions, chunks), expected);
    }
}

// Every call's id is checked against all the others when the answer completes.
TEST(ManyBlockStream, InteractionsCallsCompleteUnlessTwoShareAnId)
{
    struct Case {
        const char* what;
        size_t same_id_as_first; // a later call given the first call's id; 0 for none
        std::string last_event;
    };
    const Case cases[] = {
        {"distinct ids", 0, "MessageDelta tool_use"},
        {"the last call repeats the first id", MANY_BLOCKS - 1,
         "StreamError [gemini_interactions] [Invalid Gemini Interactions stream.]"},
        {"the second call repeats the first id", 1, "StreamError [gemini_interactions] [Invalid Gemini Interactions stream.]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> chunks{
            R"({"event_type":"interaction.created","interaction":{"id":"int-1","model":"g","status":"in_progress"}})"};
        for (size_t i = 0; i < MANY_BLOCKS; ++i) {
            const std::string id = i == c.same_id_as_first && i != 0 ? "call_0" : "call_" + many_number(i);
            chunks.push_back(R"({"event_type":"step.start","index":)" + many_number(i)
                             + R"(,"step":{"type":"function_call","id":")" + id + R"(","name":"f","arguments":{"k":)" + many_number(i)
                             + "}}}");
            chunks.push_back(R"({"event_type":"step.stop","index":)" + many_number(i) + "}");
        }
        chunks.push_back(R"({"event_type":"interaction.completed","interaction":{"id":"int-1","status":"requires_action"}})");

        StreamDecodeState state;
        test::EventLines lines;
        for (const std::string& chunk : chunks)
            stream_decode_dispatch(state, WireDialect::GeminiInteractions, chunk, stream_event_sink(lines));
        ASSERT_FALSE(lines.lines.empty());
        EXPECT_EQ(lines.lines.back(), c.last_event);
    }
}

// The lookup must stay right when the block list changes other than through a stream event: a
// finished answer handed over empties it, and a caller may add blocks of its own.
TEST(ManyBlockStream, BlocksFoundAfterTheListChangedOutsideTheEvents)
{
    auto raw = [](std::string_view bytes) { return json::JsonRawStr{bytes, false}; };
    TurnStreamState state;
    for (uint32_t i = 0; i < 4; ++i)
        turn_stream_apply_event(state, stream_event_block_start(StreamBlockKind::ToolUse, i, raw("old"), raw("x")));
    turn_stream_into_blocks(state);

    StreamBlock added;
    added.index = 9;
    added.kind = StreamBlockKind::ToolUse;
    added.name = "own";
    state.blocks.push_back(added);
    turn_stream_apply_event(state, stream_event_block_start(StreamBlockKind::ToolUse, 2, raw("new"), raw("y")));
    turn_stream_apply_event(state, stream_event_text(StreamEventType::InputJsonDelta, 9, raw("{}")));
    turn_stream_apply_event(state, stream_event_text(StreamEventType::InputJsonDelta, 2, raw("[]")));

    ASSERT_EQ(turn_stream_block_find(state, 9), std::optional<size_t>(0));
    ASSERT_EQ(turn_stream_block_find(state, 2), std::optional<size_t>(1));
    EXPECT_EQ(turn_stream_block_find(state, 0), std::nullopt);
    EXPECT_EQ(state.blocks.size(), 2u);
    EXPECT_EQ(state.blocks[0].text, "{}");
    EXPECT_EQ(state.blocks[1].id, "new");
    EXPECT_EQ(state.blocks[1].text, "[]");
}

} // namespace
} // namespace quarnel::ai
