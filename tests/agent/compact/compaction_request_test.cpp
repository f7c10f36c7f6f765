// The compaction summary request as it goes out: the session's own model on its own account gets
// the session's tools beside the history's calls (a provider refuses calls without tools), another
// compactor gets the calls as text and no tools; the compactor's catalog row caps the answer.
#include "agent/agent_session.h"
#include "agent/turn_event.h"
#include "agent/compaction_summary.h"
#include "agent/journal/signature.h"
#include "agent/persona_prompt.h"
#include "agent/planning/side_request.h"
#include "agent/request_parts.h"
#include "accounts/catalog/models_toml.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;

// An Anthropic connection that keeps the bodies it is sent and answers each with a failure.
struct CompactionRequestCapture final : SideRequestProvider {
    // One entry per send, in call order. The tests check the size before they index, which also
    // pins that a failed answer is not followed by a second send.
    std::vector<std::string> bodies;
    ai::WireDialect wire_dialect() override { return ai::WireDialect::AnthropicMessages; }
    std::optional<std::string> preflight() override { return std::nullopt; }
    std::optional<ConnectionCapabilities> model_capabilities(std::string_view) override { return std::nullopt; }
    void apply_request_options(const ai::RequestControls&) override {}
    void set_cancel_flag(const ai::http::SharedFlag&) override {}
    void set_thread_id(std::string_view) override {}
    // The sink goes unused, so no part of an answer arrives. The returned text is the error, and
    // the tests expect the same text back from compaction_summary_request.
    std::optional<std::string> send_request(std::string_view body, const ChunkSink&) override
    {
        // The body is a view, so it is copied here to stay readable after the caller's buffer is
        // gone.
        bodies.emplace_back(body);
        return "offline";
    }
    // Both ways of sending end in the same list, so a test need not know which one the summary
    // request takes.
    std::optional<std::string> send_one_off(std::string_view body, const ChunkSink& sink) override
    {
        return send_request(body, sink);
    }
    SideLeadTurn lead_turn(const RequestParts&, ai::StreamEventSink) override { return {}; }
};

// The starting point for the tests: passing this agent's own model and account_text asks for a
// summary by the session's own model, while another model name or account makes a different
// compactor.
AgentState compaction_request_agent()
{
    AgentState agent;
    agent.model = "claude-sonnet-5";
    agent.account_text = "anthropic";
    agent.model_record.name = agent.model;
    // Well above the 4096 that the requests carry as max_tokens, so a request that took the
    // model's own limit would show.
    agent.model_record.default_output_limit = 32000;
    // One finished tool round between two plain texts, so text, tool_use and tool_result blocks
    // all occur. The call and its result share the id c1, because the Messages API refuses a
    // result without its call.
    agent.history = {
        {Role::User, {ai::TextBlock{"fix the build"}}},
        {Role::Assistant, {ai::ToolUseBlock{"c1", "read", "{\"path\":\"a.rs\"}", ""}}},
        {Role::User, {ai::ToolResultBlock{"c1", "fn main() {}", false}}},
        {Role::Assistant, {ai::TextBlock{"fixed"}}},
    };
    // Tools on offer live in the turn scratch, apart from the history. The name matches the call
    // in the history, and it is what the tests read back from the body.
    agent_turn_scratch(agent).assembly.tools.offered_tools = {{"read", "Reads a file.", "{\"type\":\"object\"}"}};
    return agent;
}

// What Python reads of a body: the tool names, max_tokens and the kinds of content blocks sent.
std::string compaction_request_read(const std::string& body)
{
    // Parsing the JSON keeps the check free of key order and spacing. A missing tools list and an
    // empty one both print as [], a missing max_tokens makes the script fail, and sorting the set
    // gives each block kind once in a fixed order.
    const auto read = quarnel::test::run_python(
        "import json,sys\nd=json.loads(sys.stdin.read())\n"
        "print([t['name'] for t in d.get('tools', [])], d['max_tokens'],\n"
        "      sorted({b['type'] for m in d['messages'] for b in m['content']}))",
        body);
    // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a
    // value. After a failure the output still goes back, and the caller's comparison fails too.
    EXPECT_EQ(read.exit_code, 0) << read.err << "\n" << body;
    return read.out;
}

