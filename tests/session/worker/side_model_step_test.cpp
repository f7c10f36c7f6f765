// The side question's model step over a scripted connection: the request opens with the
// conversation so far (the follow-ups instruction taken out), carries the earlier answered side
// exchanges and the new question in the `<btw>` block, and streams its answer to the window; a
// connection without a side question, one that cannot be opened, a failed send and a stop.
#include "session/worker/side_model_step.h"
#include "session/app_event.h"

#include <gtest/gtest.h>

#include "agent/prompt_sections.h"
#include "ai/side/side_question.h"
#include "tests/agent/planning/scripted_side_provider.h"

#include <string>
#include <vector>

namespace side_model_step_test {

using namespace quarnel;
using namespace quarnel::session;
using namespace std::chrono_literals;

struct StepFixture : ::testing::Test {
    std::shared_ptr<AppEventChannel> channel;
    std::optional<AppEventSender> sender;
    std::vector<std::string> bodies;
    std::vector<std::string> opened;
    int opens = 0;
    test::ScriptedAnswer answer{"X is the unknown", std::nullopt};
    std::function<void()> during_send;

    void SetUp() override
    {
        auto [made, first] = app_event_channel();
        channel = made;
        sender = first;
    }

    SideSnapshot snapshot() const
    {
        SideSnapshot made;
        made.model = "test-model";
        made.account = "openai";
        made.dialect = ai::WireDialect::ChatCompletions;
        made.system_prompt = "Be brief." + std::string(agent::FOLLOW_UPS_INSTRUCTION);
        made.messages.push_back({ai::Role::User, {ai::TextBlock{"hello there"}}});
        made.messages.push_back({ai::Role::Assistant, {ai::TextBlock{"the parser is done"}}});
        return made;
    }

    SideStep step()
    {
        return side_model_step([this](const SideSnapshot& seen) -> Result<std::unique_ptr<agent::SessionProvider>> {
            ++opens;
            opened.push_back(seen.model + "@" + seen.account);
            auto provider = std::make_unique<test::ScriptedSideProvider>();
            provider->answers.push_back(answer);
            test::ScriptedSideProvider* raw = provider.get();
            provider->during_send = [this, raw] {
                bodies.push_back(raw->bodies.back());
                if (during_send)
                    during_send();
            };
            return std::unique_ptr<agent::SessionProvider>(std::move(provider));
        });
    }

    SideStepResult run(const SideSnapshot& seen, SideQuestionRequest request)
    {
        SideProgress progress{*sender, request.number, {}, std::chrono::steady_clock::now(), true};
        return step()(request, nullptr, seen, std::nullopt, request.cancel, progress);
    }

    // The streamed pieces posted for the window, in order.
    std::string streamed()
    {
        std::string text;
        while (std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 50ms))
            if (const auto* side = std::get_if<AppEventSideAnswer>(&*event); side && side->step == SIDE_STEP_TEXT)
                text += side->answer.text;
        return text;
    }
};

TEST_F(StepFixture, AsksAfterTheConversationAndStreamsTheAnswer)
{
    SideQuestionRequest request;
    request.question = "what is X?";
    request.number = 4;
    request.earlier = {{"first aside", "first answer"}};
    // The last request's output limit stays: a thinking budget under it must still fit.
    SideSnapshot seen = snapshot();
    ai::RequestControls last;
    last.max_tokens = 32123;
    seen.options = std::make_shared<const ai::RequestControls>(last);
    const SideStepResult result = run(seen, request);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, "X is the unknown");
    EXPECT_EQ(result->ending, SideAnswerEnding::Normal);
    EXPECT_EQ(streamed(), "X is the unknown");
    EXPECT_EQ(opened, std::vector<std::string>{"test-model@openai"});

    ASSERT_EQ(bodies.size(), 1u);
    const std::string& body = bodies[0];
    const size_t conversation = body.find("hello there");
    const size_t earlier = body.find("first aside");
    const size_t question = body.find("what is X?");
    ASSERT_NE(conversation, std::string::npos) << body;
    ASSERT_NE(earlier, std::string::npos) << body;
    ASSERT_NE(question, std::string::npos) << body;
    EXPECT_LT(conversation, earlier);
    EXPECT_LT(earlier, question);
    EXPECT_NE(body.find("the parser is done"), std::string::npos) << body;
    EXPECT_NE(body.find("first answer"), std::string::npos) << body;
    EXPECT_NE(body.find("<btw>"), std::string::npos) << body;
    EXPECT_NE(body.find("Be brief."), std::string::npos) << body;
    EXPECT_NE(body.find("32123"), std::string::npos) << body;
    EXPECT_EQ(body.find("next prompts"), std::string::npos) << body;
    EXPECT_EQ(body.find(std::string(agent::FOLLOW_UPS_INSTRUCTION).substr(0, 40)), std::string::npos) << body;
}

TEST_F(StepFixture, RefusalsAndFailuresSayWhy)
{
    SideQuestionRequest request;
    request.question = "what is X?";

    // No dialect (the Cursor back end): nothing is opened or sent.
    SideSnapshot no_wire = snapshot();
    no_wire.dialect.reset();
    SideStepResult result = run(no_wire, request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ai::TEXT_SIDE_NO_WIRE);
    EXPECT_EQ(opens, 0);

    // A connection that cannot be opened.
    const SideStep refusing = side_model_step([](const SideSnapshot&) -> Result<std::unique_ptr<agent::SessionProvider>> {
        return std::unexpected(Error::not_available("the session's model"));
    });
    SideProgress progress{*sender, 1, {}, std::chrono::steady_clock::now(), true};
    result = refusing(request, nullptr, snapshot(), std::nullopt, request.cancel, progress);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the session's model: not available yet");

    // The provider's own failure.
    answer = {"", std::string("the server said no")};
    result = run(snapshot(), request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the server said no");
}

TEST_F(StepFixture, AStopWhileTheAnswerComesIsNoFailure)
{
    SideQuestionRequest request;
    request.question = "what is X?";
    answer = {"", std::string("the read was cut")};
    during_send = [&] { request.cancel->store(true); };
    const SideStepResult result = run(snapshot(), request);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->ending, SideAnswerEnding::Stopped);
    EXPECT_TRUE(result->text.empty());
}

} // namespace side_model_step_test
