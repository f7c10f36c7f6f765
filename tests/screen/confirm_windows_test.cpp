// The confirmation windows and the effort table: room rules, exact lines, the key lines by
// state, the refused-key buttons, the effort columns and legend, and the confirmation row.

#include <gtest/gtest.h>

#include "screen/confirm_windows.h"
#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace {

using namespace test_util;

// A running summary also offers to stop the work, so the two flags move together here. The
// selected button is the second one, cancel.
app::NewSummary summary_of(uint8_t kind, size_t count, bool running)
{
    app::NewSummary summary;
    summary.kind = kind;
    for (size_t i = 0; i < count; ++i)
        summary.lines.push_back("job " + std::to_string(i));
    summary.confirm.label = kind == app::SUMMARY_RESTART ? "restart" : "start afresh";
    summary.confirm.key = console::KeyEvent{console::KeyCode::character('y'), 0};
    summary.confirm.selected = 1;
    summary.work_running = running;
    summary.offers_stop = running;
    return summary;
}

TEST(ConfirmWindows, NewSummaryNeedsItsLinesPlusFiveRows)
{
    app::ConfirmWindowsState windows;
    windows.summary = summary_of(app::SUMMARY_NEW, 3, false);
    // 7 free rows: full screen with 8 rows; 8 free rows with 9.
    render::FrameLines lines;
    // Three lines plus five make a window of 8, and one row of the screen stays free, so 8 rows
    // are one too few and 9 are enough.
    WindowDrawn drawn = confirm_windows_draw(windows, false, box_plain_roles(), {80, 8, true}, lines);
    ASSERT_EQ(lines.count, 1u);
    EXPECT_EQ(lines.lines[0], "/new: make the window larger; Esc stays");
    // The notice puts the cursor at its first cell, while the full window below reports no cursor
    // at all.
    EXPECT_EQ(drawn.cursor, (std::pair<size_t, uint64_t>{0, 0}));

    lines.count = 0;
    drawn = confirm_windows_draw(windows, false, box_plain_roles(), {80, 9, true}, lines);
    ASSERT_EQ(lines.count, 8u);
    EXPECT_FALSE(drawn.cursor);
    EXPECT_EQ(drawn.top, 0u);
    // At 80 columns the key hint has no room after the buttons.
    EXPECT_EQ(window_show(lines, 80, 9).rows[5],
              window_box_row("start afresh \u00ABthe conversation\u00BB?  [ start afresh ]  [ cancel ]", 76));
    lines.count = 0;
    // The confirmation takes 62 cells and the hint 20 more. The 76 inside an 80 column window
    // cannot hold the 82, but the 96 here can.
    confirm_windows_draw(windows, false, box_plain_roles(), {100, 9, true}, lines);
    const WindowShownFrame shown = window_show(lines, 100, 9);
    EXPECT_NE(shown.rows[0].find("/new \u00B7 what this conversation leaves behind"), std::string::npos);
    EXPECT_EQ(shown.rows[1], window_box_row("job 0", 96));
    EXPECT_EQ(shown.rows[5],
              window_box_row("start afresh \u00ABthe conversation\u00BB?  [ start afresh ]  [ cancel ]  \u2190/\u2192 choose \u00B7 Enter", 96));
    EXPECT_EQ(shown.rows[6], window_box_row("Enter \u2014 start afresh \u00B7 Esc \u2014 stay", 96));
}

TEST(ConfirmWindows, SummaryKeyLines)
{
    struct Case {
        uint8_t kind;
        bool running;
        std::string keys;
    };
    // For a new conversation the stop key appears only while work is running, and it speaks of the
    // subagents too. For a restart the key line is the same in both states.
    const std::vector<Case> cases = {
        {app::SUMMARY_NEW, false, "Enter \u2014 start afresh \u00B7 Esc \u2014 stay"},
        {app::SUMMARY_NEW, true, "Enter \u2014 start afresh \u00B7 s \u2014 stop the jobs and the subagents first \u00B7 Esc \u2014 stay"},
        {app::SUMMARY_RESTART, false, "Enter \u2014 restart \u00B7 s \u2014 stop the jobs first \u00B7 Esc \u2014 stay"},
        {app::SUMMARY_RESTART, true, "Enter \u2014 restart \u00B7 s \u2014 stop the jobs first \u00B7 Esc \u2014 stay"},
    };
    // This counts bytes: the dashes take three each and the dots two, so 85 bytes are 77 cells.
    // That is one more than an 80 column window holds, and so the loop draws at 120.
    EXPECT_EQ(cases[1].keys.size(), 85u);
    for (const Case& c : cases) {
        app::ConfirmWindowsState windows;
        windows.summary = summary_of(c.kind, 1, c.running);
        render::FrameLines lines;
        confirm_windows_draw(windows, false, box_plain_roles(), {120, 30, true}, lines);
        // With one summary line the key line is at index 4, after the top line, the summary, the
        // divider and the confirmation.
        EXPECT_EQ(window_show(lines, 120, 30).rows[4], window_box_row(c.keys, 116));
    }
}