// The two halves differ in the model name alone; account, history and prompt are the same, so the
// name decides which form the history takes.
TEST(CompactionRequest, TheSessionsOwnModelGetsItsToolsAnotherGetsText)
{
    TurnListenerFn quiet([](const TurnEvent&) {});
    {
        AgentState agent = compaction_request_agent();
        CompactionRequestCapture provider;
        const auto result = compaction_summary_request(agent, provider, agent.model, agent.account_text, agent.history,
                                                       "Summarise.", false, quiet);
        // The connection's error text has to come through unchanged.
        EXPECT_EQ(result, std::unexpected(std::string("offline")));
        ASSERT_EQ(provider.bodies.size(), 1u);
        // The answer is limited to 4096 although the model record allows 32000, and the tool
        // blocks keep their own kinds.
        EXPECT_EQ(compaction_request_read(provider.bodies[0]), "['read'] 4096 ['text', 'tool_result', 'tool_use']\n");
    }
    {
        // A fresh agent and provider, so the body count starts at zero and nothing from the first
        // request carries over.
        AgentState agent = compaction_request_agent();
        CompactionRequestCapture provider;
        (void)compaction_summary_request(agent, provider, "claude-haiku-5", agent.account_text, agent.history,
                                         "Summarise.", false, quiet);
        ASSERT_EQ(provider.bodies.size(), 1u);
        // The call and the result have become text blocks, so text is the one kind left and no
        // tool has to be declared.
        EXPECT_EQ(compaction_request_read(provider.bodies[0]), "[] 4096 ['text']\n");
    }
}

TEST(CompactionRequest, TheCompactorsCatalogRowCapsItsAnswer)
{
    quarnel::test::TempDir dir;
    accounts::CatalogModelRow row;
    row.name = "claude-haiku-5";
    // Lower than the 4096 sent when no row is found, so the expected 2000 can come from this row.
    row.room = 2000;
    {
        // The loaded result is held across the save and let go at the end of the block, before the
        // summary request turns to the same directory.
        auto lock = accounts::models_catalog_load(dir.path(), 5);
        ASSERT_TRUE(lock);
        // Saved under the agent's account_text, with a row named after the compactor asked for
        // below; both have to match for the row to apply.
        ASSERT_TRUE(accounts::models_catalog_save(dir.path(), "anthropic", {row}, 1700000000));
    }
    AgentState agent = compaction_request_agent();
    // The shared agent starts without a catalog directory, so a test that wants a row has to set
    // it. The temporary directory is declared before the agent and therefore outlives it.
    agent.catalog_dir = dir.path();
    CompactionRequestCapture provider;
    TurnListenerFn quiet([](const TurnEvent&) {});
    (void)compaction_summary_request(agent, provider, "claude-haiku-5", agent.account_text, agent.history,
                                     "Summarise.", false, quiet);
    ASSERT_EQ(provider.bodies.size(), 1u);
    EXPECT_EQ(compaction_request_read(provider.bodies[0]), "[] 2000 ['text']\n");
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

// An Anthropic stream of one answer: optionally a tool call of the back end's own, then the text.
// The connection hands the decoder one event's data at a time.
std::vector<std::string> compaction_answer_stream(std::string_view text, bool with_tool_call)
{
    std::vector<std::string> s;
    // The event name is dropped, as each data string repeats it in its type field.
    const auto event = [&s](std::string_view, std::string_view data) { s.emplace_back(data); };
    // The 1000 input tokens are reported here and the 200 output tokens in message_delta near the
    // end; the pricing tests calculate with these two numbers.
    event("message_start", R"({"type":"message_start","message":{"id":"m1","type":"message","role":"assistant",)"
                           R"("model":"m","content":[],"usage":{"input_tokens":1000,"output_tokens":0,)"
                           R"("cache_read_input_tokens":0,"cache_creation_input_tokens":0}}})");
    // Content blocks are numbered from 0 in the order they open, so the text is block 0 alone and
    // block 1 behind a tool call. All three events of the text block must carry the same number.
    int index = 0;
    if (with_tool_call) {
        // The block opens with an empty input, and the arguments follow as a JSON fragment, here
        // an empty object.
        event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use",)"
                                     R"("id":"t1","name":"Read","input":{}}})");
        event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta",)"
                                     R"("partial_json":"{}"}})");
        event("content_block_stop", R"({"type":"content_block_stop","index":0})");
        index = 1;
    }
    const std::string i = std::to_string(index);
    event("content_block_start",
          R"({"type":"content_block_start","index":)" + i + R"(,"content_block":{"type":"text","text":""}})");
    // Line feeds are the one thing escaped, as a raw one is not allowed in a JSON string. The text
    // passed in must therefore hold no double quotes, backslashes or other control characters.
    std::string quoted;
    for (const char c : text)
        quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
    event("content_block_delta", R"({"type":"content_block_delta","index":)" + i +
                                     R"(,"delta":{"type":"text_delta","text":")" + quoted + R"("}})");
    event("content_block_stop", R"({"type":"content_block_stop","index":)" + i + "}");
    // The stop reason is end_turn with or without the tool call, so a decoder learns of the call
    // from the block itself.
    event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":200}})");
    event("message_stop", R"({"type":"message_stop"})");
    return s;
}

