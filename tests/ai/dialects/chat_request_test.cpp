/*
 * Pins the exact JSON text that requests and histories become in the chat completions format.
 * Tests build ContentBlocks into ChatMessages, write them through a JsonWriter and compare its
 * buffer with a literal, so member order and escaping count as much as content. Many results also
 * go through python_json_check, which must hand back the same text. Three levels are covered: the
 * whole request body with the offsets recorded in the writer, the elements one message gives, and
 * the thinking member alone. The last test checks which messages get a cache mark without writing
 * any JSON.
 */
#include "ai/dialects/chat_request.h"
#include "tests/ai/content_json_peer.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::ai {
namespace {

using test::bytes_of;
using test::python_json_check;

// Returns the text alone. The offsets the writer records are lost with it, so tests that check
// messages_start, messages_end or last_message_start keep their own JsonWriter.
std::string chat_body(const ProviderRequest& request)
{
    json::JsonWriter w;
    request_write_chat_completions(w, request);
    return w.buffer;
}

// The elements one message gives, inside an array so the peer can read them.
std::string chat_message(const ChatMessage& message, std::string_view provider, bool cache)
{
    // The array is needed because one ChatMessage doesn't always give one element: an empty
    // message gives none, so the text is "[]", and a message with two tool results gives two.
    json::JsonWriter w;
    json::jsonw_begin_array(w);
    chat_messages_write(w, message, provider, cache);
    json::jsonw_end_array(w);
    return w.buffer;
}

// Wraps blocks as a user message. Tool results are passed this way too, and the writer turns them
// into separate messages with the role "tool".
ChatMessage chat_user(std::vector<ContentBlock> blocks)
{
    return {Role::User, std::move(blocks)};
}

// Wraps blocks as an assistant message, the role under which the expected texts carry tool_calls
// and reasoning members.
ChatMessage chat_assistant(std::vector<ContentBlock> blocks)
{
    return {Role::Assistant, std::move(blocks)};
}

// With no controls, system prompt or tools, the body is down to its fixed members, and "messages"
// is still written as an empty array.
TEST(ChatRequest, EmptyHistoryGivesEmptyMessagesWithTheirOffsets)
{
    json::JsonWriter w;
    request_write_chat_completions(w, {.model = "m"});
    EXPECT_EQ(w.buffer, R"({"model":"m","stream":true,"stream_options":{"include_usage":true},"messages":[]})");
    EXPECT_EQ(python_json_check(w.buffer), w.buffer);
    // messages_start is the offset of the comma before the key, not of the bracket: the 12
    // characters from there are the comma, the quoted key and the colon.
    EXPECT_EQ(w.buffer.substr(w.messages_start, 12), R"(,"messages":)");
    // messages_end is the offset of the closing bracket itself, so an insertion at that point
    // would land inside the array.
    EXPECT_EQ(w.buffer[w.messages_end], ']');
    // Zero stands for "no message written". It can't be mistaken for a real position, since byte 0
    // is the brace that opens the body.
    EXPECT_EQ(w.last_message_start, 0u);
}

// Turns on nearly every optional member at once to fix their order in the body. The system prompt
// becomes the first message, and the tool result leaves its user message to become one with the
// role "tool".
TEST(ChatRequest, WholeConversationBodyForAReasoningProvider)
{
    // The three allowed flags are what let the temperature, the cache key and the cache marks
    // through. OptionalMembersNeedTheirControls shows the same kind of request values being
    // dropped without them.
    const RequestControls controls{
        .thinking_budget = 2048,
        .max_tokens = 4096,
        .reasoning_effort = "high",
        .thinking_mode = ThinkingMode{ThinkingMode::Kind::Enabled, {}},
        .temperature_allowed = true,
        .prompt_cache_key_allowed = true,
        .cache_control_allowed = true,
    };
    // The thinking block names the request's own provider, so its text is sent as
    // reasoning_content. Its signature "sig" appears nowhere in the expected body.
    const std::vector<ChatMessage> history = {
        chat_user({TextBlock{"list files"}}),
        chat_assistant({ThinkingBlock{"look", "sig", "deepseek"}, TextBlock{"ok"},
                   ToolUseBlock{"call_1", "bash", R"({"command":"ls"})", ""}}),
        chat_user({ToolResultBlock{"call_1", "a\nb", false}}),
    };
    const std::vector<OfferedToolRow> tools = {{"bash", "Runs a \"command\"", R"({"type":"object"})"}};
    json::JsonWriter w;
    // No breakpoint index is set, so the mark on the tool result comes from
    // cache_last_content_message. The system prompt is marked as well, which in both cases needs
    // cache_enabled and the permission in the controls.
    request_write_chat_completions(w, {.temperature = 1.0,
                                       .controls = &controls,
                                       .model = "deepseek-reasoner",
                                       .provider = "deepseek",
                                       .system = "be brief",
                                       .messages = history,
                                       .tools = tools,
                                       .prompt_cache_key = "k1",
                                       .cache_enabled = 1,
                                       .cache_last_content_message = true});
    // Tool call arguments are sent as a string, so their JSON is escaped a second time, while a
    // tool's schema goes in as a plain object. The temperature 1.0 is written as 1.
    const std::string expected =
        R"({"model":"deepseek-reasoner","max_tokens":4096,"stream":true,"stream_options":{"include_usage":true},)"
        R"("prompt_cache_key":"k1","temperature":1,"reasoning_effort":"high",)"
        R"("thinking":{"type":"enabled","budget_tokens":2048},"messages":[)"
        R"({"role":"system","content":[{"type":"text","text":"be brief","cache_control":{"type":"ephemeral"}}]},)"
        R"({"role":"user","content":"list files"},)"
        R"({"role":"assistant","content":"ok","reasoning_content":"look","tool_calls":[)"
        R"({"id":"call_1","type":"function","function":{"name":"bash","arguments":"{\"command\":\"ls\"}"}}]},)"
        R"({"role":"tool","tool_call_id":"call_1","content":[{"type":"text","text":"a\nb",)"
        R"("cache_control":{"type":"ephemeral"}}]}],)"
        R"("tools":[{"type":"function","function":{"name":"bash","description":"Runs a \"command\"",)"
        R"("parameters":{"type":"object"}}}]})";
    EXPECT_EQ(w.buffer, expected);
    EXPECT_EQ(python_json_check(w.buffer), w.buffer);
    // last_message_start, like messages_start, is the offset of the leading comma, here the one
    // that parts the tool message from the assistant's.
    EXPECT_EQ(w.buffer.substr(w.last_message_start, 15), R"(,{"role":"tool")");
    // What follows messages_end shows that it is the bracket of the messages array, with "tools"
    // coming after it, and not some later bracket.
    EXPECT_EQ(w.buffer.substr(w.messages_end, 3), "],\"");
}

