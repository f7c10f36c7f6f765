// The input area's row focus modes through the whole key dispatch: the pull-request comment
// composer (Esc drops it and its words, Enter posts through the git action thread or keeps the
// words when there is none) and the side panel's rows after F6 (moves, the scroll that follows,
// giving the keys back, the panel leaving the screen).
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/frame_state.h"
#include "keys/commands/view_commands.h"

#include "keys/focus_rows.h"
#include "keys/input_dispatch.h"
#include "keys/prompt_keys.h"
#include "keys/prompt_keys_calls.h"
#include "keys/side_targets.h"
#include "screen/side_panel.h"
#include "tools/git/git_errand.h"
#include "tools/git/git_queue.h"
#include "keys/prompt_keys.h"
#include "app/background_windows_state.h"
#include "app/git_jobs.h"
#include "app/side_panel_state.h"
#include "app/todo_window_state.h"
#include "agent/planning/todo_edits.h"
#include "agent/planning/todo_list.h"
#include "keys/todo_window_keys.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyTag;
using console::MOD_NONE;
using console::MOD_SHIFT;

// Every key here goes through input_dispatch as a complete input event, so a test sees what the
// whole chain of handlers leaves in the state as well as the outcome returned. GoogleTest builds a
// new fixture for each test, but within a test the state carries over from key to key, so the
// order of the presses matters.
struct FocusRows : ::testing::Test {
    app::AppState state;
    // The time handed to the dispatch stands still: every event of a test arrives at the same
    // instant, so no result can depend on how fast the test runs.
    Instant now{std::chrono::seconds(1000)};

    KeyOutcome key(KeyCode code, uint8_t mods = MOD_NONE)
    {
        console::InputEvent event;
        event.kind = console::InputKind::Key;
        event.key = {code, mods};
        return input_dispatch(state, event, now);
    }
    KeyOutcome plain(KeyTag tag, uint8_t mods = MOD_NONE) { return key(KeyCode::plain(tag), mods); }
    // Sends one key event per byte, so the text must be plain ASCII. A character of several UTF-8
    // bytes would arrive as several wrong characters.
    void type(std::string_view text)
    {
        for (char c : text)
            key(KeyCode::character(char32_t(c)));
    }
};

// ---- the pull-request comment composer ----

TEST_F(FocusRows, EscDropsTheComposerAndItsWordsWithAnUndoStep)
{
    // The composer is opened by writing the state directly. The 12 is the pull request's number,
    // and the empty second field makes this a new comment and not a reply to a thread.
    state.pr_composer = app::PrComposer{12, std::nullopt};
    state.pr_composer_lines = {{0, "#12 Fix the parser"}};
    type("looks good");
    EXPECT_EQ(state.input.text, "looks good") << "the composer's words are typed in the prompt";
    EXPECT_EQ(plain(KeyTag::Esc).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.pr_composer);
    EXPECT_TRUE(state.pr_composer_lines.empty());
    EXPECT_EQ(state.input.text, "");
    EXPECT_EQ(state.flash_text, "cancelled: nothing was sent");
    // The composer is already closed here, so Ctrl+Z reaches the prompt's own editor. It can bring
    // the words back only because Esc cleared the line as an undoable edit; emptying the text
    // directly would lose them.
    key(KeyCode::character(U'z'), console::MOD_CTRL);
    EXPECT_EQ(state.input.text, "looks good") << "Ctrl+Z brings the dropped words back";
}

TEST_F(FocusRows, EnterWithOnlySpacesKeepsTheComposer)
{
    state.pr_composer = app::PrComposer{12, std::nullopt};
    // Three spaces count as no words at all. The Enter is still used up, and the line keeps its
    // spaces: trimming is done for what is posted and not to what stands in the prompt.
    type("   ");
    EXPECT_EQ(plain(KeyTag::Enter).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.pr_composer);
    EXPECT_EQ(state.input.text, "   ");
    EXPECT_EQ(state.flash_text, "write the words first, or Esc cancels");
}

