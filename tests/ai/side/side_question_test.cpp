// The side question step against a scripted event-stream server on loopback: the side
// conversation spliced into the last request (read back by Python's json), its passes of
// read-only tools, its stop, answer cap and thinking notice, and the checks on tool paths.
#include "ai/side/side_question.h"
#include "ai/side/side_tools.h"

#include "ai/dialects/anthropic_request.h"
#include "ai/dialects/chat_request.h"
#include "ai/dialects/gemini_request.h"
#include "ai/dialects/responses_request.h"
#include "ai/provider/stream_request.h"
#include "json/writer.h"
#include "tests/ai/http_peers.h"
#include "tests/ai/provider_answers.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

using provider::test_answers::sse_answer;
using quarnel::test::ScriptPeer;
using quarnel::test::ScriptStep;
using quarnel::test::TempDir;

std::string json_text(std::string_view text)
{
    json::JsonWriter w;
    json::jsonw_string(w, text);
    return w.buffer;
}

// The events of one Anthropic Messages answer.
struct AnthropicAnswer {
    std::string events;
    uint32_t next = 0;

    void event(const std::string& type, const std::string& data) { events += "event: " + type + "\ndata: " + data + "\n\n"; }
    AnthropicAnswer& start(uint64_t input_tokens = 10)
    {
        event("message_start", R"({"type":"message_start","message":{"id":"m1","model":"claude-x","usage":{"input_tokens":)" +
                                   std::to_string(input_tokens) + "}}}");
        return *this;
    }
    AnthropicAnswer& text(const std::vector<std::string>& pieces)
    {
        const std::string index = std::to_string(next++);
        event("content_block_start", R"({"type":"content_block_start","index":)" + index +
                                         R"(,"content_block":{"type":"text","text":""}})");
        for (const std::string& piece : pieces)
            event("content_block_delta", R"({"type":"content_block_delta","index":)" + index +
                                             R"(,"delta":{"type":"text_delta","text":)" + json_text(piece) + "}}");
        event("content_block_stop", R"({"type":"content_block_stop","index":)" + index + "}");
        return *this;
    }
    AnthropicAnswer& thinking(const std::vector<std::string>& pieces)
    {
        const std::string index = std::to_string(next++);
        event("content_block_start", R"({"type":"content_block_start","index":)" + index +
                                         R"(,"content_block":{"type":"thinking","thinking":""}})");
        for (const std::string& piece : pieces)
            event("content_block_delta", R"({"type":"content_block_delta","index":)" + index +
                                             R"(,"delta":{"type":"thinking_delta","thinking":)" + json_text(piece) + "}}");
        event("content_block_delta", R"({"type":"content_block_delta","index":)" + index +
                                         R"(,"delta":{"type":"signature_delta","signature":"c2ln"}})");
        event("content_block_stop", R"({"type":"content_block_stop","index":)" + index + "}");
        return *this;
    }
    AnthropicAnswer& tool(const std::string& id, const std::string& name, const std::string& arguments)
    {
        const std::string index = std::to_string(next++);
        event("content_block_start", R"({"type":"content_block_start","index":)" + index +
                                         R"(,"content_block":{"type":"tool_use","id":")" + id + R"(","name":")" + name +
                                         R"(","input":{}}})");
        event("content_block_delta", R"({"type":"content_block_delta","index":)" + index +
                                         R"(,"delta":{"type":"input_json_delta","partial_json":)" + json_text(arguments) + "}}");
        event("content_block_stop", R"({"type":"content_block_stop","index":)" + index + "}");
        return *this;
    }
    AnthropicAnswer& error(const std::string& side_message)
    {
        event("error", R"({"type":"error","error":{"type":"overloaded_error","message":)" + json_text(side_message) + "}}");
        return *this;
    }
    std::string end(const std::string& stop_reason = "end_turn", uint64_t output_tokens = 5)
    {
        event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" + stop_reason +
                                   R"("},"usage":{"output_tokens":)" + std::to_string(output_tokens) + "}}");
        event("message_stop", R"({"type":"message_stop"})");
        return sse_answer(events);
    }
};