// Answers every request with one stream, keeping the bodies.
struct CompactionRequestAnswering final : SideRequestProvider {
    // Set before the request. It is replayed in full on each send, so one provider can answer
    // several requests in a row.
    std::vector<std::string> stream;
    std::vector<std::string> bodies;
    ai::WireDialect wire_dialect() override { return ai::WireDialect::AnthropicMessages; }
    std::optional<std::string> preflight() override { return std::nullopt; }
    std::optional<ConnectionCapabilities> model_capabilities(std::string_view) override { return std::nullopt; }
    void apply_request_options(const ai::RequestControls&) override {}
    void set_cancel_flag(const ai::http::SharedFlag&) override {}
    void set_thread_id(std::string_view) override {}
    // The whole stream is pushed through the sink before this returns, and the empty result then
    // reports success.
    std::optional<std::string> send_request(std::string_view body, const ChunkSink& sink) override
    {
        bodies.emplace_back(body);
        for (const std::string& chunk : stream)
            sink(chunk);
        return std::nullopt;
    }
    std::optional<std::string> send_one_off(std::string_view body, const ChunkSink& sink) override
    {
        return send_request(body, sink);
    }
    SideLeadTurn lead_turn(const RequestParts&, ai::StreamEventSink) override { return {}; }
};

constexpr std::string_view COMPACTION_REQUEST_SUMMARY =
    "## Goal\nship\n## Constraints\nnone\n## Decisions\nkeep\n## Files and Checks\na.rs\n"
    "## Unresolved Issues\nnone\n## Next Steps\ntest\n<!-- compact:complete -->";

// The summary's report carries the usage priced at the compactor's list prices.
TEST(CompactionRequestPricing, TheUsageIsPricedAtTheCatalogsPrices)
{
    quarnel::test::TempDir dir;
    accounts::CatalogModelRow row;
    row.name = "claude-haiku-5";
    // A price counts millionths of a dollar per million tokens, and a cost is tokens times price.
    // 1000 input tokens give 1,000,000,000 and 200 output tokens the same, together 2,000,000,000,
    // which stands for $0.002.
    row.input = 1'000'000; // $1 / $5 per million tokens
    row.output = 5'000'000;
    {
        auto lock = accounts::models_catalog_load(dir.path(), 5);
        ASSERT_TRUE(lock);
        ASSERT_TRUE(accounts::models_catalog_save(dir.path(), "anthropic", {row}, 1700000000));
    }
    AgentState agent = compaction_request_agent();
    agent.catalog_dir = dir.path();
    CompactionRequestAnswering provider;
    provider.stream = compaction_answer_stream(COMPACTION_REQUEST_SUMMARY, false);
    std::optional<uint64_t> cost;
    // Kept apart from the cost, because an absent cost is a valid report and would otherwise look
    // the same as no report at all.
    bool reported = false;
    // The kind is checked first because std::get throws when the payload holds another type. The
    // cost is copied out during the call, so nothing of the report has to outlive it.
    TurnListenerFn listener([&](const TurnEvent& event) {
        if (event.kind != TurnEventKind::SummaryReport)
            return;
        reported = true;
        cost = std::get<SummaryReportPayload>(event.payload).report->cost;
    });
    const auto summary = compaction_summary_request(agent, provider, "claude-haiku-5", agent.account_text,
                                                    agent.history, "Summarise.", false, listener);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    ASSERT_TRUE(reported);
    // The sum is done in unsigned int, where 2,000,000,000 still fits under 4,294,967,295; much
    // larger counts or prices here would need a 64-bit operand.
    EXPECT_EQ(cost, 1000u * 1'000'000 + 200u * 5'000'000);

    // Without a catalog row nothing is priced.
    agent.catalog_dir.reset();
    // The first request left this true. The old cost is still in place as well, so the empty value
    // expected below can come only from the second report.
    reported = false;
    (void)compaction_summary_request(agent, provider, "claude-haiku-5", agent.account_text, agent.history,
                                     "Summarise.", false, listener);
    ASSERT_TRUE(reported);
    EXPECT_EQ(cost, std::nullopt);
}

