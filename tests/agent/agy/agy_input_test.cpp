// The delegated agy turn's pure parts: the failure texts, the classing of agy's failure texts
// with their reset times, and the request body read against the conversation's transcript.
#include <gtest/gtest.h>

#include "agent/agy/errors.h"
#include "agent/agy/input.h"

namespace quarnel::agent::agy {
namespace {

// Checks the text side of a delegated agy turn without starting a program. One half turns failure
// codes into messages and foreign failure texts back into codes and reset times; the other reads a
// request body against an AgyTranscript and yields a turn input, a failure or a changed effort.
// The transcript is the state that links turns: an accepted input is appended with its answer, and
// the next request must repeat that history before adding its message. This fixed clock makes
// relative reset times exact.
constexpr uint64_t NOW = 1'800'000'000;

TEST(AgyFailureText, FixedTextsWithTheirDetailAndResetTime)
{
    // A known reset time is added in brackets under the name resets_at, one of the names from
    // which the classing below reads a time; without a time the brackets are left out.
    EXPECT_EQ(agy_failure_text({AgyErrorCode::UsageLimit, {}, 1900000000}, false),
              "the provider answered 429: the plan's usage limit is reached \u2014 agy-cli: usage limit reached "
              "(\"resets_at\":1900000000)");
    EXPECT_EQ(agy_failure_text({AgyErrorCode::UsageLimit, {}, {}}, false),
              "the provider answered 429: the plan's usage limit is reached \u2014 agy-cli: usage limit reached");
    EXPECT_EQ(agy_failure_text({AgyErrorCode::SignIn, {}, {}}, true),
              "the provider answered 401: the account needs a sign-in \u2014 agy-cli: войдите через сам agy");
    // The detail replaces the general sign-in advice and appears unchanged, even with the flag
    // that gave the Russian text in the case before.
    EXPECT_EQ(agy_failure_text({AgyErrorCode::SignInDetail, "quarnel login agy-cli/work", {}}, true),
              "the provider answered 401: the account needs a sign-in \u2014 agy-cli: quarnel login agy-cli/work");
    // This text carries no provider status in front, unlike the usage and sign-in failures.
    EXPECT_EQ(agy_failure_text({AgyErrorCode::SessionEnded, {}, {}}, false),
              "agy-cli: session ended; actions may have run and will not be replayed");
}

TEST(AgyFailureClasses, TextsAreClassedWithResetTimes)
{
    struct Case {
        const char* text;
        std::optional<AgyErrorCode> code;
        std::optional<uint64_t> reset;
    };
    // When a text fits two classes the order decides: "unauthorized" beats "quota exceeded".
    // Relative waits are added to NOW, so 60 gives 1800000060, and a wait of 0 gives no time. An
    // absolute time is read up to its first non-digit, so 1900000000abc still counts, while 3600
    // is too close to 1970 to be a real time.
    const Case cases[] = {
        {"429 Too Many Requests", AgyErrorCode::UsageLimit, std::nullopt},
        {"got HTTP 429 back", AgyErrorCode::UsageLimit, std::nullopt},
        {R"({"status":"RESOURCE_EXHAUSTED","retry_after":60})", AgyErrorCode::UsageLimit, NOW + 60},
        {R"({"retryable":true})", AgyErrorCode::Overloaded, std::nullopt},
        {"unauthorized and quota exceeded", AgyErrorCode::SignIn, std::nullopt},
        {"invalid model selection", AgyErrorCode::ModelNotFound, std::nullopt},
        {"flag conflicts with --effort", AgyErrorCode::ModelNotFound, std::nullopt},
        {"rate limit; Retry-After: 30", AgyErrorCode::UsageLimit, NOW + 30},
        {"rate limit; retry_after=0", AgyErrorCode::UsageLimit, std::nullopt},
        {"usage limit resets_at=1900000000abc", AgyErrorCode::UsageLimit, 1900000000},
        {"usage limit resets_at=3600", AgyErrorCode::UsageLimit, std::nullopt},
        {"usage limit \"resets_at\": \"2030-03-17T01:20:00Z\"", AgyErrorCode::UsageLimit, 1899940800},
        {"blocked by permissions.deny", AgyErrorCode::ActionDenied, std::nullopt},
        {"service is overloaded", AgyErrorCode::Overloaded, std::nullopt},
        {"something odd happened", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<AgyFailure> failure = agy_failure_from_text(c.text, NOW);
        // Both must agree on whether there is a failure before the code is read, because c.code is
        // empty for an unclassed text.
        ASSERT_EQ(failure.has_value(), c.code.has_value());
        if (!failure)
            continue;
        EXPECT_EQ(failure->code, *c.code);
        EXPECT_EQ(failure->reset, c.reset);
    }
    // A reset member at or below a day after 1970 is no time.
    EXPECT_EQ(agy_rate_limit_parse(R"({"status":"RESOURCE_EXHAUSTED","resets_at":1000})", NOW).reset, std::nullopt);
    EXPECT_EQ(agy_rate_limit_parse(R"({"status":"RESOURCE_EXHAUSTED","resets_at":1000})", NOW).bits, AGY_CLASS_USAGE);
    EXPECT_TRUE(agy_text_says_denied("the action was denied"));
    // The plain word "denied" satisfies the separate text test but does not set the class bit, so
    // the two functions cannot replace each other.
    EXPECT_FALSE(agy_failure_classes("the action was denied") & AGY_CLASS_DENIED);
}

// The model member comes first and ends with a comma, so members must be a non-empty list of JSON
// members without outer braces.
std::string body(std::string_view members) { return R"({"model":"gemini-3-flash",)" + std::string(members) + "}"; }

// TurnFailed doubles as "accepted", so a case that expects it cannot tell acceptance from a real
// TurnFailed. An AgyEffortChanged result would also come out as TurnFailed, which is why the test
// for it asks the variant directly.
AgyErrorCode code_of(const AgyInputResult& result)
{
    if (const auto* failure = std::get_if<AgyFailure>(&result))
        return failure->code;
    return AgyErrorCode::TurnFailed; // no failure
}

TEST(AgyTurnInput, WhatCannotTravelAsTextIsRefused)
{
    // A fragment without outer braces, so that it can be joined with other members both through
    // body() and in the cases that set their own model.
    const std::string hello = R"("messages":[{"role":"user","content":"hello"}])";
    struct Case {
        const char* what;
        std::string body;
        AgyErrorCode code; // TurnFailed: accepted
    };
    // Some members refuse by being present at all, such as context_management with null, while
    // tools and thinking are skipped. A level in the model name must agree with the requested
    // effort: flash-high accepts high and refuses low, but gemini-3-pro names no level and accepts
    // low. The \t inside the raw string is a JSON escape, so the model name holds a tab only after
    // parsing.
    const Case cases[] = {
        {"tool_choice", body(hello + R"(,"tool_choice":{"type":"auto"})"), AgyErrorCode::NotDelegable},
        {"context_management", body(hello + R"(,"context_management":null)"), AgyErrorCode::NotDelegable},
        {"tools and thinking are skipped", body(hello + R"(,"tools":[{"name":"x"}],"thinking":{"type":"enabled"},"temperature":1)"),
         AgyErrorCode::TurnFailed},
        {"cache_control in a system block", body(R"("system":[{"type":"text","text":"S","cache_control":{}}],)" + hello),
         AgyErrorCode::TurnFailed},
        {"citations in a system block", body(R"("system":[{"type":"text","text":"S","citations":[]}],)" + hello),
         AgyErrorCode::NotDelegable},
        {"an image in the new message",
         body(R"("messages":[{"role":"user","content":[{"type":"image","source":{}}]}])"), AgyErrorCode::NotDelegable},
        {"no messages", body(R"("max_tokens":5)"), AgyErrorCode::ConversationChanged},
        {"no model", R"({"messages":[{"role":"user","content":"hi"}]})", AgyErrorCode::ModelNotFound},
        {"a model with a tab", R"({"model":"a\tb","messages":[{"role":"user","content":"hi"}]})", AgyErrorCode::ModelNotFound},
        {"a model starting with a hyphen", R"({"model":"-x","messages":[{"role":"user","content":"hi"}]})",
         AgyErrorCode::ModelNotFound},
        {"flash-high with high", R"({"model":"flash-high","output_config":{"effort":"high"},)" + hello + "}",
         AgyErrorCode::TurnFailed},
        {"flash-high with low", R"({"model":"flash-high","output_config":{"effort":"low"},)" + hello + "}",
         AgyErrorCode::ModelNotFound},
        {"gemini-3-pro with low", R"({"model":"gemini-3-pro","output_config":{"effort":"low"},)" + hello + "}",
         AgyErrorCode::TurnFailed},
        {"gemini-3-pro-high with low", R"({"model":"gemini-3-pro-high","output_config":{"effort":"low"},)" + hello + "}",
         AgyErrorCode::ModelNotFound},
        {"an effort named minimal", R"({"model":"m","output_config":{"effort":"minimal"},)" + hello + "}",
         AgyErrorCode::ModelNotFound},
        {"not an object", "[1]", AgyErrorCode::InvalidStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new, empty transcript, so no result depends on the cases before it.
        EXPECT_EQ(code_of(agy_turn_input_read(c.body, AgyTranscript{})), c.code);
    }
}

TEST(AgyTurnInput, AFreshConversationSummarisesTheEarlierMessages)
{
    const std::string request = body(
        R"("system":"Be brief","messages":[{"role":"user","content":"hello"},)"
        R"({"role":"assistant","content":[{"type":"tool_use","id":"t","name":"x","input":{}},{"type":"text","text":"done"}]},)"
        R"({"role":"user","content":[{"type":"text","text":"next"}]}])");
    const AgyInputResult read = agy_turn_input_read(request, AgyTranscript{});
    ASSERT_TRUE(std::holds_alternative<AgyTurnInput>(read));
    const AgyTurnInput& input = std::get<AgyTurnInput>(read);
    EXPECT_EQ(input.kind, AgyInputKind::Restart);
    // The position counts from zero: the new message is the third, and the two before it go into
    // the summary.
    EXPECT_EQ(input.position, 2u);
    EXPECT_TRUE(input.new_conversation);
    // The system text comes first, then the earlier messages inside the marker lines, then the new
    // message without a role label. A tool call shrinks to "[tool]", so its name and input are not
    // carried over.
    EXPECT_EQ(agy_input_content(input),
              "Be brief\n\n<conversation-so-far>\nUser: hello\nAssistant: [tool]\ndone\n</conversation-so-far>\n\nnext");
    // The record is one line of JSON closed by a real newline. The newline inside the content is
    // escaped, since a raw one would split the record.
    EXPECT_EQ(agy_input_record("a \"b\"\n"), "{\"event\":\"user\",\"message\":{\"content\":\"a \\\"b\\\"\\n\"}}\n");
}

TEST(AgyTurnInput, ADeliveredConversationContinuesOnlyWithOneMoreUserMessage)
{
    AgyTranscript transcript;
    {
        const std::string first = body(R"("messages":[{"role":"user","content":"one"}])");
        const AgyInputResult read = agy_turn_input_read(first, transcript);
        ASSERT_TRUE(std::holds_alternative<AgyTurnInput>(read));
        // An accepted input changes nothing by itself; it has to be appended together with the
        // answer before a later request can continue from it.
        agy_transcript_append(transcript, std::get<AgyTurnInput>(read), "answer\n<quarnel-follow-ups>\n- x\n</quarnel-follow-ups>\n");
    }
    ASSERT_EQ(transcript.messages.size(), 2u);
    // The follow-ups block and the newline before it are cut from the stored answer, so a later
    // request matches by sending just "answer".
    EXPECT_EQ(transcript.messages[1], std::vector<std::string>{"answer"});
    // The prefix stops inside the assistant's text, so each request below finishes that text
    // itself and can match or break the history.
    const std::string prefix = R"("messages":[{"role":"user","content":"one"},{"role":"assistant","content":")";
    const AgyInputResult next = agy_turn_input_read(body(prefix + R"(answer"},{"role":"user","content":"two"}])"), transcript);
    ASSERT_TRUE(std::holds_alternative<AgyTurnInput>(next));
    EXPECT_EQ(std::get<AgyTurnInput>(next).kind, AgyInputKind::Continue);
    EXPECT_FALSE(std::get<AgyTurnInput>(next).new_conversation);
    // A continued conversation sends just the new message, with no summary, because the earlier
    // ones were already delivered.
    EXPECT_EQ(agy_input_content(std::get<AgyTurnInput>(next)), "two");

    // One different word in the earlier answer is enough to refuse the request.
    EXPECT_EQ(code_of(agy_turn_input_read(body(prefix + R"(other"},{"role":"user","content":"two"}])"), transcript)),
              AgyErrorCode::ConversationChanged);
    EXPECT_EQ(code_of(agy_turn_input_read(
                  body(prefix + R"(answer"},{"role":"user","content":"two"},{"role":"user","content":"three"}])"), transcript)),
              AgyErrorCode::ConversationChanged);
    const std::string other_effort = R"({"model":"gemini-3-flash","output_config":{"effort":"low"},)" + prefix +
                                     R"(answer"},{"role":"user","content":"two"}]})";
    // A new effort with matching history is reported as its own result, not as a failure.
    EXPECT_TRUE(std::holds_alternative<AgyEffortChanged>(agy_turn_input_read(other_effort, transcript)));
    const std::string other_model = R"({"model":"gemini-3-pro",)" + prefix + R"(answer"},{"role":"user","content":"two"}]})";
    // A different model is refused even though the messages match the transcript.
    EXPECT_EQ(code_of(agy_turn_input_read(other_model, transcript)), AgyErrorCode::ConversationChanged);
}

} // namespace
} // namespace quarnel::agent::agy
