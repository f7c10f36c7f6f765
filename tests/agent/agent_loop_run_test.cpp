// Whole turns of the agent loop against a Python model provider on loopback speaking Chat
// Completions and Anthropic Messages: the answers, and the request bodies the provider received.
#include "agent/agent_loop.h"
#include "agent/turn_event.h"
#include "agent/agent_session.h"
#include "agent/dialect_turn.h"
#include "agent/harness_notes.h"
#include "agent/prompt_cache_profile.h"
#include "tests/agent/agent_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarnel::agent {
namespace {

using quarnel::test::AnswerEnd;
using quarnel::test::connect;
using quarnel::test::Dialect;
using test::DIALECTS;
using quarnel::test::LoopAnswer;
using quarnel::test::LoopHost;

// Each test scripts the answers of a loopback host, connects an agent to it, runs one or two turns
// and then compares the turn result, the events its listener gathered and the request bodies. This
// helper picks the stream builder by dialect, so that one script can run over every entry of
// DIALECTS. A tool runner has to be installed before the turn that calls it, and host.bodies()
// comes after the last turn because it stops the host. The agent keeps its history between turns,
// which the cache-break test relies on.
std::string answer(const Dialect& d, const std::vector<std::string>& pieces, AnswerEnd end = AnswerEnd::Stop,
                   const std::string& id = "", const std::string& name = "", const std::string& args = "",
                   unsigned long long prompt_tokens = 11)
{
    return d.anthropic ? quarnel::test::anthropic_answer(pieces, end, id, name, args, prompt_tokens)
                       : test::chat_answer(pieces, end, id, name, args, prompt_tokens);
}

AgentState loop_agent_for(const Dialect& d)
{
    AgentState agent = quarnel::test::agent_for_dialect(d);
    // No script here needs more than three exchanges in a turn, so ten steps never run out by
    // accident; the step limit test lowers this to 1 itself.
    agent.model_record.steps = 10;
    // The retry test sees this number again as max_attempts in the retry event.
    agent.model_record.max_retries = 3;
    return agent;
}

// Sorts events by kind and copies their text out, so that the tests can check it after the turn is
// over. Kinds other than these three are ignored.
struct LoopRecorder final : TurnListener {
    // Text events joined in order of arrival, with nothing between them: "Hello" and ", world"
    // give "Hello, world".
    std::string text;
    std::vector<std::string> statuses;
    // Filled through std::get, which throws if a Retry event carries another payload, so a
    // mismatch of kind and payload doesn't pass unnoticed.
    std::vector<RetryPayload> retries;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::Text)
            text += event.text_view();
        else if (event.kind == TurnEventKind::Status)
            statuses.emplace_back(event.text_view());
        else if (event.kind == TurnEventKind::Retry)
            retries.push_back(std::get<RetryPayload>(event.payload));
    }
};

// Searches the raw JSON of the body, so a piece has to be written as it stands on the wire: no
// space after a colon, and quotes inside a string value escaped.
bool loop_has(const std::string& body, const std::string& piece) { return body.find(piece) != std::string::npos; }

// Answers every call with "result of " and its arguments, and keeps the calls.
struct EchoTools final : ToolBatchRunner {
    // Grows over all batches of a turn and is never cleared, so its size is the number of calls
    // that reached the runner.
    std::vector<ai::ToolUseBlock> seen;
    std::vector<ai::ToolResultBlock> run(AgentState&, ProviderConnection&, std::span<const ai::ToolUseBlock> calls,
                                         TurnListener&) override
    {
        std::vector<ai::ToolResultBlock> results;
        // One result per call, in call order and under the call's own id, since the id is what
        // ties a result to its call in the next request.
        for (const ai::ToolUseBlock& call : calls) {
            seen.push_back(call);
            results.push_back({call.id, "result of " + call.arguments, false});
        }
        return results;
    }
};

