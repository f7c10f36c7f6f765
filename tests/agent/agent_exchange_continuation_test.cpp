// A Gemini answer that broke off is continued with the text received so far as its continuation
// token: against a loopback provider for answers cut by the provider, and with a scripted send for
// failed sends (the waits, the growing token, the four-send limit). Also the test that tells a
// passing failure from a refusal, and the price of server-side searches.
#include "ai/prompt_split.h"
#include "agent/turn_event.h"
#include "agent/agent_session.h"
#include "agent/dialect_turn.h"
#include "agent/exchange/gemini_continuation.h"
#include "agent/exchange/transient_failure.h"
#include "agent/provider_connection.h"
#include "agent/provider_exchange.h"
#include "tests/agent/agent_loop_peer.h"
#include "json/text.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <deque>

namespace quarnel::agent {
namespace {

// Drops the events, for tests that look at the final result alone.
struct Quiet final : TurnListener {
    void on_event(const TurnEvent&) override {}
};

// One complete server-sent event, ended by its blank line. The finish reason steers the exchange:
// "CONTINUATION" marks a break that needs another request, "STOP" ends the answer. The text is
// quoted as JSON, so it may hold any characters.
std::string gemini_chunk(const std::string& text, const std::string& finish)
{
    return "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":" + quarnel::test::json_quote(text)
         + "}],\"role\":\"model\"},\"finishReason\":\"" + finish
         + "\"}],\"usageMetadata\":{\"promptTokenCount\":5,\"candidatesTokenCount\":2}}\n\n";
}

// The top-level "continuationToken" member of a request body, when it has one.
std::optional<std::string> token_of(const std::string& body)
{
    // The value comes back with its JSON escapes decoded, so tests compare it with the plain text,
    // quotes and newlines included.
    return json::json_object_get_string(body, "continuationToken");
}

// Whether Python's json module reads every body as one JSON object.
bool python_reads_objects(const std::vector<std::string>& bodies)
{
    // Checks the bodies with a parser independent of the project's own JSON code. It needs python3
    // on the path.
    std::string joined;
    // The record separator is a control character, which valid JSON must escape inside strings, so
    // it cannot occur raw in a sound body. It follows each body, and the script drops the empty
    // piece after the last one.
    for (const std::string& body : bodies)
        joined += body + "\x1e";
    const auto read = quarnel::test::run_program(
        "/usr/bin/env", {.args = {"python3", "-c",
                                  "import json,sys\n"
                                  "parts=sys.stdin.read().split('\\x1e')[:-1]\n"
                                  "print(all(isinstance(json.loads(p),dict) for p in parts),end='')"},
                         .stdin_text = joined});
    // A body that does not parse makes Python exit with an error, which is reported here with its
    // message; the output then is not "True" either. A body that parses to something other than an
    // object fails only through the output.
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out == "True";
}

// Used to show that a token was replaced and not added a second time, which reading the member's
// value alone would not reveal.
size_t count_of(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// One call to the exchange makes all three requests: it sends, sees the break, puts the text so
// far into the body and sends again until an answer ends with "STOP".
TEST(AgentExchangeContinuation, CutGeminiAnswerGoesOnFromItsText)
{
    // The answers are served one per request, in this order, so the number of recorded bodies
    // tells how many sends took place.
    quarnel::test::LoopHost host({
        {200, gemini_chunk("Hel", "CONTINUATION")},
        {200, gemini_chunk("lo, wo", "CONTINUATION")},
        {200, gemini_chunk("rld", "STOP")},
    });
    auto config = ai::provider::request_config_gemini_key("g", host.url("/v1/models/gemini-3-pro:streamGenerateContent"));
    // Checked before the configuration is moved out below; dereferencing a failed result would be
    // undefined.
    ASSERT_TRUE(config.has_value());
    ProviderConnection connection{HttpProvider{std::move(*config)}};
    AgentState agent;
    agent.model = agent.model_record.name = "gemini-3-pro";
    agent.account_text = "google";
    agent.model_record.default_output_limit = 4096;
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"greet"}}});
    Quiet listener;
    ExchangeResult result;
    provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    ASSERT_FALSE(result->content.empty());
    // The three pieces "Hel", "lo, wo" and "rld" end up in one text block, as if the answer had
    // never been interrupted.
    EXPECT_EQ(std::get<ai::TextBlock>(result->content.back()).text, "Hello, world");
    EXPECT_EQ(result->stop_reason, static_cast<uint8_t>(ai::StopReason::EndTurn));

    // The first request carries no token, and each later one carries the whole text received
    // before it, not just the newest piece.
    const auto bodies = host.bodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_FALSE(token_of(bodies[0]));
    EXPECT_EQ(token_of(bodies[1]), "Hel");
    // The second break replaces the token with the longer text rather than adding another.
    EXPECT_EQ(token_of(bodies[2]), "Hello, wo");
    EXPECT_EQ(count_of(bodies[2], "\"continuationToken\""), 1u);
    EXPECT_TRUE(python_reads_objects(bodies));
    // Apart from the token the continued request is the turn's own.
    EXPECT_EQ(continuation_body(bodies[1], "x"), continuation_body(bodies[0], "x"));
}