TEST_F(FocusRows, WithoutTheGitThreadTheWordsStayAndItSaysSo)
{
    // No job sender is put into state.git_jobs in this test, and that is the whole difference from
    // the posting tests below. The composer may close only once the job is handed over, otherwise
    // the words would be gone with nothing sent.
    state.pr_composer = app::PrComposer{12, std::nullopt};
    type("ship it");
    plain(KeyTag::Enter);
    EXPECT_TRUE(state.pr_composer);
    EXPECT_EQ(state.input.text, "ship it");
    EXPECT_EQ(state.flash_text, "posting to the pull request is not available yet");
}

TEST_F(FocusRows, EnterPostsACommentOrAReplyToTheGitThread)
{
    // The thread decides the kind of post: empty gives a ShipComment, a pair of thread id and
    // place gives a ShipReply that carries both. The pull request number and the words travel in
    // either one.
    struct Case {
        std::optional<std::pair<std::string, std::string>> thread;
        tools::git::ShipAction wanted;
        std::string_view flash;
    };
    const Case cases[] = {
        {std::nullopt, tools::git::ShipComment{"ship it", 12}, "posting the comment\u2026"},
        {std::pair<std::string, std::string>{"PRRT_1", "src/a.c:4"}, tools::git::ShipReply{"PRRT_1", "src/a.c:4", "ship it", 12},
         "posting the reply\u2026"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh queue, and the test holds the receiving end, so it plays the git
        // thread's part and can look at the job that Enter hands over.
        auto [sender, receiver] = tools::git::git_queue_new<tools::git::GitJob>(8);
        state.git_jobs->jobs = sender;
        // Both cases run on the same state. The second one can type into an empty line only
        // because the first Enter cleared it, which the checks below confirm.
        state.pr_composer = app::PrComposer{12, c.thread};
        state.pr_composer_lines = {{0, "#12"}};
        // The blanks around the words are deliberate: "  ship it " has to be posted as "ship it",
        // as the wanted actions show.
        type("  ship it ");
        EXPECT_EQ(plain(KeyTag::Enter).variant, OUTCOME_REDRAW);
        EXPECT_FALSE(state.pr_composer);
        EXPECT_TRUE(state.pr_composer_lines.empty());
        EXPECT_EQ(state.input.text, "");
        EXPECT_EQ(state.flash_text, c.flash);
        std::optional<tools::git::GitJob> job;
        // The deadline turns a job that was never queued into a failure after five seconds and not
        // a hang. The check must stop the test, because the optional is dereferenced next.
        ASSERT_EQ(receiver.wait(std::chrono::steady_clock::now() + std::chrono::seconds(5), job),
                  tools::git::GitQueueWait::Item);
        // get_if gives null when the variant holds another kind of job, so the pointer is asserted
        // before its action is read.
        const auto* ship = std::get_if<tools::git::JobShip>(&*job);
        ASSERT_NE(ship, nullptr);
        EXPECT_EQ(ship->action, c.wanted);
    }
}

// A long paste stands in the composer as its chip; what is posted is the pasted lines.
TEST_F(FocusRows, APastedChipIsPostedAsThePastedLines)
{
    auto [sender, receiver] = tools::git::git_queue_new<tools::git::GitJob>(8);
    state.git_jobs->jobs = sender;
    state.pr_composer = app::PrComposer{12, std::nullopt};
    type("see ");
    console::InputEvent paste;
    paste.kind = console::InputKind::Paste;
    // Eight lines, each closed by a line break. The last break opens no ninth line, so the chip
    // says 8, and that same break is gone from the end of the posted text.
    paste.text = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\n";
    input_dispatch(state, paste, now);
    // An assertion and not an expectation: if the paste were not folded into a chip, the check of
    // the posted text would prove nothing about unfolding.
    ASSERT_EQ(state.input.text, "see [paste #1 \xC2\xB7 8 lines]");
    EXPECT_EQ(plain(KeyTag::Enter).variant, OUTCOME_REDRAW);
    std::optional<tools::git::GitJob> job;
    ASSERT_EQ(receiver.wait(std::chrono::steady_clock::now() + std::chrono::seconds(5), job), tools::git::GitQueueWait::Item);
    const auto* ship = std::get_if<tools::git::JobShip>(&*job);
    ASSERT_NE(ship, nullptr);
    // The chip is replaced where it stands, after the typed "see ", so typed and pasted text go
    // out as one comment.
    EXPECT_EQ(ship->action, tools::git::ShipAction(tools::git::ShipComment{"see l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8", 12}));
}

TEST_F(FocusRows, KeysWithModifiersAndOtherKeysGoOnToThePrompt)
{
    state.pr_composer = app::PrComposer{3, std::nullopt};
    type("ab");
    // The composer takes Enter only without modifiers. Shift+Enter has to fall through to the
    // prompt, which is how a comment gets more than one line.
    plain(KeyTag::Enter, MOD_SHIFT);
    EXPECT_TRUE(state.pr_composer);
    EXPECT_EQ(state.input.text, "ab\n") << "Shift+Enter breaks the line as it does in the prompt";
}

// ---- an account waiting for its sign-in ----

TEST_F(FocusRows, EnterOnTheEmptyInputOrCtrlLStartsTheWaitingSignIn)
{
    // This account name alone marks a sign-in as waiting. The input is still empty at this point,
    // which the Enter below depends on.
    state.sign_in_wait_account = "deepseek/work";
    KeyOutcome out = plain(KeyTag::Enter);
    EXPECT_EQ(out.variant, app::OUTCOME_SIGN_IN);
    EXPECT_EQ(out.texts, (std::vector<std::string>{"deepseek/work"}));

    // Ctrl+L is tried with words in the line, because it starts the sign-in without needing an
    // empty input and must not clear what was typed.
    type("draft");
    out = key(KeyCode::character(U'l'), console::MOD_CTRL);
    EXPECT_EQ(out.variant, app::OUTCOME_SIGN_IN);
    EXPECT_EQ(state.input.text, "draft") << "the typed words stay";

    // While a turn runs the key only leaves a note in sign_in_after_turn; the outcome that would
    // start the sign-in at once is held back.
    state.turn_running = 1;
    out = key(KeyCode::character(U'l'), console::MOD_CTRL);
    EXPECT_NE(out.variant, app::OUTCOME_SIGN_IN);
    EXPECT_TRUE(state.sign_in_after_turn) << "the sign-in waits for the turn's end";

    // The test does not clear sign_in_after_turn here, so this also shows that the flag by itself
    // starts nothing: without a waiting account there is nobody to sign in.
    state.turn_running = 0;
    state.sign_in_wait_account.reset();
    out = key(KeyCode::character(U'l'), console::MOD_CTRL);
    EXPECT_NE(out.variant, app::OUTCOME_SIGN_IN) << "nothing waits: Ctrl+L is the editor's";
}

// ---- the side panel's rows ----

struct PanelFocus : FocusRows {
    // Builds the state of a panel already on the screen and holding the keys, as F6 would leave
    // it. Of 130 columns the content takes 96, which leaves 34 for the panel. Its 20 lines are
    // seen through 10 rows, so the later targets can be reached only by scrolling.
    PanelFocus()
    {
        state.frame->fullscreen = true;
        state.term_cols = 130;
        state.term_rows = 10;
        state.content_width = 96;
        state.side_panel->targets = {{2, 1, 0}, {4, 1, 1}, {9, 1, 2}, {14, 1, 3}};
        state.side_panel_lines = 20;
        state.side_panel_rows = 10;
        // One row at the top of the view is covered, so a line scrolled to from below must come to
        // rest one row lower: the view's start is the line minus this 1.
        state.side_panel_head = 1;
        state.side_panel->focus = 1;
        state.side_panel->selection = 0;
    }
};

TEST_F(PanelFocus, ArrowsWalkTheRowsAndTheViewFollows)
{
    // At the first row Up moves nothing but is still used up, so it cannot reach the prompt behind
    // the panel.
    EXPECT_EQ(plain(KeyTag::Up).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.side_panel->selection, 0u) << "not above the first row";
    plain(KeyTag::Down);
    EXPECT_EQ(state.side_panel->selection, 1u);
    EXPECT_EQ(state.side_panel_scroll, 0u) << "line 4 is in sight";
    plain(KeyTag::Down);
    EXPECT_EQ(state.side_panel->selection, 2u);
    EXPECT_EQ(state.side_panel_scroll, 2u) << "line 9 of 20 in 10 rows: 9 - 10 + 3";
    plain(KeyTag::End);
    EXPECT_EQ(state.side_panel->selection, 3u);
    EXPECT_EQ(state.side_panel_scroll, 7u);
    plain(KeyTag::Down);
    EXPECT_EQ(state.side_panel->selection, 3u) << "not past the last row";
    plain(KeyTag::PageUp);
    EXPECT_EQ(state.side_panel->selection, 0u);
    EXPECT_EQ(state.side_panel_scroll, 1u) << "line 2 under the covered top row";
    EXPECT_EQ(state.input.text, "") << "no key reached the prompt";
}

TEST_F(PanelFocus, EscLeftAndF6GiveTheKeysBack)
{
    for (const KeyCode code : {KeyCode::plain(KeyTag::Esc), KeyCode::plain(KeyTag::Left), KeyCode::function(6)}) {
        // Set again for each key, because the key before it has just dropped both the focus and
        // the selection.
        state.side_panel->focus = 1;
        state.side_panel->selection = 2;
        EXPECT_EQ(key(code).variant, OUTCOME_REDRAW);
        EXPECT_EQ(state.side_panel->focus, 0);
        EXPECT_FALSE(state.side_panel->selection);
    }
}

TEST_F(PanelFocus, AnotherKeyDropsTheFocusAndIsTyped)
{
    // The one press does two things: it ends the panel's focus and then goes on to the prompt, so
    // the letter that ends it is not lost.
    key(KeyCode::character(U'x'));
    EXPECT_EQ(state.side_panel->focus, 0);
    EXPECT_EQ(state.input.text, "x");
}

TEST_F(PanelFocus, APanelGoneFromTheScreenDropsTheFocusAtTheNextKey)
{
    // One column short of the 120 that the sidebar needs. Only the sizes change here; the focus
    // stays set until a key arrives and the panel is found missing, so Down is merely that next
    // key.
    state.term_cols = 119;
    state.content_width = 119;
    plain(KeyTag::Down);
    EXPECT_EQ(state.side_panel->focus, 0);
    EXPECT_FALSE(state.side_panel->selection);
}

// Enter and Right act on the selected line: each kind of line does what its section stands for.
TEST_F(PanelFocus, EnterAndRightActOnTheSelectedLine)
{
    using screen::PanelTarget;
    // The state keeps the kind as a plain 16-bit number, so the enumerator is cast on the way in.
    // The value tells rows of one kind apart, and headings leave it at zero.
    const auto target = [](uint16_t line, PanelTarget kind, uint16_t value = 0) {
        return app::SidePanelTarget{line, uint16_t(kind), value};
    };
    state.side_panel->targets = {target(2, PanelTarget::Jobs), target(4, PanelTarget::ScheduleRow, 0),
                                target(9, PanelTarget::Footer), target(14, PanelTarget::UsageReset)};
    state.side_panel->selection = 0;
    EXPECT_EQ(plain(KeyTag::Enter).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.jobs_window->open) << "the jobs heading opens the jobs window";
    EXPECT_EQ(state.side_panel->focus, 1) << "the panel keeps the keys";

    // The jobs window is closed by hand so that the check after Right can tell that the schedule
    // row opened its own window and not this one.
    state.jobs_window->open = false;
    state.side_panel->selection = 1;
    EXPECT_EQ(plain(KeyTag::Right).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.schedule_window->open) << "a schedule row opens the schedule window";
    EXPECT_FALSE(state.jobs_window->open);

    // The footer has no action: Enter goes on to the prompt, which submits nothing.
    state.schedule_window->open = false;
    state.side_panel->selection = 2;
    state.side_panel->focus = 1;
    // Called directly, so the answer is the row's own and not what a later handler made of the
    // key. OUTCOME_NOT_HANDLED is what lets the dispatch pass a key on to the prompt.
    EXPECT_EQ(sidebar_row_activate(state, 2).variant, OUTCOME_NOT_HANDLED);
    // The list holds four targets, so 99 stands for an index that outlived the list it was taken
    // from. It must be refused before the list is read.
    EXPECT_EQ(sidebar_row_activate(state, 99).variant, OUTCOME_NOT_HANDLED) << "past the targets";

    // The context section runs `/context`, which asks the idle session for its count; the key
    // is the panel's, so Enter never reaches the prompt, where it would carry the work on.
    state.side_panel->targets.push_back(target(20, PanelTarget::Context));
    // The added target lands at index 4, and the earlier ones keep their places: index 3 is still
    // the usage reset line used below.
    EXPECT_EQ(sidebar_row_activate(state, 4).variant, OUTCOME_CONTEXT_GAUGE);
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::Context));

    // The usage reset line opens the provider's page for an account reset on its site.
    state.current_account = "anthropic/work";
    // The line itself carries no address. The page is chosen by the current account, which is why
    // the account is set just before.
    const KeyOutcome page = sidebar_row_activate(state, 3);
    EXPECT_EQ(page.variant, OUTCOME_OPEN_LINK);
    ASSERT_EQ(page.texts.size(), 1u);
    EXPECT_EQ(page.texts[0], ANTHROPIC_USAGE_PAGE);
}

