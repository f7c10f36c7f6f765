// The live rows above the prompt: the gauge's bounce, the two shimmers, wrapped-row skipping,
// and the rows of live notes and tool calls (clock, Ctrl+B hint, advisor mark, subagent rows
// left out, outside text made safe), and the open row of a `/ship` run.

#include "app/ship_run_state.h"
#include "screen/live_rows.h"

#include <gtest/gtest.h>

#include "tests/screen/live_test_support.h"

namespace quarnel::screen::live_rows_tests {

using namespace std::chrono_literals;
using test_support::ADVISOR;
using test_support::DIM;
using test_support::HEADING;
using test_support::HOSTILE;
using test_support::PROMPT;
using test_support::RESET;
using test_support::TEXT;
using test_support::WARN;
using test_support::colour_theme;
using test_support::free_of_controls;
using test_support::plain;
using test_support::plain_lines;
using test_support::plain_theme;

// Checks the live rows at fixed moments, so that each animation step can be compared as exact
// text. The gauge and the two shimmers are called on their own with a number of milliseconds. The
// row tests use LiveRowsTest: row() adds a tool call of a given age, and draw() draws the state
// and returns the lines without their escape sequences. Tests that look at colours or control
// bytes read the raw lines, which stay in the fixture after a draw. The gauge moves in steps of
// 125 ms, eight to a second.
std::string s(std::string_view text) { return std::string(text); }

// The budget starts as large as the width, and what is left of it is not returned; tests that
// check the budget call activity_gauge themselves.
std::string gauge_text(const app::Theme& theme, uint64_t ms, uint64_t width)
{
    std::string line;
    uint64_t budget = width;
    activity_gauge(theme, ms, width, budget, role(theme, ROLE_PROMPT), line);
    return line;
}

TEST(ActivityGauge, BouncesOnceASecondInFourCellsFromFortyColumns)
{
    const app::Theme theme = plain_theme();
    // The filled cell stays for two steps at each end: steps 3 and 4 on the last cell, step 7 and
    // the next step 0 on the first. The two-cell gauge halves the position, so step 5, at cell 2
    // of four, is at cell 1 of two.
    const std::vector<std::string> four = {"▰▱▱▱", "▱▰▱▱", "▱▱▰▱", "▱▱▱▰", "▱▱▱▰", "▱▱▰▱", "▱▰▱▱", "▰▱▱▱"};
    const std::vector<std::string> two = {"▰▱", "▰▱", "▱▰", "▱▰", "▱▰", "▱▰", "▰▱", "▰▱"};
    for (uint64_t step = 0; step < 8; ++step) {
        EXPECT_EQ(gauge_text(theme, step * 125, 40), four[step]) << step;
        EXPECT_EQ(gauge_text(theme, step * 125 + 1000, 40), four[step]) << "a second later, " << step;
        EXPECT_EQ(gauge_text(theme, step * 125, 39), two[step]) << step;
    }
    // No start time: the first step.
    std::string line;
    uint64_t budget = 80;
    activity_gauge(theme, std::nullopt, 80, budget, "", line);
    EXPECT_EQ(line, "▰▱▱▱");
    // Each of the four cells costs one column of the 80.
    EXPECT_EQ(budget, 76u);
}

TEST(ActivityGauge, FilledCellIsBoldInItsColourAndTheBudgetCuts)
{
    const app::Theme theme = colour_theme();
    // 250 ms is step 2, the third cell. Neighbouring empty cells share one colour sequence, and
    // each run closes with its own reset.
    EXPECT_EQ(gauge_text(theme, 250, 40), s(DIM) + "▱▱" + s(RESET) + "\x1b[1m" + s(PROMPT) +
                                              "▰" + s(RESET) + s(DIM) + "▱" + s(RESET));
    std::string line;
    uint64_t budget = 2;
    // At 40 columns the gauge has four cells; a budget of 2 cuts it to two and is used up.
    activity_gauge(plain_theme(), 0, 40, budget, "", line);
    EXPECT_EQ(console::styled_text_width(line), 2u);
    EXPECT_EQ(budget, 0u);
}

TEST(TextShimmer, BandSweepsThreeCellsAStepThenRests)
{
    const app::Theme theme = colour_theme();
    const std::string band = "\x1b[1m" + s(HEADING);
    struct Case {
        uint64_t ms;
        std::string expected;
    };
    // g grows by three cells a step, and the band covers the six cells before g as far as the text
    // has them. At 625 ms, step 5, g = 15 gives cells 9 to 14, and of those a ten-cell text has
    // only j.
    const std::vector<Case> cases = {
        {0, "abcdefghij"},                                            // g = 0
        {250, band + "abcdef" + s(RESET) + "ghij"},                   // g = 6
        {500, "abcdef" + band + "ghij" + s(RESET)},                   // g = 12: cells 6..11 cut to 10
        {625, "abcdefghi" + band + "j" + s(RESET)},                   // g = 15
        {750, "abcdefghij"},                                          // g = 18: the band has left
        {1250, "abcdefghij"},                                         // g = 30: still resting
    };
    for (const Case& c : cases) {
        std::string line;
        EXPECT_EQ(text_shimmer(theme, "abcdefghij", 20, c.ms, line), 10u);
        EXPECT_EQ(line, c.expected) << c.ms;
    }
    // The cycle is 40 cells long: step 14 (g = 42 mod 40 = 2) shows the band's start again.
    std::string again;
    text_shimmer(theme, "abcdefghij", 20, 14 * 125, again);
    EXPECT_EQ(again, band + "ab" + s(RESET) + "cdefghij");
}

TEST(TextShimmer, CutTextKeepsTheBandOnTheKeptPartAndColoursOffWritePlainText)
{
    std::string line;
    EXPECT_EQ(text_shimmer(colour_theme(), "abcdefghij", 6, 250, line), 6u);
    // Five letters and the ellipsis fill the six columns. The band would cover cells 0 to 5 but
    // ends before the ellipsis, which stays plain.
    EXPECT_EQ(line, "\x1b[1m" + s(HEADING) + "abcde" + s(RESET) + "…");
    // Both shimmers have the same signature, so one loop holds them to the same rules: no styling
    // at all with colours off, and no band without a time even with colours on.
    for (auto shimmer : {&text_shimmer, &text_shimmer_flagged}) {
        std::string off;
        EXPECT_EQ(shimmer(plain_theme(), "abcdefghij", 6, 250, off), 6u);
        EXPECT_EQ(off, "abcde…");
        std::string absent;
        shimmer(colour_theme(), "abc", 6, std::nullopt, absent);
        EXPECT_EQ(absent, "abc");
    }
}

TEST(TextShimmer, FlaggedCometHasATailAndABrightHead)
{
    // Step 2: h = 8 → [0,2) plain, [2,4) advisor, [4,6) bold advisor, [6,8) bold heading.
    std::string line;
    // The returned width counts the ten visible cells and none of the sequences around them.
    EXPECT_EQ(text_shimmer_flagged(colour_theme(), "abcdefghij", 20, 250, line), 10u);
    EXPECT_EQ(line, "ab" + s(ADVISOR) + "cd" + s(RESET) + "\x1b[1m" + s(ADVISOR) + "ef" + s(RESET) + "\x1b[1m" +
                        s(HEADING) + "gh" + s(RESET) + "ij");
}

struct LiveRowsTest : testing::Test {
    app::AppState state;
    render::FrameLines lines;
    app::Instant now = app::Instant{} + 1000s;
    // Built from now, which must therefore stay declared before it. With one fixed moment, each
    // age gives an exact clock and gauge step.
    LiveFrame frame{80, now};

