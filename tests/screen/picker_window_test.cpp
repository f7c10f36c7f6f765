// The picker: its title and rows with the highlighted one marked, the key line, a long list
// scrolled to keep the highlight in view with its place in the title, and outside text made safe.

#include <gtest/gtest.h>

#include "screen/picker_window.h"
#include "state/lang/lang.h"
#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace {

using namespace test_util;

// Labels count down while indexes count up, so the row at index i reads "message rows - i": with
// 30 rows, index 25 holds "message 5".
app::PickerWindow picker_of(size_t rows)
{
    app::PickerWindow picker;
    picker.prompt = "back to before a message of yours";
    for (size_t i = rows; i > 0; --i)
        picker.rows.push_back({"message " + std::to_string(i), "/rewind " + std::to_string(i), 0, 0, 25});
    return picker;
}

TEST(PickerWindow, TitleRowsAndKeyLine)
{
    // Index 1 of two rows is "message 1", so the mark is expected on the second row, not the
    // first.
    app::PickerWindow picker = picker_of(2);
    picker.selected = 1;
    render::FrameLines lines;
    const WindowDrawn drawn = picker_window_draw(picker, box_plain_roles(), {50, 30, true}, lines);
    ASSERT_TRUE(drawn.drawn);
    const WindowShownFrame shown = window_show(lines, 50, 30);
    // Two rows make a frame of seven lines: the title at 0, the rows at 2 and 3 and the key line
    // at 5.
    ASSERT_EQ(lines.count, 7u);
    EXPECT_NE(shown.rows[0].find("back to before a message of yours"), std::string::npos) << shown.rows[0];
    // An unmarked row has two spaces where the highlighted one has its mark and a space, so the
    // labels line up.
    EXPECT_EQ(shown.rows[2], window_box_row("  message 2", 46));
    EXPECT_EQ(shown.rows[3], window_box_row("\u203A message 1", 46));
    EXPECT_EQ(shown.rows[5], window_box_row(std::string(PICKER_KEY_LINE), 46));
}

TEST(PickerWindow, ALongListFollowsTheHighlightAndSaysWhereItIs)
{
    app::PickerWindow picker = picker_of(30);
    // The index counts from zero but the title counts from one, so 25 is expected as "26/30".
    picker.selected = 25;
    render::FrameLines lines;
    picker_window_draw(picker, box_plain_roles(), {60, 12, true}, lines);
    const WindowShownFrame shown = window_show(lines, 60, 12);
    EXPECT_NE(shown.rows[0].find("26/30"), std::string::npos) << shown.rows[0];
    // The whole frame is searched because the test fixes only that the highlighted row is visible,
    // not the line it lands on.
    bool highlighted = false;
    for (const std::string& row : shown.rows)
        highlighted = highlighted || row == window_box_row("\u203A message 5", 56);
    EXPECT_TRUE(highlighted);
}

TEST(PickerWindow, ClosedDrawsNothingAndOutsideTextIsMadeSafe)
{
    // A default-constructed picker counts as closed: the draw reports false and adds no lines.
    app::PickerWindow closed;
    render::FrameLines none;
    EXPECT_FALSE(picker_window_draw(closed, box_plain_roles(), {40, 30, true}, none).drawn);
    EXPECT_EQ(none.count, 0u);

    app::PickerWindow picker = picker_of(1);
    picker.rows[0].label = "fix \x1b[31mred";
    render::FrameLines lines;
    // The check holds only if drawing with the plain roles writes no escape bytes of its own, so
    // one that is found points to the label.
    picker_window_draw(picker, box_plain_roles(), {40, 30, true}, lines);
    for (size_t i = 0; i < lines.count; ++i)
        EXPECT_EQ(lines.lines[i].find('\x1b'), std::string::npos) << lines.lines[i];
}

// Too small a screen asks for room in the UI language.
TEST(PickerWindow, TheRequestForRoomIsRussianInARussianUi)
{
    app::PickerWindow picker = picker_of(3);
    render::FrameLines lines;
    state::set_ui_language(state::UiLanguage::Russian);
    picker_window_draw(picker, box_plain_roles(), {50, 3, true}, lines);
    // The language outlives this test, so it is set back before the first ASSERT, which would
    // leave the function early on failure and let Russian leak into later tests.
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_EQ(lines.count, 1u);
    EXPECT_NE(lines.lines[0].find("список: увеличьте окно; Esc закрывает"), std::string::npos) << lines.lines[0];
}

} // namespace
} // namespace quarnel::screen
