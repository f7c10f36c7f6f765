// The prompt's input dispatch end to end on an app state: typing and the steps after an edit,
// Ctrl+H, Ctrl+C and Ctrl+D, Enter, pastes, focus and background reports.
#include <gtest/gtest.h>

#include "keys/input_dispatch.h"
#include "app/app_state.h"
#include "state/settings/permission_mode.h"
#include "app/confirm_state.h"
#include "app/recall_state.h"
#include "app/palette_state.h"
#include "app/side_question_state.h"
#include "app/side_panel_state.h"
#include "app/skills_window_state.h"
#include "app/todo_window_state.h"
#include "app/background_windows_state.h"
#include "screen/side_panel.h"

#include <functional>

namespace quarnel::keys {
namespace {

using namespace std::chrono_literals;
using console::InputEvent;
using console::InputKind;
using console::KeyCode;
using console::KeyTag;

struct Dispatch : ::testing::Test {
    app::AppState state;
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};

    KeyOutcome key(KeyCode code, uint8_t mods = console::MOD_NONE)
    {
        InputEvent event;
        event.kind = InputKind::Key;
        event.key = {code, mods};
        return input_dispatch(state, event, now);
    }
    KeyOutcome ch(char32_t c, uint8_t mods = console::MOD_NONE) { return key(KeyCode::character(c), mods); }
    KeyOutcome plain(KeyTag tag, uint8_t mods = console::MOD_NONE) { return key(KeyCode::plain(tag), mods); }
    void type(std::string_view text)
    {
        for (char c : text)
            ch(char32_t(c));
    }
    KeyOutcome paste(std::string_view text)
    {
        InputEvent event;
        event.kind = InputKind::Paste;
        event.text = text;
        return input_dispatch(state, event, now);
    }
    KeyOutcome report(InputKind kind, bool flag)
    {
        InputEvent event;
        event.kind = kind;
        event.flag = flag;
        return input_dispatch(state, event, now);
    }
    std::string last_line() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
};

TEST_F(Dispatch, TypingThenUndoTakesBackTheLastWord)
{
    type("hello world");
    EXPECT_EQ(state.input.text, "hello world");
    EXPECT_EQ(ch(U'z', console::MOD_CTRL).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "hello ");
    EXPECT_EQ(state.input.cursor, 6u);
}

TEST_F(Dispatch, ASlashAtTheStartIsAnnouncedOncePerCommand)
{
    EXPECT_EQ(ch(U'/').variant, OUTCOME_SLASH_STARTED);
    EXPECT_EQ(ch(U'h').variant, OUTCOME_REDRAW);
    plain(KeyTag::Backspace);
    EXPECT_EQ(plain(KeyTag::Backspace).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.input_keys.slash_started);
    EXPECT_EQ(ch(U'/').variant, OUTCOME_SLASH_STARTED);
}

TEST_F(Dispatch, CtrlHIsBackspaceExceptInTheModelsWindow)
{
    type("ab");
    EXPECT_EQ(ch(U'h', console::MOD_CTRL).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "a");
    state.accounts_window.open = true;
    // The models window holds every key (its own handler decides: here, the search's backspace).
    EXPECT_EQ(ch(U'h', console::MOD_CTRL).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "a");
}

TEST_F(Dispatch, CtrlCArmsAndASecondQuitsUnlessAKeyCameBetween)
{
    EXPECT_EQ(ch(U'c', console::MOD_CTRL).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.input_keys.ctrl_c_armed);
    ch(U'x');
    EXPECT_FALSE(state.input_keys.ctrl_c_armed) << "the letter disarms";
    // Ctrl+C with words typed wipes them; it does not quit.
    EXPECT_EQ(ch(U'c', console::MOD_CTRL).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "");
    EXPECT_EQ(ch(U'c', console::MOD_CTRL).variant, OUTCOME_REDRAW);
    EXPECT_EQ(ch(U'c', console::MOD_CTRL).variant, OUTCOME_QUIT);
}

TEST_F(Dispatch, CtrlDQuitsOnTheEmptyPromptAndDeletesOtherwise)
{
    type("ab");
    plain(KeyTag::Home);
    EXPECT_EQ(ch(U'd', console::MOD_CTRL).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "b");
    plain(KeyTag::Delete);
    EXPECT_EQ(ch(U'd', console::MOD_CTRL).variant, OUTCOME_QUIT);
}

TEST_F(Dispatch, TheQuitGuardRefusesTheFirstQuitWithUnsavedSettings)
{
    state.settings_unsaved = true;
    EXPECT_EQ(ch(U'd', console::MOD_CTRL).variant, OUTCOME_REDRAW);
    EXPECT_NE(last_line().find("the settings edits are not written"), std::string::npos) << last_line();
    EXPECT_EQ(ch(U'd', console::MOD_CTRL).variant, OUTCOME_QUIT);
}

TEST_F(Dispatch, EnterMakesLineBreaksOrSubmitsAndKeepsAnUnsentLine)
{
    type("one\\");
    plain(KeyTag::Enter);
    EXPECT_EQ(state.input.text, "one\n") << "backslash and Enter";
    type("two");
    plain(KeyTag::Enter, console::MOD_ALT);
    ch(U'j', console::MOD_CTRL);
    EXPECT_EQ(state.input.text, "one\ntwo\n\n");
    type("x");
    // The line goes to the session as a turn; the input empties and Up still finds it.
    const KeyOutcome sent = plain(KeyTag::Enter);
    EXPECT_EQ(sent.variant, OUTCOME_START_TURN);
    ASSERT_TRUE(sent.job.has_value());
    EXPECT_EQ(sent.job->message, "one\ntwo\n\nx");
    EXPECT_EQ(state.input.text, "");
    ASSERT_EQ(state.input.history.size(), 1u);
    EXPECT_EQ(state.input.history.back(), "one\ntwo\n\nx");
}

TEST_F(Dispatch, ABuiltInCommandNotBuiltYetIsSaidAndKeepsItsLine)
{
    // Without the scheduler a session keeps no schedules.
    type("/remind in 5m stretch");
    EXPECT_EQ(plain(KeyTag::Enter).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "/remind in 5m stretch");
    EXPECT_NE(last_line().find("/remind is not available yet"), std::string::npos) << last_line();
}

TEST_F(Dispatch, EnterOnABlankInputSendsNothing)
{
    type("  ");
    const size_t notices = state.transcript.size();
    EXPECT_EQ(plain(KeyTag::Enter).variant, OUTCOME_NOTHING);
    EXPECT_EQ(state.transcript.size(), notices);
    EXPECT_EQ(state.input.text, "  ");
}

TEST_F(Dispatch, PastesGoIntoTheInputLine)
{
    EXPECT_EQ(paste("1\n2\n3\n4\n5\n6\n7\n8\n").variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "[paste #1 \xc2\xb7 8 lines]");
    ch(U'z', console::MOD_CTRL);
    EXPECT_EQ(state.input.text, "");
    paste("short");
    EXPECT_EQ(state.input.text, "short");
}

TEST_F(Dispatch, ARolePasteAtTheStartArrivesAsTwoEdits)
{
    paste("  /role be brief");
    EXPECT_EQ(state.input.text, "  /role be brief");
    ch(U'z', console::MOD_CTRL);
    EXPECT_EQ(state.input.text, "  /role ");
    ch(U'z', console::MOD_CTRL);
    EXPECT_EQ(state.input.text, "");
}

TEST_F(Dispatch, APasteWhileTheRecallSearchIsOpenGoesToItsQuery)
{
    state.input.history = {"git status", "ls"};
    ch(U'r', console::MOD_CTRL);
    ASSERT_TRUE(state.recall->open);
    paste("gi\x01t\nmore");
    EXPECT_EQ(state.recall->query, "git");
    EXPECT_EQ(state.input.text, "");
    paste("\nx");
    EXPECT_EQ(state.recall->query, "git") << "a paste that starts with a line break adds nothing";
}

// The palette's filter takes the first line of a paste, made safe; a /role text keeps its lines
// once it passes the role check, and a role text with a tab is refused with the /role message.
TEST_F(Dispatch, APasteIntoThePaletteGoesToItsFilter)
{
    state.palette->open = true;
    state.palette->items = {{"git status", "", "", 0, {}}, {"stats", "", "", 0, {}}};
    EXPECT_EQ(paste("sta\x1b\r\nmore").variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.palette->filter, "sta^[");
    EXPECT_EQ(state.input.text, "") << "nothing reached the input line";

    state.palette->filter = "/role ";
    EXPECT_EQ(paste("be brief\nand kind").variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.palette->filter, "/role be brief\nand kind");
    paste("\ttabbed");
    EXPECT_EQ(state.palette->filter, "/role be brief\nand kind") << "refused: the filter is unchanged";
}

// The side question's one-line input: breaks and tabs become spaces, controls go, the hint goes.
TEST_F(Dispatch, APasteIntoTheSideQuestionIsOneLine)
{
    state.side_question->open = true;
    state.side_question->input = "why ";
    state.side_question->cursor = 4;
    state.side_question->hint = "type a question";
    EXPECT_EQ(paste("this\nand\tthat\x07?").variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.side_question->input, "why this and that?");
    EXPECT_EQ(state.side_question->cursor, state.side_question->input.size());
    EXPECT_EQ(state.side_question->hint, "");
    EXPECT_EQ(state.input.text, "");
}

// A question's free answer takes a pasted text's lines, trimmed, joined by single spaces; blank
// lines add nothing, and the start-up question takes no paste.
TEST_F(Dispatch, APasteIntoAQuestionGoesToItsFreeAnswer)
{
    app::Inquiry inquiry;
    inquiry.mode = app::InquiryMode::Question;
    app::InquiryQuestion question;
    question.text = "Which parser?";
    question.options = {{"the old one", ""}, {"the new one", ""}};
    question.free_text = "use";
    inquiry.questions = {question};
    state.inquiry = inquiry;
    state.input_keys.focus_mode = 0;
    EXPECT_EQ(paste("  the first \r\n\n\tthen\x1b the second  \n").variant, OUTCOME_REDRAW);
    const app::InquiryQuestion& answered = state.inquiry->questions[0];
    EXPECT_EQ(answered.cursor, 2) << "the free answer is chosen";
    EXPECT_EQ(answered.free_text, "usethe first then^[ the second");
    EXPECT_EQ(answered.caret, answered.free_text.size());

    state.inquiry->mode = app::InquiryMode::Startup;
    paste("more");
    EXPECT_EQ(state.inquiry->questions[0].free_text, "usethe first then^[ the second");
}

// A terminal sends a pasted text's line ends as carriage returns: every field that takes one line
// of a paste takes the first, and the question's free answer joins the lines.
TEST_F(Dispatch, APastesCarriageReturnsEndItsLines)
{
    state.palette->open = true;
    paste("sta\rmore\r");
    EXPECT_EQ(state.palette->filter, "sta");
    state.palette->open = false;

    state.todo_window->open = true;
    state.todo_window->mode = app::TodoWindowMode::New;
    paste("first step\rsecond step\r");
    EXPECT_EQ(state.todo_window->edit, "first step");
    state.todo_window->open = false;

    app::Inquiry inquiry;
    inquiry.mode = app::InquiryMode::Question;
    app::InquiryQuestion question;
    question.text = "Which parser?";
    question.options = {{"the old one", ""}};
    inquiry.questions = {question};
    state.inquiry = inquiry;
    state.input_keys.focus_mode = 0;
    paste("the first\rthe second\r");
    EXPECT_EQ(state.inquiry->questions[0].free_text, "the first the second");
}

TEST_F(Dispatch, AReturnAfterFiveMinutesResetsTheActivityInstants)
{
    report(InputKind::Focus, false);
    now += 299s;
    report(InputKind::Focus, true);
    EXPECT_FALSE(state.input_keys.activity_at);
    report(InputKind::Focus, false);
    now += 300s;
    report(InputKind::Focus, true);
    EXPECT_EQ(state.input_keys.activity_at, now);
    EXPECT_TRUE(state.input_keys.focus_reported);
}

TEST_F(Dispatch, ABackgroundReplySetsTheLightFlagAndRedraws)
{
    EXPECT_EQ(report(InputKind::Background, true).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.input_keys.light_background);
}

// `/restart` over a running job puts up its summary; y there confirms and the restart is asked
// for, as with no job, and so does Enter, as the card's key line says; Tab then Enter takes the
// other button; another key leaves the session as it is.
TEST_F(Dispatch, TheRestartSummaryConfirmedAsksForTheRestart)
{
    state.running_jobs.push_back({.title = "build"});
    struct Case {
        std::vector<console::KeyEvent> keys;
        bool restarts;
    };
    const std::vector<Case> cases = {
        {{{KeyCode::character(U'x')}}, false},
        {{{KeyCode::character(U'y')}}, true},
        {{{KeyCode::plain(KeyTag::Enter)}}, true},
        {{{KeyCode::plain(KeyTag::Tab)}, {KeyCode::plain(KeyTag::Enter)}}, false},
    };
    for (const Case& c : cases) {
        state.restart_request.reset();
        type("/restart");
        plain(KeyTag::Enter);
        ASSERT_TRUE(state.confirm_windows->summary.has_value()) << c.restarts;
        ASSERT_EQ(state.confirm_windows->summary->kind, app::SUMMARY_RESTART);
        KeyOutcome out = outcome(OUTCOME_NOTHING);
        for (const console::KeyEvent& k : c.keys)
            out = key(k.code, k.mods);
        EXPECT_EQ(out.variant, OUTCOME_REDRAW);
        EXPECT_FALSE(state.confirm_windows->summary.has_value());
        EXPECT_EQ(state.restart_request.has_value(), c.restarts) << c.keys.size();
        for (const std::string& line : state.transcript)
            EXPECT_EQ(line.find("not available"), std::string::npos) << line;
    }
}

TEST_F(Dispatch, ClicksCloseThePickerBeforeAnythingElse)
{
    state.prompt_area.picker_selection = 3;
    EXPECT_EQ(key(KeyCode::click(2, 5)).variant, OUTCOME_NOTHING);
    EXPECT_EQ(state.prompt_area.picker_selection, app::PICKER_CLOSED);
    EXPECT_EQ(key(KeyCode::button_click(12, 5)).variant, OUTCOME_REDRAW);
}

} // namespace
} // namespace quarnel::keys

