// The side panel's work sections: goal, todo, running calls or queue, jobs and schedule.

#include <gtest/gtest.h>

#include "screen/side_panel_work.h"
#include "tests/screen/side_panel_fixture.h"
#include "console/width.h"

namespace quarnel::screen {
namespace {

using namespace test_panel;

// Builds an instant from whole seconds, leaving the second member zero, so the ages expected below
// are plain differences: at(1000) against at(935) is 65 seconds.
app::PanelInstant at(uint64_t seconds) { return {seconds, 0}; }

TEST(SidePanelGoal, BarPhaseStatusAndLog)
{
    app::SidePanelSnapshot s = header_snapshot();
    s.goal_state = 1;
    s.goal_turns = 3;
    s.goal_ceiling = 10;
    s.goal_objective = "ship the parser";
    s.goal_status_long = "turn 3 of 10 \u00b7 judge: not yet";
    s.goal_status_short = "not yet";
    s.goal_detail = "tests fail in lexer";
    Drawn d = draw(s, panel_roles());
    // The index of the heading is kept and reused after later draws, which holds because the
    // changes below leave the sections above the goal as they are.
    const int heading = d.find("Goal");
    ASSERT_GE(heading, 0);
    // Three of ten turns over a 16-cell bar is 4.8 cells, drawn as 5 filled ones. The styled line
    // is searched here because the bar's colours are part of the check.
    EXPECT_NE(d.lines[heading].find(" " + panel_bar(SP_PROMPT, 5, 16)), std::string::npos);
    std::vector<std::string> text = d.text();
    EXPECT_EQ(text[heading + 1], "ship the parser");
    EXPECT_EQ(text[heading + 2], "turn 3 of 10 \u00b7 judge: not yet");
    EXPECT_EQ(text[heading + 3], "tests fail in lexer");
    EXPECT_EQ(text[heading + 4], "\u203a log");
    EXPECT_EQ(d.targets[d.targets.size() - 1].kind, uint16_t(PanelTarget::Context));

    // More turns than the ceiling: a full bar. A long status gives way to its short form.
    s.goal_turns = 14;
    s.goal_status_long = "a status line far too long for the panel's thirty-one cells";
    d = draw(s, panel_roles());
    EXPECT_NE(d.lines[heading].find(panel_bar(SP_PROMPT, 16, 16)), std::string::npos);
    EXPECT_EQ(d.text()[heading + 2], "not yet");
    s.goal_status_short = "a short form that is still too long to fit";
    // With both status forms wider than the panel the status row is dropped altogether, so the
    // detail moves up from the fourth row of the section to the third.
    EXPECT_EQ(draw(s, panel_roles()).text()[heading + 2], "tests fail in lexer");

    // The judging phase is warned about, in either language; the bar makes room for it.
    for (std::string_view phase : {std::string_view("judging"), std::string_view("\u043e\u0446\u0435\u043d\u043a\u0430")}) {
        s.goal_phase = phase;
        d = draw(s, panel_roles());
        EXPECT_NE(d.lines[heading].find(std::string(SP_WARN) + std::string(phase)), std::string::npos) << phase;
        // The heading fills the 31 cells exactly with the phase in it, so the bar must give up as
        // many cells as the phase takes. The Russian word is measured in cells, not in bytes.
        EXPECT_EQ(console::styled_text_width(d.lines[heading]), 31u);
    }
    s.goal_phase = "working";
    d = draw(s, panel_roles());
    // A phase other than the judging one is drawn dim, so the warning colour stays tied to
    // judging.
    EXPECT_NE(d.lines[heading].find(std::string(SP_DIM) + "working"), std::string::npos);

    // Without a ceiling the objective sits on the heading; compact mode draws only the heading.
    s.goal_ceiling = 0;
    s.goal_phase = {};
    s.compact = true;
    d = draw(s, panel_roles());
    // A ceiling of zero means there is no limit to measure turns against, so no bar is drawn and
    // its place goes to the objective. The turns and detail still set in the snapshot must not
    // show.
    EXPECT_EQ(d.text()[heading], "Goal ship the parser");
    EXPECT_TRUE(d.text()[heading + 1].starts_with("Context"));
}

// The display number picks the glyph: 0 open, 1 waiting, 2 doing, 3 done, 4 blocked. The other
// members keep neutral values, and tests that need a start time or a sub-step set them afterwards.
app::PanelTodoStep step(std::string_view text, uint8_t display) { return {text, {}, 0, false, display}; }

TEST(SidePanelTodo, QuotasDoneLineAndMore)
{
    app::SidePanelSnapshot s = header_snapshot();
    s.todo = {step("open one", 0), step("done one", 3), step("wait", 1),      step("open two", 0),
              step("doing", 2),    step("open three", 0), step("done two", 3), step("blocked", 4),
              step("open four", 0)};
    // 30 rows give five list rows.
    Drawn d = draw(s, panel_roles(), 30);
    const int heading = d.find("Todo");
    ASSERT_GE(heading, 0);
    const std::vector<std::string> text = d.text();
    EXPECT_EQ(text[heading], "Todo 2/9");
    // When the rows don't hold every step, finished steps share one line instead of taking a row
    // each.
    EXPECT_EQ(text[heading + 1], "\u25cf 2 done");
    EXPECT_EQ(text[heading + 2], "\u25cb open one");
    EXPECT_EQ(text[heading + 3], "\u25cb open two");
    // The doing step must stay visible when room is short. It comes fifth in the list, after a
    // waiting step that is left out, so the rows are not simply the first steps that fit.
    EXPECT_EQ(text[heading + 4], "\u25d0 doing");
    // Nine steps less the two counted as done and the three listed leaves four: the waiting one,
    // the blocked one and two open ones.
    EXPECT_EQ(text[heading + 5], "\u2026 4 more");
    // Rows carry their step index; the done line and the more line carry no target.
    std::vector<uint16_t> values;
    for (const auto& t : d.targets)
        if (t.kind == uint16_t(PanelTarget::TodoStep))
            values.push_back(t.value);
    EXPECT_EQ(values, (std::vector<uint16_t>{0, 3, 4}));

    // With room for all, every step in list order with its glyph.
    s.todo = {step("open one", 0), step("done one", 3), step("wait", 1), step("doing", 2), step("blocked", 4)};
    d = draw(s, panel_roles(), 60);
    EXPECT_EQ(d.text()[heading], "Todo 1/5");
    EXPECT_EQ(d.text()[heading + 1], "\u25cb open one");
    // The done step now has its own row in its original place; the shared done line is used only
    // when room is short.
    EXPECT_EQ(d.text()[heading + 2], "\u25cf done one");
    EXPECT_EQ(d.text()[heading + 3], "\u25cc wait");
    EXPECT_EQ(d.text()[heading + 5], "\u2298 blocked");

    // All done: the heading says so and lists nothing.
    s.todo = {step("a", 3), step("b", 3)};
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[d.find("Todo")], "Todo 2/2 done");
    EXPECT_TRUE(d.text()[d.find("Todo") + 1].empty());