// Each message opens with its role and its content's key, after the comma that parts it from the
// message before, whatever the content is written as.
TEST(ChatRequest, EveryMessageOpensWithItsRoleAndContent)
{
    // Holds a list of messages and not one, so that the comma between two separate
    // chat_messages_write calls can be checked.
    struct Case {
        const char* name;
        std::vector<ChatMessage> messages;
        bool cache;
        std::string expected;
    };
    // Content is a plain string until it needs a cache mark. The mark has to sit on a part, so the
    // same "list files" then becomes an array with one text part.
    const Case cases[] = {
        {"a person's words", {chat_user({TextBlock{"list files"}})}, false, R"([{"role":"user","content":"list files"}])"},
        {"an answer", {chat_assistant({TextBlock{"ok"}})}, false, R"([{"role":"assistant","content":"ok"}])"},
        {"a cached message",
         {chat_user({TextBlock{"list files"}})},
         true,
         R"([{"role":"user","content":[{"type":"text","text":"list files","cache_control":{"type":"ephemeral"}}]}])"},
        {"two in a row",
         {chat_user({TextBlock{"a \"b\""}}), chat_assistant({TextBlock{"c\nd"}})},
         false,
         R"([{"role":"user","content":"a \"b\""},{"role":"assistant","content":"c\nd"}])"},
        {"an answer with a call",
         {chat_assistant({TextBlock{"ok"}, ToolUseBlock{"call_1", "bash", R"({"command":"ls"})", ""}})},
         false,
         R"([{"role":"assistant","content":"ok","tool_calls":[)"
         R"({"id":"call_1","type":"function","function":{"name":"bash","arguments":"{\"command\":\"ls\"}"}}]}])"},
    };
    for (const Case& c : cases) {
        // One writer serves all messages of a case, because it has to know that an element came
        // before in order to put the comma. A new writer per message would lose it.
        json::JsonWriter w;
        json::jsonw_begin_array(w);
        for (const ChatMessage& message : c.messages)
            chat_messages_write(w, message, "openai", c.cache);
        json::jsonw_end_array(w);
        EXPECT_EQ(w.buffer, c.expected) << c.name;
    }
}

