// The frame as a whole: the idle frame is the prompt area and the status line, attachment rows, the
// cursor, the free rows of each mode, the question case, and line buffers reused between frames.

#include "screen/frame_build.h"
#include "app/app_state.h"

#include <gtest/gtest.h>

#include "app/frame_state.h"
#include "app/stream_state.h"
#include "console/width.h"
#include "render/markdown.h"
#include "app/followups_state.h"
#include "app/role_windows_state.h"
#include "app/sheet_state.h"

#include <algorithm>

namespace quarnel::screen::frame_build_tests {
namespace {

struct FrameBuildTest : testing::Test {
    app::AppState state;

    FrameBuildTest()
    {
        state.theme = app::Theme{};
        state.theme.reset.clear(); // colours off: plain texts
        state.term_cols = 100;
        state.term_rows = 50;
        state.content_width = 100;
        state.frame->now = std::chrono::steady_clock::now();
    }
    std::vector<std::string> shown() const
    {
        return {state.frame->lines.lines.begin(), state.frame->lines.lines.begin() + state.frame->lines.count};
    }
};

// The prompt's commands button, at the right end of the last input row.
const std::string BUTTON = "[ commands \u25B4 ]";

std::string rule(size_t cells)
{
    std::string out;
    for (size_t i = 0; i < cells; ++i)
        out += "\u2500";
    return out;
}

TEST_F(FrameBuildTest, AnIdleFrameIsThePromptAreaThenTheFooter)
{
    EXPECT_EQ(frame_build(state), 5u);
    EXPECT_EQ(shown(), (std::vector<std::string>{"\U0001F4A1 Ctrl+P \u2014 every command and key in one list; type to find",
                                                 rule(100), "\u203A " + std::string(84, ' ') + BUTTON, rule(100),
                                                 " \u00B7 ready \u00B7 effort: medium/32k \u00B7 Ctrl+P commands \u00B7 F1 keys"}));
    EXPECT_EQ(state.frame->lines.count, 5u);
    const FrameCursorPosition cursor = frame_cursor_query(state);
    EXPECT_EQ(cursor.row, 2u);
    EXPECT_EQ(cursor.column, 2u);

    state.input.text = "h\u00E9llo";
    state.input.cursor = 3; // after "hé"
    state.settings.hints = state::SettingToggle::Off;
    EXPECT_EQ(frame_build(state), 4u);
    EXPECT_EQ(state.frame->lines.lines[1], "\u203A h\u00E9llo" + std::string(79, ' ') + BUTTON);
    EXPECT_EQ(frame_cursor_query(state).row, 1u);
    EXPECT_EQ(frame_cursor_query(state).column, 4u);

    // A window that placed the cursor wins.
    state.frame->cursor = {1, 0, 7};
    EXPECT_EQ(frame_cursor_query(state).row, 0u);
    EXPECT_EQ(frame_cursor_query(state).column, 7u);
}

TEST_F(FrameBuildTest, TheRuleAboveTheInputCarriesTheBranch)
{
    state.frame->git = {true, "feature-x", "0123456789"};
    state.frame->working_dir_text = "~/work";
    state.settings.hints = state::SettingToggle::Off;
    frame_build(state);
    EXPECT_EQ(state.frame->lines.lines[0], "\u2500 ~/work \u00B7 feature-x " + rule(100 - 6 - 6 - 9));
    // Below 8 rows the prompt area has no rules.
    state.term_rows = 7;
    EXPECT_EQ(frame_build(state), 2u);
}

// The chip of a file that is not there: its name and no size.
std::string missing_chip(std::string_view name)
{
    return "\u25A4 " + std::string(name) + " \u00B7 0 B";
}

TEST_F(FrameBuildTest, AttachmentRowsFourOrThreeAndASummary)
{
    state.attachments = {"a.png", "b.png", "c.png", "d.png"};
    frame_build(state);
    std::vector<std::string> lines = shown();
    lines.resize(5);
    EXPECT_EQ(lines, (std::vector<std::string>{missing_chip("a.png"), missing_chip("b.png"), missing_chip("c.png"),
                                               missing_chip("d.png"), rule(100)}));
    state.attachments.push_back("e\x1b[2J.png");
    frame_build(state);
    lines = shown();
    lines.resize(5);
    EXPECT_EQ(lines, (std::vector<std::string>{missing_chip("a.png"), missing_chip("b.png"), missing_chip("c.png"),
                                               "\u25A4 and 2 more (/attach \u2014 the list)", rule(100)}));
    state.attachments[0] = "x\x1b]52;c;aGk=\x07";
    frame_build(state);
    EXPECT_EQ(shown()[0], missing_chip("x^[]52;c;aGk=^G"));
}

TEST_F(FrameBuildTest, APendingPermissionQuestionLeavesTheTipAndRowsUnderThePromptOut)
{
    state.pending_permission.emplace();
    state.frame->subagents.push_back({"w", "worker", "busy", state.frame->now, 0, 1'000'000'000, 0, 0, 0});
    frame_build(state);
    for (const std::string& line : shown()) {
        EXPECT_EQ(line.find("\U0001F4A1"), std::string::npos) << line;
        EXPECT_EQ(line.find("worker"), std::string::npos) << line;
    }
    EXPECT_EQ(shown().back(), " \u00B7 awaiting your decision \u00B7 effort: medium/32k");
    state.pending_permission.reset();
    frame_build(state);
    EXPECT_NE(shown()[shown().size() - 2].find("\u25B6 worker"), std::string::npos);
}

// The answer's unfinished line is the frame's first line, rendered as markdown; a finished line
// leaves it, and a pending question hides it.
TEST_F(FrameBuildTest, TheAnswersUnfinishedLineIsShownRenderedAboveThePrompt)
{
    state.settings.hints = state::SettingToggle::Off;
    render::markdown_feed(state.stream->markdown, "- [ ] wri");
    frame_build(state);
    EXPECT_EQ(shown()[0], "\u2022 \u25CB wri");
    render::markdown_feed(state.stream->markdown, "te it");
    frame_build(state);
    EXPECT_EQ(shown()[0], "\u2022 \u25CB write it");
    state.pending_permission.emplace();
    frame_build(state);
    EXPECT_EQ(shown()[0].find("write it"), std::string::npos);
    state.pending_permission.reset();
    render::markdown_feed(state.stream->markdown, "\n");
    frame_build(state);
    EXPECT_EQ(shown()[0], rule(100));
}

TEST_F(FrameBuildTest, AQuestionWindowLeavesTheAttachmentRowsOut)
{
    state.attachments = {"a.png"};
    state.bottom_view = app::BOTTOM_VIEW_QUESTION;
    frame_build(state);
    for (const std::string& line : shown())
        EXPECT_EQ(line.find("a.png"), std::string::npos) << line;
    state.bottom_view = app::BOTTOM_VIEW_NONE;
    frame_build(state);
    EXPECT_EQ(shown()[0], missing_chip("a.png"));
}

TEST_F(FrameBuildTest, FreeRowsKeepOneMoreRowInTheInlineMode)
{
    state.term_rows = 24;
    state.frame->fullscreen = true;
    EXPECT_EQ(frame_free_rows(state, 3), 20u);
    state.frame->fullscreen = false;
    EXPECT_EQ(frame_free_rows(state, 3), 19u);
    EXPECT_EQ(frame_free_rows(state, 40), 0u);
}

TEST_F(FrameBuildTest, TheSidePanelTakesColumnsOnlyInFullScreen)
{
    state.term_cols = 140;
    state.content_width = 106;
    EXPECT_TRUE(frame_side_panel_shown(state));
    state.frame->fullscreen = false;
    EXPECT_FALSE(frame_side_panel_shown(state));
}

TEST_F(FrameBuildTest, ASteadyFrameReusesItsLineBuffers)
{
    state.frame->git = {true, "main", "0123456789"};
    frame_build(state);
    const std::vector<std::string> first = shown();
    std::vector<const char*> buffers;
    for (const std::string& line : state.frame->lines.lines)
        buffers.push_back(line.data());
    frame_build(state);
    EXPECT_EQ(shown(), first);
    ASSERT_EQ(state.frame->lines.lines.size(), buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i)
        EXPECT_EQ(state.frame->lines.lines[i].data(), buffers[i]) << i;
}


// The follow-up choices stand above the attachment rows that come right before them; composer
// lines between the two keep the order as drawn.
TEST_F(FrameBuildTest, FollowUpChoicesComeOutAboveTheAttachmentRows)
{
    state.settings.hints = state::SettingToggle::Off;
    app::FollowUpsState held;
    held.choices = {"run the tests", "write the docs", "open a PR"};
    held.ratings = {3, 2, 1};
    held.rating_width = 3;
    state.follow_ups->held = held;
    state.attachments = {"a.png", "b.pdf"};
    frame_build(state);
    std::vector<std::string> lines = shown();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(state.frame->follow_ups_lines, 5u);
    // The attachments put the input in use: the choices show their inactive form.
    EXPECT_TRUE(state.follow_ups->held->input_in_use);
    EXPECT_NE(lines[0].find("Refresh follow-ups"), std::string::npos) << lines[0];
    EXPECT_FALSE(lines[0].starts_with("0 ")) << lines[0];
    EXPECT_NE(lines[1].find("run the tests"), std::string::npos) << lines[1];
    EXPECT_NE(lines[3].find("open a PR"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[5], missing_chip("a.png"));
    EXPECT_EQ(lines[6], missing_chip("b.pdf"));
    EXPECT_EQ(lines[7], rule(100));

    state.pr_composer = app::PrComposer{7, std::nullopt};
    state.pr_composer_lines = {{0, "#7 Parser fix"}};
    frame_build(state);
    lines = shown();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], missing_chip("a.png"));
    EXPECT_EQ(lines[1], missing_chip("b.pdf"));
    EXPECT_EQ(lines[2], "#7 Parser fix");
    EXPECT_NE(lines[3].find("Refresh follow-ups"), std::string::npos) << lines[3];

    // With the attachments gone the next frame finds the input free again.
    state.attachments.clear();
    state.pr_composer.reset();
    state.pr_composer_lines.clear();
    frame_build(state);
    EXPECT_FALSE(state.follow_ups->held->input_in_use);
    EXPECT_TRUE(shown()[0].starts_with("0 ")) << shown()[0];
}

// What a pull-request comment answers comes from the repository host: each line in its role,
// cut to the width, its escapes written out; the tip stays away while it shows.
TEST_F(FrameBuildTest, ComposerContextLinesAreDrawnSafelyInTheirRoles)
{
    state.pr_composer = app::PrComposer{7, std::pair<std::string, std::string>{"PRRT_1", "a.c:3"}};
    state.pr_composer_lines = {{uint8_t(render::ThemeRole::Heading), "reply to @ann on a.c:3"},
                               {uint8_t(render::ThemeRole::Dim), "x\x1b[2Jy\x1b]52;c;aGk=\x07z\xc2\x9b"},
                               {uint8_t(render::ThemeRole::Dim), std::string(150, 'w')}};
    frame_build(state);
    std::vector<std::string> lines = shown();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "reply to @ann on a.c:3");
    EXPECT_EQ(lines[1], "x^[[2Jy^[]52;c;aGk=^Gz\xEF\xBF\xBD");
    EXPECT_EQ(lines[2], std::string(99, 'w') + "\u2026");
    EXPECT_EQ(lines[3], rule(100)) << "no tip line while the composer shows";
    EXPECT_EQ(state.prompt_area.input_top_line, 4u);

    state.theme = app::Theme{};
    state.theme.styles[size_t(render::ThemeRole::Heading)] = "<h>";
    state.theme.reset = "<r>";
    frame_build(state);
    EXPECT_EQ(shown()[0], "<h>reply to @ann on a.c:3<r>");
}

// The thinking streaming in shows its last five rows, dim and italic, without its blank lines;
// a pending question hides it.
TEST_F(FrameBuildTest, TheThinkingPreviewShowsItsLastFiveRows)
{
    state.settings.hints = state::SettingToggle::Off;
    state.stream->thinking_view = "one\n\ntwo\nthree\nfour\nfive\nsix";
    frame_build(state);
    std::vector<std::string> lines = shown();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              (std::vector<std::string>{"two", "three", "four", "five", "six", rule(100)}));