TEST(AgentLoopRun, PlainAnswerEndsTheTurnAndTheRequestCarriesThePrompt)
{
    for (const Dialect& d : DIALECTS) {
        SCOPED_TRACE(d.name);
        LoopHost host({{200, answer(d, {"Hello", ", world"})}});
        ProviderConnection connection = connect(d, host);
        AgentState agent = loop_agent_for(d);
        LoopRecorder listener;
        const TurnResult result = agent_loop_run(agent, connection, "say hello", {}, listener);
        ASSERT_TRUE(result.has_value()) << result.error().error.text;
        // The two streamed pieces have to be joined without a separator, both in the result and in
        // what the listener heard.
        EXPECT_EQ(result->answer, "Hello, world");
        EXPECT_EQ(listener.text, "Hello, world");
        EXPECT_EQ(result->stop_reason, static_cast<uint8_t>(ai::StopReason::EndTurn));
        EXPECT_EQ(result->steps, 1u);
        EXPECT_FALSE(result->came_back_empty);
        EXPECT_NE(result->usage.input, 0u);
        // The prompt and the answer, one message each: a plain turn adds nothing else to the
        // history.
        ASSERT_EQ(agent.history.size(), 2u);
        EXPECT_EQ(agent.history[1].role, ai::Role::Assistant);

        const auto bodies = host.bodies();
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_TRUE(loop_has(bodies[0], "say hello")) << bodies[0];
        // The model name differs by dialect, so this also shows that the request was built for the
        // dialect under test.
        EXPECT_TRUE(loop_has(bodies[0], d.anthropic ? "\"model\":\"claude-x\"" : "\"model\":\"m\"")) << bodies[0];
        EXPECT_TRUE(loop_has(bodies[0], "\"stream\":true")) << bodies[0];
    }
}

TEST(AgentLoopRun, ToolCallResultGoesBackInTheNextRequest)
{
    for (const Dialect& d : DIALECTS) {
        // Without a runner the loop still has to answer the call, because the second answer is
        // only reached once the call has a result of some kind.
        for (const bool runner : {true, false}) {
            SCOPED_TRACE(std::string(d.name) + (runner ? " with a runner" : " without a runner"));
            // The first answer ends in a call and the second in plain text, which makes two steps;
            // the turn's answer is the text of the second, without "Looking.".
            LoopHost host({{200, answer(d, {"Looking."}, AnswerEnd::ToolCall, "call_7", "read", "{\"path\":\"a.txt\"}")},
                           {200, answer(d, {"It says 42."})}});
            ProviderConnection connection = connect(d, host);
            AgentState agent = loop_agent_for(d);
            auto tools = std::make_shared<EchoTools>();
            if (runner)
                agent_tool_runner_install(agent, tools);
            LoopRecorder listener;
            const TurnResult result = agent_loop_run(agent, connection, "read a.txt", {}, listener);
            ASSERT_TRUE(result.has_value()) << result.error().error.text;
            EXPECT_EQ(result->answer, "It says 42.");
            EXPECT_EQ(result->steps, 2u);
            // The runner is never installed in the other case, so its list would be empty there.
            if (runner) {
                ASSERT_EQ(tools->seen.size(), 1u);
                EXPECT_EQ(tools->seen[0].name, "read");
                EXPECT_EQ(tools->seen[0].arguments, "{\"path\":\"a.txt\"}");
            }

            const auto bodies = host.bodies();
            ASSERT_EQ(bodies.size(), 2u);
            // The id is made up by the first answer, so it can't be in the request that led to it;
            // it may first show up in the second request.
            EXPECT_FALSE(loop_has(bodies[0], "call_7"));
            EXPECT_TRUE(loop_has(bodies[1], "call_7")) << bodies[1];
            // The arguments are JSON placed inside a JSON string, so each quote arrives with a
            // backslash: {"path":"a.txt"} is searched for as {\"path\":\"a.txt\"}.
            const std::string expected = runner ? "result of {\\\"path\\\":\\\"a.txt\\\"}" : std::string(TEXT_TOOLS_NOT_AVAILABLE);
            EXPECT_TRUE(loop_has(bodies[1], expected)) << bodies[1];
        }
    }
}