// Every answer on one kept connection, in order.
std::vector<std::vector<ScriptStep>> one_connection(const std::vector<std::string>& answers)
{
    std::vector<ScriptStep> steps;
    for (const std::string& answer : answers)
        steps.push_back({answer});
    return {steps};
}

// A real provider connection to the peer, recording what the step asks of it.
struct PeerConnection final : SideConnection {
    provider::RequestConfig config;
    WireDialect dialect = WireDialect::AnthropicMessages;
    std::optional<std::string> preflight_failure;
    std::vector<std::string> bodies;
    std::vector<std::chrono::nanoseconds> limits;
    size_t controls_applied = 0;

    explicit PeerConnection(const std::string& url)
        : config(*provider::request_config_anthropic_key("sk-test", url))
    {
    }
    std::optional<std::string> preflight() override { return preflight_failure; }
    std::optional<WireDialect> wire_dialect() override { return dialect; }
    void apply_request_options(const RequestControls&) override { ++controls_applied; }
    void set_cancel_flag(const http::SharedFlag& flag) override { config.client.cancel = flag; }
    std::optional<std::string> send_request(std::string_view body, std::chrono::nanoseconds limit,
                                            const SideChunkSink& sink) override
    {
        bodies.emplace_back(body);
        limits.push_back(limit);
        auto sent = provider::provider_stream_request(config, body, sink);
        if (!sent)
            return sent.error().text;
        return std::nullopt;
    }
};

struct RecordingRunner final : SideToolRunner {
    std::vector<std::string> calls;
    SideToolOutcome run(std::string_view name, std::string_view arguments) override
    {
        calls.push_back(std::string(name) + " " + std::string(arguments));
        return {"ran " + std::string(name), false};
    }
};

// What the listener saw, one line per record; optionally sets the cancel flag on the first text.
struct Seen {
    std::vector<std::string> lines;
    std::string text;
    http::SharedFlag cancel_on_text;

    SideListener listener()
    {
        return {this, [](void* context, SideOutputKind kind, std::string_view piece) {
                    auto& seen = *static_cast<Seen*>(context);
                    switch (kind) {
                    case SideOutputKind::ThinkingNotice: seen.lines.push_back("thinking"); break;
                    case SideOutputKind::AnswerText:
                        seen.text.append(piece);
                        if (seen.cancel_on_text)
                            seen.cancel_on_text->store(true);
                        break;
                    case SideOutputKind::ToolCall: seen.lines.push_back("tool " + std::string(piece)); break;
                    }
                }};
    }
};

ChatMessage side_message(Role role, std::string text)
{
    ChatMessage m;
    m.role = role;
    m.blocks.emplace_back(TextBlock{std::move(text)});
    return m;
}

const std::vector<ChatMessage> HISTORY = {side_message(Role::User, "Fix the build"), side_message(Role::Assistant, "Working on it")};

// The session's last request in a dialect, with where its messages end.
SideQuestion last_request(WireDialect dialect, std::string question)
{
    ProviderRequest request;
    request.model = "model-x";
    request.provider = "p";
    request.system = "Be brief.";
    request.messages = HISTORY;
    json::JsonWriter w;
    switch (dialect) {
    case WireDialect::AnthropicMessages: request_write_anthropic_messages(w, request); break;
    case WireDialect::ChatCompletions: request_write_chat_completions(w, request); break;
    case WireDialect::GeminiGenerateContent: request_write_gemini(w, request); break;
    case WireDialect::OpenAiResponses: request_write_responses(w, request, "Be brief.", std::nullopt); break;
    default: break;
    }
    SideQuestion side;
    side.question = std::move(question);
    side.body = w.buffer;
    side.messages_end = w.messages_end;
    side.dialect = dialect;
    return side;
}