// The usage event comes between the start and the report, with the priced usage, the compactor
// and whether the history went as text; a failed exchange still reports, without usage.
TEST(CompactionRequestPricing, TheUsageEventPrecedesTheReport)
{
    quarnel::test::TempDir dir;
    accounts::CatalogModelRow row;
    row.name = "claude-haiku-5";
    row.input = 1'000'000;
    row.output = 5'000'000;
    {
        auto lock = accounts::models_catalog_load(dir.path(), 5);
        ASSERT_TRUE(lock);
        ASSERT_TRUE(accounts::models_catalog_save(dir.path(), "anthropic", {row}, 1700000000));
    }
    AgentState agent = compaction_request_agent();
    agent.catalog_dir = dir.path();
    // Collects each event's kind in order, and the comparison is of the whole list, so an extra,
    // missing or swapped event fails.
    std::vector<TurnEventKind> kinds;
    std::optional<CompactUsagePayload> used;
    std::optional<uint64_t> report_cost;
    // Payloads are picked by their type and not by the kind, so the order check and the content
    // checks stay independent. The usage payload is copied to be read after the request has
    // returned.
    TurnListenerFn listener([&](const TurnEvent& event) {
        kinds.push_back(event.kind);
        if (const auto* payload = std::get_if<CompactUsagePayload>(&event.payload))
            used = *payload;
        if (const auto* payload = std::get_if<SummaryReportPayload>(&event.payload))
            report_cost = payload->report->cost;
    });
    const std::vector<TurnEventKind> expected{TurnEventKind::CompactAttempt, TurnEventKind::CompactUsage,
                                              TurnEventKind::SummaryReport};
    {
        CompactionRequestAnswering provider;
        provider.stream = compaction_answer_stream(COMPACTION_REQUEST_SUMMARY, false);
        const auto summary = compaction_summary_request(agent, provider, "claude-haiku-5", agent.account_text,
                                                        agent.history, "Summarise.", false, listener);
        ASSERT_TRUE(summary.has_value()) << summary.error();
        EXPECT_EQ(kinds, expected);
        ASSERT_TRUE(used);
        EXPECT_EQ(used->model, "claude-haiku-5");
        // The compactor is not the session's model, so the history went out as text.
        EXPECT_TRUE(used->converted);
        EXPECT_EQ(used->usage.input, 1000u);
        EXPECT_EQ(used->usage.output, 200u);
        EXPECT_EQ(used->cost, 1000u * 1'000'000 + 200u * 5'000'000);
        // The event and the report must agree, whichever of them a listener takes the cost from.
        EXPECT_EQ(used->cost, report_cost);
    }
    {
        // The listener appends to the list and overwrites the payload, so both are emptied first;
        // otherwise the first request's events could satisfy the checks below.
        kinds.clear();
        used.reset();
        CompactionRequestCapture failing;
        const auto result = compaction_summary_request(agent, failing, agent.model, agent.account_text, agent.history,
                                                       "Summarise.", false, listener);
        EXPECT_EQ(result, std::unexpected(std::string("offline")));
        EXPECT_EQ(kinds, expected);
        ASSERT_TRUE(used);
        EXPECT_EQ(used->model, agent.model);
        // This time the session's own model is asked, so its history keeps the tool blocks.
        EXPECT_FALSE(used->converted);
        EXPECT_EQ(used->usage.input, 0u);
        // An unpriced exchange has no cost at all, which differs from a cost of 0.
        EXPECT_EQ(used->cost, std::nullopt);
    }
}