// A turn's later requests and the next turn's find the messages the request before them sent
// untouched (the answer, the calls' results and the next prompt are appended), so the cache-break
// check does not read those messages again.
TEST(AgentLoopRun, LaterRequestsFindTheEarlierMessagesUntouched)
{
    for (const Dialect& d : DIALECTS) {
        SCOPED_TRACE(d.name);
        // The first three answers belong to the first turn, two calls and a closing text; the
        // fourth answers the second turn.
        LoopHost host({{200, answer(d, {"Looking."}, AnswerEnd::ToolCall, "call_1", "read", "{\"path\":\"a.txt\"}")},
                       {200, answer(d, {"And b."}, AnswerEnd::ToolCall, "call_2", "read", "{\"path\":\"b.txt\"}")},
                       {200, answer(d, {"Both say 42."})},
                       {200, answer(d, {"Yes."})}});
        ProviderConnection connection = connect(d, host);
        AgentState agent = loop_agent_for(d);
        agent_tool_runner_install(agent, std::make_shared<EchoTools>());
        LoopRecorder listener;
        const TurnResult first = agent_loop_run(agent, connection, "read a.txt and b.txt", {}, listener);
        ASSERT_TRUE(first.has_value()) << first.error().error.text;
        // Uses the same agent and connection, so this request carries the whole first turn ahead
        // of the new prompt.
        const TurnResult second = agent_loop_run(agent, connection, "sure?", {}, listener);
        ASSERT_TRUE(second.has_value()) << second.error().error.text;
        ASSERT_EQ(host.bodies().size(), 4u);
        const CacheBreakTracking& tracking = agent_turn_scratch(agent).assembly.cache_break;
        // Four requests were sent and the first has no predecessor to be compared with, which
        // leaves three checks. A smaller count means that some step changed an earlier message in
        // place instead of appending.
        EXPECT_EQ(tracking.proven_checks, 3u) << "every request after the first";
        EXPECT_EQ(tracking.verdict, CACHE_VERDICT_MATCH);
    }
}

TEST(AgentLoopRun, AnswerCutAtTheOutputLimitIsContinued)
{
    for (const Dialect& d : DIALECTS) {
        SCOPED_TRACE(d.name);
        // The first answer ends with the length reason, which makes the loop ask again within the
        // same turn; the second ends normally and gives the turn its stop reason.
        LoopHost host({{200, answer(d, {"The first half, "}, AnswerEnd::Length)}, {200, answer(d, {"the second half."})}});
        ProviderConnection connection = connect(d, host);
        AgentState agent = loop_agent_for(d);
        LoopRecorder listener;
        const TurnResult result = agent_loop_run(agent, connection, "write it", {}, listener);
        ASSERT_TRUE(result.has_value()) << result.error().error.text;
        // The halves are joined as they are, so the trailing space of the first piece is the only
        // space between them.
        EXPECT_EQ(result->answer, "The first half, the second half.");
        EXPECT_EQ(result->stop_reason, static_cast<uint8_t>(ai::StopReason::EndTurn));
        ASSERT_FALSE(listener.statuses.empty());
        // Compared word for word, count included: this is the first of the three continuations
        // allowed.
        EXPECT_EQ(listener.statuses[0], "the answer broke off at the output limit: the model goes on where it stopped (1 of 3)");

        const auto bodies = host.bodies();
        ASSERT_EQ(bodies.size(), 2u);
        // The continuing request needs both the broken-off half and the note telling the model to
        // go on; without the half the model could not know where it stopped.
        EXPECT_TRUE(loop_has(bodies[1], "The first half, ")) << bodies[1];
        EXPECT_TRUE(loop_has(bodies[1], "Your answer hit the output limit and broke off.")) << bodies[1];
    }
}

