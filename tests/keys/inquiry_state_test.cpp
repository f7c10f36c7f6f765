// A question request becomes the question window's state: cards in order, the occupancy
// question's relabelled free answer, "**" removed, and the reply handle carried over.

#include <gtest/gtest.h>

#include "keys/inquiry_state.h"

namespace quarnel::keys {
namespace {

app::InquiryRequest iq_request_of(std::string id, size_t questions)
{
    app::InquiryRequest request;
    request.id = std::move(id);
    for (size_t i = 0; i < questions; ++i) {
        agent::QuestionSpec spec;
        spec.header = "**Q" + std::to_string(i) + "**";
        spec.question = "Which **one**?";
        spec.options = {{"**A**", "first"}, {"B", "**second**"}};
        spec.multi_select = i == 1;
        spec.other = i == 2;
        request.questions.push_back(std::move(spec));
    }
    return request;
}

TEST(InquiryState, NoQuestionsGivesKindZeroWithoutCards)
{
    app::InquiryRequest request = iq_request_of("call-1", 0);
    request.reply = std::make_shared<app::InquiryReplyCell>();
    const std::shared_ptr<app::InquiryReplyCell> reply = request.reply;
    const app::InquiryState state = inquiry_state_new(std::move(request));
    EXPECT_EQ(state.kind, app::INQUIRY_MODEL_QUESTION);
    EXPECT_TRUE(state.cards.empty());
    EXPECT_TRUE(state.answers.empty());
    EXPECT_GE(state.answers.capacity(), 16u);
    EXPECT_EQ(state.reply, reply);
    EXPECT_EQ(state.id, "call-1");
    EXPECT_EQ(state.positions, (std::array<uint64_t, 3>{0, 0, 0}));
    EXPECT_EQ(state.flag, 0);
}

TEST(InquiryState, CardsInOrderWithoutEmphasis)
{
    app::InquiryRequest request = iq_request_of("call-2", 3);
    const app::InquiryState state = inquiry_state_new(std::move(request));
    ASSERT_EQ(state.cards.size(), 3u);
    EXPECT_TRUE(request.questions.empty());
    for (size_t i = 0; i < 3; ++i) {
        const app::QuestionCard& card = state.cards[i];
        EXPECT_EQ(card.header, "Q" + std::to_string(i));
        EXPECT_EQ(card.text, "Which one?");
        ASSERT_EQ(card.options.size(), 2u);
        EXPECT_EQ(card.options[0].label, "A");
        EXPECT_EQ(card.options[1].description, "second");
        EXPECT_EQ(card.multi_select, i == 1);
        EXPECT_EQ(card.extra_flag, i == 2);
        EXPECT_EQ(card.free_label, "Type something else");
        EXPECT_EQ(card.free_hint, "type your own answer");
        EXPECT_GE(card.typed.capacity(), 256u);
    }
}

TEST(InquiryState, OnlyTheExactOccupancyIdRelabelsTheFreeAnswer)
{
    const app::InquiryState occupancy = inquiry_state_new(iq_request_of("startup-occupancy", 3));
    ASSERT_EQ(occupancy.cards.size(), 3u);
    for (const app::QuestionCard& card : occupancy.cards) {
        EXPECT_EQ(card.free_label, "Name the worktree");
        EXPECT_EQ(card.free_hint, "type a worktree name");
    }
    for (const char* id : {"startup-occupancy ", "startup-occupanc", "Startup-occupancy"}) {
        const app::InquiryState other = inquiry_state_new(iq_request_of(id, 2));
        for (const app::QuestionCard& card : other.cards) {
            EXPECT_EQ(card.free_label, "Type something else") << id;
            EXPECT_EQ(card.free_hint, "type your own answer") << id;
        }
    }
}

} // namespace
} // namespace quarnel::keys