// A prefill is sent as a last assistant message with a stop at the newline, so the model continues
// that line and ends with it. Its flag is "prefix" or, with prefill_partial, "partial". The "@"
// goes in front of the model name when it isn't there yet: "m" becomes "@m" and "@m" stays as it
// is.
TEST(ChatRequest, PrefillEndsAtTheLineAndModelPrefixIsAddedOnce)
{
    const struct {
        bool partial;
        bool at_prefix;
        std::string_view model;
        const char* expected;
    } cases[] = {
        {false, false, "m",
         R"({"model":"m","stream":true,"stream_options":{"include_usage":true},"messages":[)"
         R"({"role":"assistant","content":"Yes","prefix":true}],"stop":["\n"]})"},
        {true, true, "m",
         R"({"model":"@m","stream":true,"stream_options":{"include_usage":true},"messages":[)"
         R"({"role":"assistant","content":"Yes","partial":true}],"stop":["\n"]})"},
        {true, true, "@m",
         R"({"model":"@m","stream":true,"stream_options":{"include_usage":true},"messages":[)"
         R"({"role":"assistant","content":"Yes","partial":true}],"stop":["\n"]})"},
        {true, true, "",
         R"({"model":"@","stream":true,"stream_options":{"include_usage":true},"messages":[)"
         R"({"role":"assistant","content":"Yes","partial":true}],"stop":["\n"]})"},
    };
    for (const auto& c : cases) {
        // Both settings come from the controls, so the request itself differs between cases by its
        // model name alone.
        const RequestControls controls{.model_at_prefix = c.at_prefix, .prefill_partial = c.partial};
        const std::string body = chat_body({.controls = &controls, .model = c.model, .prefill = "Yes"});
        EXPECT_EQ(body, c.expected);
        EXPECT_EQ(python_json_check(body), body);
    }
}

// An optional value in the request isn't enough to have it written: the matching control must
// allow it. A value without permission is dropped silently, and the rest of the body is unchanged.
TEST(ChatRequest, OptionalMembersNeedTheirControls)
{
    const RequestControls none{};
    // A Custom mode sends its own text as the type, here "deep". No budget is set, so the thinking
    // object has no budget_tokens.
    const RequestControls mode_only{.thinking_mode = ThinkingMode{ThinkingMode::Kind::Custom, "deep"}};
    const std::vector<OfferedToolRow> no_tools;
    // The start shared by the expected bodies. It ends in a comma, so each case goes on directly
    // with its next member.
    const std::string base = R"({"model":"m","stream":true,"stream_options":{"include_usage":true},)";
    // The first case also asks for tool_choice_none with an empty tool list, and neither "tools"
    // nor a tool choice is written.
    const struct {
        ProviderRequest request;
        std::string expected;
    } cases[] = {
        // Temperature and cache key without permission, tool choice without tools.
        {{.temperature = 0.5, .controls = &none, .model = "m", .tools = no_tools, .prompt_cache_key = "k",
          .tool_choice_none = true},
         base + R"("messages":[]})"},
        {{.temperature = 0.5, .controls = &mode_only, .model = "m"},
         base + R"("thinking":{"type":"deep"},"messages":[]})"},
        // A system prompt with caching asked for but not allowed stays a plain string.
        {{.controls = &none, .model = "m", .system = "s", .cache_enabled = 1},
         base + R"("messages":[{"role":"system","content":"s"}]})"},
    };
    for (const auto& c : cases) {
        const std::string body = chat_body(c.request);
        EXPECT_EQ(body, c.expected);
        EXPECT_EQ(python_json_check(body), body);
    }
}

