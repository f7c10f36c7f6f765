/*
 * Checks the complete JSON body of an Anthropic messages request, character by character, against
 * the settings and history it was built from. Each test fills a request through base(), adds its
 * own settings and passes it to write(), which returns the body together with the offsets the
 * writer recorded for the messages array. One table covers the order and conditions of the
 * top-level members, another covers merging, cache marks and effort changes in the history. Python
 * then parses bodies independently, and the last test covers the beta header that belongs to the
 * same controls.
 */
#include "ai/dialects/anthropic_request.h"
#include "tests/ai/content_json_peer.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

using test::python_json_check;

ChatMessage user(std::string text) { return {Role::User, {TextBlock{std::move(text)}}}; }
ChatMessage assistant(std::string text) { return {Role::Assistant, {TextBlock{std::move(text)}}}; }
// A message without blocks adds no message of its own to the body, but it still takes up an index
// in the history and can affect how its neighbours are joined.
ChatMessage empty(Role role) { return {role, {}}; }

// Copies the results out of the writer, so they stay usable after it is gone. The offsets count
// from the start of the body.
struct Written {
    std::string body;
    // The comma before the "messages" member, so it equals the length of everything written ahead
    // of it.
    size_t messages_start = 0;
    // The comma before the last message, or before the last added part when that part was merged
    // into an earlier message. It is 0 when no message was written; a real position cannot be 0,
    // since the body opens with a brace there.
    size_t last_message_start = 0;
    // The bracket that closes the array itself, not the position after it.
    size_t messages_end = 0;
};

Written write(const ProviderRequest& request)
{
    json::JsonWriter w;
    request_write_anthropic_messages(w, request);
    return {w.buffer, w.messages_start, w.last_message_start, w.messages_end};
}

// The request only refers to the history and the controls, so both must outlive it. Null controls
// are allowed and leave out the members that depend on them.
ProviderRequest base(std::span<const ChatMessage> history, const RequestControls* controls)
{
    ProviderRequest r;
    r.model = "claude-sonnet-4-5";
    r.provider = "anthropic";
    r.messages = history;
    r.controls = controls;
    return r;
}

constexpr const char* CC = R"("cache_control":{"type":"ephemeral"})";