TEST(ConfirmWindows, NewDropAndWorktreeNotice)
{
    app::ConfirmWindowsState windows;
    // The confirmation has no key of its own and starts on the first button. The worktree's name
    // is wt-1, yet the question asks about "this worktree".
    windows.new_drop = app::NewDropConfirm{"drop the worktree wt-1 and its branch", {"discard", std::nullopt, 0}, "wt-1"};
    render::FrameLines lines;
    confirm_windows_draw(windows, false, box_plain_roles(), {80, 30, true}, lines);
    WindowShownFrame shown = window_show(lines, 80, 30);
    ASSERT_EQ(lines.count, 4u);
    EXPECT_NE(shown.rows[0].find("/new drop"), std::string::npos);
    EXPECT_EQ(shown.rows[2],
              window_box_row("discard \u00ABthis worktree\u00BB?  [ discard ]  [ cancel ]  \u2190/\u2192 choose \u00B7 Enter", 76));

    // The window is four lines high, yet five rows still give the notice.
    lines.count = 0;
    confirm_windows_draw(windows, false, box_plain_roles(), {80, 5, true}, lines);
    EXPECT_EQ(lines.lines[0], "/new drop: make the window larger; Esc stays");

    app::ConfirmWindowsState notice;
    // Only the second slot is filled, so the drawing has to look past an empty first one.
    notice.worktree_notices[1] = app::WorktreeNotice{"worktree", "moving the session"};
    lines.count = 0;
    confirm_windows_draw(notice, false, box_plain_roles(), {40, 30, true}, lines);
    shown = window_show(lines, 40, 30);
    ASSERT_EQ(lines.count, 3u);
    EXPECT_EQ(shown.rows[1], window_box_row("moving the session", 36));
    lines.count = 0;
    // This window asks nothing, and its notice accordingly names no key, unlike the other ones.
    confirm_windows_draw(notice, false, box_plain_roles(), {80, 3, true}, lines);
    EXPECT_EQ(lines.lines[0], "the worktree's process: make the window larger");
}

TEST(ConfirmWindows, RefusedKeyButtonsAndPermissionQuestion)
{
    app::ConfirmWindowsState windows;
    windows.refused = app::RefusedKeyWindow{"acct", "401", "key refused: acct \u2014 needs a sign-in", app::REFUSED_LATER};
    render::FrameLines lines;
    // With the second argument set the window stays hidden and adds no line, not even a notice.
    // The count is therefore still 0 for the draw that follows.
    const WindowDrawn hidden = confirm_windows_draw(windows, true, box_plain_roles(), {60, 30, true}, lines);
    EXPECT_FALSE(hidden.drawn);
    EXPECT_EQ(lines.count, 0u);

    const WindowRoles roles = box_colour_roles();
    confirm_windows_draw(windows, false, roles, {60, 30, true}, lines);
    const WindowShownFrame shown = window_show(lines, 60, 30);
    ASSERT_EQ(lines.count, 5u);
    EXPECT_EQ(shown.rows[1], window_box_row("[ Sign in now ]  [ Later ]  [ Accounts ]", 56));
    EXPECT_EQ(shown.rows[3], window_box_row("\u2190/\u2192 choose \u00B7 Enter press \u00B7 Esc later", 56));
    // The rows compared above are without colours, so the raw line is searched to see which button
    // is highlighted: Later carries the selected and prompt roles, the others are dim.
    EXPECT_NE(lines.lines[1].find(std::string(roles.selected) + std::string(roles.prompt) + "[ Later ]"), std::string::npos);
    EXPECT_NE(lines.lines[1].find(std::string(roles.dim) + "[ Sign in now ]"), std::string::npos);

    lines.count = 0;
    const WindowDrawn small = confirm_windows_draw(windows, false, roles, {80, 5, true}, lines);
    ASSERT_EQ(lines.count, 1u);
    // The notice still names what Enter and Esc do, because the buttons that would tell it are not
    // on the screen.
    EXPECT_EQ(lines.lines[0], "key refused: make the window larger \u00B7 Enter signs in \u00B7 Esc later");
    EXPECT_EQ(small.cursor, (std::pair<size_t, uint64_t>{0, 0}));
}

