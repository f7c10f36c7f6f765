// The follow-up choices above the prompt: the block's lines, the input-in-use and refreshing
// forms, leaving the block out when the input would not fit, and when it may not window_show.

#include <gtest/gtest.h>

#include "screen/followup_choices.h"
#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace {

using namespace test_util;

app::AppState state_with_choices(size_t count)
{
    app::AppState state;
    app::FollowUpsState held;
    for (size_t i = 0; i < count; ++i)
        held.choices.push_back("next " + std::to_string(i + 1));
    held.ratings = {3, 2, 1};
    held.rating_width = 3;
    state.follow_ups.held = held;
    return state;
}

TEST(FollowUpChoices, FiveChoicesOnARoomyScreen)
{
    app::AppState state = state_with_choices(5);
    render::FrameLines lines;
    const uint64_t drawn = follow_ups_block_draw(state, box_plain_roles(), {80, 40, false, false}, lines);
    EXPECT_EQ(drawn, 7u);
    EXPECT_EQ(state.follow_ups.block_lines, 7u);
    ASSERT_EQ(lines.count, 7u);
    EXPECT_EQ(lines.lines[0], "  [0]     Refresh follow-ups");
    EXPECT_EQ(lines.lines[1], "  [1] \u2605\u2605\u2605 next 1");
    EXPECT_EQ(lines.lines[3], "  [3] \u2605   next 3");
    EXPECT_EQ(lines.lines[5], "  [5]     next 5");
    EXPECT_EQ(lines.lines[6], "1-5 pick \u00B7 0 refresh \u00B7 Esc dismiss");
}

TEST(FollowUpChoices, MarkedChoicesAndColours)
{
    const WindowRoles roles = box_colour_roles();
    app::AppState state = state_with_choices(3);
    state.follow_ups.held->marked = 0b10;
    render::FrameLines lines;
    follow_ups_block_draw(state, roles, {80, 40, false, false}, lines);
    EXPECT_NE(lines.lines[2].find("\u2713 \x1b[7m 2 "), std::string::npos);
    EXPECT_NE(lines.lines[4].find("\x1b[1m" + std::string(roles.prompt) + "marked"), std::string::npos);
    EXPECT_NE(lines.lines[4].find("1-3"), std::string::npos);
}

TEST(FollowUpChoices, TypingKeepsTheLineCountAndAsksToEraseTheInput)
{
    const WindowRoles roles = box_colour_roles();
    app::AppState state = state_with_choices(5);
    state.input.text = "my own words";
    state.follow_ups.held->input_in_use = true;
    render::FrameLines lines;
    EXPECT_EQ(follow_ups_block_draw(state, roles, {80, 40, false, false}, lines), 7u);
    EXPECT_NE(lines.lines[1].find("\x1b[9m"), std::string::npos);
    EXPECT_NE(lines.lines[6].find("erase the input to choose a follow-up with its number"), std::string::npos);

    lines.count = 0;
    follow_ups_block_draw(state, roles, {30, 40, false, false}, lines);
    EXPECT_NE(lines.lines[6].find("erase the input"), std::string::npos);
    EXPECT_EQ(lines.lines[6].find("follow-up"), std::string::npos);
}

TEST(FollowUpChoices, RefreshingRowAndCancelHint)
{
    app::AppState state = state_with_choices(3);
    state.follow_ups.refreshing = true;
    render::FrameLines lines;
    follow_ups_block_draw(state, box_plain_roles(), {80, 40, false, false}, lines);
    ASSERT_EQ(lines.count, 5u);
    EXPECT_EQ(lines.lines[0], "  Refreshing follow-ups\u2026");
    EXPECT_EQ(lines.lines[4], "Esc cancel");
}

TEST(FollowUpChoices, LeftOutWhenTheInputWouldNotFit)
{
    app::AppState state = state_with_choices(5);
    state.input.text = "a\nb\nc\nd\ne";
    render::FrameLines lines;
    // 16 rows: reserved 0 + 7 + 2 + 2 = 11, 5 free for 5 input rows.
    EXPECT_EQ(follow_ups_block_draw(state, box_plain_roles(), {80, 16, false, false}, lines), 7u);
    lines.count = 0;
    EXPECT_EQ(follow_ups_block_draw(state, box_plain_roles(), {80, 15, false, false}, lines), 0u);
    EXPECT_EQ(lines.count, 0u);
    // The spend row takes one more row on a wide, tall screen, none more with the side panel.
    EXPECT_FALSE(follow_ups_fit(state, {100, 20, true, false}, 4, 7));
    EXPECT_TRUE(follow_ups_fit(state, {100, 20, true, true}, 4, 7));
    EXPECT_FALSE(follow_ups_fit(state, {2, 40, false, false}, 0, 7));
}

TEST(FollowUpChoices, NotWhileATurnRunsOrMessagesWait)
{
    app::AppState state = state_with_choices(3);
    state.turn_running = 1;
    render::FrameLines lines;
    EXPECT_EQ(follow_ups_block_draw(state, box_plain_roles(), {80, 40, false, false}, lines), 0u);
    state.turn_running = 0;
    state.queued_messages.push_back({"later"});
    EXPECT_EQ(follow_ups_block_draw(state, box_plain_roles(), {80, 40, false, false}, lines), 0u);
    EXPECT_EQ(lines.count, 0u);
}

TEST(FollowUpChoices, OutsideTextIsMadeSafe)
{
    app::AppState state = state_with_choices(1);
    state.follow_ups.held->choices[0] = WINDOW_HOSTILE;
    render::FrameLines lines;
    follow_ups_block_draw(state, box_plain_roles(), {120, 40, false, false}, lines);
    EXPECT_TRUE(window_all_free_of_controls(lines));
}

} // namespace
} // namespace quarnel::screen