TEST(AgentLoopRun, TransientFailuresAreSentAgainAfterTheirWait)
{
    struct Case {
        const char* name;
        LoopAnswer failure;
        uint32_t wait_ms;
    };
    // Both cases come to 1000 ms by different ways: the 503 names no wait, so the loop picks its
    // first one, while the 429 asks for 1 second in its header.
    const Case cases[] = {
        {"503", {503, "{\"error\":{\"message\":\"busy\"}}", {}, "application/json"}, 1000},
        {"429 with Retry-After", {429, "{\"error\":{\"message\":\"slow down\"}}", {{"retry-after", "1"}}, "application/json"}, 1000},
    };
    for (const Dialect& d : DIALECTS)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + " " + c.name);
            // The failure comes first and the good answer second, so exactly one retry is needed.
            LoopHost host({c.failure, {200, answer(d, {"fine"})}});
            ProviderConnection connection = connect(d, host);
            AgentState agent = loop_agent_for(d);
            LoopRecorder listener;
            const TurnResult result = agent_loop_run(agent, connection, "hi", {}, listener);
            ASSERT_TRUE(result.has_value()) << result.error().error.text;
            EXPECT_EQ(result->answer, "fine");
            ASSERT_EQ(listener.retries.size(), 1u);
            // Attempts count from 1, and the limit beside it is the max_retries set in
            // loop_agent_for.
            EXPECT_EQ(listener.retries[0].attempt, 1u);
            EXPECT_EQ(listener.retries[0].max_attempts, 3u);
            EXPECT_EQ(listener.retries[0].wait_ms, c.wait_ms);
            const auto bodies = host.bodies();
            ASSERT_EQ(bodies.size(), 2u);
            // The second request has to equal the first byte for byte: a failed attempt must leave
            // nothing behind in the history or the request.
            EXPECT_EQ(bodies[0], bodies[1]);
        }
}

TEST(AgentLoopRun, FailureThatIsNotTransientEndsTheTurnWithoutRetry)
{
    // One dialect is enough here, as the status alone decides.
    const Dialect& d = DIALECTS[0];
    LoopHost host({{400, "{\"error\":{\"message\":\"bad request\"}}", {}, "application/json"}});
    ProviderConnection connection = connect(d, host);
    AgentState agent = loop_agent_for(d);
    LoopRecorder listener;
    const TurnResult result = agent_loop_run(agent, connection, "hi", {}, listener);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, TurnFailure::Kind::Exchange);
    // The HTTP status has to be part of the error text, so that the person can see why the turn
    // ended.
    EXPECT_TRUE(loop_has(result.error().error.text, "400")) << result.error().error.text;
    EXPECT_TRUE(listener.retries.empty());
    // A single body proves that no second attempt was made, even one that sent no retry event.
    EXPECT_EQ(host.bodies().size(), 1u);
}

TEST(AgentLoopRun, RepetitionLoopIsStoppedAndCut)
{
    for (const Dialect& d : DIALECTS) {
        SCOPED_TRACE(d.name);
        std::vector<std::string> pieces = {"Start. "};
        // The piece is 16 characters long, so the full repetition would be 6400 characters after
        // "Start. ".
        for (int i = 0; i < 400; ++i)
            pieces.push_back("again and again ");
        LoopHost host({{200, answer(d, pieces)}});
        ProviderConnection connection = connect(d, host);
        AgentState agent = loop_agent_for(d);
        LoopRecorder listener;
        const TurnResult result = agent_loop_run(agent, connection, "go", {}, listener);
        ASSERT_TRUE(result.has_value()) << result.error().error.text;
        // This reason is compared without a cast because it is the loop's own constant, not a
        // value of ai::StopReason.
        EXPECT_EQ(result->stop_reason, STOP_REASON_DEGENERATE);
        // 400 pieces of 16 characters make 6400; an answer shorter than that shows that part of
        // the repetition was cut off.
        EXPECT_LT(result->answer.size(), 400u * 16u);
        EXPECT_TRUE(result->answer.starts_with("Start.")) << result->answer;
        int notices = 0;
        // Adds 1 for each equal status. Exactly one notice is wanted, however many pieces arrive
        // after the loop was detected.
        for (const std::string& status : listener.statuses)
            notices += status == "stopped degenerate repetition loop in model output";
        EXPECT_EQ(notices, 1);
        // The stopped answer must not be taken for a cut-off one, which would send a continuing
        // request.
        EXPECT_EQ(host.bodies().size(), 1u);
    }
}