    void SetUp() override { state.theme = plain_theme(); }

    // The reference points into tool_rows, so set the extra fields before the next call: a later
    // push_back may move the rows.
    app::ToolCallRow& row(std::string label, std::chrono::milliseconds age, std::string id = "call-1")
    {
        app::ToolCallRow r;
        r.id = std::move(id);
        r.label = std::move(label);
        r.started = now - age;
        state.live.tool_rows.push_back(std::move(r));
        return state.live.tool_rows.back();
    }
    std::vector<std::string> draw(bool skip = false)
    {
        // Starts the count again, so that rows from an earlier draw in the same test are not
        // returned.
        lines.count = 0;
        live_rows_draw(state, lines, frame, skip);
        return plain_lines(lines);
    }
};

TEST_F(LiveRowsTest, AFreshCallHasNoClock)
{
    row("read src/main.cpp", 400ms);
    // 400 ms falls in step 3 (400 ÷ 125 = 3.2), which fills the last cell.
    EXPECT_EQ(draw(), std::vector<std::string>{"▱▱▱▰ read src/main.cpp"});
}

TEST_F(LiveRowsTest, AShellCommandPastTwoWholeSecondsOffersCtrlB)
{
    // Takes the shell's name from the running system, so the expected text fits whichever shell is
    // found there.
    const std::string label = s(detected_shell_name()) + " make test";
    state.live.foreground_command = true;
    row(label, 3000ms);
    EXPECT_EQ(draw(), std::vector<std::string>{"▰▱▱▱ " + label + " · 3.0s · Ctrl+B background"});
    state.live.tool_rows.clear();
    // 2.9 s is still only two whole seconds, so the hint is absent. The gauge shows the first cell
    // both times: 2900 ms falls in step 7, and 3000 ms in step 0.
    row(label, 2900ms);
    EXPECT_EQ(draw(), std::vector<std::string>{"▰▱▱▱ " + label + " · 2.9s"});
    // Without a command Ctrl+B can send away, no hint.
    state.live.tool_rows.clear();
    state.live.foreground_command = false;
    row(label, 3000ms);
    EXPECT_EQ(draw(), std::vector<std::string>{"▰▱▱▱ " + label + " · 3.0s"});
}

TEST_F(LiveRowsTest, ALiveSubagentsCallIsLeftToItsOwnRows)
{
    row("task: explore", 5000ms, "task-7");
    // The subagent is tied to the call by its id. In state 1 it hides the call's row; in state 2
    // the row is drawn although the entry is still listed.
    state.live.subagents.push_back({"task-7", 1, false});
    EXPECT_TRUE(draw().empty());
    state.live.subagents[0].state = 2;
    EXPECT_EQ(draw().size(), 1u);
}

TEST_F(LiveRowsTest, AdvisorRowsCarryTheMarkBlinkingEveryHalfSecond)
{
    state.theme = colour_theme();
    row("advisor", 1200ms).flags[1] = 1;
    std::vector<std::string> shown = draw();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "▱▰▱▱ ◇ advisor · 1.2s");
    // 1200 ms: the mark is written bold (1200 ÷ 500 = 2, even), in the advisor's colour.
    EXPECT_NE(lines.lines[0].find(s(ADVISOR) + "\x1b[1m◇ "), std::string::npos);
    // Ages the call by moving its start, since now stays fixed. 1600 ÷ 500 = 3 is odd, so the mark
    // keeps its colour and loses the bold.
    state.live.tool_rows[0].started = now - 1600ms;
    draw();
    EXPECT_NE(lines.lines[0].find(s(ADVISOR) + "◇ "), std::string::npos);
    EXPECT_EQ(lines.lines[0].find(s(ADVISOR) + "\x1b[1m◇ "), std::string::npos);
}