// A piece of an answer that goes on in the next chunk.
std::string gemini_piece(const std::string& text)
{
    // Has no finish reason and no usage, so the stream is still open after it and a further chunk
    // is expected.
    return "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":" + quarnel::test::json_quote(text) +
           "}],\"role\":\"model\"}}]}\n\n";
}

// The answer text a listener was shown, piece by piece.
struct ShownText final : TurnListener {
    // Gathers what was shown live, so it can be compared with the answer that is kept in the
    // result.
    std::string text;
    void on_event(const TurnEvent& event) override
    {
        // Other kinds of events are skipped, since the comparison is about answer text alone.
        if (event.kind == TurnEventKind::Text)
            text += event.text_view();
    }
};

// A provider that answers a continued request from the start again: the repeated text is neither
// shown nor kept twice, the answer goes on where it stopped. A continuation that only begins like
// the answer goes on as it came.
TEST(AgentExchangeContinuation, AnAnswerStartedAgainIsNotKeptTwice)
{
    struct Case {
        const char* name;
        std::string continued; // the second answer's chunks
        std::string answer;
    };
    // The first answer is "Hello, wo". In the first case "Hel" and "lo, wo" repeat it exactly and
    // are dropped, leaving "rld". In the second, "Hel" matches at first but "p" differs from "l",
    // so the text held back must be released: "Hello, wo" plus "Help is near". An opening match is
    // therefore not enough to discard text.
    const Case cases[] = {
        {"started again", gemini_piece("Hel") + gemini_piece("lo, wo") + gemini_chunk("rld", "STOP"), "Hello, world"},
        {"begins alike", gemini_piece("Hel") + gemini_chunk("p is near", "STOP"), "Hello, woHelp is near"},
        {"goes on", gemini_chunk("rld", "STOP"), "Hello, world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case, with two answers: the one that breaks off and the case's
        // continuation.
        quarnel::test::LoopHost host({{200, gemini_chunk("Hello, wo", "CONTINUATION")}, {200, c.continued}});
        auto config =
            ai::provider::request_config_gemini_key("g", host.url("/v1/models/gemini-3-pro:streamGenerateContent"));
        ASSERT_TRUE(config.has_value());
        ProviderConnection connection{HttpProvider{std::move(*config)}};
        AgentState agent;
        agent.model = agent.model_record.name = "gemini-3-pro";
        agent.account_text = "google";
        agent.model_record.default_output_limit = 4096;
        agent.history.push_back({ai::Role::User, {ai::TextBlock{"greet"}}});
        ShownText listener;
        ExchangeResult result;
        provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
        ASSERT_TRUE(result.has_value()) << result.error().text;
        ASSERT_FALSE(result->content.empty());
        EXPECT_EQ(std::get<ai::TextBlock>(result->content.back()).text, c.answer);
        // Kept and shown text must agree. A repeat removed from the result alone would still have
        // appeared twice to the person reading along.
        EXPECT_EQ(listener.text, c.answer);
    }
}

// Works on the body text directly: adding a token to a body without one, then replacing it, while
// the rest of the body stays the same byte for byte.
TEST(AgentExchangeContinuation, BodyTakesOneTokenAndStaysJson)
{
    // The body ends in an inner object, whose brace must stay when a token is replaced.
    const std::string body =
        R"({"contents":[{"role":"user","parts":[{"text":"a \"quoted\" word"}]}],"generationConfig":{"maxOutputTokens":9}})";
    const std::string first = continuation_body(body, "so \"far\"\n");
    // The token holds quotes and a newline, so a round trip proves that they were escaped on the
    // way in.
    EXPECT_EQ(token_of(first), "so \"far\"\n");
    EXPECT_EQ(first, ai::request_body_with_continuation_token(body, "so \"far\"\n"));
    const std::string second = continuation_body(first, "so \"far\"\nand more");
    EXPECT_EQ(token_of(second), "so \"far\"\nand more");
    EXPECT_EQ(count_of(second, "\"continuationToken\""), 1u);
    // Leaves out the body's last character, the outer closing brace, because the token member is
    // inserted before it. All that precedes it, including the inner object's brace, must be
    // unchanged.
    EXPECT_EQ(second.substr(0, body.size() - 1), body.substr(0, body.size() - 1));
    EXPECT_TRUE(python_reads_objects({first, second}));
}

