// The commands picker: its width and column, its exact rows, and where its rows land (painted
// over the frame's last lines, added below them, or handed to the writer above the frame).

#include "screen/commands_picker.h"

#include <gtest/gtest.h>

#include <string>

#include "state/lang/lang.h"
#include "app/commands_picker_state.h"

namespace quarnel::screen {
namespace {

// Readable marks stand in for colour codes, so the expected rows show where each role begins and
// ends. They do not count as cells.
PromptRoles picker_roles()
{
    PromptRoles roles;
    roles.prompt = "<p>";
    roles.dim = "<d>";
    roles.selected = "<s>";
    roles.reset = "<r>";
    return roles;
}

// Each line ends in its index, so a test can tell which line of the frame an overlaid row landed
// on.
render::FrameLines picker_frame(size_t count, const std::string& text = "line")
{
    render::FrameLines lines;
    for (size_t i = 0; i < count; ++i)
        render::frame_next_line(lines) = text + std::to_string(i);
    return lines;
}

// The second value limits how many rows the writer may place above the frame; rows that fit
// neither there nor over the frame's lines are added below.
app::AppState picker_state(uint8_t selection, uint64_t allowed_above)
{
    app::AppState state;
    state.prompt_area.picker_selection = selection;
    state.commands_picker->rows_allowed_above = allowed_above;
    return state;
}

// The fields are the width, the left column and whether descriptions are shown. The picker sits at
// the right edge, so the column is the screen width less the picker's: 60 - 45 = 15. At 5 columns
// that would be below zero for a width of 13, and it stops at 0.
TEST(CommandsPicker, WideWhenTheDescriptionsFitElseCommandsOnly)
{
    EXPECT_EQ(commands_picker_geometry(60, false), (CommandsPickerGeometry{45, 15, true}));
    EXPECT_EQ(commands_picker_geometry(40, false), (CommandsPickerGeometry{13, 27, false}));
    EXPECT_EQ(commands_picker_geometry(46, false), (CommandsPickerGeometry{13, 33, false})) << "30 + 14 < 44 fails";
    EXPECT_EQ(commands_picker_geometry(47, false), (CommandsPickerGeometry{45, 2, true}));
    EXPECT_EQ(commands_picker_geometry(5, false), (CommandsPickerGeometry{13, 0, false}));
}

TEST(CommandsPicker, RowsCarryTheMarkerCommandAndDescription)
{
    app::AppState state = picker_state(3, 10);
    render::FrameLines lines = picker_frame(12);
    ASSERT_TRUE(commands_picker_draw(state, picker_roles(), 60, lines));
    // A reference to the rows in the state, so after the second draw further down it shows the
    // narrow rows.
    const auto& rows = state.commands_picker->rows;
    ASSERT_EQ(rows.size(), 10u);
    // Each row is filled up to 45 cells: 14 up to the description, 25 of text and 6 of padding.
    // The longest English description has 30, which is where 14 + 30 + 1 = 45 comes from.
    EXPECT_EQ(rows[0], "<d>  /goal" + std::string(7, ' ') + "a condition worked toward" + std::string(6, ' ') + "<r>");
    EXPECT_EQ(rows[3], "<s><p>\u25B8 /boost" + std::string(6, ' ') + "a brief first, then passes" + std::string(5, ' ')
                           + "<r>");
    EXPECT_EQ(rows[1], "<d>  /interview  questions until all is settled <r>");
    // The marker and the selected colour must be on row 3 and on no other.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].starts_with("<s><p>\u25B8 "), i == 3) << i;

    render::FrameLines narrow = picker_frame(12);
    commands_picker_draw(state, picker_roles(), 40, narrow);
    // Without descriptions a row is 13 cells: the two of the marker, the command and the padding.
    EXPECT_EQ(rows[9], "<d>  /btw" + std::string(7, ' ') + "<r>");
}

TEST(CommandsPicker, TenLinesOrMoreArePaintedOverAtTheRight)
{
    app::AppState state = picker_state(0, 10);
    // The lines are 71 cells long, wider than the screen, to show that the old text is cut at the
    // picker's column and not pushed aside.
    render::FrameLines lines = picker_frame(12, std::string(70, 'x'));
    commands_picker_draw(state, picker_roles(), 60, lines);
    EXPECT_EQ(lines.count, 12u);
    EXPECT_EQ(lines.lines[1], std::string(70, 'x') + "1") << "lines above the last ten stay";
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(lines.lines[2 + i], std::string(15, 'x') + state.commands_picker->rows[i]) << i;
    const app::CommandsPickerState& picker = *state.commands_picker;
    EXPECT_EQ(picker.rows_appended, 0u);
    EXPECT_EQ(picker.rows_above, 0u);
    // The ten rows cover the last ten of twelve lines, so the first one covered is 12 - 10 = 2.
    EXPECT_EQ(picker.first_overlaid_line, 2u);
    EXPECT_EQ(picker.left_column, 15u);
    EXPECT_EQ(picker.width, 45u);
    EXPECT_TRUE(picker.drawn);
}

TEST(CommandsPicker, FewLinesInFullScreenLeaveTheFirstRowsToTheWriter)
{
    app::AppState state = picker_state(0, 10);
    render::FrameLines lines = picker_frame(3);
    commands_picker_draw(state, picker_roles(), 60, lines);
    EXPECT_EQ(lines.count, 3u);
    // The picker's last rows go over the frame: with three lines these are rows 7 to 9, and the
    // first seven are left for the writer. A line shorter than the left column is padded, here
    // from 5 cells to 15, so the rows stay aligned.
    EXPECT_EQ(lines.lines[0], "line0" + std::string(10, ' ') + state.commands_picker->rows[7]);
    EXPECT_EQ(lines.lines[2], "line2" + std::string(10, ' ') + state.commands_picker->rows[9]);
    EXPECT_EQ(state.commands_picker->rows_above, 7u);
    EXPECT_EQ(state.commands_picker->rows_appended, 0u);
    EXPECT_EQ(state.commands_picker->first_overlaid_line, 0u);
}

TEST(CommandsPicker, RowsTheWriterCannotPlaceAboveBecomeNewLines)
{
    app::AppState state = picker_state(0, 2);
    render::FrameLines lines = picker_frame(3);
    commands_picker_draw(state, picker_roles(), 60, lines);
    // Ten rows, less the 2 allowed above and the 3 over existing lines, leave 5 to add, so the
    // frame grows from 3 to 8. Row 2 is then the first one inside the frame.
    ASSERT_EQ(lines.count, 8u);
    EXPECT_EQ(lines.lines[0], "line0" + std::string(10, ' ') + state.commands_picker->rows[2]);
    EXPECT_EQ(lines.lines[3], std::string(15, ' ') + state.commands_picker->rows[5]);
    EXPECT_EQ(lines.lines[7], std::string(15, ' ') + state.commands_picker->rows[9]);
    EXPECT_EQ(state.commands_picker->rows_above, 2u);
    EXPECT_EQ(state.commands_picker->rows_appended, 5u);
}

TEST(CommandsPicker, ALinkRunningPastTheColumnIsClosedAndColoursReset)
{
    app::AppState state = picker_state(0, 0);
    render::FrameLines lines;
    // The line opens a terminal hyperlink whose text of 40 cells runs on under the picker. Cut at
    // column 15, it loses its own closing sequence, so one has to be put in, or the picker's row
    // would become part of the link. The reset after it does the same for colours.
    render::frame_next_line(lines) = "\x1b]8;;https://example.org\x1b\\" + std::string(40, 'y') + "\x1b]8;;\x1b\\";
    commands_picker_draw(state, picker_roles(), 60, lines);
    EXPECT_EQ(lines.lines[0], "\x1b]8;;https://example.org\x1b\\" + std::string(15, 'y') + "\x1b]8;;\x1b\\\x1b[0m"
                                  + state.commands_picker->rows[0]);
}

TEST(CommandsPicker, ClosedDrawsNothing)
{
    app::AppState state = picker_state(COMMANDS_PICKER_CLOSED, 10);
    // Set as if an earlier draw had shown the picker, so the test sees the flag being cleared and
    // not just left at its default.
    state.commands_picker->drawn = true;
    render::FrameLines lines = picker_frame(3);
    EXPECT_FALSE(commands_picker_draw(state, picker_roles(), 60, lines));
    EXPECT_EQ(lines.count, 3u);
    EXPECT_EQ(lines.lines[0], "line0");
    EXPECT_FALSE(state.commands_picker->drawn);
}

TEST(CommandsPicker, RussianUiShowsRussianDescriptions)
{
    // The language is global, so it is put back before the checks; the rows were already built in
    // Russian by the draw.
    state::set_ui_language(state::UiLanguage::Russian);
    app::AppState state = picker_state(0, 10);
    render::FrameLines lines = picker_frame(10);
    commands_picker_draw(state, picker_roles(), 80, lines);
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_NE(state.commands_picker->rows[9].find("вопрос в сторону, отдельно"), std::string::npos);
    // The width follows the descriptions of the language in use: 28 + 15 = 43, where the English
    // 30 give 45.
    EXPECT_EQ(state.commands_picker->width, 43u) << "the widest Russian description is 28 cells";
}

} // namespace
} // namespace quarnel::screen