TEST(AnthropicRequest, MembersComeInOrderUnderTheirConditions)
{
    const std::vector<ChatMessage> hello = {user("hi")};
    // The last two schemas are unusable, one cut off and one an array. Each must be replaced by an
    // empty object schema, so that one bad tool does not spoil the JSON of the whole body.
    const OfferedToolRow tools[] = {{"read", "Reads a file.", R"({"type":"object","properties":{"path":{"type":"string"}}})"},
                                    {"broken", "Outside schema.", R"({"type":"object",)"},
                                    {"listed", "Not an object.", R"([1])"}};
    // The numbers are the trigger, the least amount to clear and the tool uses to keep. The body
    // writes them in another order: trigger, keep, clear_at_least.
    const ContextClearing clearing{{"memory", "todo"}, 100000, 20000, 3};
    // With no names the exclude_tools member is left out, while a keep value of 0 is still
    // written. The numbers 5, 6 and 0 differ so that a mix-up shows.
    const ContextClearing clearing_all{{}, 5, 6, 0};

    RequestControls full;
    full.max_tokens = 32000;
    full.fast_mode = true;
    full.thinking_mode = ThinkingMode{ThinkingMode::Kind::Enabled, ""};
    full.thinking_budget = 8000;
    full.thinking_display = "summarized";
    full.reasoning_effort = "high";
    full.temperature_allowed = true;
    full.cache_control_allowed = true;
    full.context_management = true;

    RequestControls plain;
    plain.temperature_allowed = false;

    // Sets the ordinary effort but no start effort. Once effort may change during the
    // conversation, the ordinary one is ignored, so no output_config is expected.
    RequestControls mid;
    mid.mid_conversation_output_config = true;
    mid.reasoning_effort = "high";
    mid.context_management = false;

    const std::string msgs = R"("messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}])";
    struct Case {
        const char* what;
        ProviderRequest request;
        std::string expected;
    };
    // The cases hold copies of requests that still point at the history, tools, clearing rules and
    // controls above, so those have to be declared outside the blocks that fill this list.
    std::vector<Case> cases;
    {
        // Only the system prompt is marked here, since neither the last message nor a breakpoint
        // is asked for. Web search comes ahead of the offered tools, and the temperature 1.0 is
        // written as 1.
        ProviderRequest r = base(hello, &full);
        r.temperature = 1.0;
        r.system = "You are \"terse\".\n";
        r.cache_enabled = 1;
        r.cache_ttl_1h = true;
        r.tools = tools;
        r.web_search_enabled = true;
        r.tool_choice_none = true;
        r.context_clearing = &clearing;
        cases.push_back({"everything on", r,
                         std::string(R"({"model":"claude-sonnet-4-5","max_tokens":32000,"stream":true,"speed":"fast",)")
                             + R"("thinking":{"type":"enabled","budget_tokens":8000,"display":"summarized"},)"
                             + R"("output_config":{"effort":"high"},"temperature":1,)"
                             + R"("system":[{"type":"text","text":"You are \"terse\".\n","cache_control":{"type":"ephemeral","ttl":"1h"}}],)"
                             + msgs + R"(,"tools":[{"type":"web_search_20250305","name":"web_search"},)"
                             + R"({"name":"read","description":"Reads a file.","input_schema":{"type":"object","properties":{"path":{"type":"string"}}}},)"
                             + R"({"name":"broken","description":"Outside schema.","input_schema":{"type":"object","properties":{}}},)"
                             + R"({"name":"listed","description":"Not an object.","input_schema":{"type":"object","properties":{}}}],)"
                             + R"("tool_choice":{"type":"none"},)"
                             + R"("context_management":{"edits":[{"type":"clear_tool_uses_20250919","trigger":{"type":"input_tokens","value":100000},)"
                             + R"("keep":{"type":"tool_uses","value":3},"clear_at_least":{"type":"input_tokens","value":20000},)"
                             + R"("exclude_tools":["memory","todo"]}]}})"});
    }
    {
        ProviderRequest r = base(hello, nullptr);
        cases.push_back({"nothing but the model, the stream and the messages", r,
                         R"({"model":"claude-sonnet-4-5","stream":true,)" + msgs + "}"});
    }
    {
        // Covers settings that do nothing by themselves: the one-hour lifetime needs caching to be
        // switched on, tool_choice needs at least one tool, and the temperature needs permission
        // from the controls.
        ProviderRequest r = base(hello, &plain);
        r.temperature = 0.25;
        r.system = "sys";
        r.cache_ttl_1h = true;
        r.tool_choice_none = true;
        cases.push_back({"no temperature when not allowed, no cache control when caching is off, no tool choice without tools",
                         r,
                         R"({"model":"claude-sonnet-4-5","stream":true,"system":[{"type":"text","text":"sys"}],)" + msgs
                             + "}"});
    }
    {
        // Web search is enough to open the tools array although no tools are offered. As
        // tool_choice_none is not set, no tool_choice follows.
        ProviderRequest r = base(hello, &full);
        r.web_search_enabled = true;
        r.context_clearing = &clearing_all;
        r.temperature = 0.5;
        cases.push_back({"web search alone; clearing without excluded tools", r,
                         std::string(R"({"model":"claude-sonnet-4-5","max_tokens":32000,"stream":true,"speed":"fast",)")
                             + R"("thinking":{"type":"enabled","budget_tokens":8000,"display":"summarized"},)"
                             + R"("output_config":{"effort":"high"},"temperature":0.5,)" + msgs
                             + R"(,"tools":[{"type":"web_search_20250305","name":"web_search"}],)"
                             + R"("context_management":{"edits":[{"type":"clear_tool_uses_20250919","trigger":{"type":"input_tokens","value":5},)"
                             + R"("keep":{"type":"tool_uses","value":0},"clear_at_least":{"type":"input_tokens","value":6}}]}})"});
    }
    {
        // The request does have clearing rules, but the controls have context management off, so
        // they must not reach the body.
        ProviderRequest r = base(hello, &mid);
        r.context_clearing = &clearing;
        cases.push_back({"a conversation whose effort changes takes the start effort only, and clearing needs its switch",
                         r, R"({"model":"claude-sonnet-4-5","stream":true,)" + msgs + "}"});
    }
    for (const Case& c : cases) {
        const Written out = write(c.request);
        EXPECT_EQ(out.body, c.expected) << c.what;
        EXPECT_EQ(python_json_check(out.body), out.body) << c.what;
    }
}