// A scripted continuation: each send fails with the next text and may add text to the answer.
struct ScriptedSend {
    // One scripted outcome. Text and failure are independent, so a send can bring part of the
    // answer and still fail, as a dropped connection does.
    struct Step {
        std::optional<std::string> failure; // none: the send succeeds
        std::string adds;                   // text the send brings
        bool bytes = false;                 // bytes arrived without text
    };
    ai::TurnStreamState state;
    ai::GeminiStreamState decoder;
    std::deque<Step> steps;
    std::vector<std::string> bodies;
    // The waits asked for, in seconds; nothing sleeps, so the tests check the delays without
    // spending them.
    std::vector<uint32_t> waits;
    // Makes the next wait raise the stop flag, which imitates a person stopping the run while it
    // is waiting.
    bool stop_after_wait = false;
    bool stop = false;
    std::optional<uint32_t> retry_after;

    // Starts with one text block, as if part of the answer had already arrived. Its index of 1 is
    // separate from its position in the list, which is 0, where the scripted sends append.
    explicit ScriptedSend(std::string text)
    {
        ai::StreamBlock block;
        block.kind = ai::StreamBlockKind::Text;
        block.index = 1;
        block.text = std::move(text);
        state.blocks.push_back(block);
    }

    // The callbacks capture this object by pointer, so it must stay alive and in place for as long
    // as the returned context is used.
    ContinuationContext context()
    {
        ContinuationContext c;
        c.send = [this](std::string_view body, bool& arrived) -> ConnResult<void> {
            // Recorded before the step is looked up, so an unexpected extra send shows up in the
            // bodies even when the script has run out.
            bodies.emplace_back(body);
            // An empty script answers with an error, because taking the front of an empty queue
            // would be undefined.
            if (steps.empty())
                return std::unexpected(ConnectionError{ConnectionError::Message{"script ran out"}});
            Step step = steps.front();
            steps.pop_front();
            // The text is added before the failure is returned; this is how a failed send can
            // still lengthen the token of the next one.
            state.blocks[0].text += step.adds;
            // Text counts as arrived bytes by itself. The separate flag covers the case where
            // bytes came but the answer did not grow.
            arrived = step.bytes || !step.adds.empty();
            if (!step.failure)
                return {};
            return std::unexpected(ConnectionError{ConnectionError::Message{*step.failure}});
        };
        c.wait = [this](std::chrono::seconds wait) {
            waits.push_back(static_cast<uint32_t>(wait.count()));
            stop = stop || stop_after_wait;
            // False tells the caller that the wait was cut short by a stop and that no further
            // send should follow.
            return !stop;
        };
        c.stopped = [this] { return stop; };
        c.retry_after = [this] { return retry_after; };
        return c;
    }
};

// A failure text that the send loop tries again, in contrast to the quota refusal used in the
// table below.
const std::string BUSY = "the provider answered 503: overloaded";

