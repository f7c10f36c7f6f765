/*
 * Checks the JSON body written for a Responses API request, from the fixed leading members through
 * the input items to the tool list. Small helpers run the writer and return its buffer, and the
 * tests compare that text exactly, so member order and omitted members are part of what is held
 * fixed. Whole bodies, the reasoning member, the items of one message, the division of the system
 * text and the tool names each have their own test. Provider and model are inputs throughout,
 * because stored reasoning, tool names and effort words depend on them.
 */
#include "ai/dialects/responses_request.h"
#include "tests/ai/content_json_peer.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::ai {
namespace {

using test::bytes_of;
using test::python_json_check;

// This is the start of a body for model gpt-5 with no system text, no search and no controls. It
// ends in a comma, so the next member can be appended directly. A change to the order of the
// leading members must be made here and in the tests that spell the body out.
constexpr std::string_view HEAD =
    R"J({"model":"gpt-5","stream":true,"store":false,"include":["reasoning.encrypted_content"],)J"
    R"J("tool_choice":"auto","parallel_tool_calls":true,)J";

std::string responses_body(const ProviderRequest& request)
{
    json::JsonWriter w;
    request_write_responses(w, request, "", std::nullopt);
    return w.buffer;
}

// One message can give no item, one or several, so the array is opened and closed here around the
// call. That makes a message without items come out as [] and leaves the commas between items to
// the writer.
std::string write_items(const ChatMessage& message, std::string_view provider)
{
    json::JsonWriter w;
    json::jsonw_begin_array(w);
    responses_input_write(w, message, provider);
    json::jsonw_end_array(w);
    return w.buffer;
}

TEST(ResponsesRequest, WholeBodyWithDeveloperTextToolsAndSearch)
{
    // The two efforts go to different places: "medium" lands in the reasoning member, while the
    // update "high" becomes a configuration_update item after the last message. Keeping them
    // different shows that neither is written in place of the other.
    const RequestControls controls{
        .max_tokens = 8000,
        .reasoning_effort = "medium",
        .reasoning_summary = "detailed",
        .verbosity = "low",
        .prompt_cache_retention = "24h",
        .service_tier = "priority",
        .reasoning_effort_update = "high",
    };
    // The thinking block carries the same provider as the request and a signature, so it is
    // replayed as a reasoning item with "enc" as its encrypted content. The call and its result
    // share the id c1, which must reach both items unchanged.
    const std::vector<ChatMessage> history = {
        {Role::User, {TextBlock{"hi"}}},
        {Role::Assistant,
         {ThinkingBlock{"", "enc", "openai"}, TextBlock{"calling"}, ToolUseBlock{"c1", "bash", R"J({"command":"ls"})J", ""}}},
        {Role::User, {ToolResultBlock{"c1", "a.txt", false}}},
    };
    const std::vector<OfferedToolRow> tools = {{"bash", "Runs", R"J({"type":"object"})J"}};
    json::JsonWriter w;
    // The split of 11 is the length of "stable head". The text before it becomes the instructions,
    // the blank line is dropped, and the rest, from <env> on, becomes a developer message at the
    // front of the input.
    request_write_responses_at_split(w,
                                     {.controls = &controls,
                                      .model = "gpt-5",
                                      .provider = "openai",
                                      .system = "stable head\n\n<env>\ncwd",
                                      .messages = history,
                                      .tools = tools,
                                      .prompt_cache_key = "k",
                                      .web_search_enabled = true},
                                     11);
    // Enabling search shows up twice: the include list gains the search sources, and web_search
    // stands ahead of the function tools. Arguments are sent as a JSON string, with their quotes
    // escaped, while the tool's parameters are sent as an object.
    const std::string expected =
        R"J({"model":"gpt-5","instructions":"stable head","stream":true,"store":false,)J"
        R"J("include":["reasoning.encrypted_content","web_search_call.action.sources"],)J"
        R"J("tool_choice":"auto","parallel_tool_calls":true,"prompt_cache_key":"k","prompt_cache_retention":"24h",)J"
        R"J("service_tier":"priority","max_output_tokens":8000,"text":{"verbosity":"low"},)J"
        R"J("reasoning":{"effort":"medium","summary":"detailed"},"input":[)J"
        R"J({"type":"message","role":"developer","content":[{"type":"input_text","text":"<env>\ncwd"}]},)J"
        R"J({"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]},)J"
        R"J({"type":"reasoning","summary":[],"encrypted_content":"enc"},)J"
        R"J({"type":"message","role":"assistant","content":[{"type":"output_text","text":"calling"}]},)J"
        R"J({"type":"function_call","call_id":"c1","name":"bash","arguments":"{\"command\":\"ls\"}"},)J"
        R"J({"type":"function_call_output","call_id":"c1","output":"a.txt"},)J"
        R"J({"type":"configuration_update","reasoning":{"effort":"high"}}],)J"
        R"J("tools":[{"type":"web_search"},{"type":"function","name":"bash","description":"Runs",)J"
        R"J("parameters":{"type":"object"}}]})J";
    EXPECT_EQ(w.buffer, expected);
    EXPECT_EQ(python_json_check(w.buffer), w.buffer);
    // The writer's recorded offsets are checked by cutting the buffer at them. The input starts at
    // the comma before its name, not at its bracket.
    EXPECT_EQ(w.buffer.substr(w.messages_start, 9), R"J(,"input":)J");
    // The last message is the tool result from the history. The configuration_update item behind
    // it does not count, and the offset again includes the leading comma.
    EXPECT_EQ(w.buffer.substr(w.last_message_start, 38), R"J(,{"type":"function_call_output","call_)J");
    // The end offset stands on the closing bracket of the input, behind the configuration_update
    // item.
    EXPECT_EQ(w.buffer.substr(w.messages_end, 2), "],");
}