// A connection that leads the turn itself and keeps the request parts it is given.
struct CompactionRequestLeading final : SideRequestProvider {
    std::vector<ForeignThinkingScan> scans;
    // With this dialect the request goes through lead_turn. Had it gone to one of the send
    // methods, the scans would stay empty and the size check would fail.
    ai::WireDialect wire_dialect() override { return ai::WireDialect::CursorAgent; }
    std::optional<std::string> preflight() override { return std::nullopt; }
    std::optional<ConnectionCapabilities> model_capabilities(std::string_view) override { return std::nullopt; }
    void apply_request_options(const ai::RequestControls&) override {}
    void set_cancel_flag(const ai::http::SharedFlag&) override {}
    void set_thread_id(std::string_view) override {}
    std::optional<std::string> send_request(std::string_view, const ChunkSink&) override { return "unused"; }
    std::optional<std::string> send_one_off(std::string_view, const ChunkSink&) override { return "unused"; }
    // The scan is copied because the parts are only borrowed for the call. The Failed turn then
    // ends the request, which is enough since the test looks at what was handed over.
    SideLeadTurn lead_turn(const RequestParts& parts, ai::StreamEventSink) override
    {
        scans.push_back(parts.foreign_thinking);
        return {SideLeadTurn::Kind::Failed, "offline"};
    }
};

// The session's own model gets the foreign thinking marks an ordinary request would carry;
// another compactor gets none (its history has no thinking left).
TEST(CompactionRequestForeignThinking, TheSessionsOwnModelGetsTheMarks)
{
    TurnListenerFn quiet([](const TurnEvent&) {});
    AgentState agent = compaction_request_agent();
    // The thinking block is marked openai while the session's account is anthropic. It goes in
    // after the first user message, and the user message inserted next keeps the roles
    // alternating.
    agent.history.insert(agent.history.begin() + 1,
                         ChatMessage{Role::Assistant, {ai::ThinkingBlock{"hmm", "", "openai"}, ai::TextBlock{"ok"}}});
    // begin() is asked for again, since the first insert may have moved the vector's storage.
    agent.history.insert(agent.history.begin() + 2, ChatMessage{Role::User, {ai::TextBlock{"go on"}}});
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    // Taken after both inserts, so the bounds are 6 and cover the new messages too; the size
    // before them would have been 4.
    assembly.foreign_bound_a = agent.history.size();
    assembly.foreign_bound_b = agent.history.size();
    CompactionRequestLeading provider;
    (void)compaction_summary_request(agent, provider, agent.model, agent.account_text, agent.history, "Summarise.",
                                     false, quiet);
    (void)compaction_summary_request(agent, provider, "claude-haiku-5", agent.account_text, agent.history,
                                     "Summarise.", false, quiet);
    // One scan for each request, in call order: the session's own model first, then the other
    // compactor.
    ASSERT_EQ(provider.scans.size(), 2u);
    EXPECT_EQ(provider.scans[0], (ForeignThinkingScan{true, 1, false, 1}));
    EXPECT_EQ(provider.scans[1], ForeignThinkingScan{});
}

// With the execution contract on, the session's own model gets the persona prompt its requests
// carry, with prompt caching; another compactor gets the configured prompt.
TEST(CompactionRequestPersona, TheSessionsOwnModelGetsThePersonaPrompt)
{
    // The system prompt may be a plain string or a list of text blocks, and both are reduced to
    // one text. The cache mark is searched for in the whole body, because it can sit on any block.
    const auto system_of = [](const std::string& body) {
        const auto read = quarnel::test::run_python(
            "import json,sys\nd=json.loads(sys.stdin.read())\ns=d.get('system','')\n"
            "print(s if isinstance(s,str) else ''.join(b['text'] for b in s))\n"
            "print('cache' if 'cache_control' in json.dumps(d) else 'no cache')",
            body);
        EXPECT_EQ(read.exit_code, 0) << read.err;
        return read.out;
    };
    TurnListenerFn quiet([](const TurnEvent&) {});
    AgentState agent = compaction_request_agent();
    agent.model_record.system_prompt = "You are quarnel.";
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    assembly.overlay.execution_overlay = true;
    // The entry names the session's model, next to the general switch above; the other compactor
    // has no entry.
    assembly.overlay.overlay_entries = {{"claude-sonnet-5", true}};
    assembly.duties = DutiesRecord{"review every diff", {}};
    CompactionRequestCapture own;
    (void)compaction_summary_request(agent, own, agent.model, agent.account_text, agent.history, "Summarise.", false,
                                     quiet);
    ASSERT_EQ(own.bodies.size(), 1u);
    // The order is part of the check: configured prompt, duties, then the contract, with blank
    // lines between. The line feed before the word cache is the one Python's print adds after the
    // system text.
    const std::string expected = "You are quarnel.\n\n" + std::string(DUTIES_HEADER) + "review every diff\n\n" +
                                 std::string(EXECUTION_CONTRACT) + "\ncache\n";
    EXPECT_EQ(system_of(own.bodies[0]), expected);

    CompactionRequestCapture other;
    (void)compaction_summary_request(agent, other, "claude-haiku-5", agent.account_text, agent.history, "Summarise.",
                                     false, quiet);
    ASSERT_EQ(other.bodies.size(), 1u);
    EXPECT_EQ(system_of(other.bodies[0]), "You are quarnel.\nno cache\n");
}