// Drives the send loop alone, without a network. Each case fixes the waits between sends and the
// token of each body, so both the decision to retry and the growth of the token are checked.
TEST(AgentExchangeContinuation, FailedContinuationSends)
{
    struct Case {
        const char* name;
        std::vector<ScriptedSend::Step> steps;
        std::optional<uint32_t> retry_after;
        bool stop_after_wait;
        bool succeeds;
        std::vector<uint32_t> waits;
        std::vector<std::string> tokens; // of each body sent
    };
    // Four sends have three waits between them, and none after the last; the fifth step, which
    // would succeed, stays unused. When the first send fails after adding "cd", the text "ab"
    // becomes "abcd" and is the second token. A Retry-After of 30 is capped to 15 and takes the
    // place of the usual first wait of 2.
    const Case cases[] = {
        {"four failed sends end the attempts, waiting 2, 4 and 8 seconds",
         {{BUSY, ""}, {BUSY, ""}, {BUSY, ""}, {BUSY, ""}, {std::nullopt, ""}},
         std::nullopt, false, false, {2, 4, 8}, {"ab", "ab", "ab", "ab"}},
        {"a later send succeeds", {{BUSY, ""}, {std::nullopt, "c"}}, std::nullopt, false, true, {2}, {"ab", "ab"}},
        {"new text grows the token", {{BUSY, "cd"}, {std::nullopt, ""}}, std::nullopt, false, true, {2}, {"ab", "abcd"}},
        {"bytes without new text end the attempts", {{BUSY, "", true}, {std::nullopt, ""}}, std::nullopt, false, false,
         {}, {"ab"}},
        {"a refusal is not tried again", {{"the provider answered 429: quota exceeded", ""}, {std::nullopt, ""}},
         std::nullopt, false, false, {}, {"ab"}},
        {"Retry-After is waited, at most 15 seconds", {{BUSY, ""}, {std::nullopt, ""}}, 30u, false, true, {15},
         {"ab", "ab"}},
        {"a stop during the wait ends the attempts", {{BUSY, ""}, {std::nullopt, ""}}, std::nullopt, true, false, {2},
         {"ab"}},
    };
    // Collects the bodies of all cases, so that Python is started once after the loop and not once
    // per case.
    std::vector<std::string> every_body;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSend script("ab");
        script.steps.assign(c.steps.begin(), c.steps.end());
        script.retry_after = c.retry_after;
        script.stop_after_wait = c.stop_after_wait;
        // The first body already carries the token "ab", matching the script's starting text; the
        // loop needs to rebuild it only when the text has grown.
        const std::string body = continuation_body(R"({"contents":[]})", "ab");
        const ConnResult<void> sent =
            gemini_continuation_send(script.state, script.decoder, body, "ab", script.context());
        EXPECT_EQ(sent.has_value(), c.succeeds);
        EXPECT_EQ(script.waits, c.waits);
        std::vector<std::string> tokens;
        // A body without a token becomes a visible placeholder, so it fails the comparison instead
        // of passing for an empty token.
        for (const std::string& sent_body : script.bodies)
            tokens.push_back(token_of(sent_body).value_or("<none>"));
        EXPECT_EQ(tokens, c.tokens);
        every_body.insert(every_body.end(), script.bodies.begin(), script.bodies.end());
    }
    EXPECT_TRUE(python_reads_objects(every_body));
}

// Resuming succeeds without sending when there is no break, no text to continue from, or a stream
// marked as stopped. The first three scripts have no steps, so a wrongly made send would return an
// error as well as leave a body behind.
TEST(AgentExchangeContinuation, ResumeStopsWithoutABreakOrText)
{
    {
        ScriptedSend script("");
        script.decoder.continuation = true; // broke off before any text
        EXPECT_TRUE(gemini_continuation_resume(script.state, script.decoder, "{}", script.context()));
        EXPECT_TRUE(script.bodies.empty());
        // The break is cleared although nothing was sent, so a later look at the decoder does not
        // find a continuation still pending.
        EXPECT_FALSE(script.decoder.continuation);
    }
    {
        ScriptedSend script("text");
        EXPECT_TRUE(gemini_continuation_resume(script.state, script.decoder, "{}", script.context()));
        EXPECT_TRUE(script.bodies.empty());
    }
    {
        ScriptedSend script("text");
        script.decoder.continuation = true;
        script.state.stopped = true; // degenerate: never continued
        EXPECT_TRUE(gemini_continuation_resume(script.state, script.decoder, "{}", script.context()));
        EXPECT_TRUE(script.bodies.empty());
    }
    {
        // The output counted before the break is carried into the continued answer's usage.
        ScriptedSend script("text");
        script.decoder.continuation = true;
        // The 7 output tokens move to the carried count, and the running maximum returns to 0 so
        // the continued answer is counted from its own start. Without the move, the second
        // stream's count would hide the first one's.
        script.decoder.max_output = 7;
        script.steps.push_back({std::nullopt, " more"});
        EXPECT_TRUE(gemini_continuation_resume(script.state, script.decoder, "{}", script.context()));
        ASSERT_EQ(script.bodies.size(), 1u);
        EXPECT_EQ(token_of(script.bodies[0]), "text");
        EXPECT_EQ(script.decoder.carried_output, 7u);
        EXPECT_EQ(script.decoder.max_output, 0u);
    }
}