TEST(AgentLoopRun, StepLimitEndsWithASummaryAndRefusesLateCalls)
{
    const Dialect& d = DIALECTS[0];
    // The first call spends the only step. The second answer replies to the request for a summary,
    // yet asks for a tool again, which is the late call to be refused.
    LoopHost host({{200, answer(d, {}, AnswerEnd::ToolCall, "c1", "read", "{}")},
                   {200, answer(d, {}, AnswerEnd::ToolCall, "c2", "read", "{}")}});
    ProviderConnection connection = connect(d, host);
    AgentState agent = loop_agent_for(d);
    // Replaces the 10 of loop_agent_for before the turn starts.
    agent.model_record.steps = 1;
    agent_tool_runner_install(agent, std::make_shared<EchoTools>());
    LoopRecorder listener;
    const TurnResult result = agent_loop_run(agent, connection, "work", {}, listener);
    // Running out of steps is reported as a failure that carries the limit, even though both
    // exchanges succeeded.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, TurnFailure::Kind::StepLimit);
    EXPECT_EQ(result.error().step_limit, 1u);
    const auto bodies = host.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(loop_has(bodies[1], "The limit on steps for this request is spent")) << bodies[1];
    // The refused call still gets a result in the history, so no call is left unanswered for the
    // next turn. at() and std::get throw if the last message is empty or starts with another kind
    // of block.
    const auto& last = std::get<ai::ToolResultBlock>(agent.history.back().blocks.at(0));
    EXPECT_EQ(last.tool_use_id, "c2");
    EXPECT_EQ(last.content, TEXT_CALL_STEPS_SPENT);
}

// Raises the stop flag while its batch runs.
struct StoppingTools final : ToolBatchRunner {
    // Raises the flag and still returns a proper result, so the loop meets the stop between the
    // batch and its next request. It answers only the first call and needs a batch of at least
    // one.
    std::vector<ai::ToolResultBlock> run(AgentState& agent, ProviderConnection&, std::span<const ai::ToolUseBlock> calls,
                                         TurnListener&) override
    {
        *agent.stop = true;
        return {{calls[0].id, "ran", false}};
    }
};

TEST(AgentLoopRun, StopDuringToolBatchEndsCancelledWithTheAnswerBeforeIt)
{
    const Dialect& d = DIALECTS[1];
    // Only one request is expected: the flag is up by the time the loop would send the tool
    // result.
    LoopHost host({{200, answer(d, {"Reading first."}, AnswerEnd::ToolCall, "c1", "read", "{}")}});
    ProviderConnection connection = connect(d, host);
    AgentState agent = loop_agent_for(d);
    agent_tool_runner_install(agent, std::make_shared<StoppingTools>());
    LoopRecorder listener;
    const TurnResult result = agent_loop_run(agent, connection, "go", {}, listener);
    // A stop by the person counts as a result, not as a failure, and keeps the text streamed
    // before the call.
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    EXPECT_EQ(result->stop_reason, static_cast<uint8_t>(ai::StopReason::Cancelled));
    EXPECT_EQ(result->answer, "Reading first.");
    EXPECT_FALSE(result->came_back_empty);
    EXPECT_EQ(host.bodies().size(), 1u);
}

// Raises the stop flag at the answer's first words and keeps the stop word of each step's end.
struct StopAtFirstText final : TurnListener {
    // Not owned, and null until the test sets it; it has to be set before the turn, as the first
    // text event follows it.
    AgentState* agent = nullptr;
    std::vector<uint8_t> step_stops;
    void on_event(const TurnEvent& event) override
    {
        // Later text events store the same value again, which changes nothing.
        if (event.kind == TurnEventKind::Text)
            *agent->stop = true;
        else if (const auto* step = std::get_if<StepEndPayload>(&event.payload))
            step_stops.push_back(step->stop_reason);
    }
};

