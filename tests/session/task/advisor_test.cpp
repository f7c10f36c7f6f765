/*
 * Checks what happens when the provider refuses the key behind an advisor task. A refusal is
 * turned into a sentence that names the model and the login command, and a retry callback then
 * stands in for the spare model's run. The outcome is kept in the task tool context, so the tests
 * read the advisor state back from the context after the handler returns. The state at the time of
 * the call goes in as a separate argument.
 */
#include "session/task/advisor.h"

#include <gtest/gtest.h>

namespace {

using namespace quarnel::session;
using quarnel::agent::TaskToolResult;

// The handler looks at the subagent type in this JSON: the same failure with type general comes
// back unchanged.
constexpr const char* ADVISOR_CALL = R"({"subagent_type":"advisor","description":"d","prompt":"p"})";
constexpr const char* REFUSED = "provider error authentication_error: invalid api key";

TEST(Advisor, SignInHints)
{
    // With no provider after the model name, the command is taken from the backquoted words in the
    // message.
    EXPECT_EQ(sign_in_hint("m", "run `quarnel login openai` first"), "quarnel login openai");
    // The quoted command has a stray word here, and the answer comes from the part of the model
    // name after the @ sign.
    EXPECT_EQ(sign_in_hint("m@anthropic", "run `quarnel login open ai` first"), "quarnel login anthropic");
    EXPECT_EQ(sign_in_hint("m", "nothing"), "quarnel login");
}

TEST(Advisor, NotesGoUnderTheOutcomeLine)
{
    // The outcome line has to stay first, so the note goes below it and a blank line parts it from
    // the body.
    EXPECT_EQ(answer_insert_note("[outcome: ready]\nbody", "note"), "[outcome: ready]\nnote\n\nbody");
    EXPECT_EQ(answer_insert_note("plain", "note"), "note\n\nplain");
}

TEST(Advisor, RefusedKeyWithoutASpare)
{
    TaskToolContext context;
    context.advisor_model = "big@anthropic";
    ASSERT_TRUE(failure_needs_sign_in(REFUSED));
    const TaskToolResult first =
        advisor_failure_handle(context, {}, ADVISOR_CALL, std::unexpected(std::string(REFUSED)), nullptr);
    // This stops the test before error() is read, which is undefined on a result that holds a
    // value.
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().starts_with("advisor: `big@anthropic` did not accept the key — `quarnel login anthropic`; "
                                          "no spare is named"))
        << first.error();
    EXPECT_EQ(advisor_state_get(context).kind, AdvisorState::Kind::Unavailable);
    // Other failures, other types and the person's stop pass through.
    EXPECT_EQ(advisor_failure_handle(context, {}, R"({"subagent_type":"general"})", std::unexpected(std::string(REFUSED)),
                                     nullptr),
              TaskToolResult(std::unexpected(std::string(REFUSED))));
    // The stop text comes back word for word, with no login hint, although the call is an advisor
    // call.
    EXPECT_EQ(advisor_failure_handle(context, {}, ADVISOR_CALL, std::unexpected(std::string(TEXT_TASK_STOPPED)), nullptr),
              TaskToolResult(std::unexpected(std::string(TEXT_TASK_STOPPED))));
}

TEST(Advisor, TheSpareAnswersAndStaysInUse)
{
    TaskToolContext context;
    context.advisor_model = "big";
    context.advisor_spare = "small@openai";
    int retries = 0;
    const TaskToolResult answer =
        advisor_failure_handle(context, {}, ADVISOR_CALL, std::unexpected(std::string(REFUSED)), [&]() -> TaskToolResult {
            // Counted to show that one refusal leads to exactly one run on the spare.
            ++retries;
            return std::string("[outcome: ready]\nadvice");
        });
    EXPECT_EQ(retries, 1);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("[outcome: ready]\nadvisor: `big` did not accept the key")) << *answer;
    EXPECT_TRUE(answer->ends_with("from the spare `small@openai` (`advisor_fallback`)\n\nadvice")) << *answer;
    EXPECT_EQ(advisor_state_get(context).kind, AdvisorState::Kind::SpareInUse);

    // The spare fails for another reason: its error under the note, the spare still in use.
    const TaskToolResult other = advisor_failure_handle(context, {}, ADVISOR_CALL, std::unexpected(std::string(REFUSED)),
                                                        [] { return TaskToolResult(std::unexpected(std::string("limit"))); });
    ASSERT_FALSE(other);
    EXPECT_TRUE(other.error().ends_with("\n\nlimit")) << other.error();

    // The spare refuses the key too: both models are named and the advisor is gone.
    const TaskToolResult both = advisor_failure_handle(context, {AdvisorState::Kind::SpareInUse, {}}, ADVISOR_CALL,
                                                       std::unexpected(std::string(REFUSED)), nullptr);
    // The state argument says the spare was already in use, so this refusal counts as the spare's
    // own and no retry callback is needed.
    ASSERT_FALSE(both);
    EXPECT_TRUE(both.error().find("the spare `small@openai` did not either — `quarnel login openai`") !=
                std::string::npos)
        << both.error();
    EXPECT_EQ(advisor_state_get(context).kind, AdvisorState::Kind::Unavailable);
}

} // namespace