TEST(ResponsesRequest, BareRequestStillChoosesToolsAutomatically)
{
    // An empty cache key is left out, not written as an empty string, and so are the empty input's
    // usual companions: instructions, reasoning and tools.
    const std::string body = responses_body({.model = "gpt-5", .prompt_cache_key = ""});
    EXPECT_EQ(body, std::string(HEAD) + R"J("input":[]})J");
    EXPECT_EQ(python_json_check(body), body);
    // Forbidding tool choice changes only the tool_choice word. The search tool is still listed,
    // and its sources are still asked for.
    const std::string search = responses_body({.model = "gpt-5", .tool_choice_none = true, .web_search_enabled = true});
    EXPECT_EQ(search,
              R"J({"model":"gpt-5","stream":true,"store":false,)J"
              R"J("include":["reasoning.encrypted_content","web_search_call.action.sources"],)J"
              R"J("tool_choice":"none","parallel_tool_calls":true,"input":[],"tools":[{"type":"web_search"}]})J");
    // A retention time is written only together with a cache key. Without one the body must equal
    // the bare request.
    const RequestControls retention{.prompt_cache_retention = "24h"};
    EXPECT_EQ(responses_body({.controls = &retention, .model = "gpt-5"}), std::string(HEAD) + R"J("input":[]})J");
}

TEST(ResponsesRequest, ReasoningMemberByEffortModeSummaryAndModel)
{
    // Disabled thinking is written as effort "none" and takes the summary with it, unless an
    // explicit effort word is set, which wins.
    const ThinkingMode disabled{ThinkingMode::Kind::Disabled, {}};
    // A summary needs an effort beside it or the summary_without_effort permission. Certain pairs
    // of provider and model lower "max" and "xhigh" to "high" and add the summary "auto". Both
    // halves of the pair count: muse-spark-1 under another provider keeps "max" and gets no
    // summary. A prefix up to a slash in the model name does not hide the match, and the "full"
    // model keeps "max" but still gets the summary.
    const struct {
        const char* name;
        RequestControls controls;
        std::string_view provider;
        std::string_view model;
        const char* expected; // the member, or "" when left out
    } cases[] = {
        {"nothing asked", {}, "openai", "gpt-5", ""},
        {"summary alone is not enough", {.reasoning_summary = "auto"}, "openai", "gpt-5", ""},
        {"summary alone when allowed", {.reasoning_summary = "auto", .summary_without_effort = true}, "openai", "gpt-5",
         R"J("reasoning":{"summary":"auto"},)J"},
        {"disabled thinking hides the summary", {.thinking_mode = disabled, .reasoning_summary = "auto"}, "openai",
         "gpt-5", R"J("reasoning":{"effort":"none"},)J"},
        {"an effort word wins over the mode", {.reasoning_effort = "low", .thinking_mode = disabled}, "openai", "gpt-5",
         R"J("reasoning":{"effort":"low"},)J"},
        {"meta spark at max", {.reasoning_effort = "max"}, "meta", "muse-spark-1",
         R"J("reasoning":{"effort":"high","summary":"auto"},)J"},
        {"muse wonder at xhigh after a slash", {.reasoning_effort = "xhigh"}, "muse", "lab/muse-wonder-2",
         R"J("reasoning":{"effort":"high","summary":"auto"},)J"},
        {"muse wonder full keeps max", {.reasoning_effort = "max"}, "meta", "muse-wonder-full-2",
         R"J("reasoning":{"effort":"max","summary":"auto"},)J"},
        {"other providers keep max", {.reasoning_effort = "max"}, "openai", "muse-spark-1",
         R"J("reasoning":{"effort":"max"},)J"},
        {"muse summary default without effort needs permission", {}, "muse", "muse-spark-1", ""},
    };
    for (const auto& c : cases) {
        const std::string body = responses_body({.controls = &c.controls, .model = c.model, .provider = c.provider});
        // The reasoning member sits between parallel_tool_calls and input, and 27 is the length of
        // the searched text including its comma. The slice is therefore the member with its own
        // trailing comma, or empty when it is left out.
        const size_t at = body.find("\"parallel_tool_calls\":true,") + 27;
        EXPECT_EQ(body.substr(at, body.find("\"input\"") - at), c.expected) << c.name;
        python_json_check(body);
    }
}