struct HistoryCase {
    const char* what;
    std::vector<ChatMessage> history;
    // Each entry pairs an index into the history, empty messages included, with an effort, or with
    // no word at all.
    std::vector<EffortChange> changes;
    bool cache_last = false;
    // The index of the message to mark, counted in the history and not in the array that is
    // written.
    std::optional<size_t> breakpoint_a;
    const char* messages; // the "messages" array
    const char* last;     // the body from last_message_start to messages_end
};

// Two user messages are joined only when an empty assistant message stood between them; directly
// adjacent ones stay separate. An effort change is written as a system message with empty content
// ahead of the message at its index, and it blocks the joining even when that message is empty. In
// the case with five changes, index 0 has no word, index 1 ends with "medium" after "max", and
// index 7 is past the end, so a single change is written.
const HistoryCase HISTORIES[] = {
    {"an empty history", {}, {}, false, std::nullopt, "[]", ""},
    {"only empty messages", {empty(Role::User), empty(Role::Assistant)}, {}, true, std::nullopt, "[]", ""},
    {"user, empty assistant, user become one user message; the mark goes on the second part only",
     {user("a"), empty(Role::Assistant), user("b")}, {}, true, std::nullopt,
     R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b","cache_control":{"type":"ephemeral"}}]}])",
     R"(,{"type":"text","text":"b","cache_control":{"type":"ephemeral"}}]}])"},
    {"two user messages in a row stay two", {user("a"), user("b")}, {}, false, std::nullopt,
     R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"user","content":[{"type":"text","text":"b"}]}])",
     R"(,{"role":"user","content":[{"type":"text","text":"b"}]}])"},
    {"a breakpoint by index and an assistant in between", {user("a"), assistant("b"), user("c")}, {}, false, 0,
     R"([{"role":"user","content":[{"type":"text","text":"a","cache_control":{"type":"ephemeral"}}]},)"
     R"({"role":"assistant","content":[{"type":"text","text":"b"}]},{"role":"user","content":[{"type":"text","text":"c"}]}])",
     R"(,{"role":"user","content":[{"type":"text","text":"c"}]}])"},
    {"the last message with content is the last one marked", {user("a"), assistant("b"), empty(Role::User)}, {}, true,
     std::nullopt,
     R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"assistant","content":[{"type":"text","text":"b","cache_control":{"type":"ephemeral"}}]}])",
     R"(,{"role":"assistant","content":[{"type":"text","text":"b","cache_control":{"type":"ephemeral"}}]}])"},
    {"an effort change at an empty message stops the merge",
     {user("a"), empty(Role::Assistant), user("b")}, {{1, "low"}}, false, std::nullopt,
     R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"system","content":[],"output_config":{"effort":"low"}},)"
     R"({"role":"user","content":[{"type":"text","text":"b"}]}])",
     R"(,{"role":"user","content":[{"type":"text","text":"b"}]}])"},
    {"the last word at an index wins, entries without a word change nothing, unmatched ones are dropped",
     {user("a"), assistant("b")}, {{0, std::nullopt}, {1, "max"}, {1, std::nullopt}, {1, "medium"}, {7, "low"}}, false,
     std::nullopt,
     R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"system","content":[],"output_config":{"effort":"medium"}},)"
     R"({"role":"assistant","content":[{"type":"text","text":"b"}]}])",
     R"(,{"role":"assistant","content":[{"type":"text","text":"b"}]}])"},
    {"an effort change before the first message", {user("a")}, {{0, "high"}}, false, std::nullopt,
     R"([{"role":"system","content":[],"output_config":{"effort":"high"}},{"role":"user","content":[{"type":"text","text":"a"}]}])",
     R"(,{"role":"user","content":[{"type":"text","text":"a"}]}])"},
};