    // Compact: the doing step on the heading.
    s.todo = {step("a", 0), step("the doing one", 2)};
    s.compact = true;
    d = draw(s, panel_roles());
    // A step in progress does not count as done, so the heading reads 0/2 although one of the two
    // is being worked on.
    EXPECT_EQ(d.text()[d.find("Todo")], "Todo 0/2 \u25d0 the doing one");
}

TEST(SidePanelTodo, RunningTimeRightAlignedAndSubSteps)
{
    app::SidePanelSnapshot s = header_snapshot();
    s.now = at(1000);
    app::PanelTodoStep doing = step("compile", 2);
    doing.started = at(935);
    s.todo = {doing};
    Drawn d = draw(s, panel_roles());
    const int heading = d.find("Todo");
    std::string row = d.text()[heading + 1];
    // From 935 to 1000 is 65 seconds, shown as 1m05s. The glyph and its space take 2 cells, the
    // text 7 and the time 5, which leaves 17 spaces in a row of 31.
    EXPECT_EQ(row, "\u25d0 compile" + std::string(31 - 2 - 7 - 5, ' ') + "1m05s");
    EXPECT_EQ(console::styled_text_width(row), 31u);

    // Too narrow for the time: the text alone.
    s.widths = {20, 17, 8, 4};
    EXPECT_EQ(draw(s, panel_roles()).text()[heading + 1], "\u25d0 compile");

    // A sub-step is indented only when the text is wider than 16 cells.
    app::PanelTodoStep sub = step("child", 0);
    sub.sub_step = true;
    s.todo = {sub};
    // The widths set above still apply, with 17 as their second value, so the indent of two cells
    // is drawn. Lowering that value to 16 below removes it, which pins the limit from both sides.
    EXPECT_EQ(draw(s, panel_roles()).text()[heading + 1], "  \u25cb child");
    s.widths = {19, 16, 8, 4};
    EXPECT_EQ(draw(s, panel_roles()).text()[heading + 1], "\u25cb child");
}

TEST(SidePanelWork, DurationAndJobStatusTexts)
{
    // Only the two largest units are kept, the smaller padded to two digits: 187,000 ms is 3m07s.
    // Hours do not roll over into days, so 93,600,000 ms stays 26h00m, and zero still gives a
    // text.
    for (auto [ms, text] : {std::pair<uint64_t, std::string_view>{3'900'000, "1h05m"},
                            {93'600'000, "26h00m"},
                            {187'000, "3m07s"},
                            {42'000, "42s"},
                            {0, "0s"}}) {
        std::string out;
        format_duration_ms(ms, out);
        EXPECT_EQ(out, text);
    }
    struct Case {
        app::PanelJob job;
        app::PanelInstant now;
        std::string_view text;
    };
    // State 0 is running and shows its age in one unit, rounded down: 7300 seconds is 2h and
    // 200000 is 2d. With no current time it says "running" instead. State 1 shows the exit code,
    // negative ones included; the other states have a fixed word and ignore the code.
    const Case cases[] = {
        {{1, "x", 0, 0, at(100)}, {}, "running"},     {{1, "x", 0, 0, at(100)}, at(130), "30s"},
        {{1, "x", 0, 0, at(100)}, at(400), "5m"},     {{1, "x", 0, 0, at(0)}, at(7300), "2h"},
        {{1, "x", 0, 0, at(0)}, at(200000), "2d"},    {{1, "x", 1, -1, at(0)}, {}, "exit -1"},
        {{1, "x", 1, 3, at(0)}, {}, "exit 3"},        {{1, "x", 2, 0, at(0)}, {}, "killed"},
        {{1, "x", 3, 0, at(0)}, {}, "ended"},         {{1, "x", 4, 0, at(0)}, {}, "stopped"},
    };
    for (const Case& c : cases) {
        std::string out;
        push_job_status(c.job, c.now, out);
        EXPECT_EQ(out, c.text);
        // The width must agree with the text that is pushed, since a caller may reserve the cells
        // before writing. Comparing with the byte count works because these texts are all ASCII.
        EXPECT_EQ(job_status_width(c.job, c.now), c.text.size());
    }
}

TEST(SidePanelWork, JobsRunningCallsQueueAndSchedule)
{
    app::SidePanelSnapshot s = header_snapshot();
    s.now = at(1000);
    s.jobs = {{7, "npm test", 1, -1, at(900)}, {8, "build", 2, 0, at(900)}};
    Drawn d = draw(s, panel_roles());
    int heading = d.find("Jobs");
    EXPECT_EQ(d.text()[heading], "Jobs 2");
    // With no job running the section is its heading alone; the finished jobs are counted but get
    // no rows.
    EXPECT_TRUE(d.text()[heading + 1].empty());
    s.jobs.push_back({9, "server", 0, 0, at(940)});
    d = draw(s, panel_roles());
    // One running job is enough to open the list, and it then includes the finished jobs as well,
    // in their given order.
    EXPECT_EQ(d.text()[heading], "Jobs 3 \u00b7 1 running");
    EXPECT_EQ(d.text()[heading + 1], "\u25cb 7 npm test \u00b7 exit -1");
    EXPECT_EQ(d.text()[heading + 3], "\u25cf 9 server \u00b7 1m");
    s.jobs.clear();

    // Three calls and two detail texts: five rows fit only with a budget of five.
    s.calls = {{"read a.cpp", "line 1-40", "", {}, at(990)},
               {"grep foo", "", "", {1, 0}, at(995)},
               {"bash make", "", "-j3", {}, {}}};
    // The queue shares the heading of the running calls while there are any. The third call has no
    // start time, so its row below ends without an age.
    s.queued = 2;
    d = draw(s, panel_roles(), 30);
    heading = d.find("Running");
    std::vector<std::string> text = d.text();
    EXPECT_EQ(text[heading], "Running \u00b7 2 queued");
    EXPECT_EQ(text[heading + 1], "\u25b8 read a.cpp \u00b7 10s");
    EXPECT_EQ(text[heading + 2], "  \u21b3 line 1-40");
    EXPECT_EQ(text[heading + 3], "\u25c7 grep foo \u00b7 5s");
    // The filled fourth member of the second call is what gives it the hollow glyph in the advisor
    // colour. The colour is visible only in the styled line, not in the plain text.
    EXPECT_NE(d.lines[heading + 3].find(std::string(SP_ADVISOR) + "\u25c7 "), std::string::npos);
    EXPECT_EQ(text[heading + 4], "\u25b8 bash make");
    EXPECT_EQ(text[heading + 5], "  -j3");
    text = draw(s, panel_roles(), 24).text();
    // With 24 rows the detail texts are the first to go: the three calls keep their rows and the
    // second moves up to where the first one's detail stood.
    EXPECT_EQ(text[heading + 2], "\u25c7 grep foo \u00b7 5s");
    EXPECT_EQ(text[heading + 3], "\u25b8 bash make");
    EXPECT_TRUE(text[heading + 4].empty());
    // Collapsed by its toggle: the count only.
    s.toggles = 2;
    text = draw(s, panel_roles(), 30).text();
    // The open section leaves the number of calls out of its heading because the rows show it;
    // collapsed, the heading has to give the 3 itself.
    EXPECT_EQ(text[heading], "Running 3 \u00b7 2 queued");
    EXPECT_TRUE(text[heading + 1].empty());

    // No call running: the queue has its own section.
    s.calls.clear();
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[d.find("Queue")], "Queue 2 waiting for the turn");

    s.schedule = {{"09:00", "standup notes", " \u00b7 daily", false}, {"\u23f8", "backup", " \u00b7 off", true}};
    s.schedule_count = 2;
    s.schedule_note = "next 09:00";
    d = draw(s, panel_roles());
    heading = d.find("Schedule");
    EXPECT_EQ(d.text()[heading], "Schedule 2 \u00b7 next 09:00");
    EXPECT_EQ(d.text()[heading + 1], "09:00 standup notes \u00b7 daily");
    // The last member set to true dims the row, and the role must come first so that the time and
    // the text are both covered.
    EXPECT_EQ(d.lines[heading + 2].substr(0, SP_DIM.size()), SP_DIM);
}

} // namespace
} // namespace quarnel::screen
