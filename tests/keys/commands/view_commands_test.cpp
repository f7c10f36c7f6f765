// `/sidebar`, `/auto`, `/context`, `/restart` and `/stop` through the dispatcher.
#include <gtest/gtest.h>

#include "agent/planning/todo_edits.h"
#include "agent/planning/todo_list.h"
#include "app/frame_state.h"
#include "app/turn_begin.h"
#include "keys/commands/auto_status.h"
#include "keys/commands/todo_command.h"
#include "state/lang/lang.h"
#include "state/settings/sections.h"
#include "keys/slash_dispatch.h"
#include "keys/commands/view_commands.h"
#include "keys/outcome_effect.h"
#include "agent/planning/todo_list.h"
#include "app/confirm_state.h"
#include "app/models/models_state.h"
#include "app/app_effect.h"
#include "agent/journal/records/pair_record.h"
#include "app/pair_record.h"

namespace quarnel::keys {
namespace {

using state::SidebarMode;

// Shared ground for the tests below: GoogleTest builds a new fixture for each test, so `state`
// starts at its defaults and a test sets just the fields its command looks at. A command line goes
// in as text through `run`, and the checks then read the returned outcome, the changed `state` and
// the line last shown. Inside one test the state carries over from one `run` to the next, which is
// why several tables below put fields back at the top of their loop.
struct ViewCommands : ::testing::Test {
    app::AppState state;
    // An empty result from the dispatcher becomes `OUTCOME_NOTHING`, so a test can compare
    // `variant` without unwrapping. A test that must tell "no result" from an outcome calls
    // `slash_dispatch` itself, as the pair cycle test does.
    KeyOutcome run(std::string_view text) { return slash_dispatch(state, text).value_or(outcome(OUTCOME_NOTHING)); }
    // An empty transcript gives an empty string, because `back()` on an empty container is
    // undefined. A search for an expected text then fails as an ordinary check and prints what was
    // found.
    std::string last_notice() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
    // Puts the layout back to a full screen with the content as wide as the terminal. The width a
    // previous row left is overwritten, so any narrowing a test sees comes from the command it
    // runs next.
    void terminal(uint16_t cols)
    {
        state.term_cols = cols;
        state.content_width = cols;
        state.frame->fullscreen = true;
        state.side_panel_on = true;
    }
};

TEST_F(ViewCommands, SidebarWordsStoreTheModeAndLayTheColumnOut)
{
    // Where the panel takes its place, `content_width` is the terminal less the panel: 130 - 34 =
    // 96, 140 - 52 = 88, 140 - 34 = 106. With `off`, and with `on` at 100 columns, the content
    // keeps the whole width although 34 still stands as the panel's width. `full` stores the same
    // mode as `on`.
    const struct {
        uint16_t cols;
        std::string_view text;
        SidebarMode mode;
        uint16_t content_width;
        uint64_t panel;
    } cases[] = {
        {130, "/sidebar wide", SidebarMode::Wide, 96, 34}, // stored wide, laid out as the narrow panel
        {140, "/sidebar wide", SidebarMode::Wide, 88, 52},
        {140, "/sidebar on", SidebarMode::Auto, 106, 34},
        {140, "/sidebar full", SidebarMode::Auto, 106, 34},
        {140, "/sidebar compact", SidebarMode::Compact, 106, 34},
        {140, "/sidebar off", SidebarMode::Off, 140, 34},
        {100, "/sidebar on", SidebarMode::Auto, 100, 34},
    };
    for (const auto& row : cases) {
        terminal(row.cols);
        const KeyOutcome out = run(row.text);
        ASSERT_EQ(out.variant, OUTCOME_SIDEBAR_SET) << row.text;
        // The outcome carries the mode as its one number, so it has to agree with the setting
        // checked on the next line.
        EXPECT_EQ(out.numbers, std::vector<int64_t>{int64_t(row.mode)}) << row.text;
        EXPECT_EQ(state.settings.sidebar, row.mode) << row.text;
        // The copy in `settings_saved` must move together with the live setting; a command that
        // changed just one of them would fail here.
        EXPECT_EQ(state.models->follow.settings_saved.sidebar, row.mode) << row.text;
        EXPECT_EQ(state.content_width, row.content_width) << row.cols << " " << row.text;
        EXPECT_EQ(state.side_panel_widths[0], row.panel) << row.text;
    }
    // The words are matched by case: `ON` is not `on`, and the answer is the usage line.
    run("/sidebar ON");
    EXPECT_NE(last_notice().find("`/sidebar on|off|wide|compact|full`"), std::string::npos) << last_notice();
}

TEST_F(ViewCommands, SidebarAloneGoesRoundLikeF4OnAWideFullScreen)
{
    // At 140 columns the round is Off, Auto, Wide and back to Off, and Compact joins it at Wide.
    // At 125 columns Auto goes straight to Off, so Wide is left out of the round there.
    const struct {
        uint16_t cols;
        SidebarMode from;
        SidebarMode to;
    } cases[] = {
        {140, SidebarMode::Off, SidebarMode::Auto},     {140, SidebarMode::Wide, SidebarMode::Off},
        {140, SidebarMode::Auto, SidebarMode::Wide},    {140, SidebarMode::Compact, SidebarMode::Wide},
        {125, SidebarMode::Auto, SidebarMode::Off},
    };
    for (const auto& row : cases) {
        terminal(row.cols);
        // The starting mode is written directly, so each row checks one step by itself and does
        // not depend on where the row before it ended.
        state.settings.sidebar = row.from;
        EXPECT_EQ(run("/sidebar").numbers, std::vector<int64_t>{int64_t(row.to)}) << row.cols << int(row.from);
    }
    // At 100 columns the bare command opens the Session sheet in place of stepping the mode. The
    // outcome is then a plain redraw, and the setting must still be Auto afterwards.
    terminal(100);
    state.settings.sidebar = SidebarMode::Auto;
    EXPECT_EQ(run("/sidebar").variant, OUTCOME_REDRAW) << "a narrow terminal changes no setting";
    EXPECT_TRUE(state.sheet_view.open && state.sheet_view.kind == uint8_t(app::SheetKind::Session))
        << "the panel shows in a sheet of its own";
    EXPECT_EQ(state.settings.sidebar, SidebarMode::Auto);
}

TEST_F(ViewCommands, AutoOffAndOn)
{
    // A turn is marked as running because the notice for `/auto off` then ends with the sentence
    // about the turn under way, which the check below includes.
    state.turn_running = 1;
    run("/auto off");
    EXPECT_TRUE(state.auto_turns.off);
    EXPECT_NE(last_notice().find("auto turns off: no goal, letter, job, list or schedule starts a turn by itself "
                                 "\xE2\x80\x94 `/auto on`. The turn under way goes to its end."),
              std::string::npos)
        << last_notice();
    // `stop` is taken as another word for `off`. Since the turns are off by now, the answer is the
    // "already" line, which shows that the word was understood and not met with the usage.
    run("/auto stop");
    EXPECT_NE(last_notice().find("auto turns are off already \xC2\xB7 `/auto on`"), std::string::npos);
    run("/auto on");
    EXPECT_FALSE(state.auto_turns.off);
    EXPECT_NE(last_notice().find("auto turns on"), std::string::npos);
    run("/auto on");
    EXPECT_NE(last_notice().find("auto turns are on already"), std::string::npos);
    // An unknown word gets the usage line; the switch was left on by the commands before it.
    run("/auto maybe");
    EXPECT_NE(last_notice().find("`/auto off|on`"), std::string::npos);
}

TEST_F(ViewCommands, AutoOffPausesARunningGoalAndAutoOnResumesIt)
{
    // A goal at work is placed straight into the state, so the test covers what `/auto` does to a
    // goal without having to start one.
    agent::GoalView goal;
    goal.text = "ship it";
    goal.status.kind = agent::GoalStatus::Kind::Running;
    state.goal_state.active = goal;
    state.turn_running = 1;
    run("/auto off");
    EXPECT_EQ(state.goal_state.active->status.kind, agent::GoalStatus::Kind::Paused);
    // This flag remembers who paused the goal. `/auto on` resumes a goal paused by `/auto off` and
    // clears the flag, while a goal paused before the command keeps the flag false and is left
    // alone, as the second half of the test shows.
    EXPECT_TRUE(state.goal_state.paused_by_auto_off);
    EXPECT_NE(last_notice().find("starts a turn by itself, the goal paused \xE2\x80\x94 `/auto on`. The turn under way "
                                 "goes to its end."),
              std::string::npos)
        << last_notice();
    state.turn_running = 0;
    run("/auto on");
    EXPECT_EQ(state.goal_state.active->status.kind, agent::GoalStatus::Kind::Running);
    EXPECT_FALSE(state.goal_state.paused_by_auto_off);
    EXPECT_NE(last_notice().find("auto turns on, the goal resumed"), std::string::npos) << last_notice();

    // A goal the person paused stays paused through /auto off and on.
    state.goal_state.active->status.kind = agent::GoalStatus::Kind::Paused;
    // The goal is paused already, so the command has nothing to pause: the flag stays false and
    // the notice leaves the goal out. The `/auto on` after it therefore finds no goal to resume.
    run("/auto off");
    EXPECT_FALSE(state.goal_state.paused_by_auto_off);
    EXPECT_EQ(last_notice().find("the goal paused"), std::string::npos) << last_notice();
    run("/auto on");
    EXPECT_EQ(state.goal_state.active->status.kind, agent::GoalStatus::Kind::Paused);
    EXPECT_EQ(last_notice().find("the goal resumed"), std::string::npos) << last_notice();
}

TEST_F(ViewCommands, AutoAloneReportsWhereTheTurnsNobodyTypedStand)
{
    run("/auto");
    // The report has three lines and its first is looked for three entries from the end. The size
    // is asserted first because `size()` is unsigned, and subtracting 3 from a smaller size would
    // wrap to a huge index.
    ASSERT_GE(state.transcript.size(), 3u);
    EXPECT_NE(state.transcript[state.transcript.size() - 3].find("auto turns: on"), std::string::npos)
        << "the report is the command's answer";
    // The whole text is compared, separators included, so a change of wording or order in the
    // report has to be made here too.
    EXPECT_EQ(auto_status_text(state),
              "auto turns: on \xC2\xB7 0 in a row of 8 \xC2\xB7 0 this session\n"
              "goal: none \xC2\xB7 letters waiting: 0 \xC2\xB7 jobs running: 0 \xC2\xB7 list: 0 open \xC2\xB7 "
              "schedule runs waiting: 0\n"
              "in order: goal, letters, jobs, the list, schedules \xC2\xB7 Esc stops a turn and what would carry it on; "
              "`/auto off` stops them all");

    // The counters are set by hand to reach the lines a fresh session does not show: `hold` at
    // Refused adds the line about the refused turn, and `just_opened` adds the one about the
    // opened conversation.
    state.auto_turns.off = true;
    state.auto_turns.in_a_row = 3;
    state.auto_turns.this_session = 5;
    state.auto_turns.last_kind = app::AutoTurnKind::Goal;
    state.auto_turns.hold = app::AutoTurnOutcome::Refused;
    state.auto_turns.just_opened = 1;
    // The letters waiting for the next request count; one held for the person does not.
    state.peer_letters_queued = {"one", "two", "three"};
    state.peer_letters_held = {{"held", ""}};
    state.running_jobs.resize(2);
    state.goal_state.active = agent::GoalView{};
    state.goal_state.active->status.kind = agent::GoalStatus::Kind::Paused;
    // This function gives the part about the turns alone; the goal, letters, jobs and list appear
    // in `auto_status_text`, which is checked after it.
    EXPECT_EQ(auto_turns_status_text(state),
              "auto turns: off \xE2\x80\x94 nothing starts by itself until `/auto on` \xC2\xB7 3 in a row of 8 "
              "\xC2\xB7 last: goal \xC2\xB7 5 this session\n"
              "a turn was refused: jobs and the list wait for your message\n"
              "the conversation was just opened: the letters that came before it, jobs and the list wait for your "
              "message");
    // Three letters are queued and one is held, so the count is 3 and not 4. The two jobs come
    // from the `resize` above, which adds them with default values.
    EXPECT_NE(auto_status_text(state).find("goal: paused \xC2\xB7 letters waiting: 3 \xC2\xB7 jobs running: 2 "),
              std::string::npos);
}

TEST_F(ViewCommands, AutoReportsOpenStepsAndAListThatHasNotMoved)
{
    state.todo_list = std::make_shared<agent::TodoList>();
    agent::TodoList& list = *state.todo_list;
    // Position 99 lies past the end of the list, and the step is added at the end, so the four
    // steps stand in the order of the loop. A result that tests as false means the edit was taken,
    // hence `ASSERT_FALSE` on each edit.
    for (std::string_view text : {"first", "second", "third", "fourth"})
        ASSERT_FALSE(agent::todo_apply_edit(list, agent::TodoInsert{99, std::string(text)}));
    std::vector<agent::TodoStep> steps = agent::todo_list_snapshot(list);
    // first done; second blocked; third waits for the blocked one; fourth waits for an id that
    // is not in the list.
    ASSERT_FALSE(agent::todo_apply_edit(list, agent::TodoSetState{0, agent::TodoState::Done}));
    ASSERT_FALSE(agent::todo_apply_edit(list, agent::TodoSetState{1, agent::TodoState::Blocked}));
    ASSERT_FALSE(agent::todo_apply_edit(list, agent::TodoSetWaits{2, {steps[1].id}}));
    {
        // The unknown id is written into the step directly, so the list's lock is taken by hand.
        // The braces end the hold before the report below reads the list.
        const std::lock_guard hold(list.lock);
        list.steps[3].after = {4242};
    }
    // Of the four steps one counts as open: the first is done, the second blocked, and the third
    // waits for the blocked one. The fourth still counts, so a wait for an id that is not in the
    // list does not hold a step back.
    EXPECT_NE(auto_status_text(state).find("list: 1 open \xC2\xB7"), std::string::npos) << auto_status_text(state);
    // The list counts as not moved while its signature equals the one stored at the last nudge.
    // Storing the current signature makes the two equal, and the report adds that it waits for the
    // list to move.
    state.auto_turns.last_todo_nudge = todo_signature(agent::todo_list_snapshot(list));
    EXPECT_NE(auto_status_text(state).find("list: 1 open, waits for the list to move"), std::string::npos);
    // Setting the fourth step to Doing changes the signature, so the waiting note goes away. The
    // step is still open, so the count stays 1.
    ASSERT_FALSE(agent::todo_apply_edit(list, agent::TodoSetState{3, agent::TodoState::Doing}));
    EXPECT_NE(auto_status_text(state).find("list: 1 open \xC2\xB7"), std::string::npos) << "the list moved";
    state.settings.todo_continue = state::SettingToggle::Off;
    EXPECT_NE(auto_status_text(state).find("list: todo_continue = \"off\" \xC2\xB7"), std::string::npos);
}

TEST_F(ViewCommands, AutoReportCountsTurnsWithTheRussianPluralForms)
{
    state::set_ui_language(state::UiLanguage::Russian);
    // One row for each Russian plural form. 21 ends in 1 and takes the singular, 12 is one of 11
    // to 14 and takes the genitive plural, and 23 ends in 3 and takes the genitive singular.
    // Choosing by the last digit alone would get 12 wrong.
    const struct {
        uint32_t in_a_row;
        std::string_view shown;
    } cases[] = {
        {21, "21 \xD1\x85\xD0\xBE\xD0\xB4"},                     // ход
        {12, "12 \xD1\x85\xD0\xBE\xD0\xB4\xD0\xBE\xD0\xB2"},     // ходов
        {23, "23 \xD1\x85\xD0\xBE\xD0\xB4\xD0\xB0"},             // хода
    };
    for (const auto& c : cases) {
        state.auto_turns.in_a_row = c.in_a_row;
        const std::string text = auto_turns_status_text(state);
        EXPECT_NE(text.find(std::string(c.shown) + " \xD0\xBF\xD0\xBE\xD0\xB4\xD1\x80\xD1\x8F\xD0\xB4"), // подряд
                  std::string::npos)
            << text;
    }
    // The language is set by a free function and not in `state`, so a new fixture does not put it
    // back. The checks above are `EXPECT` ones, which do not leave the test early, so this line is
    // reached even when one of them fails.
    state::set_ui_language(state::UiLanguage::English);
}

TEST_F(ViewCommands, ContextAndAutoAnswerInRussian)
{
    state::set_ui_language(state::UiLanguage::Russian);
    // A current model is needed for the `/context window` row, whose answer names it.
    state.current_model = "gpt-5";
    // Each row holds just a piece of the answer, as UTF-8 bytes, and the check looks for it
    // anywhere in the last line shown. The rows run in order on one state.
    const struct {
        std::string_view text;
        std::string_view answer_start;
    } cases[] = {
        {"/context keep 60", "`/context keep` \xD0\xBF\xD1\x80\xD0\xB8\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xB0\xD0\xB5\xD1\x82"}, // принимает
        {"/context keep 30", "\xD1\x81\xD0\xB2\xD0\xBE\xD1\x80\xD0\xB0\xD1\x87\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5 \xD1\x81\xD0\xBE\xD1\x85\xD1\x80\xD0\xB0\xD0\xBD\xD1\x8F\xD0\xB5\xD1\x82 \xD0\xB4\xD0\xBE\xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBD\xD0\xBE \xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB5\xD0\xB9\xD1\x88\xD0\xB8\xD0\xB5 30%"}, // сворачивание сохраняет дословно новейшие 30%
        {"/context keep off", "\xD1\x81\xD0\xB2\xD0\xBE\xD1\x80\xD0\xB0\xD1\x87\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5 \xD1\x81\xD0\xBE\xD1\x85\xD1\x80\xD0\xB0\xD0\xBD\xD1\x8F\xD0\xB5\xD1\x82 \xD0\xBE\xD0\xB4\xD0\xBD\xD1\x83 \xD1\x81\xD0\xB2\xD0\xBE\xD0\xB4\xD0\xBA\xD1\x83"}, // сворачивание сохраняет одну сводку
        {"/context compact off", "\xD0\xB4\xD0\xBE\xD0\xBB\xD1\x8F \xD0\xBE\xD0\xBA\xD0\xBD\xD0\xB0 \xD0\xB1\xD0\xBE\xD0\xBB\xD1\x8C\xD1\x88\xD0\xB5 \xD0\xBD\xD0\xB5 \xD1\x81\xD0\xB2\xD0\xBE\xD1\x80\xD0\xB0\xD1\x87\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xB5\xD1\x82"}, // доля окна больше не сворачивает
        {"/context compact 40", "\xD0\xB7\xD0\xB0\xD0\xBF\xD0\xBE\xD0\xBB\xD0\xBD\xD0\xB5\xD0\xBD \xD0\xBD\xD0\xB0 40% \xD0\xB8\xD0\xBB\xD0\xB8 \xD0\xBF\xD1\x80\xD0\xB5\xD0\xB2\xD1\x8B\xD1\x81\xD0\xB8\xD0\xBB 250k"}, // заполнен на 40% или превысил 250k
        {"/context clear off", "\xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80 \xD0\xB1\xD0\xBE\xD0\xBB\xD1\x8C\xD1\x88\xD0\xB5 \xD0\xBD\xD0\xB5 \xD0\xBE\xD1\x87\xD0\xB8\xD1\x89\xD0\xB0\xD0\xB5\xD1\x82"}, // сервер больше не очищает
        // An answer with a number and no twin of its own stays English.
        {"/context window 200k", "the window of gpt-5: 200k"},
        {"/auto on", "\xD0\xB0\xD0\xB2\xD1\x82\xD0\xBE\xD1\x85\xD0\xBE\xD0\xB4\xD1\x8B \xD1\x83\xD0\xB6\xD0\xB5"}, // автоходы уже
        {"/sidebar sideways", "`/sidebar` \xE2\x80\x94 \xD0\xBF\xD0\xBE\xD0\xBA\xD0\xB0\xD0\xB7\xD0\xB0\xD0\xBD\xD0\xB0"}, // показана
    };
    for (const auto& c : cases) {
        // Clearing the transcript makes sure a match comes from this row's command. If the command
        // said nothing, `last_notice()` would be empty and the check would fail, not pass on an
        // older line.
        state.transcript.clear();
        state.last_notice.reset();
        run(c.text);
        EXPECT_NE(last_notice().find(c.answer_start), std::string::npos) << c.text << " gave " << last_notice();
    }
    state::set_ui_language(state::UiLanguage::English);
}

TEST_F(ViewCommands, ContextOpensTheSheetAndWordsWithoutValuesGetTheUsage)
{
    state.turn_running = 1;
    run("/context");
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::Context));
    std::string text;
    for (const app::SheetEntry& entry : state.sheet_view.entries)
        text += entry.text;
    EXPECT_NE(text.find("a turn is under way"), std::string::npos) << text;
    // Three ways to miss the form of one word and one value: the value left out, a word that names
    // no setting, and one value too many. Each gets the general usage and not the usage of a
    // single setting.
    for (std::string_view words : {"/context keep", "/context nothing 5", "/context keep 5 6"}) {
        run(words);
        EXPECT_NE(last_notice().find("`/context window N|auto`"), std::string::npos) << words << last_notice();
    }
}

