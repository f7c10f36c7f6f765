/*
 * Pins down, byte for byte, the JSON that the Gemini Interactions writers make from chat history,
 * offered tools and request controls. Two helpers run a writer into a fresh buffer, one for the
 * input array alone and one for a whole body, and the tests compare the result with literals. The
 * texts also go through a second JSON check, so that a slip shared by writer and literal has
 * another chance to show. The first test covers what message blocks turn into; the others cover
 * member order, members left out, the skipping of stored messages and raw JSON.
 */
#include "ai/dialects/interactions_request.h"
#include "tests/ai/content_json_peer.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::ai {
namespace {

using test::bytes_of;
using test::python_json_check;

// skip counts messages from the front, not blocks. Skipped messages give no items but are still
// searched for the call that a later result answers, so callers pass the whole history instead of
// a trimmed one.
std::string write_input(const std::vector<ChatMessage>& history, size_t skip)
{
    json::JsonWriter w;
    gemini_interactions_input_write(w, history, skip);
    return w.buffer;
}

// The message_count in previous plays the part that skip has in write_input, but only with
// InteractionsStore::Yes. With No the id is left out and the whole history is written.
std::string interactions_body(const ProviderRequest& request, InteractionsStore store,
                       const std::optional<InteractionsPrevious>& previous)
{
    json::JsonWriter w;
    request_write_gemini_interactions(w, request, store, previous);
    return w.buffer;
}

// Messages and items do not match one to one: a user message with two attachments gives two
// user_input items, while an assistant message holding only another provider's thinking gives
// none.
TEST(InteractionsRequest, HistoryBlocksBecomeTheirInputItems)
{
    const struct {
        const char* name;
        // The provider word in a block matters. Thinking marked "gemini-interactions" becomes a
        // thought item, and thinking marked "anthropic" or "google" is dropped. Raw JSON blocks
        // are not sent back as JSON even under this provider's own word: only their display text
        // appears, and an empty display text gives nothing.
        std::vector<ChatMessage> history;
        // With skip 2 the result for id "c" can match "old" in message 0 or "first" and "last" in
        // message 1. The nearer message wins, then its last block, so the name is "last". A count
        // past the end is allowed: 7 with one message gives [] just as 1 does.
        size_t skip;
        const char* expected;
    } cases[] = {
        {"text by role; empty text and another provider's thinking give nothing",
         {{Role::User, {TextBlock{"hi"}, TextBlock{""}}},
          {Role::Assistant, {ThinkingBlock{"t", "s", "anthropic"}, TextBlock{"yo"}}},
          {Role::Assistant, {ThinkingBlock{"t", "s", "google"}}}},
         0,
         R"J([{"type":"user_input","content":[{"type":"text","text":"hi"}]},)J"
         R"J({"type":"model_output","content":[{"type":"text","text":"yo"}]}])J"},
        {"own thinking: signature and summary only when not empty",
         {{Role::Assistant,
           {ThinkingBlock{"plan", "c2ln", "gemini-interactions"}, ThinkingBlock{"", "only", "gemini-interactions"},
            ThinkingBlock{"bare", "", "gemini-interactions"}, ThinkingBlock{"", "", "gemini-interactions"}}}},
         0,
         R"J([{"type":"thought","signature":"c2ln","summary":[{"type":"text","text":"plan"}]},)J"
         R"J({"type":"thought","signature":"only"},{"type":"thought","summary":[{"type":"text","text":"bare"}]}])J"},
        {"calls: blank or cut-off arguments become an empty object",
         {{Role::Assistant,
           {ToolUseBlock{"c1", "ls", " \t\n\r", ""}, ToolUseBlock{"c2", "rm", R"J({"a":)J", ""},
            ToolUseBlock{"c3", "cat", "", ""}, ToolUseBlock{"c4", "grep", R"J({"q":"x","n":[1,2]})J", "sig"}}}},
         0,
         R"J([{"type":"function_call","id":"c1","name":"ls","arguments":{}},)J"
         R"J({"type":"function_call","id":"c2","name":"rm","arguments":{}},)J"
         R"J({"type":"function_call","id":"c3","name":"cat","arguments":{}},)J"
         R"J({"type":"function_call","id":"c4","name":"grep","arguments":{"q":"x","n":[1,2]}}])J"},
        {"results name their call; the nearest call and its last block win",
         {{Role::Assistant, {ToolUseBlock{"c", "old", "{}", ""}}},
          {Role::Assistant, {ToolUseBlock{"c", "first", "{}", ""}, ToolUseBlock{"c", "last", "{}", ""}}},
          {Role::User, {ToolResultBlock{"c", "out", true}}}},
         2,
         R"J([{"type":"function_result","call_id":"c","name":"last","is_error":true,)J"
         R"J("result":[{"type":"text","text":"out"}]}])J"},
        {"a result whose call is in a skipped message is still a function result",
         {{Role::Assistant, {ToolUseBlock{"c9", "read", "{}", ""}}}, {Role::User, {ToolResultBlock{"c9", "", false}}}},
         1,
         R"J([{"type":"function_result","call_id":"c9","name":"read","is_error":false,)J"
         R"J("result":[{"type":"text","text":""}]}])J"},
        {"results without a call: said by the role, or nothing when empty; a call in the same message does not count",
         {{Role::User, {ToolUseBlock{"x", "f", "{}", ""}, ToolResultBlock{"x", "orphan", false}, ToolResultBlock{"y", "", false}}}},
         0,
         R"J([{"type":"function_call","id":"x","name":"f","arguments":{}},)J"
         R"J({"type":"user_input","content":[{"type":"text","text":"orphan"}]}])J"},
        {"kept blocks show their display text",
         {{Role::Assistant, {RawJsonBlock{"gemini-interactions", R"J({"type":"x"})J", "shown"},
                             RawJsonBlock{"google", R"J({"x":1})J", ""}}}},
         0, R"J([{"type":"model_output","content":[{"type":"text","text":"shown"}]}])J"},
        {"attachments are described, never sent",
         {{Role::User,
           {ImageBlock{.kind = AttachmentKind::Png, .width = 640, .height = 480, .byte_size = 2500000, .name = "p.png",
                       .bytes = bytes_of("PNG")},
            DocumentBlock{.pages = 12, .byte_size = 1536, .name = "d.pdf", .path = "/d.pdf", .bytes = bytes_of("%PDF")}}}},
         0,
         "[{\"type\":\"user_input\",\"content\":[{\"type\":\"text\",\"text\":"
         "\"[attachment p.png \u2014 image 640\u00d7480, 2.4 MB; contents not sent]\"}]},"
         "{\"type\":\"user_input\",\"content\":[{\"type\":\"text\",\"text\":"
         "\"[attachment d.pdf \u2014 PDF document, 12 pp., 1.5 KB; contents not sent]\"}]}]"},
        {"texts are escaped",
         {{Role::User, {TextBlock{"q\"b\\s\n\x01t\u00e9\U0001F600"}}}},
         0, "[{\"type\":\"user_input\",\"content\":[{\"type\":\"text\",\"text\":\"q\\\"b\\\\s\\n\\u0001t\u00e9\U0001F600\"}]}]"},
        {"a skip count at or past the end gives no items", {{Role::User, {TextBlock{"a"}}}}, 1, "[]"},
        {"a skip count far past the end", {{Role::User, {TextBlock{"a"}}}}, 7, "[]"},
    };
    for (const auto& c : cases) {
        const std::string text = write_input(c.history, c.skip);
        // EXPECT instead of ASSERT lets the remaining rows run after a mismatch, and the row's
        // name tells which one failed.
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_EQ(python_json_check("{\"input\":" + text + "}"), "{\"input\":" + text + "}") << c.name;
    }
}

// Sets nearly all options at once, because the order of members can only be seen when they are
// present together.
TEST(InteractionsRequest, WholeBodyInItsOrder)
{
    // The request stores the address of this object, so it has to outlive the call that writes the
    // body.
    const RequestControls controls{.max_tokens = 500,
                                   .reasoning_effort = "high",
                                   .temperature_allowed = true,
                                   .thinking_summaries = true};
    // With message_count 2 only the third message is written. Its result still carries the name
    // "ls", which is found in the skipped second message.
    const std::vector<ChatMessage> history = {
        {Role::User, {TextBlock{"hi"}}},
        {Role::Assistant, {ToolUseBlock{"c", "ls", "{}", ""}}},
        {Role::User, {ToolResultBlock{"c", "a", false}, TextBlock{"more"}}},
    };
    // "broken" holds cut-off JSON and "array" holds valid JSON that is not an object. Both tools
    // stay on offer, with an empty object schema in place of their own, so one bad schema does not
    // cost the model the tool.
    const std::vector<OfferedToolRow> tools = {
        {"ls", "Lists", R"J({"type":"object","properties":{"dir":{"type":"string"}}})J"},
        {"broken", "", R"J({"type":)J"},
        {"array", "", "[1]"},
    };
    const ProviderRequest request{.temperature = 0.25,
                                  .controls = &controls,
                                  .model = "gemini-3",
                                  .system = "be brief",
                                  .messages = history,
                                  .tools = tools};
    const std::string body =
        interactions_body(request, InteractionsStore::Yes, InteractionsPrevious{.id = "v1_abc", .message_count = 2});
    // The comparison is on text, so reordering members in the writer fails here even though the
    // JSON would mean the same.
    const std::string expected =
        R"J({"model":"gemini-3","stream":true,"store":true,"previous_interaction_id":"v1_abc",)J"
        R"J("system_instruction":"be brief",)J"
        R"J("generation_config":{"thinking_level":"high","thinking_summaries":"auto","max_output_tokens":500,"temperature":0.25},)J"
        R"J("tools":[{"type":"function","name":"ls","description":"Lists",)J"
        R"J("parameters":{"type":"object","properties":{"dir":{"type":"string"}}}},)J"
        R"J({"type":"function","name":"broken","description":"","parameters":{"type":"object","properties":{}}},)J"
        R"J({"type":"function","name":"array","description":"","parameters":{"type":"object","properties":{}}}],)J"
        R"J("input":[{"type":"function_result","call_id":"c","name":"ls","is_error":false,)J"
        R"J("result":[{"type":"text","text":"a"}]},{"type":"user_input","content":[{"type":"text","text":"more"}]}]})J";
    EXPECT_EQ(body, expected);
    EXPECT_EQ(python_json_check(body), expected);
}

// Each row changes one or two settings against a nearly bare request, so the expected body shows
// exactly which members a setting adds or removes. generation_config disappears altogether when
// nothing would go into it.
TEST(InteractionsRequest, SwitchesDecideWhatIsWritten)
{
    const std::vector<ChatMessage> history = {{Role::User, {TextBlock{"a"}}}, {Role::Assistant, {TextBlock{"b"}}}};
    const std::vector<OfferedToolRow> tools = {{"f", "d", R"J({"type":"object"})J"}};
    // "xhigh" and "max" are not lowered to "high"; the level is simply left out, as it is for the
    // wrongly cased "High" below.
    const RequestControls xhigh{.reasoning_effort = "xhigh"};
    const RequestControls max{.reasoning_effort = "max", .thinking_summaries = false};
    const RequestControls minimal{.reasoning_effort = "minimal"};
    const RequestControls capital{.reasoning_effort = "High"};
    // Permission and value are separate: 1.0 is written, as the integer 1, only because this flag
    // is set. The row with 0.5 and no controls writes no temperature.
    const RequestControls allowed{.temperature_allowed = true};
    // Zero differs from an unset limit: here max_output_tokens is written as 0, while the rows
    // that leave max_tokens alone have no such member.
    const RequestControls limit{.max_tokens = 0};
    // Covers message "a" of the two, so a stored request sends only "b". The row with a count of 9
    // sends an empty input but still refers to the previous id.
    const InteractionsPrevious previous{.id = "p", .message_count = 1};
    // Ends with the brace that closes the whole body, so a row only has to put the leading members
    // in front of it.
    const std::string both_items =
        R"J("input":[{"type":"user_input","content":[{"type":"text","text":"a"}]},)J"
        R"J({"type":"model_output","content":[{"type":"text","text":"b"}]}]})J";
    const struct {
        const char* name;
        // Holds pointers to the controls declared above, which is why those are named locals and
        // not temporaries inside the rows.
        ProviderRequest request;
        InteractionsStore store;
        std::optional<InteractionsPrevious> previous;
        std::string expected;
    } cases[] = {
        {"stored without a previous interaction", {.model = "m", .messages = history}, InteractionsStore::Yes, std::nullopt,
         R"J({"model":"m","stream":true,"store":true,)J" + both_items},
        {"a previous interaction is not referenced unless stored", {.model = "m", .messages = history},
         InteractionsStore::No, previous, R"J({"model":"m","stream":true,"store":false,)J" + both_items},
        {"stored with a previous interaction skips what it holds", {.model = "m", .messages = history},
         InteractionsStore::Yes, previous,
         R"J({"model":"m","stream":true,"store":true,"previous_interaction_id":"p",)J"
         R"J("input":[{"type":"model_output","content":[{"type":"text","text":"b"}]}]})J"},
        {"a previous interaction holding more than the history", {.model = "m", .messages = history},
         InteractionsStore::Yes, InteractionsPrevious{.id = "p", .message_count = 9},
         R"J({"model":"m","stream":true,"store":true,"previous_interaction_id":"p","input":[]})J"},
        {"efforts beyond high give no thinking level", {.controls = &xhigh, .model = "m"}, InteractionsStore::No,
         std::nullopt, R"J({"model":"m","stream":true,"store":false,"input":[]})J"},
        {"max effort and summaries turned off give no generation config", {.controls = &max, .model = "m"},
         InteractionsStore::No, std::nullopt, R"J({"model":"m","stream":true,"store":false,"input":[]})J"},
        {"effort words are matched exactly", {.controls = &capital, .model = "m"}, InteractionsStore::No, std::nullopt,
         R"J({"model":"m","stream":true,"store":false,"input":[]})J"},
        {"minimal effort", {.controls = &minimal, .model = "m"}, InteractionsStore::No, std::nullopt,
         R"J({"model":"m","stream":true,"store":false,"generation_config":{"thinking_level":"minimal"},"input":[]})J"},
        {"an allowed temperature alone, integral", {.temperature = 1.0, .controls = &allowed, .model = "m"},
         InteractionsStore::No, std::nullopt,
         R"J({"model":"m","stream":true,"store":false,"generation_config":{"temperature":1},"input":[]})J"},
        {"a temperature not allowed", {.temperature = 0.5, .model = "m"}, InteractionsStore::No, std::nullopt,
         R"J({"model":"m","stream":true,"store":false,"input":[]})J"},
        {"an output limit of zero is still written", {.controls = &limit, .model = "m"}, InteractionsStore::No,
         std::nullopt,
         R"J({"model":"m","stream":true,"store":false,"generation_config":{"max_output_tokens":0},"input":[]})J"},
        {"tools left out when the request forbids calls", {.model = "m", .tools = tools, .tool_choice_none = true},
         InteractionsStore::No, std::nullopt, R"J({"model":"m","stream":true,"store":false,"input":[]})J"},
        {"tools offered", {.model = "m", .tools = tools}, InteractionsStore::No, std::nullopt,
         R"J({"model":"m","stream":true,"store":false,)J"
         R"J("tools":[{"type":"function","name":"f","description":"d","parameters":{"type":"object"}}],"input":[]})J"},
    };
    for (const auto& c : cases) {
        const std::string body = interactions_body(c.request, c.store, c.previous);
        EXPECT_EQ(body, c.expected) << c.name;
        EXPECT_EQ(python_json_check(body), body) << c.name;
    }
}

// Valid arguments and schemas are copied into the body as they stand, not parsed and written
// again, so their blanks and line breaks survive.
TEST(InteractionsRequest, RawJsonIsInsertedWithItsOwnBlanks)
{
    const std::vector<ChatMessage> history = {
        {Role::Assistant, {ToolUseBlock{"c", "f", " { \"a\" : 1 }\n", ""}}}};
    const std::vector<OfferedToolRow> tools = {{"f", "", "{ \"type\": \"object\" }"}};
    const std::string body =
        interactions_body({.model = "m", .messages = history, .tools = tools}, InteractionsStore::No, std::nullopt);
    // The space before the brace and the newline after it both come from the arguments string; the
    // writer itself adds no blanks.
    EXPECT_EQ(body, "{\"model\":\"m\",\"stream\":true,\"store\":false,\"tools\":[{\"type\":\"function\",\"name\":\"f\","
                    "\"description\":\"\",\"parameters\":{ \"type\": \"object\" }}],\"input\":[{\"type\":\"function_call\","
                    "\"id\":\"c\",\"name\":\"f\",\"arguments\": { \"a\" : 1 }\n}]}");
    // Here the check's result differs from the body: it drops the blanks outside strings. This
    // shows that the copied text still parses to the intended values, and why the other tests can
    // expect compact text back unchanged.
    EXPECT_EQ(python_json_check(body),
              R"J({"model":"m","stream":true,"store":false,"tools":[{"type":"function","name":"f","description":"",)J"
              R"J("parameters":{"type":"object"}}],"input":[{"type":"function_call","id":"c","name":"f","arguments":{"a":1}}]})J");
}

} // namespace
} // namespace quarnel::ai