// The message array of a body as Python's json reads it: its length, then each element's texts
// (or its kind: a tool result's content and error flag) on one line.
std::vector<std::string> python_messages(const std::string& body)
{
    const std::string script = R"(
import json, sys
body = json.loads(sys.stdin.read())
items = next(body[k] for k in ("messages", "contents", "input") if k in body)
print(len(items))
def texts(value):
    if isinstance(value, dict):
        if value.get("type") == "tool_result":
            yield "result[%s%s]" % (value.get("content"), " error" if value.get("is_error") else "")
            return
        if value.get("type") == "tool_use":
            yield "use[%s]" % value.get("name")
            return
        for k, v in value.items():
            if k in ("text", "content") and isinstance(v, str):
                yield v
            else:
                yield from texts(v)
    elif isinstance(value, list):
        for v in value:
            yield from texts(v)
for item in items:
    role = item.get("role", item.get("type", "?"))
    print(role + ": " + " | ".join(t.replace("\n", "\\n") for t in texts(item)))
)";
    const auto out = quarnel::test::run_python(script, body);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return quarnel::test::output_lines(out.out);
}

std::string wrapped_line(const std::string& role, const std::string& question)
{
    std::string wrapped = side_question_wrap(question);
    std::string escaped;
    for (char c : wrapped)
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    return role + ": " + escaped;
}

// Letters that do not repeat as a loop would (the stream stops answers that do).
std::string varied_text(size_t length, uint32_t seed)
{
    std::string text;
    uint32_t state = seed;
    while (text.size() < length) {
        state = state * 1103515245u + 12345u;
        text.push_back(static_cast<char>('a' + (state >> 16) % 26));
        if ((state >> 8) % 7 == 0)
            text.push_back(' ');
    }
    text.resize(length);
    return text;
}

std::vector<std::string> pieces_of(const std::string& text, size_t size)
{
    std::vector<std::string> pieces;
    for (size_t at = 0; at < text.size(); at += size)
        pieces.push_back(text.substr(at, size));
    return pieces;
}

TEST(SideQuestionStep, EarlierQuestionsAndTheNewOneAreSplicedIntoTheLastRequest)
{
    ScriptPeer peer(one_connection({AnthropicAnswer().start(12).thinking({"Hmm", " the linker"}).text({"The linker ", "fails."}).end("end_turn", 7)}));
    PeerConnection connection(peer.url("/v1/messages"));
    SideQuestion side = last_request(WireDialect::AnthropicMessages, "\n  Why is the build red?  \n");
    side.earlier = {{"What is X?", "X is a thing."}, {"And Y?", " \n\t"}};
    side.controls = RequestControls{};
    Seen seen;
    SideQuestionResult result;
    side_question_step(result, connection, side, nullptr, std::make_shared<std::atomic<bool>>(false), seen.listener());

    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.answer, "The linker fails.");
    EXPECT_EQ(seen.text, result.answer);
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"thinking"})); // one notice for two thinking pieces
    EXPECT_EQ(result.usage.input, 12u);
    EXPECT_EQ(result.usage.output, 7u);
    EXPECT_EQ(result.tool_attempt, std::nullopt);
    ASSERT_EQ(connection.bodies.size(), 1u);
    EXPECT_EQ(connection.limits[0], std::chrono::seconds(120));
    EXPECT_EQ(connection.controls_applied, 1u);
    EXPECT_EQ(python_messages(connection.bodies[0]),
              (std::vector<std::string>{"7", "user: Fix the build", "assistant: Working on it",
                                        wrapped_line("user", "What is X?"), "assistant: X is a thing.",
                                        wrapped_line("user", "And Y?"), "assistant: (no answer)",
                                        wrapped_line("user", "Why is the build red?")}));
}

