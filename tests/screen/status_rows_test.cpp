// The rows under the prompt as exact styled lines: the compact todo list, the subagent rows with
// their bars, markers, times and budgets, and the swarm members with their "more" line.

#include "screen/status_rows.h"

#include <gtest/gtest.h>

#include "app/frame_state.h"
#include "console/width.h"
#include "state/lang/lang.h"

namespace quarnel::screen::status_rows_tests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The line without the test's role tags.
std::string untagged(std::string_view line)
{
    // Copies the line while jumping over each tag from its '<' to the next '>'. A '<' with no '>'
    // after it is kept as text, so a lone one still counts when the result is measured.
    std::string out;
    for (size_t at = 0; at < line.size(); ++at) {
        if (line[at] == '<' && line.find('>', at) != std::string_view::npos)
            at = line.find('>', at);
        else
            out += line[at];
    }
    return out;
}

// Gives some style slots readable tags in place of escape codes, so an expected line spells out
// which role starts where. The slot numbers must match the ones frame_roles reads, or the tags
// turn up in the wrong places.
app::Theme tagged_theme()
{
    app::Theme theme;
    theme.styles[0] = "<text>";
    theme.styles[3] = "<prompt>";
    theme.styles[5] = "<error>";
    theme.styles[6] = "<dim>";
    theme.styles[11] = "<literal>";
    theme.styles[13] = "<advisor>";
    theme.reset = "<r>";
    return theme;
}

// The members initialise in declaration order, so theme has to stay above roles, which is built
// from it. The default frame is 100 columns by 40 rows, with no question pending and no side
// panel.
struct StatusRowsTest : testing::Test {
    app::AppState state;
    app::Theme theme = tagged_theme();
    FrameRoles roles = frame_roles(theme);
    render::FrameLines lines;
    StatusRowsFrame frame{100, 40, true, false};

    // Takes only the first count entries. The tests rewind by setting count and leave the stored
    // strings alone, so anything past it may belong to an earlier draw.
    std::vector<std::string> shown() const { return {lines.lines.begin(), lines.lines.begin() + lines.count}; }
};

TEST_F(StatusRowsTest, TodoListCollapsesDoneStepsAndCountsTheRest)
{
    // Steps 0 and 1 are done (3), step 2 is under way (2) and the other five are open (0). The
    // draw folds the done pair into one row, shows #3, #4 and #5, and counts #6 to #8 as "3 more",
    // which makes five rows in all.
    for (uint32_t i = 0; i < 8; ++i)
        state.frame->todo.push_back({"step " + std::to_string(i), uint8_t(i < 2 ? 3 : i == 2 ? 2 : 0), i + 1, ""});
    compact_todo_draw(state, roles, frame, lines);
    EXPECT_EQ(shown(), (std::vector<std::string>{"<dim>\u25CF 2 done<r>", "\x1b[1m<prompt>\u25D0 #3 step 2<r>",
                                                 "<text>\u25CB #4 step 3<r>", "<text>\u25CB #5 step 4<r>",
                                                 "<dim>\u2026 3 more \u00B7 /todo<r>"}));

    // Five open steps: every one, no done row and no more row; a step waiting for another says
    // which.
    state.frame->todo.resize(5);
    for (app::TodoStepEntry& step : state.frame->todo)
        step.state = 0;
    // State 1 is the waiting step: it gets its own marker and the dim role, and the text in after
    // is added behind its title.
    state.frame->todo[4].state = 1;
    state.frame->todo[4].after = "#1";
    lines.count = 0;
    compact_todo_draw(state, roles, frame, lines);
    EXPECT_EQ(lines.count, 5u);
    EXPECT_EQ(lines.lines[0], "<text>\u25CB #1 step 0<r>");
    EXPECT_EQ(lines.lines[4], "<dim>\u25CC #5 step 4<dim>  after #1<r>");

    // Not drawn beside the side panel, when every step is done, or past the upper half.
    lines.count = 0;
    // Both draws append to the same lines, so the single zero count after them rules out output
    // from either one.
    compact_todo_draw(state, roles, StatusRowsFrame{100, 40, true, true}, lines);
    compact_todo_draw(state, roles, StatusRowsFrame{100, 10, true, false}, lines);
    EXPECT_EQ(lines.count, 0u);
    for (app::TodoStepEntry& step : state.frame->todo)
        step.state = 3;
    compact_todo_draw(state, roles, frame, lines);
    EXPECT_EQ(lines.count, 0u);
}