// A click on a panel line finds its target by the line; a line without one does nothing.
TEST_F(PanelFocus, AClickActsOnTheTargetOfItsLine)
{
    state.side_panel->targets = {{3, uint16_t(screen::PanelTarget::Job), 0}};
    EXPECT_EQ(click_side_panel_call(state, 3).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.jobs_window->open);
    state.jobs_window->open = false;
    EXPECT_EQ(click_side_panel_call(state, 4).variant, OUTCOME_NOTHING);
    EXPECT_FALSE(state.jobs_window->open);
}

// A click on a todo step opens the todo window on that step, not on the one the window would
// choose; the section's heading keeps the window's own choice; without a list `/todo` says why.
TEST_F(PanelFocus, AClickOnATodoStepOpensTheWindowOnThatStep)
{
    using screen::PanelTarget;
    // For a step the value is its index from zero: 2 means the third step, "c" below. The 9 lies
    // beyond the four steps and stands for one that has gone since the panel was drawn.
    state.side_panel->targets = {{3, uint16_t(PanelTarget::TodoStep), 2}, {5, uint16_t(PanelTarget::Todo), 0},
                                 {6, uint16_t(PanelTarget::TodoStep), 9}};
    // No list exists yet, so the same click that later opens the window now leaves it closed and
    // writes the reason to the transcript.
    EXPECT_EQ(click_side_panel_call(state, 3).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.todo_window->open);
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(std::string(state.transcript.back()).find("this session has no todo list"), std::string::npos);

    state.todo_list = std::make_shared<agent::TodoList>();
    // Position 99 is past the end of the list at every insertion. The result of an edit is false
    // when the list took it, hence ASSERT_FALSE for success.
    for (const char* text : {"a", "b", "c", "d"})
        ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoInsert{99, text}));
    // The window's own choice is the step in progress: the first one.
    ASSERT_FALSE(agent::todo_apply_edit(*state.todo_list, agent::TodoSetState{0, agent::TodoState::Doing}));
    state.sheet_view.open = true;
    EXPECT_EQ(click_side_panel_call(state, 3).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.todo_window->open);
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_EQ(state.todo_window->selected, 2u) << "the clicked step";

    state.todo_window->open = false;
    EXPECT_EQ(click_side_panel_call(state, 5).variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.todo_window->open);
    EXPECT_EQ(state.todo_window->selected, 0u) << "the heading: the step in progress";

    state.todo_window->open = false;
    // Four steps have the indexes 0 to 3, so the stale 9 is brought down to 3 and never used as it
    // is.
    EXPECT_EQ(click_side_panel_call(state, 6).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.todo_window->selected, 3u) << "a step gone since the frame: the last one";
}