// The object is written when there is a mode or a budget. A display text alone gives nothing, as
// the first case shows. The budget is optional, so 0 is a value and is sent, unlike an unset one,
// and a Disabled mode doesn't hold the budget back.
TEST(ChatRequest, ThinkingMemberTakesModeBudgetAndDisplayInOrder)
{
    const struct {
        RequestControls controls;
        std::optional<std::string_view> display;
        const char* expected;
    } cases[] = {
        {{}, "shown", ""},
        {{.thinking_budget = 0}, std::nullopt, R"("thinking":{"budget_tokens":0})"},
        {{.thinking_mode = ThinkingMode{ThinkingMode::Kind::Adaptive, {}}}, "summarized",
         R"("thinking":{"type":"adaptive","display":"summarized"})"},
        {{.thinking_budget = 10, .thinking_mode = ThinkingMode{ThinkingMode::Kind::Disabled, {}}}, std::nullopt,
         R"("thinking":{"type":"disabled","budget_tokens":10})"},
    };
    for (const auto& c : cases) {
        // The buffer holds a bare member and not a whole JSON document, which is why this test
        // compares text without the peer.
        json::JsonWriter w;
        thinking_config_write(w, c.controls, c.display);
        EXPECT_EQ(w.buffer, c.expected);
    }
}