// Builds the table's columns: levels, output, speed and context. Each entry of selected is an
// index into its own column, so 2, 1, 1, 0 are medium, 32k, priority and 200k. Without speeds that
// column has no options and is left out of the table.
app::EffortWindowState effort_of(bool speeds, bool flagged)
{
    app::EffortWindowState effort;
    effort.open = true;
    effort.title = "effort";
    effort.options[app::EFFORT_LEVELS] = {"off", "low", "medium", "high"};
    effort.options[app::EFFORT_OUTPUT] = {"8k", "32k"};
    if (speeds)
        effort.options[app::EFFORT_SPEED] = {"", "priority"};
    effort.options[app::EFFORT_CONTEXT] = {"200k", "1M"};
    effort.selected = {2, 1, 1, 0};
    if (flagged)
        effort.over_spec[app::EFFORT_OUTPUT] = {0, 1};
    return effort;
}

TEST(ConfirmWindows, EffortTableWidthsAndLegend)
{
    struct Case {
        bool speeds;
        uint16_t width;
        bool drawn;
    };
    // Each pair of widths stands on the two sides of a limit: 57 columns without the speeds and 72
    // with them, so that column costs 15.
    for (const Case c : {Case{false, 57, true}, Case{false, 56, false}, Case{true, 72, true}, Case{true, 71, false}}) {
        app::EffortWindowState effort = effort_of(c.speeds, false);
        render::FrameLines lines;
        effort_table_draw(effort, box_plain_roles(), {c.width, 40, true}, lines);
        EXPECT_EQ(lines.count, c.drawn ? 9u : 1u) << c.width;
        // The height is written back into the state: the lines of the table when it was drawn, and
        // 0 when only the notice was.
        EXPECT_EQ(effort.height, c.drawn ? 9u : 0u);
        if (!c.drawn) {
            EXPECT_EQ(lines.lines[0], "effort: make the window larger; Esc closes");
        }
    }

    app::EffortWindowState effort = effort_of(true, true);
    render::FrameLines lines;
    effort_table_draw(effort, box_plain_roles(), {80, 40, true}, lines);
    const WindowShownFrame shown = window_show(lines, 80, 40);
    ASSERT_EQ(lines.count, 10u); // one more: the legend
    EXPECT_EQ(shown.rows[1], window_box_row("effort            output tokens     speed          context window", 76));
    // Column 0 has the focus: its selected cell reads "▸ ", the others' "• ".
    EXPECT_EQ(shown.rows[2], window_box_row("  off               8k                standard     \u2022 200k", 76));
    // The small plus marks the value flagged as over the spec. The speed's stored values are not
    // shown as they are: the empty one reads standard and "priority" reads fast.
    EXPECT_EQ(shown.rows[3], window_box_row("  low             \u2022 32k \u207A           \u2022 fast           1M", 76));
    // Only the levels have a third option; the shorter columns leave their cells blank.
    EXPECT_EQ(shown.rows[4], window_box_row("\u25B8 medium", 76));
    EXPECT_EQ(shown.rows[7], window_box_row("yellow \u207A = spec override", 76));
}

TEST(ConfirmWindows, ConfirmationRowCutsTheSubjectAndDropsTheHint)
{
    // The record holds Ctrl with x as its key, but the hint in the row still speaks of Enter,
    // which presses the selected button.
    app::ConfirmRecord confirm{"delete", console::KeyEvent{console::KeyCode::character('x'), console::MOD_CTRL}, 0};
    std::string line;
    uint64_t used = confirmation_row_draw(confirm, box_plain_roles(), 200, "notes", line);
    EXPECT_EQ(line, "delete \u00ABnotes\u00BB?  [ delete ]  [ cancel ]  \u2190/\u2192 choose \u00B7 Enter");
    // Cells again, not bytes: 39 up to the end of the buttons and 20 for the hint with its two
    // spaces.
    EXPECT_EQ(used, 59u);

    // Cleared so that nothing of the first row, which does contain "choose", can be found by the
    // searches below.
    line.clear();
    // When room runs out the hint goes and the subject is cut with an ellipsis, but both buttons
    // stay whole, since without them the question could not be answered.
    used = confirmation_row_draw(confirm, box_plain_roles(), 60, std::string(200, 's'), line);
    EXPECT_LE(used, 60u);
    EXPECT_NE(line.find("\u2026\u00BB?  [ delete ]  [ cancel ]"), std::string::npos);
    EXPECT_EQ(line.find("choose"), std::string::npos);
}

TEST(ConfirmWindows, OutsideTextIsMadeSafe)
{
    app::ConfirmWindowsState windows;
    // The same text is used for the window's line and for the confirmation's label, since both
    // reach the screen. The plain roles add no codes of their own, so a control character found in
    // the lines would have come from this text.
    windows.new_drop = app::NewDropConfirm{WINDOW_HOSTILE, {WINDOW_HOSTILE, std::nullopt, 0}, "wt"};
    render::FrameLines lines;
    confirm_windows_draw(windows, false, box_plain_roles(), {120, 30, true}, lines);
    EXPECT_TRUE(window_all_free_of_controls(lines));
}

} // namespace
} // namespace quarnel::screen
