// The figures a finished turn hands the UI: the estimate of each block kind, the first added
// message left out, the status without output, and the text kept only for a turn without a word.
#include "session/app_event.h"
#include "session/worker/transcript_tail.h"

#include <gtest/gtest.h>

namespace turn_summary_test {

using namespace quarnel;
using namespace quarnel::session;

// A side of zero stands for an unknown one. The byte size then serves as the measure when neither
// side is known.
ai::ImageBlock image(uint32_t width, uint32_t height, uint64_t bytes = 0)
{
    ai::ImageBlock block;
    block.width = width;
    block.height = height;
    block.byte_size = bytes;
    return block;
}

ai::DocumentBlock document(uint32_t pages, uint64_t bytes = 0)
{
    ai::DocumentBlock block;
    block.pages = pages;
    block.byte_size = bytes;
    return block;
}

TEST(TurnSummary, BlocksAreCountedByWhatTheyCost)
{
    struct Case {
        const char* what;
        ai::ContentBlock block;
        uint64_t tokens;
    };
    // The tokens are the estimated bytes divided by 4. The image figures agree with the area
    // divided by 750: 1000000 / 750 is 1333, while the largest image stops at 1600 and the
    // smallest is raised to 1. With no size at all 64 is added to the bytes, so 3936 gives 4000 /
    // 4. The call counts its name and input, 4 + 7 = 11, which rounds down to 2.
    const std::vector<Case> cases = {
        {"image of 1000 x 1000", image(1000, 1000), 1333},
        {"image of 10000 x 10000", image(10000, 10000), 1600},
        {"image of 10 x 10", image(10, 10), 1},
        {"image with one side unknown", image(640, 0), 1600},
        {"image of unknown size", image(0, 0, 4000 - 64), 1000},
        {"three-page document", document(3), 6000},
        {"document of unknown pages", document(0, 400 - 64), 100},
        {"text", ai::TextBlock{std::string(40, 'x')}, 10},
        {"thinking", ai::ThinkingBlock{std::string(8, 't'), "sig", "p"}, 2},
        {"call", ai::ToolUseBlock{"id", "bash", R"({"c":1})", ""}, 2},
        {"result", ai::ToolResultBlock{"id", std::string(12, 'r')}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(block_estimated_bytes(c.block) / 4, c.tokens) << c.what;
}

TEST(TurnSummary, FirstAddedMessageIsNotCounted)
{
    agent::AgentState agent;
    // The first message is the largest by far: its 4000 characters would add 1000 tokens if it
    // were counted.
    std::vector<ai::ChatMessage> output = {
        {ai::Role::User, {ai::TextBlock{std::string(4000, 'q')}}},
        {ai::Role::Assistant, {ai::TextBlock{std::string(40, 'a')}, ai::ToolUseBlock{"1", "ls", "", ""}}},
        {ai::Role::User, {ai::ToolResultBlock{"1", std::string(18, 'r')}}},
    };
    auto [channel, sender] = app_event_channel();
    const TurnResultSummary summary = turn_result_summary(agent, 7, sender, output, false, 3, "kept?");
    EXPECT_EQ(summary.status, TURN_SUMMARY_OUTPUT);
    EXPECT_EQ(summary.added_messages, 2u);
    // The bytes are summed before the division: 60 / 4 is 15. Rounding each block by itself would
    // give 10 + 0 + 4 = 14.
    EXPECT_EQ(summary.added_tokens, (40u + 2u + 18u) / 4);
    EXPECT_EQ(summary.flags, 3);
    EXPECT_EQ(summary.turn_word, 7u);
    // A turn with a word of its own drops the text.
    EXPECT_FALSE(summary.text.has_value());
    ASSERT_TRUE(summary.app.has_value());
    // The summary's sender posts into the turn's own channel.
    ASSERT_TRUE(summary.app->post(AppEventAutoTick{}));
    const std::optional<AppEvent> posted = channel->try_pop();
    ASSERT_TRUE(posted.has_value());
    EXPECT_TRUE(std::holds_alternative<AppEventAutoTick>(*posted));

    // A turn word of 0 means that the turn has none, so the same kind of text is now kept.
    const TurnResultSummary plain = turn_result_summary(agent, 0, sender, output, false, 0, "kept");
    EXPECT_EQ(plain.text, "kept");
}

TEST(TurnSummary, NoOutputSaysWhy)
{
    agent::AgentState agent;
    auto [channel, sender] = app_event_channel();
    const TurnResultSummary none = turn_result_summary(agent, 0, sender, std::nullopt, false, 0, "why");
    EXPECT_EQ(none.status, TURN_SUMMARY_NO_OUTPUT);
    EXPECT_EQ(none.added_tokens, 0u);
    EXPECT_EQ(none.context_tokens, 0u);
    EXPECT_EQ(none.text, "why");
    // The same missing output is reported as stopped once the stop argument is true, even though
    // this turn has a word.
    EXPECT_EQ(turn_result_summary(agent, 5, sender, std::nullopt, true).status, TURN_SUMMARY_STOPPED);
}

} // namespace turn_summary_test
