/*
 * Checks how the blocks gathered from a stream become the content of one assistant message. Most
 * tests build a single block, directly or by applying a raw-block event to a stream state, and
 * convert it with `stream_block_to_content`, which yields a content block or nothing. An optional
 * filter edits the answer text on the way, and for provider items the edit has to reach both the
 * JSON and the display text. The last test converts a whole state with `turn_stream_into_blocks`,
 * which also clears it for the next message.
 */
#include "ai/stream_blocks.h"
#include "tests/ai/content_json_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

using test::python_json_check;

StreamBlock block_of(StreamBlockKind kind, std::string text = {})
{
    StreamBlock b;
    b.kind = kind;
    b.text = std::move(text);
    return b;
}

// A raw block as the stream state keeps it after the provider's JSON arrived.
StreamBlock raw_block(std::string_view json, uint32_t index = 0)
{
    // Goes through the real event path so that derived fields such as `has_display_text` are set
    // as in a live stream; `at(0)` throws if the event made no block.
    TurnStreamState state;
    turn_stream_apply_event(state, stream_event_raw_block(StreamBlockKind::Raw, index, json::JsonRawStr{json, false}));
    return state.blocks.at(0);
}

constexpr std::string_view CITE_A = R"({"type":"web_search_result_location","url":"https://a.example/","title":"A","cited_text":"a"})";
constexpr std::string_view CITE_B = R"({"type":"web_search_result_location","url":"https://b.example/","title":"B","cited_text":"b"})";

// Cuts from the line feed before the opening tag through the closing tag, whose length is the 13.
// In "Done." followed by the block the cut starts at offset 5. A text with the opening tag needs
// the closing one too, because the length to erase is computed from it.
const AnswerFilter DROP_FOLLOW_UPS = [](std::string& text) {
    if (const size_t at = text.find("\n<follow-ups>"); at != std::string::npos)
        text.erase(at, text.find("</follow-ups>") + 13 - at);
};

TEST(StreamBlocks, PlainBlocksBecomeTheirContent)
{
    StreamBlock tool = block_of(StreamBlockKind::ToolUse);
    tool.id = "toolu_1";
    tool.name = "read";
    StreamBlock tool_with_args = tool;
    tool_with_args.text = R"({"path":"a"})";
    tool_with_args.signature = "sig";
    // Arguments alone do not save a call: without a name it is dropped. Thinking is the opposite
    // case, where a signature alone is enough to keep the block although there is no text.
    StreamBlock nameless = block_of(StreamBlockKind::ToolUse, "{}");
    StreamBlock signed_thinking = block_of(StreamBlockKind::Thinking);
    signed_thinking.signature = "EqQB";

    const struct {
        const char* what;
        StreamBlock block;
        std::optional<ContentBlock> expected;
    } cases[] = {
        {"a tool call without arguments gets an empty object", tool, ToolUseBlock{"toolu_1", "read", "{}", ""}},
        {"a tool call keeps its arguments and signature", tool_with_args,
         ToolUseBlock{"toolu_1", "read", R"({"path":"a"})", "sig"}},
        {"a tool call without a name is dropped", nameless, std::nullopt},
        {"thinking with only a signature is kept", signed_thinking, ThinkingBlock{"", "EqQB", ""}},
        {"empty thinking is dropped", block_of(StreamBlockKind::Thinking), std::nullopt},
        {"thinking text", block_of(StreamBlockKind::Thinking, "hm"), ThinkingBlock{"hm", "", ""}},
        {"text", block_of(StreamBlockKind::Text, "Hello"), TextBlock{"Hello"}},
        {"empty text is dropped", block_of(StreamBlockKind::Text), std::nullopt},
        {"unknown blocks never reach the history", block_of(StreamBlockKind::Other, "x"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stream_block_to_content(c.block), c.expected) << c.what;
}

TEST(StreamBlocks, FilterEditsTextAndMayEmptyIt)
{
    const StreamBlock answer = block_of(StreamBlockKind::Text, "Done.\n<follow-ups>\n- more\n</follow-ups>");
    EXPECT_EQ(stream_block_to_content(answer, &DROP_FOLLOW_UPS), std::optional<ContentBlock>(TextBlock{"Done."}));
    const AnswerFilter clear_all = [](std::string& text) { text.clear(); };
    EXPECT_EQ(stream_block_to_content(answer, &clear_all), std::nullopt);
    // An empty filter behind a valid pointer counts as no filter: the text comes through
    // unchanged, follow-ups included.
    const AnswerFilter none;
    EXPECT_EQ(stream_block_to_content(answer, &none), std::optional<ContentBlock>(TextBlock{answer.text}));
}

// Turns the two failures into different words, so a mismatch tells a dropped block from one that
// became another kind of content.
std::string item_json_of(const std::optional<ContentBlock>& content)
{
    if (!content)
        return "nothing";
    const auto* item = std::get_if<RawJsonBlock>(&*content);
    return item ? item->json : "not an item";
}

std::string item_display_of(const std::optional<ContentBlock>& content)
{
    const auto* item = content ? std::get_if<RawJsonBlock>(&*content) : nullptr;
    return item ? item->display_text : "nothing";
}

TEST(StreamBlocks, ServerToolArgumentsFillTheItemsInput)
{
    StreamBlock search = raw_block(R"({"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{}})");
    ASSERT_FALSE(search.has_display_text);
    // The streamed arguments replace the value of `input` byte for byte, including the spaces
    // around them, hence the gaps on both sides of the object in the second result. No arguments
    // leave the item as it came. Cut-off JSON, or a value that is not an object, drops the whole
    // block instead of keeping an item with wrong input.
    const struct {
        const char* streamed;
        const char* expected;
    } cases[] = {
        {"", R"({"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{}})"},
        {R"( {"query": "weather \"today\""} )",
         R"({"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input": {"query": "weather \"today\""} })"},
        {R"({"query":)", "nothing"},
        {R"(["q"])", "nothing"},
    };
    for (const auto& c : cases) {
        search.text = c.streamed;
        const std::string json = item_json_of(stream_block_to_content(search));
        EXPECT_EQ(json, c.expected) << c.streamed;
        if (json != "nothing")
            python_json_check(json);
    }
    // Valid arguments with no `input` member to put them in also drop the block.
    StreamBlock no_input = raw_block(R"({"type":"server_tool_use","name":"web_search"})");
    no_input.text = R"({"query":"x"})";
    EXPECT_EQ(stream_block_to_content(no_input), std::nullopt);
}

