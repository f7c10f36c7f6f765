// The background jobs and schedule windows: their minimum sizes, rows and scrolling, the count in
// the top line, the time until a schedule fires, and the armed delete.

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/frame_state.h"
#include "screen/background_windows.h"
#include "state/lang/lang.h"
#include "tests/screen/window_test_util.h"
#include "app/background_windows_state.h"

namespace quarnel::screen {
namespace {

using namespace test_util;

// Builds a row as the window reads it: status 0 is a running job, shown with the time since its
// start, and status 1 a finished one, shown with its exit code, which stays at its default here.
app::JobRow job(uint32_t number, std::string command, uint32_t status = 0, std::string label = "")
{
    app::JobRow row;
    row.number = number;
    row.command = std::move(command);
    row.status = status;
    row.label = std::move(label);
    return row;
}

// Draws into fresh lines with the clock fixed at 1000 seconds, so elapsed times come out the same
// on each run. The window must be open, since a closed one reports drawn as false and fails the
// check here. The notice for a small window counts as drawn.
std::vector<std::string> jobs_shown(app::AppState& state, uint16_t width, uint16_t rows)
{
    render::FrameLines lines;
    const WindowDrawn drawn = jobs_sheet_draw(state, box_plain_roles(), {width, rows, true}, {1000, 0}, lines);
    EXPECT_TRUE(drawn.drawn);
    EXPECT_EQ(drawn.top, 0u);
    return window_show(lines, width, rows).rows;
}

// Finds the limits from both sides: 29 columns are too few and 5 rows are too few, while 30 by 6
// draws the window.
TEST(JobsWindow, TooSmallShowsTheNoticeAndSetsTheFlag)
{
    app::AppState state;
    state.jobs_window->open = true;
    // The notice itself is cut to the width: the 28 cells up to "larger" plus the ellipsis make
    // 29. One column more lets the semicolon in.
    EXPECT_EQ(jobs_shown(state, 29, 40), (std::vector<std::string>{"jobs: make the window larger\u2026"}));
    EXPECT_TRUE(state.frame->small_window);
    EXPECT_EQ(jobs_shown(state, 30, 5), (std::vector<std::string>{"jobs: make the window larger;\u2026"}));

    const std::vector<std::string> shown = jobs_shown(state, 30, 6);
    // The flag was true after the notices, so a draw that fits has to clear it, not just leave it
    // alone.
    EXPECT_FALSE(state.frame->small_window);
    // Six rows give five lines; one row of the screen stays free.
    ASSERT_EQ(shown.size(), 5u);
    // The title part takes 18 cells and the corner 1, which leaves 30 - 19 = 11 for the rule. Text
    // rows lose 4 cells to the borders and their spaces, hence 26.
    EXPECT_EQ(shown[0], "\u256D background jobs " + window_repeat("\u2500", 11) + "\u256E");
    EXPECT_EQ(shown[1], window_box_row("no jobs: the model starts\u2026", 26));
    EXPECT_EQ(shown[3], window_box_row("\u2191\u2193 choose \u00B7 Enter output \u2026", 26));

    // A closed window must add no line at all, not even the notice.
    state.jobs_window->open = false;
    render::FrameLines lines;
    EXPECT_FALSE(jobs_sheet_draw(state, box_plain_roles(), {80, 40, true}, {}, lines).drawn);
    EXPECT_EQ(lines.count, 0u);
}

TEST(JobsWindow, RowsScrollToTheSelection)
{
    app::AppState state;
    state.jobs_window->open = true;
    // Jobs 1 to 11 are finished and job 12 runs, which gives the "1 running of 12" in the top
    // line.
    for (uint32_t i = 1; i <= 12; ++i)
        state.jobs_window->jobs.push_back(job(i, "make step" + std::to_string(i), i == 12 ? 0 : 1));
    state.jobs_window->jobs[0].label = "build";
    // Started at 940 with the clock at 1000 makes 60 seconds, shown as 1m.
    state.jobs_window->jobs[11].started = {940, 0};
    // The selection is an index from 0, so 11 is job number 12.
    state.jobs_window->selected = 11;
    const std::vector<std::string> shown = jobs_shown(state, 60, 9);
    ASSERT_EQ(shown.size(), 8u);
    // Of the eight lines four are left for jobs. To keep index 11 in sight as the last of them,
    // the first must be 11 - 4 + 1 = 8, which is job 9.
    EXPECT_EQ(state.jobs_window->visible_rows, 4u);
    EXPECT_EQ(state.jobs_window->first_visible, 8u);
    EXPECT_EQ(shown[0], "\u256D background jobs " + window_repeat("\u2500", 24) + " 1 running of 12 \u256E");
    EXPECT_EQ(shown[1], window_box_row("  9 \u25CB exit 0  make step9", 56));
    EXPECT_EQ(shown[4], window_box_row("\u203A 12 \u25CF 1m  make step12", 56));

    // The scroll position is kept in the state between draws and still stands at 8, so this draw
    // must pull it back to show the first job. That row also shows the label after the command.
    state.jobs_window->selected = 0;
    const std::vector<std::string> top = jobs_shown(state, 60, 9);
    EXPECT_EQ(state.jobs_window->first_visible, 0u);
    EXPECT_EQ(top[1], window_box_row("\u203A 1 \u25CB exit 0  make step1 \u00B7 build", 56));
}

TEST(ScheduleWindow, TimeLeftInWholeUnits)
{
    struct Case {
        int64_t seconds;
        std::string_view english;
        std::string_view russian;
    };
    // Units are cut, not rounded: 90 seconds are 1m, and 3725 = 3600 + 2 * 60 + 5 are 1h2m with
    // the 5 dropped. A time already past reads as 0s, and three days and 5 seconds as 3d. The
    // language is an argument here, so the global setting is not touched.
    const Case cases[] = {
        {-5, "0s", "0с"}, {42, "42s", "42с"}, {90, "1m", "1м"}, {3600, "1h", "1ч"}, {3725, "1h2m", "1ч2м"},
        {86400 * 3 + 5, "3d", "3д"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(schedule_time_left(c.seconds, false), c.english);
        EXPECT_EQ(schedule_time_left(c.seconds, true), c.russian);
    }
}

TEST(ScheduleWindow, RowsCountdownsAndTheArmedDelete)
{
    app::AppState state;
    app::ScheduleWindowState& window = *state.schedule_window;
    window.open = true;
    // The last value is the moment of firing on the same clock as the draw, not a duration: with
    // the clock at 1000, 3725 seconds remain. The first flag is the pause, set for the second
    // entry.
    window.entries.push_back({"s1", "loop", "every 10m", "check the build", "ran 3 times", false, true, 1000 + 3725});
    window.entries.push_back({"s2", "remind", "18:00", "stand up", "", true, true, 1000 + 60});
    render::FrameLines lines;
    const WindowDrawn drawn = schedule_sheet_draw(state, box_plain_roles(), {60, 20, true}, {1000, 0}, lines);
    ASSERT_TRUE(drawn.drawn);
    std::vector<std::string> shown = window_show(lines, 60, 20).rows;
    // Two entries make seven lines; the line at index 4 tells about the selected entry, which is
    // the first.
    ASSERT_EQ(shown.size(), 7u);
    EXPECT_EQ(shown[0], "\u256D schedule " + window_repeat("\u2500", 40) + " 2 kept \u256E");
    // The time left is pushed to the right border: 32 cells of text, 16 of padding and 8 for " in
    // 1h2m" fill the 56 inside.
    EXPECT_EQ(shown[1], "\u2502 \u203A loop every 10m check the build" + std::string(16, ' ') + " in 1h2m \u2502");
    EXPECT_EQ(shown[2], window_box_row("  remind 18:00 stand up", 56)) << "a paused entry shows no time to go";
    EXPECT_EQ(shown[4], window_box_row("ran 3 times", 56));

    // Arming changes what that line says and nothing else. The drawing must not delete, so both
    // entries are still there afterwards.
    window.delete_armed = true;
    // The draw adds lines after those already counted; without the reset the old frame would stay
    // in front of the new one.
    lines.count = 0;
    (void)schedule_sheet_draw(state, box_plain_roles(), {60, 20, true}, {1000, 0}, lines);
    shown = window_show(lines, 60, 20).rows;
    EXPECT_EQ(shown[4], window_box_row("d again deletes this schedule \u00B7 any other key keeps it", 56));
    EXPECT_EQ(window.entries.size(), 2u);

    // Too narrow this time, with enough rows; the Russian case below is wide enough but too low.
    lines.count = 0;
    (void)schedule_sheet_draw(state, box_plain_roles(), {39, 20, true}, {1000, 0}, lines);
    EXPECT_EQ(window_show(lines, 39, 20).rows, (std::vector<std::string>{"schedule: make the window larger; Esc \u2026"}));
    // The language is global to the process, so it is set back right after the draw and before the
    // check, and the tests that run later see English again.
    state::set_ui_language(state::UiLanguage::Russian);
    lines.count = 0;
    (void)schedule_sheet_draw(state, box_plain_roles(), {60, 6, true}, {1000, 0}, lines);
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(window_show(lines, 60, 6).rows, (std::vector<std::string>{"расписание: увеличьте окно; Esc закрывает"}));
}

TEST(ScheduleWindow, EmptyScheduleTellsHowToMakeOne)
{
    app::AppState state;
    state.schedule_window->open = true;
    render::FrameLines lines;
    (void)schedule_sheet_draw(state, box_plain_roles(), {90, 20, true}, {1000, 0}, lines);
    const std::vector<std::string> shown = window_show(lines, 90, 20).rows;
    // One hint line stands where the two entries stood, so there is one line less than with two.
    // The top line has no count when nothing is kept, and its rule runs on to the corner.
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0], "\u256D schedule " + window_repeat("\u2500", 78) + "\u256E");
    EXPECT_EQ(shown[1], window_box_row("nothing scheduled: /loop 10m \u2026, /schedule 18:00 \u2026, /remind in 45m \u2026", 86));
    // With no entry selected there is nothing to tell about one, and the line stays as an empty
    // row inside the borders.
    EXPECT_EQ(shown[3], window_box_row("", 86).substr(0, window_box_row("", 86).size()));
}

} // namespace
} // namespace quarnel::screen
