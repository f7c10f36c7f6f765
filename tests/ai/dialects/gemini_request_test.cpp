#include "ai/dialects/gemini_contents.h"
#include "ai/dialects/gemini_request.h"
#include "tests/ai/content_json_peer.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::ai {
namespace {

using test::bytes_of;
using test::python_json_check;

std::string write_history(const std::vector<ChatMessage>& history, std::string_view provider, std::string_view model)
{
    json::JsonWriter w;
    json::jsonw_begin_array(w);
    gemini_history_write(w, history, provider, model, "result", false);
    json::jsonw_end_array(w);
    return w.buffer;
}

std::string gemini_body(const ProviderRequest& request)
{
    json::JsonWriter w;
    request_write_gemini(w, request);
    return w.buffer;
}

TEST(GeminiContents, HistoryShapesBecomeTheirContents)
{
    const auto png = bytes_of("PNG");
    const struct {
        const char* name;
        std::vector<ChatMessage> history;
        std::string_view provider;
        std::string_view model;
        const char* expected;
    } cases[] = {
        {"two user turns get a one-space model turn between them",
         {{Role::User, {TextBlock{"a"}}}, {Role::User, {TextBlock{"b"}}}}, "google", "gemini-3",
         R"J([{"role":"user","parts":[{"text":"a"}]},{"role":"model","parts":[{"text":" "}]},)J"
         R"J({"role":"user","parts":[{"text":"b"}]}])J"},
        {"results answer calls by name and set no filler",
         {{Role::Assistant, {ToolUseBlock{"c1", "read", "  ", ""}, ToolUseBlock{"c2", "grep", R"J({"a":1})J", ""}}},
          {Role::User, {ToolResultBlock{"c2", "x", true}, ToolResultBlock{"zz", "y", false}}},
          {Role::User, {TextBlock{"next"}}}},
         "google", "gemini-3",
         R"J([{"role":"model","parts":[{"functionCall":{"name":"read","args":{}}},)J"
         R"J({"functionCall":{"name":"grep","args":{"a":1}}}]},)J"
         R"J({"role":"user","parts":[{"functionResponse":{"name":"grep","response":{"result":"x"}}},)J"
         R"J({"functionResponse":{"name":"","response":{"result":"y"}}}]},)J"
         R"J({"role":"user","parts":[{"text":"next"}]}])J"},
        {"a result with text gives the results first, then the text",
         {{Role::User, {TextBlock{"t"}, ToolResultBlock{"c", "r", false}}}}, "google", "gemini-3",
         R"J([{"role":"user","parts":[{"functionResponse":{"name":"","response":{"result":"r"}}}]},)J"
         R"J({"role":"user","parts":[{"text":"t"}]}])J"},
        {"only another provider's thinking",
         {{Role::Assistant, {ThinkingBlock{"t", "s", "anthropic"}}}}, "google", "gemini-3",
         R"J([{"role":"model","parts":[{"text":"(earlier model's thinking omitted)"}]}])J"},
        {"own thinking with its signature; empty message skipped",
         {{Role::User, {}}, {Role::Assistant, {ThinkingBlock{"t", "sig", "google"}, ThinkingBlock{"u", "", "google"}}}},
         "google", "gemini-3",
         R"J([{"role":"model","parts":[{"text":"t","thought":true,"thoughtSignature":"sig"},)J"
         R"J({"text":"u","thought":true}]}])J"},
        {"cut-off arguments become an empty object",
         {{Role::Assistant, {ToolUseBlock{"c", "f", R"J({"a":)J", "own"}}}}, "google", "gemini-3",
         R"J([{"role":"model","parts":[{"functionCall":{"name":"f","args":{}},"thoughtSignature":"own"}]}])J"},
        {"antigravity gets ids and one placeholder signature",
         {{Role::Assistant, {ToolUseBlock{"c1", "f", "{}", ""}, ToolUseBlock{"c2", "g", "{}", ""}}},
          {Role::User, {ToolResultBlock{"c1", "ok", false}}}},
         "antigravity", "Gemini-3-Pro",
         R"J([{"role":"model","parts":[{"functionCall":{"id":"c1","name":"f","args":{}},)J"
         R"J("thoughtSignature":"skip_thought_signature_validator"},{"functionCall":{"id":"c2","name":"g","args":{}}}]},)J"
         R"J({"role":"user","parts":[{"functionResponse":{"id":"c1","name":"f","response":{"result":"ok"}}}]}])J"},
        {"no placeholder signature for a claude model",
         {{Role::Assistant, {ToolUseBlock{"c1", "f", "{}", ""}}}}, "antigravity", "claude-sonnet",
         R"J([{"role":"model","parts":[{"functionCall":{"id":"c1","name":"f","args":{}}}]}])J"},
        {"attachments: GIF and missing bytes described, PDF and HEIC sent",
         {{Role::User,
           {ImageBlock{.kind = AttachmentKind::Gif, .byte_size = 1, .name = "g.gif", .bytes = png},
            ImageBlock{.kind = AttachmentKind::Png, .byte_size = 2, .name = "p.png"},
            DocumentBlock{.name = "d.pdf", .path = "/d.pdf", .bytes = png},
            ImageBlock{.kind = AttachmentKind::Heic, .name = "h.heic", .bytes = png}}}},
         "google", "gemini-3",
         "[{\"role\":\"user\",\"parts\":[{\"text\":\"[attachment g.gif \u2014 image, 1 B; contents not sent]\"},"
         "{\"text\":\"[attachment p.png \u2014 image, 2 B; contents not sent]\"},{\"text\":\"[attachment /d.pdf]\"},"
         "{\"inline_data\":{\"mime_type\":\"application/pdf\",\"data\":\"UE5H\"}},{\"text\":\"[attachment h.heic]\"},"
         "{\"inline_data\":{\"mime_type\":\"image/heic\",\"data\":\"UE5H\"}}]}]"},
        {"HEIC is withheld from claude models on antigravity",
         {{Role::User, {ImageBlock{.kind = AttachmentKind::Heif, .name = "h", .bytes = png}}}}, "antigravity",
         "Claude-opus",
         "[{\"role\":\"user\",\"parts\":[{\"text\":\"[attachment h \u2014 image, 0 B; contents not sent]\"}]}]"},
        {"stored parts replayed to their own provider, else shown, else silent",
         {{Role::User, {TextBlock{"q"}}},
          {Role::Assistant, {RawJsonBlock{"google", R"J({"text":"a","thoughtSignature":"x"})J", "a"}}},
          {Role::Assistant, {RawJsonBlock{"other", R"J({"text":"b"})J", "b"}}},
          {Role::User, {TextBlock{"r"}}},
          {Role::Assistant, {RawJsonBlock{"other", R"J({"x":1})J", ""}}},
          {Role::User, {TextBlock{"s"}}}},
         "google", "gemini-3",
         R"J([{"role":"user","parts":[{"text":"q"}]},{"role":"model","parts":[{"text":"a","thoughtSignature":"x"}]},)J"
         R"J({"role":"model","parts":[{"text":"b"}]},{"role":"user","parts":[{"text":"r"}]},)J"
         R"J({"role":"model","parts":[{"text":" "}]},{"role":"user","parts":[{"text":"s"}]}])J"},
    };
    for (const auto& c : cases) {
        const std::string text = write_history(c.history, c.provider, c.model);
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_EQ(python_json_check("{\"c\":" + text + "}"), "{\"c\":" + text + "}") << c.name;
    }
}

TEST(GeminiRequest, WholeBodyWithSystemToolsSearchAndThinking)
{
    const RequestControls controls{.thinking_budget = 1024,
                                   .max_tokens = 500,
                                   .temperature_allowed = true,
                                   .thinking_summaries = false,
                                   .function_response_key = "output"};
    const std::vector<ChatMessage> history = {
        {Role::User, {TextBlock{"hi"}}},
        {Role::Assistant, {ToolUseBlock{"c", "ls", "{}", ""}}},
        {Role::User, {ToolResultBlock{"c", "a", false}}},
        {Role::Assistant, {}},
    };
    const std::vector<OfferedToolRow> tools = {
        {"ls", "", R"J({ "type": "object", "properties": {} })J"},
        {"rm", "Removes", R"J({"type":["string","null"]})J"},
        {"bad", "", ""},
    };
    json::JsonWriter w;
    request_write_gemini(w, {.temperature = 0.25,
                             .controls = &controls,
                             .model = "gemini-3",
                             .provider = "google",
                             .system = "sys",
                             .messages = history,
                             .tools = tools,
                             .tool_choice_none = true,
                             .web_search_enabled = true});
    const std::string expected =
        R"J({"system_instruction":{"parts":[{"text":"sys"}]},"contents":[)J"
        R"J({"role":"user","parts":[{"text":"hi"}]},{"role":"model","parts":[{"functionCall":{"name":"ls","args":{}}}]},)J"
        R"J({"role":"user","parts":[{"functionResponse":{"name":"ls","response":{"output":"a"}}}]}],)J"
        R"J("tools":[{"google_search":{}},{"function_declarations":[)J"
        R"J({"name":"ls","description":"","parameters":{ "type": "object", "properties": {} }},)J"
        R"J({"name":"rm","description":"Removes","parameters":{"type":"string","nullable":true}},)J"
        R"J({"name":"bad","description":"","parameters":{"type":"object","properties":{}}}]}],)J"
        R"J("toolConfig":{"includeServerSideToolInvocations":true,"functionCallingConfig":{"mode":"NONE"}},)J"
        R"J("generationConfig":{"maxOutputTokens":500,"temperature":0.25,)J"
        R"J("thinkingConfig":{"thinkingBudget":1024,"includeThoughts":false}}})J";
    EXPECT_EQ(w.buffer, expected);
    python_json_check(w.buffer);
    EXPECT_EQ(w.buffer.substr(w.messages_start, 12), R"J(,"contents":)J");
    EXPECT_EQ(w.buffer.substr(w.last_message_start, 26), R"J(,{"role":"user","parts":[{)J");
    EXPECT_EQ(w.buffer.substr(w.messages_end, 2), "],");
}

TEST(GeminiRequest, ToolsConfigAndThinkingByTheirSwitches)
{
    const std::vector<OfferedToolRow> tools = {{"f", "d", R"J({"type":"object"})J"}};
    const RequestControls summaries_alone{.thinking_summaries = true, .thinking_summaries_alone = true};
    const RequestControls summaries_false{.thinking_summaries = false};
    const RequestControls enabled{.thinking_mode = ThinkingMode{ThinkingMode::Kind::Enabled, {}}};
    const RequestControls disabled{.thinking_mode = ThinkingMode{ThinkingMode::Kind::Disabled, {}}};
    const RequestControls custom{.thinking_mode = ThinkingMode{ThinkingMode::Kind::Custom, "low"}};
    const RequestControls effort{.thinking_budget = 5,
                                 .reasoning_effort = "high",
                                 .thinking_mode = ThinkingMode{ThinkingMode::Kind::Disabled, {}}};
    const struct {
        const char* name;
        ProviderRequest request;
        const char* expected;
    } cases[] = {
        {"nothing but contents", {.model = "m"}, R"J({"contents":[],"generationConfig":{}})J"},
        {"search alone has no tool config even with choice none",
         {.model = "m", .tool_choice_none = true, .web_search_enabled = true},
         R"J({"contents":[],"tools":[{"google_search":{}}],"generationConfig":{}})J"},
        {"tools with choice none",
         {.model = "m", .tools = tools, .tool_choice_none = true},
         R"J({"contents":[],"tools":[{"function_declarations":[{"name":"f","description":"d",)J"
         R"J("parameters":{"type":"object"}}]}],"toolConfig":{"functionCallingConfig":{"mode":"NONE"}},)J"
         R"J("generationConfig":{}})J"},
        {"summaries alone", {.controls = &summaries_alone, .model = "m"},
         R"J({"contents":[],"generationConfig":{"thinkingConfig":{"includeThoughts":true}}})J"},
        {"summaries false alone", {.controls = &summaries_false, .model = "m"},
         R"J({"contents":[],"generationConfig":{}})J"},
        {"enabled without budget", {.controls = &enabled, .model = "m"},
         R"J({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingBudget":-1}}})J"},
        {"disabled without budget", {.controls = &disabled, .model = "m"},
         R"J({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}}})J"},
        {"custom mode", {.controls = &custom, .model = "m"},
         R"J({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingLevel":"low"}}})J"},
        {"effort wins", {.controls = &effort, .model = "m"},
         R"J({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingLevel":"high"}}})J"},
        {"temperature needs permission", {.temperature = 1.0, .model = "m"}, R"J({"contents":[],"generationConfig":{}})J"},
    };
    for (const auto& c : cases) {
        const std::string body = gemini_body(c.request);
        EXPECT_EQ(body, c.expected) << c.name;
        EXPECT_EQ(python_json_check(body), body) << c.name;
    }
}

} // namespace
} // namespace quarnel::ai