// A stream the person stopped brings no stop word of the provider's: its step ends as cancelled,
// in every dialect.
TEST(AgentLoopRun, AStreamStoppedByThePersonEndsItsStepCancelled)
{
    for (const Dialect& d : DIALECTS) {
        SCOPED_TRACE(d.name);
        std::vector<std::string> pieces{"Reading"};
        // The 3000 further pieces keep the stream going well past the first words, so that the
        // stop falls inside it and not after the provider's own stop word.
        for (int i = 0; i < 3000; ++i)
            pieces.push_back(" TAIL-" + std::to_string(i));
        LoopHost host({{200, answer(d, pieces)}});
        ProviderConnection connection = connect(d, host);
        AgentState agent = loop_agent_for(d);
        StopAtFirstText listener;
        listener.agent = &agent;
        const TurnResult result = agent_loop_run(agent, connection, "go", {}, listener);
        ASSERT_TRUE(result.has_value()) << result.error().error.text;
        EXPECT_EQ(result->stop_reason, static_cast<uint8_t>(ai::StopReason::Cancelled));
        // Compares the whole list: exactly one step ended, and it ended as cancelled.
        EXPECT_EQ(listener.step_stops, std::vector<uint8_t>{static_cast<uint8_t>(ai::StopReason::Cancelled)});
    }
}

TEST(AgentLoopRun, SecondEmptyAnswerInARowFails)
{
    const Dialect& d = DIALECTS[0];
    // Only one answer is scripted, though the turn makes two requests; the failure needs the
    // second to come back empty as well.
    LoopHost host({{200, answer(d, {})}});
    ProviderConnection connection = connect(d, host);
    AgentState agent = loop_agent_for(d);
    LoopRecorder listener;
    const TurnResult result = agent_loop_run(agent, connection, "hi", {}, listener);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error.code, "empty_answer");
    EXPECT_EQ(result.error().error.text, TEXT_EMPTY_TWICE);
    // The first empty answer is announced with a status and asked again; the second ends the turn
    // with an error and adds no further status.
    ASSERT_EQ(listener.statuses.size(), 1u);
    EXPECT_EQ(listener.statuses[0], TEXT_EMPTY_ASKING_AGAIN);
    EXPECT_EQ(host.bodies().size(), 2u);
}

TEST(AgentLoopRun, UsageTotalsSaturate)
{
    const Dialect& d = DIALECTS[0];
    // Three exchanges whose prompts each take more than a third of the counter's range.
    const unsigned long long huge = (uint64_t{1} << 63) - 10;
    // Each prompt counts 2^63 - 10 tokens. Two of them make 2^64 - 20, which still fits 64 bits;
    // the third would wrap around, so the total has to stay at the maximum.
    LoopHost host({{200, answer(d, {}, AnswerEnd::ToolCall, "c1", "read", "{}", huge)},
                   {200, answer(d, {}, AnswerEnd::ToolCall, "c2", "read", "{}", huge)},
                   {200, answer(d, {"done"}, AnswerEnd::Stop, "", "", "", huge)}});
    ProviderConnection connection = connect(d, host);
    AgentState agent = loop_agent_for(d);
    agent_tool_runner_install(agent, std::make_shared<EchoTools>());
    LoopRecorder listener;
    const TurnResult result = agent_loop_run(agent, connection, "hi", {}, listener);
    ASSERT_TRUE(result.has_value()) << result.error().error.text;
    EXPECT_EQ(result->usage.input, std::numeric_limits<uint64_t>::max());
    // The output counter is added up apart from the input and stays an exact sum over the three
    // exchanges.
    EXPECT_EQ(result->usage.output, 21u);
}

} // namespace
} // namespace quarnel::agent