app::SubagentEntry agent(std::string kind, Clock::time_point now, std::chrono::milliseconds ago)
{
    app::SubagentEntry entry;
    // The name is copied before kind is moved from on the next line; in the other order it would
    // be taken from a moved-from string.
    entry.name = kind;
    entry.kind = std::move(kind);
    entry.activity = "reading files";
    // Counting back from the caller's instant makes the elapsed time exactly ago when the row is
    // drawn with that same now, so no test depends on how fast it runs.
    entry.started = now - ago;
    return entry;
}

TEST_F(StatusRowsTest, SubagentRowBarMarkerTimeAndUsage)
{
    const Clock::time_point now = Clock::now();
    SubagentRowContext context{now, "<dim>", "<prompt>", "<advisor>", "<b>", "<r>", 100};
    std::string line;
    // 1300 ms is cut down to "1s", not rounded, and at that moment the third of the four bar cells
    // is lit. Tokens follow the time after a dot, while the cost stands behind its own divider.
    subagent_row_draw(agent("explore", now, 1300ms), context, "<dim>", "12.3k tokens", "$0.12", line);
    EXPECT_EQ(line, "\u25B1\u25B1<b><prompt>\u25B0<r><dim>\u25B1 \u25B6 explore \u00B7 reading files \u00B7 1s "
                    "\u00B7 12.3k tokens \u2039 $0.12");

    // At 30 columns the two-cell track; at 14 no bar at all.
    line.clear();
    context.width = 30;
    subagent_row_draw(agent("explore", now, 1300ms), context, "<dim>", "", "", line);
    EXPECT_TRUE(line.starts_with("\u25B1<b><prompt>\u25B0<r><dim> \u25B6 explore")) << line;
    line.clear();
    context.width = 14;
    subagent_row_draw(agent("explore", now, 1300ms), context, "<dim>", "", "", line);
    EXPECT_TRUE(line.starts_with("\u25B6 explore")) << line;

    // The advisor's marker blinks: bold in the first half of each second.
    context.width = 100;
    line.clear();
    subagent_row_draw(agent("advisor", now, 700ms), context, "<dim>", "", "", line);
    // 700 ms lies in the second half of its second, so the advisor role follows the track with no
    // bold tag before it. The 1200 ms draw below is 200 ms into the next second and must have the
    // bold tag.
    EXPECT_NE(line.find("<r><dim>\u25B1 <advisor>\u25C7 advisor<r><dim>"), std::string::npos) << line;
    line.clear();
    subagent_row_draw(agent("advisor", now, 1200ms), context, "<dim>", "", "", line);
    EXPECT_NE(line.find(" <b><advisor>\u25C7 advisor<r><dim>"), std::string::npos) << line;

    // A finished one keeps its frozen time and the bar's phase of it.
    app::SubagentEntry done = agent("explore", now, 90s);
    done.frozen_seconds = 2;
    done.frozen_nanos = 500'000'000; // 2.5 s: phase 4
    line.clear();
    subagent_row_draw(done, context, "<dim>", "", "", line);
    EXPECT_TRUE(line.starts_with("\u25B1\u25B1\u25B1<b><prompt>\u25B0<r><dim> ")) << line;
    EXPECT_NE(line.find(" \u00B7 2s"), std::string::npos);

    // A long activity leaves eight cells for the time; with seven or fewer no time or usage.
    app::SubagentEntry busy = agent("explore", now, 3s);
    busy.activity = std::string(200, 'a');
    line.clear();
    context.width = 60;
    subagent_row_draw(busy, context, "<dim>", "9 tokens", "", line);
    EXPECT_TRUE(line.ends_with("\u2026 \u00B7 3s")) << line;
    EXPECT_EQ(console::styled_text_width(untagged(line)), 57u);
    line.clear();
    context.width = 22;
    subagent_row_draw(busy, context, "<dim>", "9 tokens", "", line);
    // Neither the name nor the run of 'a' contains "3s", so not finding it means the time itself
    // was left out.
    EXPECT_EQ(line.find("3s"), std::string::npos) << line;
}