TEST_F(LiveRowsTest, TagDetailAndASecondDetailOnlyWhenItFits)
{
    app::ToolCallRow& r = row("grep", 400ms);
    r.tag = "[2] ";
    r.detail = "src";
    r.detail2 = "12 files";
    EXPECT_EQ(draw(), std::vector<std::string>{"▱▱▱▰ [2] grep ‹ src · 12 files"});
    frame.width = 30; // budget after the detail: 30 - 19 = 11, below 8 + 11
    // With both details the row would take 28 cells, so the second is left out while there is
    // still some room to spare. Below 40 columns the gauge also drops to two cells.
    EXPECT_EQ(draw(), std::vector<std::string>{"▱▰ [2] grep ‹ src"});
}

TEST_F(LiveRowsTest, SkipDrawsNothingNotEvenNotes)
{
    state.live.notes.push_back({"note", std::nullopt, 1});
    row("read", 100ms);
    EXPECT_TRUE(draw(true).empty());
    // The same state gives two lines here, so the empty result above comes from the skip alone.
    EXPECT_EQ(draw().size(), 2u);
}

TEST_F(LiveRowsTest, OutsideTextInNotesAndRowsIsMadeSafe)
{
    state.live.notes.push_back({s(HOSTILE), std::nullopt, 1});
    app::ToolCallRow& r = row(s(HOSTILE), 1500ms);
    r.tag = s(HOSTILE);
    r.detail = s(HOSTILE);
    r.detail2 = "x";
    // Wide enough that no part of the hostile text is cut away before it is checked.
    frame.width = 400;
    draw();
    ASSERT_EQ(lines.count, 2u);
    for (size_t i = 0; i < lines.count; ++i) {
        // Looks at the raw line, because draw()'s result has its escape sequences removed and
        // would hide one that got through.
        EXPECT_TRUE(free_of_controls(lines.lines[i])) << lines.lines[i];
        EXPECT_NE(lines.lines[i].find("^[[2Jb"), std::string::npos);
    }
}