TEST(SideQuestionStep, EveryDialectWithASidePathTakesTheSplicedMessages)
{
    const WireDialect dialects[] = {WireDialect::AnthropicMessages, WireDialect::ChatCompletions,
                                    WireDialect::GeminiGenerateContent, WireDialect::OpenAiResponses};
    for (const WireDialect dialect : dialects) {
        SCOPED_TRACE(static_cast<int>(dialect));
        const SideQuestion side = last_request(dialect, "Why?");
        const std::vector<SideExchange> earlier = {{"Before?", "Yes."}};
        const auto conversation = side_conversation_build(earlier, side.question);
        const auto elements = side_messages_write(dialect, conversation, nullptr);
        ASSERT_TRUE(elements);
        const auto body = side_body_splice(side.body, side.messages_end, *elements);
        ASSERT_TRUE(body);
        const auto before = python_messages(side.body);
        const auto after = python_messages(*body);
        ASSERT_FALSE(before.empty());
        ASSERT_EQ(after.size(), before.size() + 3);
        EXPECT_EQ(std::stoul(after[0]), std::stoul(before[0]) + 3);
        EXPECT_NE(after.back().find("</btw>\\n\\nWhy?"), std::string::npos) << after.back();
        EXPECT_NE(after[after.size() - 2].find("Yes."), std::string::npos) << after[after.size() - 2];
    }
    // An empty message array takes the elements without a comma.
    EXPECT_EQ(side_body_splice(R"({"messages":[]})", 13, "{}"), R"({"messages":[{}]})");
    EXPECT_EQ(side_body_splice(R"({"messages":[1]})", 14, "{}"), R"({"messages":[1,{}]})");
    EXPECT_EQ(side_body_splice("{}", 3, "{}"), std::nullopt);
    EXPECT_EQ(side_messages_write(WireDialect::DevinConnect, {}, nullptr), std::nullopt);
}

TEST(SideQuestionStep, APassWithToolCallsIsWrittenInEveryDialect)
{
    // The second pass sends the first pass's tool call and its result after the question.
    const WireDialect dialects[] = {WireDialect::AnthropicMessages, WireDialect::ChatCompletions,
                                    WireDialect::GeminiGenerateContent, WireDialect::OpenAiResponses};
    for (const WireDialect dialect : dialects) {
        SCOPED_TRACE(static_cast<int>(dialect));
        const SideQuestion side = last_request(dialect, "What is in a.txt?");
        std::vector<ChatMessage> conversation = side_conversation_build({}, side.question);
        ChatMessage call;
        call.role = Role::Assistant;
        call.blocks.emplace_back(TextBlock{"Let me look."});
        call.blocks.emplace_back(ToolUseBlock{"call_1", "read", R"({"path":"a.txt"})", ""});
        conversation.push_back(std::move(call));
        ChatMessage results;
        results.role = Role::User;
        results.blocks.emplace_back(ToolResultBlock{"call_1", "the file says hello", false});
        conversation.push_back(std::move(results));

        const auto elements = side_messages_write(dialect, conversation, nullptr);
        ASSERT_TRUE(elements);
        const auto body = side_body_splice(side.body, side.messages_end, *elements);
        ASSERT_TRUE(body);
        // Python's json reads the body, and the array grew by the question, the call and its
        // result (a dialect may give a call or a result more than one element).
        const auto lines = python_messages(*body);
        ASSERT_FALSE(lines.empty());
        EXPECT_GT(std::stoul(lines[0]), std::stoul(python_messages(side.body)[0]) + 2);
        const std::string tail = body->substr(side.messages_end);
        for (const char* part : {"Let me look.", "the file says hello", "\"read\"", "a.txt"})
            EXPECT_NE(tail.find(part), std::string::npos) << part << " in " << tail;
        if (dialect != WireDialect::GeminiGenerateContent) { // Gemini's calls carry no id
            EXPECT_NE(tail.find("call_1"), std::string::npos) << tail;
        }
    }
}