TEST(ResponsesInput, EachMessageShapeBecomesItsItems)
{
    // Three bytes encode to four base64 characters without padding, so "PNG" appears as UE5H in
    // each data URL. The content is not inspected: the same bytes serve as image and as PDF.
    const auto png = bytes_of("PNG");
    // The id and the member order must survive, since a stored item goes back to its own provider
    // as the text it was stored as.
    const std::string reasoning_item = R"J({"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"e"})J";
    // The phase lets the rows tell a replayed item from a rebuilt one: text standing in for
    // another provider's item carries no phase.
    const std::string final_item = R"J({"type":"message","role":"assistant","phase":"final_answer","content":[]})J";
    // Without stored items the blocks are regrouped: tool outputs, reasoning, one message, then
    // calls. With stored items they keep their block order. Thinking from another provider leaves
    // a placeholder only when the message would otherwise be empty, so a call beside it suppresses
    // the placeholder, and empty call input is written as {}. A stored item from elsewhere falls
    // back to its plain text, and to nothing when that text is empty. An attachment gets a text
    // label before its data, or a label alone when its content cannot be sent.
    const struct {
        const char* name;
        ChatMessage message;
        std::string_view provider;
        const char* expected;
    } cases[] = {
        {"empty message", {Role::User, {}}, "openai", "[]"},
        {"only tool results",
         {Role::User, {ToolResultBlock{"a", "x", true}, ToolResultBlock{"b", "y", false}}}, "openai",
         R"J([{"type":"function_call_output","call_id":"a","output":"x"},)J"
         R"J({"type":"function_call_output","call_id":"b","output":"y"}])J"},
        {"only another provider's thinking",
         {Role::Assistant, {ThinkingBlock{"t", "s", "anthropic"}}}, "openai",
         R"J([{"type":"message","role":"assistant","content":[{"type":"output_text",)J"
         R"J("text":"(earlier model's thinking omitted)"}]}])J"},
        {"own thinking without signature gives nothing", {Role::Assistant, {ThinkingBlock{"t", "", "openai"}}}, "openai",
         "[]"},
        {"other thinking beside a call gives no placeholder",
         {Role::Assistant, {ThinkingBlock{"t", "s", "anthropic"}, ToolUseBlock{"c", "bash", "", ""}}}, "muse",
         R"J([{"type":"function_call","call_id":"c","name":"Bash","arguments":"{}"}])J"},
        {"grouped: outputs, reasoning, message, calls",
         {Role::Assistant,
          {ToolUseBlock{"c", "bash", "{}", ""}, TextBlock{"t"}, ThinkingBlock{"", "s1", "openai"},
           ToolResultBlock{"r", "o", false}, ThinkingBlock{"", "s2", "openai"}}},
         "openai",
         R"J([{"type":"function_call_output","call_id":"r","output":"o"},)J"
         R"J({"type":"reasoning","summary":[],"encrypted_content":"s1"},)J"
         R"J({"type":"reasoning","summary":[],"encrypted_content":"s2"},)J"
         R"J({"type":"message","role":"assistant","content":[{"type":"output_text","text":"t"}]},)J"
         R"J({"type":"function_call","call_id":"c","name":"bash","arguments":"{}"}])J"},
        {"attachments as parts",
         {Role::User,
          {TextBlock{"see"}, ImageBlock{.kind = AttachmentKind::Webp, .name = "a.webp", .path = "/a.webp", .bytes = png},
           DocumentBlock{.name = "d.pdf", .bytes = png}, ImageBlock{.kind = AttachmentKind::Heif, .byte_size = 3, .name = "h"}}},
         "openai",
         "[{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":\"input_text\",\"text\":\"see\"},"
         "{\"type\":\"input_text\",\"text\":\"[attachment /a.webp]\"},"
         "{\"type\":\"input_image\",\"image_url\":\"data:image/webp;base64,UE5H\"},"
         "{\"type\":\"input_text\",\"text\":\"[attachment d.pdf]\"},"
         "{\"type\":\"input_file\",\"filename\":\"d.pdf\",\"file_data\":\"data:application/pdf;base64,UE5H\"},"
         "{\"type\":\"input_text\",\"text\":\"[attachment h \u2014 image, 3 B; contents not sent]\"}]}]"},
        {"stored items in block order, replayed to their own provider",
         {Role::Assistant,
          {TextBlock{"a"}, RawJsonBlock{"openai", reasoning_item, "r"}, ToolUseBlock{"c", "f", "", ""},
           RawJsonBlock{"openai", final_item, "done"}}},
         "openai",
         R"J([{"type":"message","role":"assistant","content":[{"type":"output_text","text":"a"}]},)J"
         R"J({"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"e"},)J"
         R"J({"type":"function_call","call_id":"c","name":"f","arguments":"{}"},)J"
         R"J({"type":"message","role":"assistant","phase":"final_answer","content":[]}])J"},
        {"stored items of another provider stand as text without phase",
         {Role::Assistant, {RawJsonBlock{"codex", final_item, "done"}, RawJsonBlock{"codex", reasoning_item, ""}}},
         "openai", R"J([{"type":"message","role":"assistant","content":[{"type":"output_text","text":"done"}]}])J"},
        {"an own unreplayable item keeps its phase",
         {Role::Assistant,
          {RawJsonBlock{"openai", R"J({"type":"web_search_result","phase":"commentary"})J", "found"}}},
         "openai",
         R"J([{"type":"message","role":"assistant","phase":"commentary","content":[)J"
         R"J({"type":"output_text","text":"found"}]}])J"},
    };
    for (const auto& c : cases) {
        const std::string text = write_items(c.message, c.provider);
        EXPECT_EQ(text, c.expected) << c.name;
        // The array is wrapped as a member of an object, and the check must give back the wrapped
        // text unchanged.
        EXPECT_EQ(python_json_check("{\"i\":" + text + "}"), "{\"i\":" + text + "}") << c.name;
    }
}