// ---- the subagent rows under the input ----

struct SubagentFocus : FocusRows {
    // State 0 is a running subagent and 2 an ended one. Only "b" and "d" run, so there is an ended
    // one before the first and another between the two, and both places where a walk must skip are
    // covered.
    SubagentFocus()
    {
        for (const auto& [name, running] : {std::pair{"a", false}, {"b", true}, {"c", false}, {"d", true}}) {
            app::SubagentEntry entry;
            entry.name = name;
            entry.state = running ? 0 : 2;
            state.frame->subagents.push_back(entry);
        }
        state.frame->subagent_rows_shown = true;
    }
};

TEST_F(SubagentFocus, DownOnTheLastRowSelectsTheFirstRunningOne)
{
    // The selection is kept as a name and not as a row number. "a" has ended, so the first Down
    // from the input passes over it to "b".
    EXPECT_EQ(plain(KeyTag::Down).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.frame->selected_subagent, "b");
    state.frame->selected_subagent.reset();
    for (app::SubagentEntry& entry : state.frame->subagents)
        entry.state = 2;
    // With rows shown but none running the key is used up without an effect: OUTCOME_NOTHING, and
    // no selection is made.
    EXPECT_EQ(plain(KeyTag::Down).variant, OUTCOME_NOTHING) << "none runs";
    EXPECT_FALSE(state.frame->selected_subagent);
    // "b" is set running again right after this, so the hidden rows are the only thing left that
    // can stop the selection.
    state.frame->subagent_rows_shown = false;
    state.frame->subagents[1].state = 0;
    plain(KeyTag::Down);
    EXPECT_FALSE(state.frame->selected_subagent) << "rows not shown: Down stays the editor's";
}