TEST(AnthropicRequest, HistoryBecomesMessagesWithMarksAndEffortChanges)
{
    for (const HistoryCase& c : HISTORIES) {
        // Both switches are on for every case, so an expected array without marks or changes comes
        // from the history and the case's own settings, not from a disabled feature.
        RequestControls controls;
        controls.cache_control_allowed = true;
        controls.mid_conversation_output_config = true;
        controls.effort_changes = c.changes;
        ProviderRequest r = base(c.history, &controls);
        r.cache_enabled = 1;
        r.cache_last_content_message = c.cache_last;
        r.cache_breakpoint_a = c.breakpoint_a;
        const Written out = write(r);
        // None of the settings used here adds a member before the messages, so the body starts the
        // same way in every case and its length gives the expected messages_start.
        const std::string head = R"({"model":"claude-sonnet-4-5","stream":true)";
        EXPECT_EQ(out.body, head + ",\"messages\":" + c.messages + "}") << c.what;
        EXPECT_EQ(python_json_check(out.body), out.body) << c.what;
        EXPECT_EQ(out.messages_start, head.size()) << c.what;
        // After the closing bracket only the closing brace of the body follows, so the bracket is
        // the second character from the end.
        EXPECT_EQ(out.messages_end + 2, out.body.size()) << c.what;
        // An offset of 0 means there is no last message and is turned into an empty text.
        // Otherwise the slice includes the closing bracket, hence the + 1.
        const std::string last = out.last_message_start == 0
                                   ? std::string()
                                   : out.body.substr(out.last_message_start, out.messages_end + 1 - out.last_message_start);
        EXPECT_EQ(last, c.last) << c.what;
    }
}

TEST(AnthropicRequest, TheCachingSwitchAloneMarksSystemAndLastMessage)
{
    // Default controls (as every agent request resolves them): the switch alone places the marks.
    RequestControls controls;
    const std::vector<ChatMessage> history = {user("a")};
    ProviderRequest r = base(history, &controls);
    r.system = "be brief";
    r.cache_enabled = 1;
    r.cache_last_content_message = true;
    const std::string marked = write(r).body;
    EXPECT_EQ(marked, R"({"model":"claude-sonnet-4-5","stream":true,)"
                      R"("system":[{"type":"text","text":"be brief","cache_control":{"type":"ephemeral"}}],)"
                      R"("messages":[{"role":"user","content":[{"type":"text","text":"a",)"
                      R"("cache_control":{"type":"ephemeral"}}]}]})");
    // The request still asks for a mark on the last message, so this shows that the switch
    // overrides that wish and also clears the mark on the system prompt.
    r.cache_enabled = 0;
    EXPECT_EQ(write(r).body.find("cache_control"), std::string::npos);
}

TEST(AnthropicRequest, EmptyHistoryMarksSpanTheBareArray)
{
    RequestControls controls;
    const Written out = write(base({}, &controls));
    // The text ,"messages":[ has 13 characters: the comma, ten for the quoted name, the colon and
    // the bracket. The closing bracket therefore sits 13 places after the start when the array is
    // empty.
    EXPECT_EQ(out.messages_end, out.messages_start + 13);
    EXPECT_EQ(out.last_message_start, 0u);
}