TEST(SideQuestionStep, ToolCallsArePassedOrRefusedAndTheModelAnswersOnTheNextExchange)
{
    TempDir work;
    TempDir elsewhere;
    std::filesystem::create_directories(work / "src");
    quarnel::test::write_file(work / "src/a.txt", "inside\n");
    quarnel::test::write_file(elsewhere / "secret.txt", "outside\n");
    const std::string outside = (elsewhere / "secret.txt").string();

    const std::string read_args = R"({"path":"src/a.txt\r\n\n  )" + outside + R"("})";
    ScriptPeer peer(one_connection({
        AnthropicAnswer().start().text({"Let me look. "}).tool("t1", "read", read_args).tool("t2", "grep", R"({"pattern":"x","path":"src"})").end("tool_use"),
        AnthropicAnswer().start().tool("t3", "bash", R"({"command":"rm -rf src"})").tool("t4", "git", R"({"args":"status"})").end("tool_use"),
        AnthropicAnswer().start().text({"Done."}).end(),
    }));
    PeerConnection connection(peer.url("/v1/messages"));
    RecordingRunner runner;
    const SideToolContext tools{work.path(), &runner};
    Seen seen;
    SideQuestionResult result;
    side_question_step(result, connection, last_request(WireDialect::AnthropicMessages, "What does a.txt say?"), &tools,
                       nullptr, seen.listener());

    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.answer, "Let me look. Done.");
    EXPECT_EQ(result.tool_attempt, std::nullopt);
    EXPECT_EQ(runner.calls, (std::vector<std::string>{R"(grep {"pattern":"x","path":"src"})", R"(git {"args":"status"})"}));
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"tool read", "tool grep", "tool git"}));
    ASSERT_EQ(connection.bodies.size(), 3u);
    const auto second = python_messages(connection.bodies[1]);
    ASSERT_EQ(second.size(), 6u);
    EXPECT_EQ(second[4], "assistant: Let me look.  | use[read] | use[grep]");
    EXPECT_EQ(second[5], "user: result[" + side_path_outside(outside) + " error] | result[ran grep]");
    const auto third = python_messages(connection.bodies[2]);
    ASSERT_EQ(third.size(), 8u);
    EXPECT_EQ(third[7], "user: result[" + side_tool_refusal("bash") + " error] | result[ran git]");
    EXPECT_EQ(side_tool_refusal("bash"), "`bash` does not run in a side question (read-only only: read, grep, find, "
                                         "symbol, outline, git, memory_search, session_search, inject); answer "
                                         "directly without it");
}

TEST(SideQuestionStep, TheSixthExchangeRunsWithoutToolsAndACallThereEndsTheStep)
{
    TempDir work;
    quarnel::test::write_file(work / "a.txt", "x");
    std::vector<std::string> answers;
    for (int n = 1; n <= 6; ++n)
        answers.push_back(AnthropicAnswer().start().text({"p" + std::to_string(n) + " "}).tool("t" + std::to_string(n), "read", R"({"path":"a.txt"})").end("tool_use"));
    ScriptPeer peer(one_connection(answers));
    PeerConnection connection(peer.url("/v1/messages"));
    RecordingRunner runner;
    const SideToolContext tools{work.path(), &runner};
    Seen seen;
    SideQuestionResult result;
    side_question_step(result, connection, last_request(WireDialect::AnthropicMessages, "Keep reading?"), &tools, nullptr,
                       seen.listener());

    EXPECT_EQ(connection.bodies.size(), 6u);
    EXPECT_EQ(runner.calls.size(), 5u);
    EXPECT_EQ(result.tool_attempt, "read");
    EXPECT_EQ(result.answer, "p1 p2 p3 p4 p5 p6 ");
    EXPECT_EQ(result.error, std::nullopt);
}

TEST(SideQuestionStep, TheAnswerIsCappedAcrossExchangesAtACharacterBoundary)
{
    TempDir work;
    quarnel::test::write_file(work / "a.txt", "x");
    RecordingRunner runner;
    const SideToolContext tools{work.path(), &runner};
    {
        SCOPED_TRACE("one exchange, a two-byte character across the cap");
        // A provider sends whole characters in each piece: the last piece holds the character
        // whose second byte would pass the cap.
        const std::string text = varied_text(SIDE_ANSWER_CAP - 1, 1) + "\xC3\xA9" + "tail";
        ScriptPeer peer(one_connection({AnthropicAnswer().start().text(pieces_of(text, 500)).end()}));
        PeerConnection connection(peer.url("/v1/messages"));
        Seen seen;
        SideQuestionResult result;
        side_question_step(result, connection, last_request(WireDialect::AnthropicMessages, "Long?"), nullptr, nullptr,
                           seen.listener());
        EXPECT_EQ(result.answer, text.substr(0, SIDE_ANSWER_CAP - 1));
        EXPECT_EQ(seen.text, result.answer);
        EXPECT_EQ(result.error, std::nullopt);
    }
    {
        SCOPED_TRACE("two exchanges share the cap");
        const std::string first = varied_text(10000, 2);
        const std::string second = varied_text(10000, 3);
        ScriptPeer peer(one_connection({
            AnthropicAnswer().start().text(pieces_of(first, 500)).tool("t1", "read", R"({"path":"a.txt"})").end("tool_use"),
            AnthropicAnswer().start().text(pieces_of(second, 500)).tool("t2", "read", R"({"path":"a.txt"})").end("tool_use"),
        }));
        PeerConnection connection(peer.url("/v1/messages"));
        Seen seen;
        SideQuestionResult result;
        side_question_step(result, connection, last_request(WireDialect::AnthropicMessages, "Long?"), &tools, nullptr,
                           seen.listener());
        EXPECT_EQ(result.answer, first + second.substr(0, SIDE_ANSWER_CAP - first.size()));
        EXPECT_EQ(seen.text, result.answer);
        EXPECT_EQ(connection.bodies.size(), 2u); // a full answer ends the step, tool call or not
        EXPECT_EQ(result.error, std::nullopt);
    }
}

