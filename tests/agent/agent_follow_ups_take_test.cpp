// The follow-ups block taken out of a finished answer: where it is looked for, what is left of the
// answer, the prompts kept, and the take running once per answer.
#include "agent/answer_tail.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

const std::string TAKE_BLOCK = "\n<quarnel-follow-ups>[\"run the tests\",\"open a PR\",\"write docs\"]</quarnel-follow-ups>";
const std::vector<std::string> TAKE_PROMPTS = {"run the tests", "open a PR", "write docs"};

TEST(AnswerFollowUpsTake, TaggedBlockLeavesTheAnswerWithItsPrompts)
{
    FollowUpsTake take;
    take.options = FollowUpsOptions{false, false, 0, 0, 3};
    take.ended_normally = true;
    std::string answer = "All done." + TAKE_BLOCK;
    ASSERT_TRUE(answer_follow_ups_take(take, answer));
    EXPECT_EQ(answer, "All done.");
    EXPECT_EQ(take.prompts, TAKE_PROMPTS);
    EXPECT_EQ(take.removed, TAKE_BLOCK);
    EXPECT_EQ(take.marker, (std::pair<uint32_t, uint32_t>{1, 3}));

    // Once per answer: a second call changes nothing.
    std::string again = "More." + TAKE_BLOCK;
    EXPECT_FALSE(answer_follow_ups_take(take, again));
    EXPECT_EQ(again, "More." + TAKE_BLOCK);
}

TEST(AnswerFollowUpsTake, ExpectedSizeFindsTheBlockAtTheEnd)
{
    FollowUpsTake take;
    take.options = FollowUpsOptions{false, false, TAKE_BLOCK.size(), 0, 4};
    take.ended_normally = true;
    std::string answer = "Text before." + TAKE_BLOCK;
    ASSERT_TRUE(answer_follow_ups_take(take, answer));
    EXPECT_EQ(answer, "Text before.");
    EXPECT_EQ(take.prompts, TAKE_PROMPTS);
}

TEST(AnswerFollowUpsTake, BareArrayOnTheLastLineIsTheTailSearch)
{
    // No options and a normal end: only the bare array is looked for.
    FollowUpsTake take;
    take.ended_normally = true;
    std::string answer = "Done.\n[\"one more\",\"two more\",\"three more\"]";
    ASSERT_TRUE(answer_follow_ups_take(take, answer));
    EXPECT_EQ(answer, "Done.");
    EXPECT_EQ(take.prompts, (std::vector<std::string>{"one more", "two more", "three more"}));
    EXPECT_EQ(take.marker, (std::pair<uint32_t, uint32_t>{1, 0}));
}

TEST(AnswerFollowUpsTake, NothingToTakeOrTailOnlyLeavesTheAnswer)
{
    struct Case {
        std::string answer;
        std::optional<FollowUpsOptions> options;
        bool found;
    };
    const std::vector<Case> cases = {
        {"   \n", FollowUpsOptions{}, false},
        {"Just an answer.", FollowUpsOptions{}, false},
        {"Two only.\n[\"a\",\"b\"]", std::nullopt, false},
        // A tail-only flag answers the search's range and leaves the text alone.
        {"Done.\n[\"one more\",\"two more\",\"three more\"]", FollowUpsOptions{true, false, 0, 0, 0}, true},
        {"Done.\n[\"one more\",\"two more\",\"three more\"]", FollowUpsOptions{false, true, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        FollowUpsTake take;
        take.options = c.options;
        take.ended_normally = true;
        std::string answer = c.answer;
        EXPECT_EQ(answer_follow_ups_take(take, answer).has_value(), c.found) << c.answer;
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(take.prompts.empty());
        EXPECT_TRUE(take.removed.empty());
    }
}

TEST(AnswerFollowUpsTake, PromptsReplaceAnEarlierList)
{
    FollowUpsTake take;
    take.options = FollowUpsOptions{};
    take.prompts = {"old"};
    std::string answer = "Cut short." + TAKE_BLOCK;
    ASSERT_TRUE(answer_follow_ups_take(take, answer));
    EXPECT_EQ(take.prompts, TAKE_PROMPTS);
}

} // namespace
} // namespace quarnel::agent