// Without the overlay the session's own model still gets the person's duties where its turns'
// requests carry them, without the follow-ups instruction (the summary ends no turn); the
// duties stay out while the prompt goes out unchanged, and another compactor gets none.
TEST(CompactionRequestPersona, TheSessionsOwnModelGetsTheDutiesWithoutTheOverlay)
{
    const auto system_of = [](const std::string& body) {
        const auto read = quarnel::test::run_python(
            "import json,sys\nd=json.loads(sys.stdin.read())\ns=d.get('system','')\n"
            "print(s if isinstance(s,str) else ''.join(b['text'] for b in s))",
            body);
        EXPECT_EQ(read.exit_code, 0) << read.err;
        return read.out;
    };
    TurnListenerFn quiet([](const TurnEvent&) {});
    AgentState agent = compaction_request_agent();
    agent.model_record.system_prompt = "You are quarnel." + std::string(FOLLOW_UPS_INSTRUCTION);
    // The section gives the length of the text appended to the prompt above, and the two must
    // agree: the expected prompts stop right after the first sentence.
    agent.model_record.prompt_sections = {{std::string(FOLLOW_UPS_SECTION), FOLLOW_UPS_INSTRUCTION.size()}};
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    assembly.duties = DutiesRecord{"review every diff", {}};
    // Each call has its own capture, so the count is 1 every time. The lambda returns a string and
    // cannot use ASSERT, hence the check for an empty list before indexing.
    const auto summary_system = [&](std::string_view model) {
        CompactionRequestCapture capture;
        (void)compaction_summary_request(agent, capture, model, agent.account_text, agent.history, "Summarise.",
                                         false, quiet);
        EXPECT_EQ(capture.bodies.size(), 1u);
        return capture.bodies.empty() ? std::string() : system_of(capture.bodies[0]);
    };
    EXPECT_EQ(summary_system(agent.model), "You are quarnel.\n\n" + std::string(DUTIES_HEADER) + "review every diff\n");
    EXPECT_EQ(summary_system("claude-haiku-5"), "You are quarnel.\n");
    // The assembly is a reference into the agent, so this changes the requests that follow. It has
    // to come after the check that expects the duties.
    assembly.overlay.persona_suppressed = true;
    EXPECT_EQ(summary_system(agent.model), "You are quarnel.\n");
}

// A back end that runs a whole agent of its own may make tool calls on the way to its summary;
// any other compactor that answers with a call fails.
TEST(CompactionRequestDelegated, AWholeAgentsToolCallsArePassedOver)
{
    TurnListenerFn quiet([](const TurnEvent&) {});
    CompactionRequestAnswering provider;
    // The tool call is block 0 and the complete summary block 1. All three requests below get this
    // same stream, so the account or model decides between success and refusal.
    provider.stream = compaction_answer_stream(COMPACTION_REQUEST_SUMMARY, true);
    // Neither account is the agent's own anthropic one, and the second shows that a name with a
    // suffix after a slash counts as well.
    for (const std::string_view account : {"claude-code", "agy-cli/work"}) {
        AgentState agent = compaction_request_agent();
        const auto summary = compaction_summary_request(agent, provider, "claude-sonnet-5", account, agent.history,
                                                        "Summarise.", false, quiet);
        ASSERT_TRUE(summary.has_value()) << account << ": " << summary.error();
        EXPECT_TRUE(summary->starts_with("## Goal\nship"));
    }
    AgentState agent = compaction_request_agent();
    const auto refused = compaction_summary_request(agent, provider, "claude-haiku-5", agent.account_text,
                                                    agent.history, "Summarise.", false, quiet);
    // A complete summary follows the call in the stream, yet the call alone makes the request
    // fail.
    EXPECT_EQ(refused, std::unexpected(std::string(TEXT_SIDE_TOOL_BLOCK)));
}

} // namespace
} // namespace quarnel::agent