// Decides from the failure's text alone whether trying again makes sense. Letter case does not
// matter, as "DAILY" and "TIMED OUT" show.
TEST(AgentExchangeContinuation, PassingFailuresAndRefusals)
{
    struct Case {
        std::string text;
        bool transient;
    };
    // Signs of a passing shortage outweigh the word "quota": "throttling, quota" is tried again, a
    // plain exceeded quota is not. Server errors are not treated alike, since 500 and 502 pass but
    // 501 is final. An empty text counts as a refusal, so an unknown failure is not repeated by
    // default.
    const Case cases[] = {
        {"the provider answered 429: quota exceeded for this project", false},
        {"the provider answered 429: throttling, quota", true},
        {"the provider answered 501: not implemented", false},
        {"the provider answered 502: whatever", true},
        {"the provider answered 500: internal", true},
        {"the provider answered 400: bad request", false},
        {"requests exceeded the DAILY allowance", false},
        {"model_capacity_exhausted and quota", true},
        {"the read TIMED OUT", true},
        {"network: the stream ended before the answer did — the connection dropped", true},
        {"incomplete envelope: unexpected EOF", true},
        {"the resource has already been exhausted: model_unavailable", false},
        {"out of credit", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stream_failure_is_transient(c.text), c.transient) << c.text;
}

// The price depends on provider, wire dialect and model together. Where no price is known the cost
// stays unset and is marked partial, so that a missing amount is not taken for a free search.
TEST(AgentExchangeContinuation, ServerSearchesArePricedPerCall)
{
    using enum ai::WireDialect;
    struct Case {
        const char* provider;
        ai::WireDialect dialect;
        const char* model;
        uint64_t searches;
        std::optional<uint64_t> own_cost;
        std::optional<uint64_t> cost;
        bool partial;
    };
    // Two searches on the xai row cost 10000000000, so 5000000000 each; three on the openai row
    // come to 30000000000, so 10000000000 each. The same provider over ChatCompletions has no
    // price. In the last row the product does not fit in 64 bits and must stop at the maximum
    // instead of wrapping to a small cost.
    const Case cases[] = {
        {"xai", OpenAiResponses, "grok-5", 2, std::nullopt, 10000000000ull, false},
        {"openai", OpenAiResponses, "gpt-x", 3, std::nullopt, 30000000000ull, false},
        {"google", GeminiGenerateContent, "gemini-3-pro", 1, std::nullopt, 14000000000ull, false},
        {"google", GeminiGenerateContent, "gemini-2.5-pro", 1, std::nullopt, std::nullopt, true},
        {"openai", ChatCompletions, "gpt-x", 1, std::nullopt, std::nullopt, true},
        {"openai", OpenAiResponses, "gpt-x", 1, 42ull, 42ull, false},          // the stream's own cost stands
        {"openai", OpenAiResponses, "gpt-x", 0, std::nullopt, std::nullopt, false}, // no searches, nothing to price
        {"openai", OpenAiResponses, "gpt-x", UINT64_MAX / 2, std::nullopt, UINT64_MAX, false}, // saturates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.model);
        ai::Usage usage;
        usage.web_search_requests = c.searches;
        usage.cost = c.own_cost;
        server_search_cost_apply(usage, c.provider, c.dialect, c.model);
        EXPECT_EQ(usage.cost, c.cost);
        // Checked apart from the cost, because an unset cost has two meanings: no searches at all,
        // or searches without a known price.
        EXPECT_EQ(usage.cost_partial, c.partial);
    }
}

} // namespace
} // namespace quarnel::agent