TEST_F(SubagentFocus, UpAndDownWalkTheRunningOnesAndUpPastTheFirstLeaves)
{
    state.frame->selected_subagent = "b";
    plain(KeyTag::Down);
    EXPECT_EQ(state.frame->selected_subagent, "d") << "the ended one between is passed";
    plain(KeyTag::Down);
    EXPECT_EQ(state.frame->selected_subagent, "d") << "past the last it stays";
    plain(KeyTag::Up);
    EXPECT_EQ(state.frame->selected_subagent, "b");
    // The row above "b" is the ended "a", which cannot be selected, so Up goes back to the input
    // from here.
    EXPECT_EQ(plain(KeyTag::Up).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.frame->selected_subagent) << "back to the input";
}

TEST_F(SubagentFocus, EscLeavesAnotherKeyIsTypedAndAGoneOneDropsTheFocus)
{
    state.frame->selected_subagent = "d";
    plain(KeyTag::Esc);
    EXPECT_FALSE(state.frame->selected_subagent);
    state.frame->selected_subagent = "d";
    key(KeyCode::character(U'k'));
    EXPECT_FALSE(state.frame->selected_subagent);
    EXPECT_EQ(state.input.text, "k");
    // No entry bears this name, as when the selected subagent has gone from the list. The focus is
    // dropped, and the key is still typed after the "k" from the step before.
    state.frame->selected_subagent = "zz";
    key(KeyCode::character(U'j'));
    EXPECT_FALSE(state.frame->selected_subagent);
    EXPECT_EQ(state.input.text, "kj");
}