// A `/ship` run's open row shows where the run stands, with its gauge and clock, after the tool
// rows; a finished row, or a row with no run behind it, is not drawn.
TEST_F(LiveRowsTest, AShipRunsOpenRowShowsWhereItStands)
{
    row("read", 400ms);
    app::JobRecord ship;
    ship.title = "/ship";
    ship.started = now - 65s;
    ship.status_text = "/ship · ✓ commit (2 files) · ⟳ checks 1 of 2 done · merge";
    state.running_jobs.push_back(ship);
    EXPECT_EQ(draw(), std::vector<std::string>{"▱▱▱▰ read"}) << "no run: no row";
    state.ship_run.emplace();
    // 65 s is a whole number of gauge cycles, hence step 0, and the clock now counts in minutes.
    // The job comes after the read call although it started earlier.
    EXPECT_EQ(draw(), (std::vector<std::string>{"▱▱▱▰ read", "▰▱▱▱ /ship · ✓ commit (2 files) · ⟳ checks 1 of 2 done · "
                                                             "merge · 1m 05s"}));
    state.running_jobs[0].finished = true;
    EXPECT_EQ(draw(), std::vector<std::string>{"▱▱▱▰ read"});
    // A hostile detail from gh in the row is made safe like any other row.
    state.running_jobs[0].finished = false;
    state.running_jobs[0].status_text = "/ship · ✗ checks " + s(HOSTILE);
    draw();
    ASSERT_EQ(lines.count, 2u);
    EXPECT_TRUE(free_of_controls(lines.lines[1])) << lines.lines[1];
}

TEST_F(LiveRowsTest, RowsStayWithinTheWidth)
{
    state.theme = colour_theme();
    state.live.foreground_command = true;
    // Tag, detail, clock and the Ctrl+B hint all compete for the width in this one row.
    app::ToolCallRow& r = row(s(detected_shell_name()) + " a very long command line that goes on and on", 65s);
    r.tag = "tag ";
    r.detail = "a detail that is long as well";
    r.flags[0] = 1;
    // 39 and 40 lie on either side of the gauge's change from two cells to four. Even at 10
    // columns the call must keep its row, cut to fit and not dropped.
    for (uint64_t width : {10u, 20u, 39u, 40u, 60u, 120u}) {
        frame.width = width;
        draw();
        ASSERT_EQ(lines.count, 1u);
        EXPECT_LE(console::styled_text_width(lines.lines[0]), width) << width << ": " << plain(lines.lines[0]);
    }
}

} // namespace quarnel::screen::live_rows_tests