// Tool results come first as their own messages, even when a text block precedes them, and the
// cache mark goes to the last element that can hold it. Thinking is sent back just to the provider
// that made it: deepseek gets the member even with nothing to put in it, moonshot only when there
// is some, and abliteration under the name "reasoning". A message left with nothing but another
// provider's thinking gets a placeholder text.
TEST(ChatMessages, EachMessageShapeBecomesItsChatMessages)
{
    // Three bytes fill one base64 group exactly, so "PNG" becomes UE5H with no padding. The same
    // bytes serve as the image and the PDF, as the expected data URLs show.
    const auto png = bytes_of("PNG");
    // Text blocks join with a blank line between them. A Heic image or one without bytes becomes a
    // note in the text, where 1536 bytes read as 1.5 KB, and a size of 2×3 appears when it is
    // known. One sendable attachment switches the whole content to parts, with a label before the
    // media part. The placeholder cases use R"J( because their text contains a parenthesis
    // followed by a quote, which would end a plain raw string.
    const struct {
        const char* name;
        ChatMessage message;
        std::string_view provider;
        bool cache;
        const char* expected;
    } cases[] = {
        {"empty message", chat_user({}), "openai", true, "[]"},
        {"only tool results, the last one marked", chat_user({ToolResultBlock{"a", "x", true}, ToolResultBlock{"b", "y", false}}),
         "openai", true,
         R"([{"role":"tool","tool_call_id":"a","content":"x"},{"role":"tool","tool_call_id":"b","content":)"
         R"([{"type":"text","text":"y","cache_control":{"type":"ephemeral"}}]}])"},
        {"an empty last result takes no mark", chat_user({ToolResultBlock{"a", "x", false}, ToolResultBlock{"b", "", false}}),
         "openai", true,
         R"([{"role":"tool","tool_call_id":"a","content":"x"},{"role":"tool","tool_call_id":"b","content":""}])"},
        {"results go before the text that follows them", chat_user({TextBlock{"t"}, ToolResultBlock{"a", "x", false}}),
         "openai", true,
         R"([{"role":"tool","tool_call_id":"a","content":"x"},{"role":"user","content":)"
         R"([{"type":"text","text":"t","cache_control":{"type":"ephemeral"}}]}])"},
        {"only tool calls with blank arguments", chat_assistant({ToolUseBlock{"c", "ls", " \n", ""}}), "openai", true,
         R"([{"role":"assistant","content":"","tool_calls":[{"id":"c","type":"function","function":)"
         R"({"name":"ls","arguments":"{}"}}]}])"},
        {"other provider's thinking only", chat_assistant({ThinkingBlock{"t", "s", "anthropic"}}), "openai", false,
         R"J([{"role":"assistant","content":"(earlier model's thinking omitted)"}])J"},
        {"placeholder keeps the mark", chat_assistant({ThinkingBlock{"t", "s", "anthropic"}}), "openai", true,
         R"J([{"role":"assistant","content":[{"type":"text","text":"(earlier model's thinking omitted)",)J"
         R"("cache_control":{"type":"ephemeral"}}]}])"},
        {"own thinking only loses the mark", chat_assistant({ThinkingBlock{"t", "s", "openai"}}), "openai", true,
         R"([{"role":"assistant","content":""}])"},
        {"deepseek always sends reasoning", chat_assistant({TextBlock{"hi"}}), "deepseek", false,
         R"([{"role":"assistant","content":"hi","reasoning_content":""}])"},
        {"deepseek joins its own thinking only",
         chat_assistant({ThinkingBlock{"a", "", "deepseek"}, ThinkingBlock{"x", "", "other"}, ThinkingBlock{"b", "", "deepseek"},
                    TextBlock{"hi"}}),
         "deepseek", false, R"([{"role":"assistant","content":"hi","reasoning_content":"a\n\nb"}])"},
        {"moonshot without its thinking", chat_assistant({TextBlock{"hi"}}), "moonshot", false,
         R"([{"role":"assistant","content":"hi"}])"},
        {"moonshot with its thinking", chat_assistant({ThinkingBlock{"r", "", "moonshot"}, TextBlock{"hi"}}), "moonshot", false,
         R"([{"role":"assistant","content":"hi","reasoning_content":"r"}])"},
        {"abliteration names it reasoning", chat_assistant({ThinkingBlock{"r", "", "abliteration"}, TextBlock{"hi"}}),
         "abliteration", false, R"([{"role":"assistant","content":"hi","reasoning":"r"}])"},
        {"user messages never carry reasoning", chat_user({TextBlock{"hi"}}), "deepseek", false,
         R"([{"role":"user","content":"hi"}])"},
        {"texts, stored text and unsent attachments join into one string",
         chat_user({TextBlock{"a"}, RawJsonBlock{"x", "{}", "shown"}, TextBlock{""},
               ImageBlock{.kind = AttachmentKind::Heic, .width = 2, .height = 3, .byte_size = 1536, .name = "p.heic",
                          .bytes = png}}),
         "openai", true,
         "[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"a\\n\\nshown\\n\\n\\n\\n[attachment p.heic "
         "\u2014 image 2\u00d73, 1.5 KB; contents not sent]\",\"cache_control\":{\"type\":\"ephemeral\"}}]}]"},
        {"a sendable attachment turns the content into parts",
         chat_user({TextBlock{"see"}, ImageBlock{.kind = AttachmentKind::Png, .name = "a.png", .path = "/t/a.png", .bytes = png},
               ImageBlock{.kind = AttachmentKind::Png, .byte_size = 5, .name = "gone.png"}}),
         "openai", false,
         "[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"see\"},{\"type\":\"text\",\"text\":"
         "\"[attachment /t/a.png]\"},{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/png;base64,UE5H\"}},"
         "{\"type\":\"text\",\"text\":\"[attachment gone.png \u2014 image, 5 B; contents not sent]\"}]}]"},
        {"the mark goes on the media part of the last content block",
         chat_assistant({DocumentBlock{.name = "d.pdf", .bytes = png}, ToolUseBlock{"c", "f", "{}", ""}}), "openai", true,
         R"([{"role":"assistant","content":[{"type":"text","text":"[attachment d.pdf]"},{"type":"file","file":)"
         R"({"filename":"d.pdf","file_data":"data:application/pdf;base64,UE5H"},"cache_control":{"type":"ephemeral"}}],)"
         R"("tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}]}])"},
    };
    for (const auto& c : cases) {
        const std::string text = chat_message(c.message, c.provider, c.cache);
        EXPECT_EQ(text, c.expected) << c.name;
        // The array is put under a key so that the peer gets an object, as it does with the whole
        // bodies elsewhere. The same wrapping on both sides keeps the comparison exact.
        EXPECT_EQ(python_json_check("{\"m\":" + text + "}"), "{\"m\":" + text + "}") << c.name;
    }
}