TEST(AnthropicRequest, EffortChangesAreIgnoredWithoutTheirSwitch)
{
    RequestControls controls;
    // Three different words, so the body shows which source was used. Without the switch only
    // reasoning_effort counts, and the change at index 0 adds no system message.
    controls.reasoning_effort = "low";
    controls.start_effort = "max";
    controls.effort_changes = {{0, "high"}};
    const std::vector<ChatMessage> history = {user("a")};
    const Written out = write(base(history, &controls));
    EXPECT_EQ(out.body, R"({"model":"claude-sonnet-4-5","stream":true,"output_config":{"effort":"low"},)"
                        R"("messages":[{"role":"user","content":[{"type":"text","text":"a"}]}]})");
    controls.mid_conversation_output_config = true;
    // With the switch on, the change would add a system message. Clearing it leaves start_effort
    // replacing reasoning_effort as the only difference between the two bodies.
    controls.effort_changes.clear();
    EXPECT_EQ(write(base(history, &controls)).body,
              R"({"model":"claude-sonnet-4-5","stream":true,"output_config":{"effort":"max"},)"
              R"("messages":[{"role":"user","content":[{"type":"text","text":"a"}]}]})");
}

TEST(AnthropicRequest, PythonReadsTheValuesMeant)
{
    RequestControls controls;
    // The largest 64-bit value has to be written as an integer. Passed through a double it would
    // be rounded to 18446744073709551616, and Python would print that instead.
    controls.max_tokens = 18446744073709551615u;
    controls.temperature_allowed = true;
    // The text mixes characters that JSON requires to be escaped (quote, backslash, tab, bell)
    // with multi-byte ones. The tool id has three characters that are not accepted and occurs both
    // in the call and in its result; both must become toolu_1__, or the result would no longer
    // match its call.
    const std::vector<ChatMessage> history = {
        {Role::User, {TextBlock{"quote \" backslash \\ tab \t bell \x07 é 😀"}}},
        {Role::Assistant, {ToolUseBlock{"toolu.1/é", "read", R"({"path":"a"})", ""}}},
        {Role::User, {ToolResultBlock{"toolu.1/é", "line1\nline2", true}}},
    };
    ProviderRequest r = base(history, &controls);
    r.temperature = 0.7;
    r.system = "sys\u2028";
    const Written out = write(r);
    // Reads the input as bytes and decodes it as UTF-8 explicitly, so the result does not depend
    // on the locale. repr makes control characters and U+2028 visible in the output.
    const std::string script = R"PY(
import json, sys
b = json.loads(sys.stdin.buffer.read().decode("utf-8"))
m = b["messages"]
print(b["max_tokens"], repr(b["temperature"]), b["stream"] is True)
print(repr(b["system"][0]["text"]))
print(repr(m[0]["content"][0]["text"]))
print(m[1]["content"][0]["id"], m[1]["content"][0]["input"]["path"])
print(m[2]["content"][0]["tool_use_id"], repr(m[2]["content"][0]["content"]), m[2]["content"][0]["is_error"])
)PY";
    const auto run = quarnel::test::run_python(script, out.body);
    // Stops here if the script failed, for example on a body it cannot parse, and shows Python's
    // own error instead of a comparison with incomplete output.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "18446744073709551615 0.7 True\n"
                       "'sys\\u2028'\n"
                       "'quote \" backslash \\\\ tab \\t bell \\x07 é 😀'\n"
                       "toolu_1__ a\n"
                       "toolu_1__ 'line1\\nline2' True\n");
}

// The names keep a fixed order (context management, effort changes, fast mode), joined by commas
// without spaces. A skipped one leaves no stray comma, and with all three off the text is empty.
TEST(AnthropicRequest, BetaHeaderNamesTheSwitchedOnBetasInOrder)
{
    const struct {
        bool context, mid, fast;
        const char* expected;
    } cases[] = {
        {false, false, false, ""},
        {true, false, false, "context-management-2025-06-27"},
        {false, false, true, "fast-mode-2026-02-01"},
        {true, true, true, "context-management-2025-06-27,mid-conversation-output-config-2026-07-01,fast-mode-2026-02-01"},
        {false, true, true, "mid-conversation-output-config-2026-07-01,fast-mode-2026-02-01"},
    };
    for (const auto& c : cases) {
        // All three switches are assigned in every case, so the expected text does not depend on
        // their defaults.
        RequestControls controls;
        controls.context_management = c.context;
        controls.mid_conversation_output_config = c.mid;
        controls.fast_mode = c.fast;
        EXPECT_EQ(anthropic_beta_header(controls), c.expected);
    }
}

} // namespace
} // namespace quarnel::ai