TEST(SideQuestionStep, TheAskerStopsTheStepAndItsAnswerStays)
{
    TempDir work;
    quarnel::test::write_file(work / "a.txt", "x");
    ScriptPeer peer(one_connection({AnthropicAnswer().start().text({"Partly "}).tool("t1", "read", R"({"path":"a.txt"})").end("tool_use")}));
    PeerConnection connection(peer.url("/v1/messages"));
    RecordingRunner runner;
    const SideToolContext tools{work.path(), &runner};
    Seen seen;
    seen.cancel_on_text = std::make_shared<std::atomic<bool>>(false);
    SideQuestionResult result;
    side_question_step(result, connection, last_request(WireDialect::AnthropicMessages, "Stop?"), &tools, seen.cancel_on_text,
                       seen.listener());
    EXPECT_EQ(result.answer, "Partly ");
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(connection.bodies.size(), 1u);
}

TEST(SideQuestionStep, AFollowUpsBlockAndAStreamErrorAreNotShownAsTheAnswer)
{
    {
        const std::string block = "\n<quarnel-follow-ups>[\"Run it\",\"Ship it\",\"Explain it\"]</quarnel-follow-ups>";
        ScriptPeer peer(one_connection({AnthropicAnswer().start().text({"The tests pass.", block}).end()}));
        PeerConnection connection(peer.url("/v1/messages"));
        Seen seen;
        SideQuestionResult result;
        side_question_step(result, connection, last_request(WireDialect::AnthropicMessages, "Green?"), nullptr, nullptr,
                           seen.listener());
        EXPECT_EQ(result.answer, "The tests pass.");
        EXPECT_EQ(seen.text, "The tests pass.");
    }
    {
        ScriptPeer peer(one_connection({AnthropicAnswer().start().text({"Half"}).error("Overloaded").end()}));
        PeerConnection connection(peer.url("/v1/messages"));
        Seen seen;
        SideQuestionResult result;
        side_question_step(result, connection, last_request(WireDialect::AnthropicMessages, "Busy?"), nullptr, nullptr,
                           seen.listener());
        EXPECT_EQ(result.error, "Overloaded");
        EXPECT_EQ(result.answer, "Half");
    }
}