// Arguments cut off in the middle, {"path":"/a, can still be sent because they travel as a string.
// A schema is embedded as JSON and would break the whole body, so one that doesn't parse is
// replaced by an empty object schema. So is "[1]", which parses but isn't an object.
TEST(ChatMessages, CutOffArgumentsStayAStringAndBadSchemasAreReplaced)
{
    const std::vector<ChatMessage> history = {chat_assistant({ToolUseBlock{"c", "f", R"({"path":"/a)", ""}})};
    const std::vector<OfferedToolRow> tools = {{"f", "", R"({"type":)"}, {"g", "", "[1]"}};
    const std::string body = chat_body({.model = "m", .messages = history, .tools = tools});
    // The match includes the string's closing quote and the brace after it, which shows that the
    // cut-off text was neither completed nor allowed to swallow what follows.
    EXPECT_NE(body.find(R"("arguments":"{\"path\":\"/a"})"), std::string::npos) << body;
    EXPECT_NE(body.find(R"({"name":"f","description":"","parameters":{"type":"object","properties":{}}})"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(R"({"name":"g","description":"","parameters":{"type":"object","properties":{}}})"),
              std::string::npos)
        << body;
    python_json_check(body);
}

// A message can be marked in two ways, by either breakpoint index or as the last message with
// content. Both depend on the controls allowing it and on cache_enabled.
TEST(ChatMessages, BreakpointsFollowTheIndexesAndTheLastContentMessage)
{
    const RequestControls allowed{.cache_control_allowed = true};
    const RequestControls refused{};
    // The last message holds just thinking and a tool call, so it doesn't count as content. The
    // search for the last content message therefore has to go back past it and ends at index 1.
    const std::vector<ChatMessage> history = {
        chat_user({TextBlock{"a"}}),
        chat_assistant({TextBlock{"b"}}),
        chat_user({ToolResultBlock{"c", "", false}}),
        chat_assistant({ThinkingBlock{"t", "s", "p"}, ToolUseBlock{"u", "f", "{}", ""}}),
    };
    // marked needs one entry per history message, because the loop below reads it by index without
    // a bounds check.
    const struct {
        const RequestControls* controls;
        uint8_t enabled;
        std::optional<size_t> a;
        std::optional<size_t> b;
        bool last_content;
        std::vector<bool> marked;
    } cases[] = {
        {&allowed, 1, 0, 3, false, {true, false, false, true}},
        {&allowed, 1, std::nullopt, std::nullopt, true, {false, true, false, false}},
        {&allowed, 2, 0, 1, true, {false, false, false, false}},
        {&refused, 1, 0, 1, true, {false, false, false, false}},
    };
    // In the first case index 3 is marked although that message has no content: an explicit index
    // is taken as given. In the third, cache_enabled is 2 and nothing is marked despite the
    // permission, so a nonzero value isn't enough. The fourth has the value 1 but no permission.
    for (const auto& c : cases) {
        const ProviderRequest request{.cache_breakpoint_a = c.a,
                                      .cache_breakpoint_b = c.b,
                                      .controls = c.controls,
                                      .messages = history,
                                      .cache_enabled = c.enabled,
                                      .cache_last_content_message = c.last_content};
        for (size_t i = 0; i < history.size(); ++i)
            EXPECT_EQ(chat_message_breakpoint(request, i), c.marked[i]) << i;
    }
    // When no message qualifies as content, the search marks nothing. It doesn't fall back to the
    // newest message, which holds only a tool call.
    const std::vector<ChatMessage> no_content = {chat_user({TextBlock{""}}), chat_assistant({ToolUseBlock{"u", "f", "{}", ""}})};
    const ProviderRequest request{
        .controls = &allowed, .messages = no_content, .cache_enabled = 1, .cache_last_content_message = true};
    EXPECT_FALSE(chat_message_breakpoint(request, 0));
    EXPECT_FALSE(chat_message_breakpoint(request, 1));
}

} // namespace
} // namespace quarnel::ai
