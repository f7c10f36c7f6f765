// The todo window's drawing: the too-small line, the empty list, a step row with its mark, number
// and waits, the field that keeps the cursor in view, and the first shown byte of a long field.

#include <gtest/gtest.h>

#include <memory>

#include "agent/planning/todo_edits.h"
#include "screen/todo_window.h"
#include "tests/screen/window_test_util.h"
#include "app/todo_window_state.h"

namespace quarnel::screen {
namespace {

using namespace test_util;

std::vector<std::string> todo_shown(app::AppState& state, uint16_t width, uint16_t rows, WindowDrawn* out = nullptr)
{
    render::FrameLines lines;
    const WindowDrawn drawn = todo_window_draw(state, box_plain_roles(), {width, rows, true}, lines);
    EXPECT_TRUE(drawn.drawn);
    if (out)
        *out = drawn;
    return window_show(lines, width, rows).rows;
}

TEST(TodoWindowDraw, TooSmallThenEmpty)
{
    app::AppState state;
    state.todo_window->open = true;
    EXPECT_EQ(todo_shown(state, 29, 40), (std::vector<std::string>{"todo: make the window larger\u2026"}));
    const std::vector<std::string> shown = todo_shown(state, 60, 20);
    ASSERT_GE(shown.size(), 4u);
    EXPECT_NE(shown[0].find("the steps of the task"), std::string::npos) << shown[0];
    EXPECT_NE(shown[1].find("no steps yet \u00B7 Ctrl+N adds one"), std::string::npos) << shown[1];
}

TEST(TodoWindowDraw, AStepRowShowsItsMarkNumberAndWaits)
{
    app::AppState state;
    state.todo_list = std::make_shared<agent::TodoList>();
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoInsert{0, "write the parser"}));
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoInsert{1, "test the parser"}));
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoSetWaits{1, {1}}));
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoSetState{0, agent::TodoState::Done}));
    state.todo_window->open = true;
    const std::vector<std::string> shown = todo_shown(state, 80, 20);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_NE(shown[0].find("1/2"), std::string::npos) << shown[0];
    EXPECT_NE(shown[1].find("\u203A \u25CF #1 write the parser"), std::string::npos) << shown[1];
    EXPECT_NE(shown[2].find("\u25CB #2 test the parser  after 1"), std::string::npos) << shown[2];
}

TEST(TodoWindowDraw, ALongFieldShowsItsEndWithTheCursor)
{
    app::AppState state;
    state.todo_list = std::make_shared<agent::TodoList>();
    state.todo_window->open = true;
    state.todo_window->mode = app::TodoWindowMode::New;
    state.todo_window->edit = std::string(100, 'x') + "END";
    state.todo_window->cursor = state.todo_window->edit.size();
    WindowDrawn drawn;
    const std::vector<std::string> shown = todo_shown(state, 40, 20, &drawn);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_NE(shown[1].find("xEND"), std::string::npos) << shown[1];
    ASSERT_TRUE(drawn.cursor);
    EXPECT_EQ(drawn.cursor->first, 1u);
}

TEST(TextViewStart, TheShownPartKeepsTheCursorInside)
{
    EXPECT_EQ(text_view_start("abcdef", 0, 3), 0u);
    EXPECT_EQ(text_view_start("abcdef", 6, 3), 3u);
    EXPECT_EQ(text_view_start("abcdef", 2, 3), 0u);
    // Wide characters count two cells: two of them fill a width of four.
    EXPECT_EQ(text_view_start("\u4E00\u4E8C\u4E09", 9, 4), 3u);
}

} // namespace
} // namespace quarnel::screen