TEST_F(StatusRowsTest, FiveSubagentsInThirtyRowsShowThreeAndAMoreRow)
{
    const Clock::time_point now = Clock::now();
    state.frame->now = now;
    for (int i = 0; i < 5; ++i)
        state.frame->subagents.push_back(agent("worker" + std::to_string(i), now, 1s));
    // This sixth entry has state 2 and must be neither drawn nor counted: the last row says "2
    // more", which is the five running ones less the three shown.
    state.frame->subagents.push_back(agent("finished", now, 1s));
    state.frame->subagents.back().state = 2;
    // Ten lines already in the frame put the first subagent row at index 10. Three rows and the
    // "more" row then bring the count to 14.
    for (int i = 0; i < 10; ++i)
        render::frame_next_line(lines);
    subagent_rows_draw(state, roles, StatusRowsFrame{100, 30, true, false}, lines);
    ASSERT_EQ(lines.count, 14u);
    EXPECT_TRUE(lines.lines[10].starts_with("<dim>")) << lines.lines[10];
    EXPECT_NE(lines.lines[10].find("worker0"), std::string::npos);
    EXPECT_NE(lines.lines[12].find("worker2"), std::string::npos);
    EXPECT_EQ(lines.lines[13], "<dim>\u2026 2 more \u00B7 \u2193 walks them \u00B7 /agents<r>");
    EXPECT_TRUE(state.frame->subagent_rows_shown);

    // The selected one is kept in view and starts in the prompt role.
    state.frame->selected_subagent = "worker4";
    // Rewinds to just after the ten filler lines, so the rows are drawn again in the same place.
    // With worker4 selected the three-row window slides to workers 2, 3 and 4, and the selected
    // one lands on index 12.
    lines.count = 10;
    subagent_rows_draw(state, roles, StatusRowsFrame{100, 30, true, false}, lines);
    EXPECT_NE(lines.lines[10].find("worker2"), std::string::npos);
    EXPECT_TRUE(lines.lines[12].starts_with("<prompt>")) << lines.lines[12];
    EXPECT_NE(lines.lines[12].find("worker4"), std::string::npos);

    // No rows while a question is pending or before the frame instant is known.
    lines.count = 0;
    subagent_rows_draw(state, roles, StatusRowsFrame{100, 30, false, false}, lines);
    state.frame->now.reset();
    subagent_rows_draw(state, roles, StatusRowsFrame{100, 30, true, false}, lines);
    EXPECT_EQ(lines.count, 0u);
    // The flag was true after the first draw, so this shows that a draw which leaves the rows out
    // also clears it.
    EXPECT_FALSE(state.frame->subagent_rows_shown);
}

