// The follow-up choices above the prompt: the block's lines, the input-in-use and refreshing
// forms, leaving the block out when the input would not fit, and when it may not window_show.

#include <gtest/gtest.h>

#include "screen/followup_choices.h"
#include "app/app_state.h"
#include "tests/screen/window_test_util.h"
#include "app/followups_state.h"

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
    state.follow_ups->held = held;
    return state;
}

TEST(FollowUpChoices, FiveChoicesOnARoomyScreen)
{
    app::AppState state = state_with_choices(5);
    render::FrameLines lines;
    const uint64_t drawn = follow_ups_block_draw(state, box_plain_roles(), {80, 40, false, false}, lines);
    EXPECT_EQ(drawn, 7u);
    EXPECT_EQ(state.follow_ups->block_lines, 7u);
    ASSERT_EQ(lines.count, 7u);
    // Without colours the key cell is the key and a space; the star column is the highest rank
    // and one space wide.
    EXPECT_EQ(lines.lines[0], "0     Refresh follow-ups");
    EXPECT_EQ(lines.lines[1], "1 \u2605\u2605\u2605 next 1");
    EXPECT_EQ(lines.lines[3], "3 \u2605   next 3");
    EXPECT_EQ(lines.lines[5], "5     next 5");
    EXPECT_EQ(lines.lines[6], "0 refresh \u00B7 1-5 choose \u00B7 Enter send \u00B7 Esc dismiss");
}

TEST(FollowUpChoices, MarkedChoicesAndColours)
{
    const WindowRoles roles = box_colour_roles();
    app::AppState state = state_with_choices(3);
    state.follow_ups->held->marked = 0b10;
    render::FrameLines lines;
    follow_ups_block_draw(state, roles, {80, 40, false, false}, lines);
    // The marked chip keeps the prompt colour over its whole text; the others reset after the key.
    EXPECT_EQ(lines.lines[2], std::string(roles.prompt) + "\x1b[7m 2\u2713\x1b[27m \u2605\u2605  next 2\x1b[0m");
    EXPECT_EQ(lines.lines[1], std::string(roles.prompt) + "\x1b[7m 1 \x1b[27m\x1b[0m \x1b[1m\x1b[33m\u2605\u2605\u2605\x1b[0m next 1");
    EXPECT_EQ(lines.lines[4], std::string(roles.dim) + "0 refresh \u00B7 g goal \u00B7 Enter send \u00B7 Tab edit \u00B7 Esc dismiss\x1b[0m");
    // In goal mode the hint carries its bold prefix.
    state.follow_ups->held->mode = 1;
    lines.count = 0;
    follow_ups_block_draw(state, roles, {80, 40, false, false}, lines);
    EXPECT_TRUE(lines.lines[4].starts_with("\x1b[1m" + std::string(roles.prompt) + "[goal] \x1b[0m")) << lines.lines[4];
}

TEST(FollowUpChoices, TypingKeepsTheLineCountAndAsksToEraseTheInput)
{
    const WindowRoles roles = box_colour_roles();
    app::AppState state = state_with_choices(5);
    state.input.text = "my own words";
    state.follow_ups->held->input_in_use = true;
    render::FrameLines lines;
    EXPECT_EQ(follow_ups_block_draw(state, roles, {80, 40, false, false}, lines), 7u);
    EXPECT_NE(lines.lines[1].find("\x1b[9m"), std::string::npos);
    EXPECT_NE(lines.lines[6].find("erase the input to choose"), std::string::npos);

    lines.count = 0;
    follow_ups_block_draw(state, roles, {20, 40, false, false}, lines);
    EXPECT_NE(lines.lines[6].find("erase to choose"), std::string::npos);
    EXPECT_EQ(lines.lines[6].find("input"), std::string::npos);
}

TEST(FollowUpChoices, RefreshingRowAndCancelHint)
{
    app::AppState state = state_with_choices(3);
    state.follow_ups->refreshing = true;
    render::FrameLines lines;
    follow_ups_block_draw(state, box_plain_roles(), {80, 40, false, false}, lines);
    ASSERT_EQ(lines.count, 5u);
    EXPECT_EQ(lines.lines[0], "0 \u25B0\u25B1\u25B1\u25B1 Refreshing follow-ups\u2026 0ms");
    EXPECT_TRUE(lines.lines[1].starts_with("1 ")) << lines.lines[1];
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
    state.follow_ups->held->choices[0] = WINDOW_HOSTILE;
    render::FrameLines lines;
    follow_ups_block_draw(state, box_plain_roles(), {120, 40, false, false}, lines);
    EXPECT_TRUE(window_all_free_of_controls(lines));
}

} // namespace
} // namespace quarnel::screen