TEST_F(ViewCommands, ContextAloneAsksAnIdleSessionForItsCountAndShowsTheNoteMeanwhile)
{
    // With no turn running the command does two things at once: it opens the sheet with a note to
    // read, and it returns an outcome that asks for the count.
    const KeyOutcome idle = run("/context");
    EXPECT_EQ(idle.variant, OUTCOME_CONTEXT_GAUGE);
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::Context));
    EXPECT_FALSE(state.sheet_view.entries.empty());
    // The outcome is followed one step further, to the effect the app would carry out. `index()`
    // is the place of the effect in its variant, so `EFFECT_CONTEXT_GAUGE` has to match the order
    // of the variant's types.
    const app::AppEffect effect = outcome_into_effect(state, {}, idle);
    EXPECT_EQ(effect.index(), app::EFFECT_CONTEXT_GAUGE);
    // A running turn's thread is busy: the note alone, nothing asked of it.
    state.turn_running = 1;
    EXPECT_EQ(run("/context").variant, OUTCOME_REDRAW);
    EXPECT_EQ(run("/context keep 20").variant, OUTCOME_REDRAW);
}

TEST_F(ViewCommands, ContextSettingWordsStoreTheFoldSettingOrRefuseAndKeepIt)
{
    constexpr std::string_view KEEP_30 =
        "a fold keeps the newest 30% of the history word for word after the summary, 160 KiB at most, from the next message";
    constexpr std::string_view CLEAR_USAGE = "`/context clear` takes a number of tokens \xE2\x80\x94 `100k`, `150000` \xE2\x80\x94 or `off`";
    constexpr std::string_view WINDOW_USAGE =
        "`/context window` takes a number of tokens \xE2\x80\x94 `131072`, `200k`, `1m` \xE2\x80\x94 or `auto`";
    // `taken` says whether the command should change a stored setting. It is kept apart from the
    // text of the answer, so a command that reports success and stores nothing fails, and so does
    // a refusal that still stores something.
    struct Row {
        std::string_view text;
        bool taken;
        std::string_view answer; // a piece of the line shown
    };
    // The rows stand at the limits of each value. A kept share may be 50 but not 51, and 0 means
    // the same as `off`; a compact share may be 100 but not 101, and 0 is refused. Token numbers
    // may hold underscores, and `1.5m` is 1,500,000, but `1.5` without a suffix, `1.25k` and `.5k`
    // are refused. The value with twenty nines is past 64 bits and gets the usage line.
    const Row cases[] = {
        {"/context keep 30", true, KEEP_30},
        {"/context keep 30%%", true, KEEP_30},
        {"/context keep 50", true, "a fold keeps the newest 50% of the history word for word after the summary, 160 KiB at "
                                   "most, from the next message"},
        {"/context keep off", true, "a fold keeps the summary alone, from the next message"},
        {"/context keep off%", true, "a fold keeps the summary alone, from the next message"},
        {"/context keep 0", true, "a fold keeps the summary alone, from the next message"},
        {"/context keep 51", false, "`/context keep` takes a share from 0 to 50, or `off`"},
        {"/context keep 100", false, "`/context keep` takes a share from 0 to 50, or `off`"},
        {"/context keep -1", false, "`/context keep` takes a share from 0 to 50, or `off`"},
        {"/context clear 100k", true, "Anthropic's server clears old tool results once a request is past 100k tokens, from "
                                      "the next message: the newest three and the subagents' reports stay"},
        {"/context clear 150_000", true, "past 150k tokens, from the next message"},
        {"/context clear off", true, "the server does not clear old tool results any more"},
        {"/context clear 0", false, CLEAR_USAGE},
        {"/context clear lots", false, CLEAR_USAGE},
        {"/context clear 99999999999999999999k", false, CLEAR_USAGE},
        {"/context window 1.5m", true, "the window of gpt-x: 1.5M"},
        {"/context window 131072", true, "the window of gpt-x: 131k"},
        {"/context window 200_000", true, "the window of gpt-x: 200k"},
        {"/context window auto", true, "the window of gpt-x: not known \xE2\x80\x94 the catalog does not name it"},
        {"/context window 1.5", false, WINDOW_USAGE},
        {"/context window 1.25k", false, WINDOW_USAGE},
        {"/context window .5k", false, WINDOW_USAGE},
        {"/context window 0k", false, WINDOW_USAGE},
        {"/context window 0", false, WINDOW_USAGE},
        {"/context window off", false, WINDOW_USAGE},
        {"/context compact 80", true, "the history is folded into a summary before a message once the context is 80% "
                                      "full, or past 250k tokens (context_max) where that comes first"},
        {"/context compact 80%%", true, "once the context is 80% full"},
        {"/context compact 100", true, "once the context is 100% full"},
        {"/context compact off", true, "the share of the window folds the history no more: the ceiling of 250k tokens "
                                       "still does (context_max)"},
        {"/context compact 0", false, "`/context compact` takes a share from 1 to 100, or `off`"},
        {"/context compact 101", false, "`/context compact` takes a share from 1 to 100, or `off`"},
        {"/context compact %", false, "`/context compact` takes a share from 1 to 100, or `off`"},
    };
    for (const Row& row : cases) {
        // These starting values are unlike anything an accepted row stores, so taking a value
        // always shows as a change, `off` and `auto` included. They are set again for each row,
        // because the row before may have replaced them.
        state.settings.compact_keep = 7;
        state.settings.clear_tools = 7;
        state.current_model = "gpt-x";
        state::settings_set_model_window(state.settings, "gpt-x", 77'777);
        state.settings.compact_at = 7;
        const state::Settings before = state.settings;
        const KeyOutcome out = run(row.text);
        EXPECT_EQ(out.variant, OUTCOME_REDRAW) << row.text;
        EXPECT_NE(last_notice().find(row.answer), std::string::npos) << row.text << ": " << last_notice();
        EXPECT_EQ(last_notice().find("not available"), std::string::npos) << row.text;
        // The four settings are compared together, so this shows that something changed but not
        // which one. The commands after the loop check the exact value each setting receives.
        const bool changed = state.settings.compact_keep != before.compact_keep ||
                             state.settings.clear_tools != before.clear_tools ||
                             !(state.settings.model_windows == before.model_windows) ||
                             state.settings.compact_at != before.compact_at;
        EXPECT_EQ(changed, row.taken) << row.text;
    }
    // With no token ceiling the share alone folds, and off leaves /compact alone.
    state.settings.context_max = 0;
    run("/context compact 70");
    EXPECT_NE(last_notice().find("the history is folded into a summary before a message once the context is 70% full"),
              std::string::npos)
        << last_notice();
    EXPECT_EQ(last_notice().find("context_max"), std::string::npos) << last_notice();
    run("/context compact off");
    EXPECT_NE(last_notice().find("the history is not folded by itself any more: `/compact` folds it"), std::string::npos)
        << last_notice();
    state.settings.context_max = 1'500'000;
    run("/context compact 90");
    EXPECT_NE(last_notice().find("or past 1.5M tokens (context_max)"), std::string::npos) << last_notice();
    state.settings.context_max.reset();
    // Four commands in a row, then the stored values: 25 and 60 as they were typed, `90k` as
    // 90'000 and `200k` as 200'000. None of them disturbs what another one stored.
    run("/context keep 25");
    run("/context clear 90k");
    run("/context window 200k");
    run("/context compact 60");
    EXPECT_EQ(state.settings.compact_keep, std::optional<uint8_t>(25));
    EXPECT_EQ(state.settings.clear_tools, std::optional<uint64_t>(90'000));
    // The window of this model was set many times in the loop above and there is still one entry:
    // setting it again replaces the entry under the model's name and does not add a second.
    ASSERT_EQ(state.settings.model_windows.size(), 1u);
    EXPECT_EQ(state.settings.model_windows[0].key, "gpt-x");
    EXPECT_EQ(state.settings.model_windows[0].value, 200'000u);
    EXPECT_EQ(state.settings.compact_at, std::optional<uint8_t>(60));
    // `auto` takes the model's entry out and does not store a special number, so an empty list
    // means that no window was set by hand.
    run("/context window auto");
    EXPECT_TRUE(state.settings.model_windows.empty());
    // A window is stored under the name of the current model. With no model there is no key to
    // store it under, and the command says so.
    state.current_model.clear();
    run("/context window 200k");
    EXPECT_NE(last_notice().find("there is none yet"), std::string::npos) << last_notice();
    // The next turn reads what was set.
    EXPECT_EQ(app::turn_settings_read(state.settings).compact_keep, 25u);
    EXPECT_EQ(app::turn_settings_read(state.settings).clear_tools, 90'000u);
}

// `/stop` ends a pair cycle at work, between its turns too; a paused cycle is not active work:
// it stays paused and nothing is stopped.
TEST_F(ViewCommands, StopEndsAPairCycleAtWorkAndLeavesAPausedOne)
{
    const struct {
        agent::PairPhase phase;
        agent::PairPhase after;
        const char* notice;
    } cases[] = {
        {agent::PairPhase::Active, agent::PairPhase::Stopped, "pair stopped \xC2\xB7 back to single-model mode"},
        {agent::PairPhase::Paused, agent::PairPhase::Paused, "nothing is running to stop"},
    };
    for (const auto& c : cases) {
        // Each row gets a state of its own, since the first row leaves a stopped cycle and a
        // transcript behind that would reach into the second.
        app::AppState fresh;
        fresh.pair_state->run.emplace().state.phase = c.phase;
        ASSERT_TRUE(slash_dispatch(fresh, "/stop").has_value());
        EXPECT_EQ(fresh.pair_state->run->state.phase, c.after);
        bool said = false;
        // The whole transcript is searched, because the notice about the cycle need not be the
        // last line `/stop` writes.
        for (const std::string& line : fresh.transcript)
            said = said || line.find(c.notice) != std::string::npos;
        EXPECT_TRUE(said) << c.notice;
    }
}

TEST_F(ViewCommands, StopAndRestart)
{
    run("/stop");
    EXPECT_NE(last_notice().find("nothing is running to stop"), std::string::npos);
    state.turn_running = 1;
    // Stopping moves `turn_running` from 1 to 2 and not to 0: the turn has been asked to stop but
    // still counts as running.
    EXPECT_EQ(run("/stop").variant, OUTCOME_STOP_TURN);
    EXPECT_EQ(state.turn_running, 2);

    state.turn_running = 0;
    run("/restart");
    EXPECT_TRUE(state.restart_request.has_value()) << "nothing holds it back";
    // The first `/restart` set the request at once. It is cleared here so that the last check of
    // the test speaks about the second `/restart` alone.
    state.restart_request.reset();
    // One running job is enough to turn the command into a question: the summary window opens with
    // a line for the job, and no restart request is set yet.
    state.running_jobs.push_back({.title = "build"});
    run("/restart");
    ASSERT_TRUE(state.confirm_windows->summary.has_value());
    EXPECT_EQ(state.confirm_windows->summary->kind, app::SUMMARY_RESTART);
    EXPECT_EQ(state.confirm_windows->summary->lines,
              std::vector<std::string>{"background jobs running: 1 \xE2\x80\x94 kept: handed over to the restarted session"});
    EXPECT_FALSE(state.restart_request.has_value());
}

TEST_F(ViewCommands, ScheduleWordsWhenSchedulesAreOffOrTheSchedulerIsNotHere)
{
    state.settings.schedules = state::SettingToggle::Off;
    // With schedules off, the answer is the same whatever follows the command, `help` and `stop`
    // included, so the setting is looked at before the words.
    for (std::string_view text : {"/schedule help", "/remind 10m stretch", "/loop", "/loop stop"}) {
        EXPECT_EQ(run(text).variant, OUTCOME_REDRAW) << text;
        EXPECT_NE(last_notice().find("schedules are off: `schedules = \"on\"` in settings.toml"), std::string::npos)
            << text;
    }
    state.settings.schedules = state::SettingToggle::On;
    for (std::string_view text : {"/loop help", "/remind help", "/schedule help"}) {
        run(text);
        EXPECT_NE(last_notice().find("`/loop 10m PROMPT` \xC2\xB7 `/loop PROMPT` (self-paced)"), std::string::npos)
            << text;
    }
    // With schedules on but no scheduler in this state, the command comes back as not handled, and
    // the person is still told so in a notice.
    EXPECT_EQ(run("/remind 10m stretch").variant, OUTCOME_NOT_HANDLED);
    EXPECT_NE(last_notice().find("/remind is not available yet"), std::string::npos);
}

TEST_F(ViewCommands, NewNamesTheUltraCycleAndTheOpenTodoStepsItDrops)
{
    state.cycle_state.phase = 3;
    // The number beside each step is its state. The steps with 3 and 2 count as open and the one
    // with 0 does not, which gives the 2 in the summary line below.
    state.frame->todo = {{"one", 3}, {"two", 2}, {"three", 0}};
    EXPECT_EQ(run("/new").variant, OUTCOME_REDRAW);
    ASSERT_TRUE(state.confirm_windows->summary.has_value());
    EXPECT_EQ(state.confirm_windows->summary->lines,
              (std::vector<std::string>{"ultra cycle under way \xE2\x80\x94 dropped",
                                        "steps of the todo list open: 2 \xE2\x80\x94 dropped"}));
}

} // namespace
} // namespace quarnel::keys