namespace quarnel::keys {
namespace {

// Panel of 10 rows under a one-row title, 40 content lines, terminal of 24 rows (half: 12).
struct PanelClick : Dispatch {
    PanelClick()
    {
        state.side_panel_rows = 10;
        state.side_panel_head = 1;
        state.side_panel_lines = 40;
        state.term_rows = 24;
    }
    KeyOutcome click(uint16_t row) { return key(KeyCode::panel_click(row)); }
};

TEST_F(PanelClick, TheMarkersScrollByHalfTheTerminal)
{
    state.side_panel_scroll = 20;
    EXPECT_EQ(click(1).variant, OUTCOME_REDRAW) << "the up marker";
    EXPECT_EQ(state.side_panel_scroll, 8u);
    click(1);
    EXPECT_EQ(state.side_panel_scroll, 0u);
    EXPECT_EQ(click(1).variant, OUTCOME_NOTHING) << "at the top the row is a content line";
    EXPECT_EQ(click(9).variant, OUTCOME_REDRAW) << "the down marker";
    EXPECT_EQ(state.side_panel_scroll, 12u);
    click(9);
    click(9);
    EXPECT_EQ(state.side_panel_scroll, 31u) << "never past n - r + 1";
    EXPECT_EQ(click(9).variant, OUTCOME_NOTHING) << "nothing below: a content line";
    EXPECT_EQ(state.side_panel_scroll, 31u);
}

// While a worktree is being removed no click acts (the panel entry, the input, the picker's rows)
// and the picker keeps its selection; once the "/new drop" question stands over it, clicks act
// again.
TEST_F(PanelClick, NoClickActsWhileAWorktreeIsBeingRemoved)
{
    state.side_panel->targets = {{3, uint16_t(screen::PanelTarget::Jobs), 0}};
    state.confirm_windows->worktree_operation = "removing this worktree\xE2\x80\xA6";
    state.prompt_area.picker_selection = 4;
    state.prompt_area.commands_button = std::pair<uint64_t, uint64_t>{0, 0};
    const KeyCode clicks[] = {KeyCode::panel_click(3), KeyCode::click(0, 0), KeyCode::click(30, 10),
                              KeyCode::button_click(2, 10)};
    for (const KeyCode& code : clicks) {
        EXPECT_EQ(key(code).variant, OUTCOME_NOTHING) << int(code.tag());
        EXPECT_EQ(state.prompt_area.picker_selection, 4u) << int(code.tag());
        EXPECT_FALSE(state.jobs_window->open);
    }
    // Keys other than Ctrl+C are swallowed by the busy window.
    EXPECT_EQ(ch(U'x').variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.input.text.empty());

    state.confirm_windows->new_drop.emplace();
    EXPECT_EQ(click(3).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.jobs_window->open);
    EXPECT_EQ(state.prompt_area.picker_selection, app::PICKER_CLOSED);
}

// A click on a panel entry opens what it stands for, but not while the command palette or a
// skill's card holds the screen: there neither the entry nor the markers take the click.
TEST_F(PanelClick, NoClickIsTakenWhileThePaletteOrASkillCardIsOpen)
{
    state.side_panel->targets = {{3, uint16_t(screen::PanelTarget::Jobs), 0}};
    state.side_panel_scroll = 20;
    const std::function<void(bool)> holders[] = {
        [&](bool open) { state.palette->open = open; },
        [&](bool open) {
            state.skills_window->open = open;
            if (open)
                state.skills_window->card.emplace();
            else
                state.skills_window->card.reset();
        },
    };
    for (const auto& hold : holders) {
        hold(true);
        EXPECT_EQ(click(1).variant, OUTCOME_NOTHING) << "the up marker";
        EXPECT_EQ(state.side_panel_scroll, 20u);
        state.side_panel_scroll = 0;
        EXPECT_EQ(click(3).variant, OUTCOME_NOTHING) << "the entry";
        EXPECT_FALSE(state.jobs_window->open);
        hold(false);
        state.side_panel_scroll = 20;
    }
    state.side_panel_scroll = 0;
    EXPECT_EQ(click(3).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.jobs_window->open);
}

} // namespace
} // namespace quarnel::keys