TEST_F(StatusRowsTest, SwarmLineShowsMembersWithinItsBudget)
{
    std::vector<app::SwarmMemberEntry> members;
    for (int i = 0; i < 12; ++i)
        members.push_back({"m" + std::to_string(i), "", "", "idle", 0});
    struct Case {
        size_t members;
        int64_t budget;
        size_t lines;
        std::string more;
    };
    // Twelve members with a budget of 20 still stop at nine lines: eight members and "4 more". A
    // budget of 0 is raised to two lines, one member and "2 more". Nine members in nine lines fit
    // exactly, so the last line is a member and no "more" line takes its place.
    const Case cases[] = {
        {12, 20, 9, "<dim>  \u2026 4 more \u00B7 /swarm board<r>"},
        {3, 0, 2, "<dim>  \u2026 2 more \u00B7 /swarm board<r>"},
        {9, 9, 9, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        lines.count = 0;
        swarm_line_draw(std::span(members).first(c.members), roles, 80, c.budget, lines);
        // An ASSERT, because the checks below index the line at c.lines - 1 and mean nothing if
        // the count is off.
        ASSERT_EQ(lines.count, c.lines);
        if (!c.more.empty())
            EXPECT_EQ(lines.lines[c.lines - 1], c.more);
        else
            EXPECT_EQ(lines.lines[c.lines - 1], "<dim>m8<dim>idle<r>");
    }

    // A failed member: name and first detail in the error role; a description cut to a quarter.
    const app::SwarmMemberEntry failed{"verifier", std::string(60, 'd'), "tests failed", "exit 1", 3};
    lines.count = 0;
    swarm_line_draw(std::span(&failed, 1), roles, 80, 5, lines);
    EXPECT_EQ(lines.lines[0], "<error>verifier<dim> \u00B7 " + std::string(19, 'd') +
                                  "\u2026<dim>exit 1 \u2039 <error>tests failed<r>");
}

TEST_F(StatusRowsTest, OutsideNamesInRowsAreMadeSafe)
{
    // ESC and BEL come out in caret form as ^[ and ^G, and the C1 control encoded as C2 9B becomes
    // the replacement character. With the third field empty the divider is left out too.
    const app::SwarmMemberEntry evil{"w\x1b]52;c;aGk=\x07", "\xc2\x9b", "", "\x1b[2J", 1};
    swarm_line_draw(std::span(&evil, 1), roles, 80, 5, lines);
    EXPECT_EQ(lines.lines[0], "<literal>w^[]52;c;aGk=^G<dim> \u00B7 \uFFFD<dim>^[[2J<r>");

    const Clock::time_point now = Clock::now();
    SubagentRowContext context{now, "<dim>", "<prompt>", "<advisor>", "<b>", "<r>", 100};
    app::SubagentEntry sub = agent("x\x1b[31m", now, 0ms);
    sub.activity = "a\x1b]8;;http://e\x1b\\";
    std::string line;
    subagent_row_draw(sub, context, "<dim>", "", "", line);
    EXPECT_NE(line.find("\u25B6 x^[[31m \u00B7 a^[]8;;http://e^[\\"), std::string::npos) << line;
}


// A pair paused in round 3 of 12 because a switch failed, with B next. The running test starts
// from this one and overrides fields, so a changed value here moves the expected text of several
// tests.
app::PairState paused_pair()
{
    app::PairState pair;
    pair.state = 1;
    pair.pause = app::PairPause::SwitchFailed;
    pair.phase = 2;
    pair.next = 1;
    pair.round = 3;
    pair.round_limit = 12;
    // The line shows only what lies between the last slash and the '@'. This reference has two
    // slashes and the other has none, so both forms are covered.
    pair.a.model_ref = "openrouter/anthropic/claude-x@work";
    pair.b.model_ref = "deepseek-flash@home";
    return pair;
}

// The pair line measures its pieces, so its roles are real escape sequences here.
struct PairLineTest : testing::Test {
    app::Theme theme;
    FrameRoles roles;
    render::FrameLines lines;

    PairLineTest()
    {
        theme.styles[3] = "\x1b[36m";
        theme.styles[4] = "\x1b[37m";
        theme.styles[5] = "\x1b[31m";
        theme.styles[6] = "\x1b[2m";
        theme.styles[13] = "\x1b[35m";
        // Built last, after the style slots are filled; the default roles from the member
        // declaration know nothing of them.
        roles = frame_roles(theme);
    }
    // The line without its escapes.
    std::string text(size_t index = 0) const
    {
        const std::string& line = lines.lines[index];
        std::string out;
        for (size_t at = 0; at < line.size();) {
            if (line[at] == '\x1b') {
                at += console::escape_extent(line, at, console::EscapeRule::Letter);
                continue;
            }
            out += line[at++];
        }
        return out;
    }
};

TEST_F(PairLineTest, APausedPairLineShowsItsPiecesInOrder)
{
    app::PairState pair = paused_pair();
    ASSERT_TRUE(pair_status_line_draw(pair, roles, 120, lines));
    EXPECT_EQ(text(), "\u23F8 pair [A \u00B7 claude-x] \u2194 [B \u00B7 deepseek-flash] \u00B7 3/12 \u00B7 paused "
                      "\u00B7 switch failed \u00B7 /pair resume \u00B7 stop");
    // The mark in the reason's role; the partner whose turn comes in its role, not bold while paused.
    EXPECT_TRUE(lines.lines[0].starts_with("\x1b[31m\u23F8 \x1b[0m\x1b[1mpair \x1b[0m\x1b[37m[A")) << lines.lines[0];
    // The search string has B's colour directly after the reset, so a bold code between the two
    // would make it fail.
    EXPECT_NE(lines.lines[0].find("\x1b[0m\x1b[35m[B \u00B7 deepseek-flash]"), std::string::npos);
    EXPECT_TRUE(lines.lines[0].ends_with("\x1b[2m/pair resume \u00B7 stop\x1b[0m"));
}

TEST_F(PairLineTest, ARunningPairLineCountsTheRoundAndUsage)
{
    // The pause reason is still set from paused_pair, yet the running line must not show it: only
    // the state decides.
    app::PairState pair = paused_pair();
    pair.state = 0;
    pair.phase = 0;
    pair.discuss = true;
    // A round of 0 is shown as 1/12, so the first round never reads as zero.
    pair.round = 0;
    pair.a.questions = 2;
    pair.b.tokens = 12345;
    // The cost is in units of a millionth of a millionth of a dollar: 120,000,000,000 divided by
    // 10^12 is 0.12.
    pair.a.cost = 120'000'000'000; // 12 cents
    // The empty line and the blank one are skipped, the first line with text is taken, and what
    // follows it is dropped. Its ESC byte is shown in caret form.
    pair.latest = "\n  \nfirst \x1b[2Jline\nsecond";
    pair_status_line_draw(pair, roles, 200, lines);
    EXPECT_EQ(text(), "\u25CF pair [A \u00B7 claude-x] \u2194 [B \u00B7 deepseek-flash] \u00B7 1/12 \u00B7 discuss "
                      "\u00B7 A working \u00B7 asks 2 \u00B7 12.3k tokens \u00B7 $0.12 \u00B7 first ^[[2Jline \u00B7 "
                      "/pair pause \u00B7 stop \u00B7 @A/@B");
    EXPECT_TRUE(lines.lines[0].starts_with("\x1b[36m\u25CF ")) << lines.lines[0];
    EXPECT_NE(lines.lines[0].find("\x1b[1m\x1b[36m[A"), std::string::npos) << lines.lines[0];

    // Narrower: the hint goes first, then the latest text; the head is cut at the width.
    pair.changes++;
    lines.count = 0;
    pair_status_line_draw(pair, roles, 125, lines);
    EXPECT_EQ(text().find("/pair"), std::string::npos) << text();
    // The line without the hint is 123 cells wide and fits in 125; the hint would add 29 more, so
    // it is dropped whole and not cut.
    EXPECT_TRUE(text().ends_with(" \u00B7 $0.12 \u00B7 first ^[[2Jline")) << text();
    EXPECT_LE(console::styled_text_width(lines.lines[0]), 125u);
    pair.changes++;
    lines.count = 0;
    pair_status_line_draw(pair, roles, 118, lines);
    // The pieces before the latest text fill 105 of the 118 cells. The separator takes three,
    // which leaves ten: nine characters and the ellipsis.
    EXPECT_TRUE(text().ends_with(" \u00B7 $0.12 \u00B7 first ^[[\u2026")) << text();
    pair.changes++;
    lines.count = 0;
    pair_status_line_draw(pair, roles, 20, lines);
    // The mark, the word and A's whole label need 21 cells, so at 20 the closing bracket is lost.
    // The reset must still end the line, or A's colour would run on.
    EXPECT_EQ(text(), "\u25CF pair [A \u00B7 claude-x");
    EXPECT_TRUE(lines.lines[0].ends_with("\x1b[0m"));
}

TEST_F(PairLineTest, ThePairLineIsCachedUntilSomethingItShowsChanges)
{
    app::PairState pair = paused_pair();
    pair_status_line_draw(pair, roles, 120, lines);
    // A text the draw could never build itself: getting it back proves that the second call reused
    // the stored line.
    pair.cache_line = "cached";
    lines.count = 0;
    pair_status_line_draw(pair, roles, 120, lines);
    EXPECT_EQ(lines.lines[0], "cached");
    // A new UI language rebuilds it.
    state::set_ui_language(state::UiLanguage::Russian);
    lines.count = 0;
    pair_status_line_draw(pair, roles, 120, lines);
    // The language is shared by the whole process, so it is put back right after the draw and
    // before the check, and later tests see English again.
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_NE(lines.lines[0].find("\u043F\u0430\u0443\u0437\u0430"), std::string::npos) << lines.lines[0];
    // Stopped cycles draw nothing.
    pair.state = 2;
    lines.count = 0;
    EXPECT_FALSE(pair_status_line_draw(pair, roles, 120, lines));
    EXPECT_EQ(lines.count, 0u);
}

} // namespace
} // namespace quarnel::screen::status_rows_tests