TEST(StreamBlocks, CitedTextsKeepTheirTextAndCitations)
{
    // A text block that started with citations, then received its text by deltas.
    StreamBlock cited = raw_block(R"({"type":"text","text":"","citations":[]})");
    // Has to hold for this test to mean anything: the web search result further down shows that
    // gathered citations are ignored for an item without display text.
    ASSERT_TRUE(cited.has_display_text);
    cited.text = "It is \"sunny\".";
    // Marks the text as streamed, so it takes the place of the item's empty `text`; the gathered
    // citations go into its empty array.
    cited.has_text_delta = true;
    cited.citations = {std::string(CITE_A), std::string(CITE_B)};
    const std::string expected = std::string(R"({"type":"text","text":"It is \"sunny\".","citations":[)") + std::string(CITE_A)
                               + "," + std::string(CITE_B) + "]}";
    EXPECT_EQ(item_json_of(stream_block_to_content(cited)), expected);
    EXPECT_EQ(python_json_check(expected), expected);

    // Citations the item brought along stay first and the gathered ones are added behind them.
    StreamBlock one_more = raw_block(std::string(R"({"type":"text","text":"x","citations":[)") + std::string(CITE_A) + "]}");
    one_more.citations = {std::string(CITE_B)};
    EXPECT_EQ(item_json_of(stream_block_to_content(one_more)),
              std::string(R"({"type":"text","text":"x","citations":[)") + std::string(CITE_A) + "," + std::string(CITE_B) + "]}");

    // With no `citations` member, one is inserted just before the closing brace. The space in
    // front of that brace shows the place: it ends up before the new comma. An existing member
    // that is not an array cannot take additions, and the block is dropped.
    StreamBlock without_member = raw_block(R"({"type":"text","text":"y" })");
    without_member.citations = {std::string(CITE_A)};
    const std::string appended = item_json_of(stream_block_to_content(without_member));
    EXPECT_EQ(appended, std::string(R"({"type":"text","text":"y" ,"citations":[)") + std::string(CITE_A) + "]}");
    python_json_check(appended);

    StreamBlock bad_member = raw_block(R"({"type":"text","text":"z","citations":{}})");
    bad_member.citations = {std::string(CITE_A)};
    EXPECT_EQ(stream_block_to_content(bad_member), std::nullopt);

    // Without display text the item stays as it came, whatever citations gathered.
    StreamBlock no_display = raw_block(R"({"type":"web_search_tool_result","content":[]})");
    no_display.citations = {std::string(CITE_A)};
    EXPECT_EQ(item_json_of(stream_block_to_content(no_display)), R"({"type":"web_search_tool_result","content":[]})");

    // A plain text block has no provider item to extend, so the citations make it become a new
    // one, with the text escaped for JSON and the provider left empty.
    StreamBlock plain = block_of(StreamBlockKind::Text, "Rain\n");
    plain.citations = {std::string(CITE_A), std::string(CITE_B)};
    const auto made = stream_block_to_content(plain);
    const std::string made_json = item_json_of(made);
    EXPECT_EQ(made_json, std::string(R"({"type":"text","text":"Rain\n","citations":[)") + std::string(CITE_A) + ","
                             + std::string(CITE_B) + "]}");
    EXPECT_EQ(python_json_check(made_json), made_json);
    EXPECT_EQ(std::get<RawJsonBlock>(*made).provider, "");
    EXPECT_NE(item_display_of(made).find("Rain"), std::string::npos);
}

TEST(StreamBlocks, FilterCutReachesTheItemJson)
{
    // A cited text whose answer ends with a follow-ups block.
    StreamBlock cited = raw_block(R"({"type":"text","text":"","citations":[]})");
    // The filter runs on the bare text before it is written into the JSON: it cuts at offset 6,
    // and "Sunny." then appears in both the item and its display text.
    cited.text = "Sunny.\n<follow-ups>\n- Tomorrow?\n</follow-ups>";
    cited.has_text_delta = true;
    cited.citations = {std::string(CITE_A)};
    const auto item = stream_block_to_content(cited, &DROP_FOLLOW_UPS);
    EXPECT_EQ(item_json_of(item), std::string(R"({"type":"text","text":"Sunny.","citations":[)") + std::string(CITE_A) + "]}");
    EXPECT_EQ(item_display_of(item), "Sunny.");

    // A Responses message item: the text sits in its content parts.
    const StreamBlock message = raw_block(
        R"({"type":"message","role":"assistant","content":[{"type":"output_text","annotations":[],"text":"Part one. "},)"
        R"({"type":"output_text","text":"Two\u00e9.\n<follow-ups>\n- x\n</follow-ups>"}]})");
    ASSERT_FALSE(message.has_display_text);
    const auto filtered = stream_block_to_content(message, &DROP_FOLLOW_UPS);
    const std::string json = item_json_of(filtered);
    EXPECT_EQ(json, R"({"type":"message","role":"assistant","content":[{"type":"output_text","annotations":[],"text":"Part one. "},)"
                    R"({"type":"output_text","text":"Twoé."}]})");
    EXPECT_EQ(python_json_check(json), json);
    // The filtered display text joins the parts directly, whereas the unfiltered one below puts a
    // line feed between them.
    EXPECT_EQ(item_display_of(filtered), "Part one. Twoé.");

    // Without a filter the display text is the item's readable text.
    EXPECT_EQ(item_display_of(stream_block_to_content(message)),
              "Part one. \nTwoé.\n<follow-ups>\n- x\n</follow-ups>");
}

// Fills nearly every field of a state, converts it and checks what is left. The block of kind
// Other is dropped, so four blocks give three contents in stream order. Model, usage, stop reason,
// error and the block bookkeeping are cleared, while the cleared-context counts and
// `markers_enabled` survive into the next message.
TEST(StreamBlocks, TheStateBecomesOneAssistantMessageAndStartsAfresh)
{
    TurnStreamState state;
    state.markers_enabled = true;
    turn_stream_apply_event(state, stream_event_message_start(json::JsonRawStr{"m", false}, Usage{5, 1}));
    turn_stream_apply_event(state, stream_event_block_start(StreamBlockKind::Thinking, 0));
    turn_stream_apply_event(state, stream_event_text(StreamEventType::SignatureDelta, 0, json::JsonRawStr{"sig", false}));
    turn_stream_apply_event(state, stream_event_block_start(StreamBlockKind::Text, 1));
    state.blocks[1].text = "Answer";
    turn_stream_apply_event(state, stream_event_block_start(StreamBlockKind::Other, 2));
    turn_stream_apply_event(state, stream_event_block_start(StreamBlockKind::ToolUse, 3, json::JsonRawStr{"t1", false},
                                                            json::JsonRawStr{"ls", false}));
    turn_stream_apply_event(state, stream_event_message_delta(static_cast<uint8_t>(StopReason::ToolUse), Usage{}, 2, 900));
    turn_stream_apply_event(state, stream_event_error(json::JsonRawStr{"overloaded", false}, json::JsonRawStr{"busy", false}));
    // Set by hand, as no event above leaves a value here that the checks after the conversion
    // could see cleared.
    state.current_text_block = 1;
    state.stopped = true;

    const ChatMessage message = turn_stream_into_blocks(state);
    EXPECT_EQ(message, (ChatMessage{Role::Assistant,
                                    {ThinkingBlock{"", "sig", ""}, TextBlock{"Answer"}, ToolUseBlock{"t1", "ls", "{}", ""}}}));
    EXPECT_TRUE(state.blocks.empty());
    EXPECT_EQ(state.model, "");
    EXPECT_EQ(state.usage, Usage{});
    EXPECT_EQ(state.stop_reason, STOP_REASON_NONE);
    EXPECT_FALSE(state.error);
    EXPECT_FALSE(state.current_text_block);
    EXPECT_FALSE(state.stopped);
    EXPECT_EQ(state.cleared_tool_uses, 2u);
    EXPECT_EQ(state.cleared_input_tokens, 900u);
    EXPECT_TRUE(state.markers_enabled);

    // Converting again gives an assistant message without content rather than the same blocks
    // twice, because the first call took them out of the state.
    EXPECT_EQ(turn_stream_into_blocks(state), (ChatMessage{Role::Assistant, {}}));

    // Content prepared beforehand is taken as it is, here with no blocks in the state at all. The
    // flag and the content are both cleared, so one preparation serves one message.
    state.content_prepared = true;
    state.prepared_content = {TextBlock{"ready"}};
    EXPECT_EQ(turn_stream_into_blocks(state), (ChatMessage{Role::Assistant, {TextBlock{"ready"}}}));
    EXPECT_TRUE(state.prepared_content.empty());
    EXPECT_FALSE(state.content_prepared);
}

} // namespace
} // namespace quarnel::ai
