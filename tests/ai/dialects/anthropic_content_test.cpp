/*
 * Checks how the blocks of a message become the JSON content array of an Anthropic request: which
 * are written as they are, which turn into text, which are dropped, and which one gets the cache
 * mark. The table cases go through one helper that supplies the array around the writer, are
 * compared character by character and are then run through a JSON check in Python. The rule for
 * which block may take the mark and the rewriting of tool ids are tested separately, because the
 * content writer's results depend on both.
 */
#include "ai/dialects/anthropic_content.h"
#include "tests/ai/content_json_peer.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::ai {
namespace {

using test::bytes_of;
using test::python_json_check;

// The writer under test emits only the elements, so the array has to be opened and closed around
// it. The provider is the one the request goes to; blocks stored from another provider are treated
// differently.
std::string write_blocks(const std::vector<ContentBlock>& blocks, std::string_view provider, bool cache)
{
    json::JsonWriter w;
    json::jsonw_begin_array(w);
    anthropic_messages_write(w, blocks, provider, cache);
    json::jsonw_end_array(w);
    return w.buffer;
}

// A stored item that is replayed word for word when its provider matches the request's. With
// another provider, only the text stored beside it can be used.
constexpr std::string_view SEARCH_USE = R"J({"type":"server_tool_use","id":"s1","name":"web_search","input":{"q":"x"}})J";

TEST(AnthropicContent, EachBlockKindIsWrittenOrLeftOut)
{
    const auto png = bytes_of("PNG");
    // When no block produces output, a placeholder text stands in, so the array is not empty, and
    // it takes the mark if one is asked for. Otherwise the mark goes to the last block that can
    // carry it, moving back past thinking and replayed items. Arguments that are blank or not
    // complete JSON become {}. The J delimiter is needed because the placeholder contains a
    // parenthesis followed by a quote, which would end a plain raw string.
    const struct {
        const char* name;
        std::vector<ContentBlock> blocks;
        bool cache;
        const char* expected;
    } cases[] = {
        {"empty message", {}, false, R"J([{"type":"text","text":"(earlier model's thinking omitted)"}])J"},
        {"two thinking blocks of another provider",
         {ThinkingBlock{"a", "s", "deepseek"}, ThinkingBlock{"b", "s", "deepseek"}}, true,
         R"J([{"type":"text","text":"(earlier model's thinking omitted)","cache_control":{"type":"ephemeral"}}])J"},
        {"own thinking without signature", {ThinkingBlock{"a", "", "anthropic"}}, false,
         R"J([{"type":"text","text":"(earlier model's thinking omitted)"}])J"},
        {"own thinking with signature, mark before it",
         {TextBlock{"hi"}, ThinkingBlock{"a", "sig", "anthropic"}}, true,
         R"J([{"type":"text","text":"hi","cache_control":{"type":"ephemeral"}},)J"
         R"J({"type":"thinking","thinking":"a","signature":"sig"}])J"},
        {"empty text is still sent", {TextBlock{""}}, false, R"J([{"type":"text","text":""}])J"},
        {"tool use with blank and with valid arguments",
         {ToolUseBlock{"toolu_1", "ls", "  ", ""}, ToolUseBlock{"toolu_2", "cat", R"J({"path":"a"})J", ""}}, true,
         R"J([{"type":"tool_use","id":"toolu_1","name":"ls","input":{}},)J"
         R"J({"type":"tool_use","id":"toolu_2","name":"cat","input":{"path":"a"},"cache_control":{"type":"ephemeral"}}])J"},
        {"arguments cut off by the output limit become an empty object",
         {ToolUseBlock{"toolu_3", "cat", R"J({"path":"a)J", ""}}, false,
         R"J([{"type":"tool_use","id":"toolu_3","name":"cat","input":{}}])J"},
        {"tool results, error flag only when set",
         {ToolResultBlock{"toolu_1", "out", false}, ToolResultBlock{"toolu_2", "bad", true}}, false,
         R"J([{"type":"tool_result","tool_use_id":"toolu_1","content":"out"},)J"
         R"J({"type":"tool_result","tool_use_id":"toolu_2","content":"bad","is_error":true}])J"},
        {"stored text of another provider or an unreplayable item stands as text",
         {RawJsonBlock{"openai", std::string(SEARCH_USE), "searched"}, RawJsonBlock{"anthropic", "{\"type\":\"x\"}", ""}},
         true, R"J([{"type":"text","text":"searched","cache_control":{"type":"ephemeral"}}])J"},
        {"a replayed last block leaves the mark to the block before it",
         {TextBlock{"t"}, RawJsonBlock{"anthropic", std::string(SEARCH_USE), "searched"}}, true,
         R"J([{"type":"text","text":"t","cache_control":{"type":"ephemeral"}},)J"
         R"J({"type":"server_tool_use","id":"s1","name":"web_search","input":{"q":"x"}}])J"},
        {"a sent image carries the mark, not its label",
         {ImageBlock{.kind = AttachmentKind::Jpeg, .name = "a.jpg", .bytes = png}}, true,
         R"J([{"type":"text","text":"[attachment a.jpg]"},{"type":"image","source":{"type":"base64",)J"
         R"J("media_type":"image/jpeg","data":"UE5H"},"cache_control":{"type":"ephemeral"}}])J"},
        {"a PDF with bytes is a document",
         {DocumentBlock{.name = "d.pdf", .path = "/d/d.pdf", .bytes = png}}, false,
         R"J([{"type":"text","text":"[attachment /d/d.pdf]"},{"type":"document","source":{"type":"base64",)J"
         R"J("media_type":"application/pdf","data":"UE5H"}}])J"},
        {"a HEIC image is described, not sent",
         {ImageBlock{.kind = AttachmentKind::Heic, .byte_size = 2048, .name = "p.heic", .bytes = png}}, false,
         "[{\"type\":\"text\",\"text\":\"[attachment p.heic \u2014 image, 2 KB; contents not sent]\"}]"},
    };
    for (const auto& c : cases) {
        const std::string text = write_blocks(c.blocks, "anthropic", c.cache);
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_EQ(python_json_check("{\"c\":" + text + "}"), "{\"c\":" + text + "}") << c.name;
    }
}

// \q is not a JSON escape, so this item looks intact up to its type but cannot be parsed as a
// whole. Copying it into the body would make the entire request unreadable.
TEST(AnthropicContent, BrokenStoredItemIsNeverReplayedRaw)
{
    // The family test may accept a prefix it reads; the body must stay valid JSON.
    const std::vector<ContentBlock> blocks = {
        RawJsonBlock{"anthropic", R"J({"type":"redacted_thinking","data":"x\q"})J", "hidden"}};
    const std::string text = write_blocks(blocks, "anthropic", false);
    python_json_check("{\"c\":" + text + "}");
}

TEST(AnthropicContent, BreakpointPredicateByBlock)
{
    const struct {
        ContentBlock block;
        // Has to agree with what the writer emits for the block. A foreign item with text is
        // written as a text block and can be marked; with an empty text it is not written, so
        // there would be nothing to mark.
        bool takes;
    } cases[] = {
        {ThinkingBlock{"a", "s", "anthropic"}, false},
        {RawJsonBlock{"anthropic", std::string(SEARCH_USE), "shown"}, false},
        {RawJsonBlock{"openai", std::string(SEARCH_USE), "shown"}, true},
        {RawJsonBlock{"openai", std::string(SEARCH_USE), ""}, false},
        {TextBlock{""}, true},
        {ToolUseBlock{}, true},
        {ToolResultBlock{}, true},
        {ImageBlock{}, true},
        {DocumentBlock{}, true},
    };
    // On failure only the index of the variant's alternative is shown, so the three RawJsonBlock
    // cases look alike in the message.
    for (const auto& c : cases)
        EXPECT_EQ(content_block_takes_breakpoint(c.block, "anthropic"), c.takes) << c.block.index();
}

TEST(AnthropicContent, ToolIdsKeepOnlyTheAcceptedCharacters)
{
    // Each character that is not accepted becomes one underscore, counted by character and not by
    // byte: é has two bytes and the emoji four, yet each gives one. Stray bytes that form no
    // character give one each. In "call.1/éx9" the dot, the slash and é are replaced, which gives
    // call_1__x9. An empty id becomes a single underscore.
    const struct {
        std::string_view id;
        const char* expected;
    } cases[] = {
        {"call.1/\u00e9x9", R"("call_1__x9")"},
        {"", R"("_")"},
        {"toolu_01-AZ", R"("toolu_01-AZ")"},
        {"a\"b\\c", R"("a_b_c")"},
        {"\xF0\x9F\x98\x80z", R"("_z")"},
        {"\x80\x80", R"("__")"},
    };
    for (const auto& c : cases) {
        json::JsonWriter w;
        tool_id_write_sanitized(w, c.id);
        EXPECT_EQ(w.buffer, c.expected) << c.id;
    }
}

} // namespace
} // namespace quarnel::ai
