// The side-channel runner: one message, no tools, the request kind's limits and time-out, and the
// refusals that end a run before anything is sent.
#include <gtest/gtest.h>

#include "agent/planning/side_channel.h"
#include "json/path.h"
#include "tests/agent/planning/scripted_side_provider.h"

namespace quarnel::agent {
namespace {

using test::ScriptedSideProvider;

// Sets just the model and the provider and leaves the effort at its default, with which the first
// of the two token limits applies.
SuggestContext side_context(std::string provider = "openai")
{
    SuggestContext context;
    context.model = "test-model";
    context.provider = std::move(provider);
    return context;
}

// Gives the raw JSON of a top-level field, so a string keeps its quotes, as in "\"test-model\"". A
// missing field gives an empty text.
std::string body_field(const std::string& body, std::string_view key)
{
    return std::string(json::json_raw_at_path(body, {key}).value_or(""));
}

// The three numbers are the output limit, the limit used when the model thinks, and the time-out
// in seconds. Without an effort 64 must appear in the body and 1024 must not, and the 8 reaches
// the provider as its time limit, not as part of the body.
TEST(SideChannel, SendsOneMessageWithTheKindsLimitAndTimeOutAndReturnsTheText)
{
    ScriptedSideProvider provider;
    provider.answers = {{"a short answer"}};
    auto answer = side_channel_request(provider, side_context(), "the system text", "the question", {64, 1024, 8});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "a short answer");
    ASSERT_EQ(provider.bodies.size(), 1u);
    const std::string& body = provider.bodies[0];
    EXPECT_EQ(body_field(body, "model"), "\"test-model\"");
    EXPECT_NE(body.find("the system text"), std::string::npos) << body;
    EXPECT_NE(body.find("the question"), std::string::npos) << body;
    EXPECT_EQ(body.find("\"tools\""), std::string::npos) << body;
    EXPECT_NE(body.find("64"), std::string::npos) << body;
    EXPECT_EQ(body.find("1024"), std::string::npos) << body;
    ASSERT_EQ(provider.limits.size(), 1u);
    EXPECT_EQ(provider.limits[0], std::chrono::seconds(8));
}

// The effort alone picks the limit. Here the thinking limit, 2048, is below the plain 4096, so a
// choice of the larger of the two would fail.
TEST(SideChannel, AnEffortAboveOffRunsWithTheThinkingLimitEvenWhenItIsTheSmaller)
{
    ScriptedSideProvider provider;
    provider.answers = {{"card"}};
    SuggestContext context = side_context();
    context.effort = ai::EffortLevel::High;
    ASSERT_TRUE(side_channel_request(provider, context, "s", "p", {4096, 2048, 20}));
    const std::string& body = provider.bodies.at(0);
    EXPECT_NE(body.find("2048"), std::string::npos) << body;
    EXPECT_EQ(body.find("4096"), std::string::npos) << body;
}

// An empty answer is a success with an empty text, so a caller that needs words has to check for
// that itself. A failure arrives as an error with the provider's text unchanged.
TEST(SideChannel, AnEmptyAnswerIsReturnedAsItIsAndAFailureAsItsText)
{
    ScriptedSideProvider provider;
    provider.answers = {{""}};
    auto empty = side_channel_request(provider, side_context(), "s", "p", {64, 1024, 8});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
    provider.answers = {{"", "the provider is down"}};
    auto failed = side_channel_request(provider, side_context(), "s", "p", {64, 1024, 8});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the provider is down");
}

// A run can be refused for its provider name, for its dialect or by the provider's own preflight,
// whose text is passed on as it is.
TEST(SideChannel, TheRefusalsEndTheRunBeforeAnythingIsSent)
{
    struct Case {
        std::string provider;
        ai::WireDialect dialect;
        std::optional<std::string> preflight;
        std::optional<std::string> refusal; // none: the request goes out
    };
    // The provider name matches whole or up to a slash: "agy-cli/work" is refused like "agy-cli",
    // while "agy-cli-next" is a different name and goes out.
    const Case cases[] = {
        {"agy-cli", ai::WireDialect::ChatCompletions, {}, std::string(TEXT_SIDE_CHANNEL_AGY)},
        {"agy-cli/work", ai::WireDialect::ChatCompletions, {}, std::string(TEXT_SIDE_CHANNEL_AGY)},
        {"agy-cli-next", ai::WireDialect::ChatCompletions, {}, std::nullopt},
        {"openai", ai::WireDialect::OptionPicker, {}, std::string(TEXT_SIDE_CHANNEL_CHOICE)},
        {"openai", ai::WireDialect::CursorAgent, {}, std::string(TEXT_SIDE_CHANNEL_CHOICE)},
        {"openai", ai::WireDialect::ChatCompletions, "account identity changed", "account identity changed"},
        {"anthropic", ai::WireDialect::AnthropicMessages, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new provider for each row keeps `bodies` free of requests from earlier rows, which the
        // check for an empty list relies on.
        ScriptedSideProvider provider;
        provider.dialect = c.dialect;
        provider.preflight_failure = c.preflight;
        provider.answers = {{"fine"}};
        auto answer = side_channel_request(provider, side_context(c.provider), "s", "p", {64, 1024, 8});
        if (c.refusal) {
            ASSERT_FALSE(answer) << c.provider;
            EXPECT_EQ(answer.error(), *c.refusal) << c.provider;
            EXPECT_TRUE(provider.bodies.empty()) << c.provider;
        } else {
            ASSERT_TRUE(answer) << c.provider << ": " << answer.error();
            EXPECT_EQ(*answer, "fine") << c.provider;
        }
    }
}

// The last message carries the start of the answer and is marked with "prefix":true, so the model
// continues it: "pars" and the scripted "er fix" join to "parser fix". The provider here is
// "mistral", and the check covers the message exactly as it is written in the body.
TEST(SideChannel, APrefillGoesOutAsTheAssistantsStartOnChatCompletions)
{
    ScriptedSideProvider provider;
    provider.answers = {{"er fix"}};
    ASSERT_TRUE(side_channel_request(provider, side_context("mistral"), "s", "p", {64, 1024, 8},
                                     std::string_view("Next message: pars")));
    const std::string& body = provider.bodies.at(0);
    EXPECT_NE(body.find(R"({"role":"assistant","content":"Next message: pars","prefix":true})"), std::string::npos)
        << body;
}

} // namespace
} // namespace quarnel::agent
