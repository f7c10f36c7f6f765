// A question request becomes the question window: questions in order, the occupancy question's
// relabelled free row, "**" removed, the reply handle carried over; requests the window cannot
// show are refused at the opener.

#include <gtest/gtest.h>

#include "keys/inquiry_state.h"

namespace quarnel::keys {
namespace {

// Builds question requests with predictable contents, passes them to inquiry_state_new and checks
// the Inquiry or the error text that comes back. The request is moved in, so whatever a test
// compares later has to be copied out first. Tests vary the id, the number of questions and the
// number of options, or overwrite a single field, and leave the rest to the builder.
app::InquiryRequest iq_request_of(std::string id, size_t questions, size_t options = 2)
{
    app::InquiryRequest request;
    request.id = std::move(id);
    for (size_t i = 0; i < questions; ++i) {
        agent::QuestionSpec spec;
        spec.header = "**Q" + std::to_string(i) + "**";
        spec.question = "Which **one**?";
        // Option 0 has the stars in its label and option 1 in its description, so removal is
        // checked in both fields.
        for (size_t k = 0; k < options; ++k)
            spec.options.push_back({k == 0 ? "**A**" : "B" + std::to_string(k), k == 1 ? "**second**" : "first"});
        // Only the second question is multi-choice, which would expose a flag copied to the wrong
        // card.
        spec.multi_select = i == 1;
        request.questions.push_back(std::move(spec));
    }
    return request;
}

TEST(InquiryState, QuestionsInOrderWithoutEmphasisAndTheReplyCarried)
{
    app::InquiryRequest request = iq_request_of("call-2", 3);
    request.reply = std::make_shared<app::InquiryReplyCell>();
    // A second owner of the cell, taken before the move, so that the window can be shown to hold
    // the very same cell and not a new one.
    const std::shared_ptr<app::InquiryReplyCell> reply = request.reply;
    const std::expected<app::Inquiry, std::string> made = inquiry_state_new(std::move(request));
    ASSERT_TRUE(made) << made.error();
    const app::Inquiry& inquiry = *made;
    EXPECT_EQ(inquiry.mode, app::InquiryMode::Question);
    EXPECT_EQ(inquiry.reply, reply);
    EXPECT_EQ(inquiry.origin, "call-2");
    EXPECT_EQ(inquiry.current, 0u);
    EXPECT_FALSE(inquiry.stop_only);
    ASSERT_EQ(inquiry.questions.size(), 3u);
    // The questions were handed over by the move, not copied.
    EXPECT_TRUE(request.questions.empty());
    for (size_t i = 0; i < 3; ++i) {
        const app::InquiryQuestion& card = inquiry.questions[i];
        EXPECT_EQ(card.header, "Q" + std::to_string(i));
        EXPECT_EQ(card.text, "Which one?");
        ASSERT_EQ(card.options.size(), 2u);
        EXPECT_EQ(card.options[0].label, "A");
        EXPECT_EQ(card.options[1].description, "second");
        EXPECT_EQ(card.multi, i == 1);
        EXPECT_FALSE(card.options_only);
        EXPECT_EQ(card.free_label, "Type something else");
        EXPECT_EQ(card.free_hint, "type your own answer");
        EXPECT_EQ(card.cursor, 0);
        EXPECT_EQ(card.chosen, 0);
    }
}

TEST(InquiryState, HeaderIsCutToTwelveCellsWithAnEllipsis)
{
    app::InquiryRequest request = iq_request_of("c", 1);
    request.questions[0].header = "A rather long header";
    const auto made = inquiry_state_new(std::move(request));
    ASSERT_TRUE(made);
    // The 20-character header keeps its first 11 cells, and the ellipsis takes the twelfth.
    EXPECT_EQ(made->questions[0].header, "A rather lo\u2026");
}

TEST(InquiryState, OnlyTheExactOccupancyIdRelabelsTheFreeRow)
{
    // Three questions, all relabelled: the id decides for the whole request, not just for its
    // first question.
    const auto occupancy = inquiry_state_new(iq_request_of("startup-occupancy", 3), app::InquiryMode::Startup);
    ASSERT_TRUE(occupancy);
    EXPECT_EQ(occupancy->mode, app::InquiryMode::Startup);
    for (const app::InquiryQuestion& card : occupancy->questions) {
        EXPECT_EQ(card.free_label, "Name the worktree");
        EXPECT_EQ(card.free_hint, "type a worktree name");
    }
    // Near misses: a trailing space, a missing last letter and a capital. The id is compared
    // exactly, without trimming or case folding.
    for (const char* id : {"startup-occupancy ", "startup-occupanc", "Startup-occupancy"}) {
        const auto other = inquiry_state_new(iq_request_of(id, 2));
        ASSERT_TRUE(other);
        for (const app::InquiryQuestion& card : other->questions) {
            EXPECT_EQ(card.free_label, "Type something else") << id;
            EXPECT_EQ(card.free_hint, "type your own answer") << id;
        }
    }
}

// The window steps through rows modulo their count and numbers them 1 to 5: requests that
// break either are refused before a window opens.
TEST(InquiryState, RequestsTheWindowCannotShowAreRefused)
{
    struct Case {
        size_t questions;
        size_t options;
        std::string error;
    };
    // The first two rows break the limits on questions, the last two those on options. Five
    // options are too many because the free row would be a sixth numbered row. In each refused
    // request the other count is within its limits, so the message has one cause.
    const std::vector<Case> cases = {
        {0, 2, "a question window needs at least one question"},
        {5, 2, "a question window holds at most four questions"},
        {1, 0, "a question without options cannot be shown"},
        {2, 5, "a question shows at most five numbered rows"},
    };
    for (const Case& c : cases) {
        const auto made = inquiry_state_new(iq_request_of("x", c.questions, c.options));
        ASSERT_FALSE(made) << c.error;
        EXPECT_EQ(made.error(), c.error);
    }
    // The largest request accepted: four questions, each with four options and the free row, which
    // makes five rows.
    EXPECT_TRUE(inquiry_state_new(iq_request_of("x", 4, 4)));
}

} // namespace
} // namespace quarnel::keys