TEST(SideQuestionStep, AConnectionThatCannotTakeTheQuestionEndsItWithOneMessage)
{
    struct Case {
        const char* what;
        WireDialect asked;
        WireDialect current;
        std::optional<std::string> preflight;
        bool empty_body;
        std::string error;
    };
    const Case cases[] = {
        {"not ready", WireDialect::AnthropicMessages, WireDialect::AnthropicMessages, "there is no key", false, "there is no key"},
        {"protocol changed", WireDialect::AnthropicMessages, WireDialect::ChatCompletions, std::nullopt, false,
         "the side-question connection changed protocol; ask again on the current model"},
        {"interactions", WireDialect::GeminiInteractions, WireDialect::GeminiInteractions, std::nullopt, false,
         "this provider's wire takes no side question"},
        {"devin", WireDialect::DevinConnect, WireDialect::DevinConnect, std::nullopt, false,
         "this provider's wire takes no side question"},
        {"no request yet", WireDialect::AnthropicMessages, WireDialect::AnthropicMessages, std::nullopt, true,
         std::string(TEXT_SIDE_NO_REQUEST)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeerConnection connection("http://127.0.0.1:9/v1/messages");
        connection.dialect = c.current;
        connection.preflight_failure = c.preflight;
        SideQuestion side = last_request(WireDialect::AnthropicMessages, "Why?");
        side.dialect = c.asked;
        if (c.empty_body)
            side = SideQuestion{};
        Seen seen;
        SideQuestionResult result;
        side_question_step(result, connection, side, nullptr, nullptr, seen.listener());
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(result.answer.empty());
        EXPECT_TRUE(connection.bodies.empty());
    }
}

TEST(SideToolPaths, EachToolsPathsAreTestedAgainstTheWorkingDirectory)
{
    TempDir work;
    TempDir elsewhere;
    std::filesystem::create_directories(work / "src");
    quarnel::test::write_file(work / "src/a.txt", "a");
    quarnel::test::write_file(work / "b.txt:3", "a file whose name ends like a line reference");
    quarnel::test::write_file(elsewhere / "s.txt", "s");
    std::filesystem::create_symlink(elsewhere.path(), work / "link");
    const std::string out = (elsewhere / "s.txt").string();

    struct Case {
        const char* what;
        std::string name;
        std::string arguments;
        std::vector<std::string> paths;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"read lines", "read", R"({"path":"src/a.txt\r\n\n  src/a.txt:12  \n"})", {"src/a.txt", "src/a.txt"}, std::nullopt},
        {"a line range after an existing file", "read", R"({"path":"src/a.txt:4-9"})", {"src/a.txt"}, std::nullopt},
        // A path that does not resolve is not known to lie inside.
        {"missing file with a line range", "read", R"({"path":"src/none.txt:4-9"})", {"src/none.txt"},
         side_path_outside("src/none.txt")},
        {"an existing name keeps its colon", "read", R"({"path":"b.txt:3"})", {"b.txt:3"}, std::nullopt},
        {"not a line reference", "read", R"({"path":"x:4a"})", {"x:4a"}, side_path_outside("x:4a")},
        {"second read line outside", "read", R"({"path":"src/a.txt\n)" + out + R"("})", {"src/a.txt", out}, side_path_outside(out)},
        {"git without paths", "git", R"({"args":"log"})", {}, std::nullopt},
        {"git cwd then path", "git", R"({"cwd":"src","path":"a.txt"})", {"src", "a.txt"}, side_path_outside("a.txt")},
        {"symbol needs no test", "symbol", R"({"path":"/etc"})", {}, std::nullopt},
        {"grep through a link", "grep", R"({"path":"link/s.txt"})", {"link/s.txt"}, side_path_outside("link/s.txt")},
        {"grep up and out", "grep", R"({"path":"../"})", {"../"}, side_path_outside("../")},
        {"find the working directory", "find", R"({"path":"."})", {"."}, std::nullopt},
        {"a second path member", "outline", R"({"path":"src","path":"/etc"})", {"src", "/etc"}, side_path_outside("/etc")},
        {"a path that is no string", "inject", R"({"path":["/etc"]})", {R"(["/etc"])"}, side_path_outside(R"(["/etc"])")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(side_tool_paths(c.name, c.arguments, work.path()), c.paths);
        EXPECT_EQ(side_paths_check(c.name, c.arguments, work.path()), c.refusal);
    }
    EXPECT_TRUE(path_is_inside("src/a.txt", work.path()));
    EXPECT_TRUE(path_is_inside((work / "src").string(), work.path()));
    EXPECT_FALSE(path_is_inside("src/none.txt", work.path()));
    EXPECT_FALSE(path_is_inside("src", work / "gone"));
    EXPECT_TRUE(side_tool_allowed("session_search"));
    EXPECT_FALSE(side_tool_allowed("write"));
}

} // namespace
} // namespace quarnel::ai