TEST(ResponsesRequest, SplitPointDecidesInstructionsAndDeveloperText)
{
    // A split past the end, such as 99 for "head", takes the whole text as instructions. A split
    // of 0 leaves the instructions out and gives only the developer item. The developer item
    // appears in the rows where a blank line follows the split, and that blank line is not part of
    // its text.
    const struct {
        std::string_view system;
        size_t split;
        const char* instructions; // the member, or "" when left out
        const char* developer;    // the first input item, or "" when none
    } cases[] = {
        {"head\n\ntail", 4, R"J("instructions":"head",)J",
         R"J({"type":"message","role":"developer","content":[{"type":"input_text","text":"tail"}]})J"},
        {"head tail", 4, R"J("instructions":"head",)J", ""},
        {"head", 99, R"J("instructions":"head",)J", ""},
        {"\n\nall", 0, "", R"J({"type":"message","role":"developer","content":[{"type":"input_text","text":"all"}]})J"},
    };
    for (const auto& c : cases) {
        json::JsonWriter w;
        request_write_responses_at_split(w, {.model = "gpt-5", .system = c.system}, c.split);
        // The instructions stand between model and stream, so the expected body is assembled
        // around them. Either piece may be empty, which leaves no stray comma because the
        // instructions text brings its own.
        EXPECT_EQ(w.buffer,
                  std::string(R"J({"model":"gpt-5",)J") + c.instructions +
                      R"J("stream":true,"store":false,"include":["reasoning.encrypted_content"],)J"
                      R"J("tool_choice":"auto","parallel_tool_calls":true,"input":[)J" +
                      c.developer + "]}")
            << c.system;
        python_json_check(w.buffer);
    }
}

TEST(ResponsesRequest, ToolNamesMapForMuseProvidersOnly)
{
    // The provider decides whether a name changes: "bash" becomes "Bash" for one and stays for
    // another. A name without an entry, such as "read", passes through, and one already in the
    // mapped spelling is not changed again.
    const struct {
        std::string_view name;
        std::string_view provider;
        std::string_view mapped;
    } cases[] = {
        {"bash", "muse", "Bash"},       {"shell", "meta", "Shell"},         {"web_fetch", "muse", "WebFetch"},
        {"web_search", "meta", "WebSearch"}, {"apply_patch", "muse", "ApplyPatch"}, {"read", "muse", "read"},
        {"bash", "openai", "bash"},     {"Bash", "muse", "Bash"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_name_map_dialect(c.name, c.provider), c.mapped) << c.name << " " << c.provider;
    // The schema is deliberately not JSON. Copying it into the body would break the whole request,
    // so an empty object schema must take its place.
    const std::vector<OfferedToolRow> tools = {{"bash", "", "not json"}};
    const std::string body = responses_body({.model = "gpt-5", .provider = "muse", .tools = tools});
    EXPECT_NE(body.find(R"J({"type":"function","name":"Bash","description":"","parameters":{"type":"object","properties":{}}})J"),
              std::string::npos)
        << body;
    python_json_check(body);
}

} // namespace
} // namespace quarnel::ai