TEST_F(SubagentFocus, EnterAsksForTheSubagentByItsNumberAndKeepsTheFocus)
{
    // Words stand in the line so that an Enter leaking through to the prompt would show. The
    // outcome is only required to be something other than OUTCOME_NOT_HANDLED, which would let the
    // prompt send them.
    state.frame->selected_subagent = "d";
    state.input.text = "words";
    state.input.cursor = 5;
    EXPECT_NE(plain(KeyTag::Enter).variant, OUTCOME_NOT_HANDLED);
    EXPECT_EQ(state.frame->selected_subagent, "d");
    EXPECT_EQ(state.input.text, "words") << "the prompt was not sent";
}

TEST(SidePanelScrollTo, TheRowComesIntoTheView)
{
    struct Case {
        uint64_t line, s, k, n, r, wanted;
    };
    const Case cases[] = {
        {5, 0, 1, 20, 10, 0},   // in the first view
        {9, 0, 1, 20, 10, 2},   // at the view's end (r - 1 with nothing scrolled)
        {19, 0, 1, 20, 10, 11}, // the last line: n - r + 1 at most
        {3, 6, 1, 20, 10, 2},   // above the view: under the covered row
        {0, 6, 1, 20, 10, 0},
        {13, 6, 1, 20, 10, 6},  // inside r + s - 2
        {14, 6, 1, 20, 10, 7},
        {8, 0, 0, 8, 10, 0},    // everything fits: never scrolled
        {8, 0, 1, 20, 3, 0},    // too short to scroll (r < k + 3)
    };
    // The loop goes on after a failed row, so the inputs are printed to tell which one it was.
    for (const Case& c : cases)
        EXPECT_EQ(side_panel_scroll_to(c.line, c.s, c.k, c.n, c.r), c.wanted)
            << c.line << " " << c.s << " " << c.k << " " << c.n << " " << c.r;
}

} // namespace
} // namespace quarnel::keys