    state.stream->thinking_view = std::string(150, 'x');
    frame_build(state);
    lines = shown();
    EXPECT_EQ(lines[0], std::string(100, 'x'));
    EXPECT_EQ(lines[1], std::string(50, 'x'));

    state.theme.styles[size_t(render::ThemeRole::Dim)] = "<d>";
    state.theme.reset = "<r>";
    state.stream->thinking_view = "why";
    frame_build(state);
    EXPECT_EQ(shown()[0], "<d>\x1b[3mwhy<r>");

    state.pending_permission.emplace();
    frame_build(state);
    for (const std::string& line : shown())
        EXPECT_EQ(line.find("why"), std::string::npos) << line;
}

// The role templates list needs more free rows than its header (five, six with a filter) and 30
// columns; below that the frame shows one line in its place.
TEST_F(FrameBuildTest, TheRoleTemplatesListGivesWayToOneLineWhenTooSmall)
{
    state.sheet_view.open = true;
    state.sheet_view.kind = uint8_t(app::SheetKind::RoleTemplateRecent);
    state.sheet_view.title = "role templates";
    state.sheet_view.entries = {{"  1   architect", 0}};
    const std::string notice = "role templates: make the window larger; Esc closes";
    const auto notice_shown = [&] {
        frame_build(state);
        const std::vector<std::string> lines = shown();
        return std::find(lines.begin(), lines.end(), notice) != lines.end();
    };
    uint16_t least = 0;
    for (uint16_t rows = 4; rows < 40 && least == 0; ++rows) {
        state.term_rows = rows;
        if (!notice_shown())
            least = rows;
    }
    ASSERT_NE(least, 0);
    EXPECT_TRUE(state.sheet_view.open);
    // One row more is needed while a filter is set.
    state.role_windows->choices.filter = "arch";
    state.term_rows = least;
    EXPECT_TRUE(notice_shown());
    state.term_rows = uint16_t(least + 1);
    EXPECT_FALSE(notice_shown());

    state.term_rows = 50;
    state.term_cols = 29;
    state.content_width = 29;
    frame_build(state);
    const std::vector<std::string> narrow = shown();
    EXPECT_NE(std::find(narrow.begin(), narrow.end(), "role templates: make the win\u2026"), narrow.end());
    state.term_cols = 30;
    state.content_width = 30;
    EXPECT_FALSE(notice_shown());
}

} // namespace
} // namespace quarnel::screen::frame_build_tests
