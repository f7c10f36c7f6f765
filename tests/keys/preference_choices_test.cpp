// Preference picks: each row code writes its settings field (numbers, switches, levels, words,
// lists, kept texts) and its unset value; the language, the restart timer, the side panel's
// width and the effort level follow.

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "keys/key_outcomes.h"
#include "keys/keys_table.h"
#include "keys/preference_choices.h"
#include "state/lang/lang.h"
#include "app/models/models_state.h"
#include "app/command_menu_state.h"
#include "app/slash_state.h"
#include "app/frame_state.h"
#include "app/goal_view.h"
#include "app/goal_view_state.h"
#include "app/subagent_state.h"
#include "app/turn_begin.h"
#include "session/task/crew.h"

namespace quarnel::keys {
namespace {

using state::Settings;

// The arguments after the settings are the row's code, a set byte and the value. A set byte of 1
// writes the value and 0 clears the field.
TEST(PreferenceChoices, NumbersAreStoredAndCapped)
{
    Settings s;
    prefs_apply_choice(s, 0, 1, 40);
    EXPECT_EQ(s.steps, 40u);
    // The value is capped, not cut to 32 bits: wrapping would have left 705032704, a number that
    // looks valid but was never typed.
    prefs_apply_choice(s, 0, 1, 5'000'000'000ull);
    EXPECT_EQ(s.steps, 4294967295u) << "a 32-bit field takes at most 4294967295";
    // This field is wider, so the same number is kept whole.
    prefs_apply_choice(s, 7, 1, 5'000'000'000ull);
    EXPECT_EQ(s.context_max, 5'000'000'000ull);
    prefs_apply_choice(s, 6, 1, 250);
    EXPECT_EQ(s.compact_at, 100) << "a percent is at most 100";
    // With the set byte at 0 the value 12 is ignored and each field becomes empty, which is
    // different from holding zero.
    for (uint8_t code : {0, 6, 7})
        prefs_apply_choice(s, code, 0, 12);
    EXPECT_FALSE(s.steps);
    EXPECT_FALSE(s.compact_at);
    EXPECT_FALSE(s.context_max);
}

TEST(PreferenceChoices, LevelsSwitchesAndInvertedSwitches)
{
    Settings s;
    // A value past the last level is capped at the highest one instead of being refused.
    prefs_apply_choice(s, 1, 1, 9);
    EXPECT_EQ(s.effort, ai::EffortLevel::Max);
    prefs_apply_choice(s, 2, 1, 0);
    EXPECT_FALSE(s.ultra_task_effort) << "0 is unset";
    // This row is shifted by one to make room for "unset": 0 clears it, 1 is Off and 2 is Low,
    // while the plain effort row takes 1 as Low.
    prefs_apply_choice(s, 2, 1, 1);
    EXPECT_EQ(s.ultra_task_effort, ai::EffortLevel::Off);
    prefs_apply_choice(s, 3, 1, 0);
    EXPECT_EQ(s.questions, state::SettingToggle::Off);
    // Any value other than zero tried here counts as On; 7 is no error.
    prefs_apply_choice(s, 3, 1, 7);
    EXPECT_EQ(s.questions, state::SettingToggle::On);
    // A set byte of 2 also unsets the switch, although the value 1 would mean On.
    prefs_apply_choice(s, 3, 2, 1);
    EXPECT_EQ(s.questions, state::SettingToggle::Unset);
    // This row is inverted: its value 1 turns dreaming off, so treating it as an ordinary switch
    // would store the opposite of the pick.
    prefs_apply_choice(s, 36, 1, 0);
    EXPECT_EQ(s.memory_dream, state::MemoryDream::Daily) << "0: dreaming stays on";
    prefs_apply_choice(s, 36, 1, 1);
    EXPECT_EQ(s.memory_dream, state::MemoryDream::Off);
}

TEST(PreferenceChoices, WordRowsStoreTheirOwnValues)
{
    // The value is the position of the word in its row. A position past the last word gives Unset,
    // and so does a set byte of 0, even with value 0, which would otherwise be On.
    EXPECT_EQ(pref_github_value(1, 0), state::GithubMode::On);
    EXPECT_EQ(pref_github_value(1, 1), state::GithubMode::Manual);
    EXPECT_EQ(pref_github_value(1, 2), state::GithubMode::Off);
    EXPECT_EQ(pref_github_value(1, 3), state::GithubMode::Unset);
    EXPECT_EQ(pref_github_value(0, 0), state::GithubMode::Unset);
    // Each row numbers its words on its own: Off is 3 for updates but 2 for GitHub, so the
    // positions of one row cannot be reused for another.
    EXPECT_EQ(pref_updates_value(1, 3), state::UpdateSource::Off);
    EXPECT_EQ(pref_restart_on_update_value(1, 2), state::RestartMode::Seamless);
    EXPECT_EQ(pref_autonomy_value(1, 1), state::Autonomy::Observe);
    EXPECT_EQ(pref_commit_scope_value(1, 2), state::CommitScope::Staged);

    Settings s;
    struct Case {
        uint64_t value;
        state::SidebarMode mode;
    };
    // One settings object goes through all the cases. The last one starts from Wide, so getting
    // Auto for 4 shows that an out-of-range value is written as Auto and does not leave the old
    // mode in place.
    for (const Case c : {Case{0, state::SidebarMode::Auto}, Case{1, state::SidebarMode::Compact},
                         Case{2, state::SidebarMode::Off}, Case{3, state::SidebarMode::Wide},
                         Case{4, state::SidebarMode::Auto}}) {
        prefs_apply_choice(s, 18, 1, c.value);
        EXPECT_EQ(s.sidebar, c.mode) << c.value;
    }
    prefs_apply_choice(s, 43, 1, 0);
    EXPECT_EQ(s.peers_relay_route, state::RelayRoute::Drovik);
    prefs_apply_choice(s, 43, 1, 2);
    EXPECT_EQ(s.peers_relay_route, state::RelayRoute::Off);
    prefs_apply_choice(s, 34, 1, 3);
    EXPECT_EQ(s.fetch_fallback, state::FetchFallback::Rucaptcha);
    // The value 3 is the service stored just before; the set byte of 0 wins over it and brings the
    // default back.
    prefs_apply_choice(s, 34, 0, 3);
    EXPECT_EQ(s.fetch_fallback, state::FetchFallback::Onion) << "unset is the default service";
}

TEST(PreferenceChoices, ListsKeepTheirStoredValueOnTheirThirdChoice)
{
    Settings s;
    // A pick carries only a number and cannot bring a list along, so the choice that stands for a
    // list has to leave the stored names alone.
    s.search = {state::ListChoiceKind::List, {"brave", "ddg"}};
    prefs_apply_choice(s, 31, 1, 2);
    EXPECT_EQ(s.search.items, (std::vector<std::string>{"brave", "ddg"}));
    prefs_apply_choice(s, 31, 1, 1);
    EXPECT_EQ(s.search.kind, state::ListChoiceKind::Off);
    // A value outside the row's choices falls back to Auto, here from Off.
    prefs_apply_choice(s, 31, 1, 7);
    EXPECT_EQ(s.search.kind, state::ListChoiceKind::Auto);

    // The order of the three picks matters: 1 keeps a name that is there, 0 clears it, and only
    // then does 1 have an empty field to fill with the default model.
    s.image_model = "my-painter";
    prefs_apply_choice(s, 33, 1, 1);
    EXPECT_EQ(s.image_model, "my-painter") << "an image model already named stays";
    prefs_apply_choice(s, 33, 1, 0);
    EXPECT_FALSE(s.image_model);
    prefs_apply_choice(s, 33, 1, 1);
    EXPECT_EQ(s.image_model, DEFAULT_IMAGE_MODEL);

    // For the fallback a value past the named choices, here 5, keeps the stored models, while 1
    // switches to the ring.
    s.fallback = {state::FallbackKind::List, {"a"}};
    prefs_apply_choice(s, 24, 1, 5);
    EXPECT_EQ(s.fallback.models, (std::vector<std::string>{"a"}));
    prefs_apply_choice(s, 24, 1, 1);
    EXPECT_EQ(s.fallback.kind, state::FallbackKind::Ring);

    // The pin is a text, so 1 can only keep what is stored and 0 removes it.
    s.peers_relay_pin = "sha256/x";
    prefs_apply_choice(s, 46, 1, 1);
    EXPECT_EQ(s.peers_relay_pin, "sha256/x");
    prefs_apply_choice(s, 46, 1, 0);
    EXPECT_FALSE(s.peers_relay_pin);

    // A copy of the whole settings is compared, so a stray write to any compared field would show,
    // not just one to a neighbouring row.
    const Settings before = s;
    prefs_apply_choice(s, 48, 1, 1);
    EXPECT_EQ(s, before) << "a code above 47 changes nothing";
}

// In full screen the transcript gets the columns the panel leaves: 140 - 52 = 88 for a wide panel,
// 130 - 34 = 96 for a normal one. A wide pick on a terminal that is too narrow falls back to the
// normal width.
TEST(PreferenceChoices, AWideSidePanelNeeds138Columns)
{
    struct Case {
        uint16_t cols;
        uint64_t sidebar; // the row's value: 1 shown, 2 hidden, 3 wide
        uint16_t transcript;
        uint64_t panel;
    };
    // At 119 columns the transcript keeps the full 119 although the panel's width still reads 34,
    // so that width alone does not tell whether the panel takes room. Hidden at 130 behaves the
    // same way.
    for (const Case c : {Case{140, 3, 88, 52}, Case{130, 3, 96, 34}, Case{119, 3, 119, 34}, Case{130, 2, 130, 34},
                         Case{130, 1, 96, 34}}) {
        app::AppState state;
        // The terminal's width has to be in place before the pick, because the pick works out the
        // new layout from it.
        state.term_cols = c.cols;
        state.side_panel_on = true;
        accounts_preference_choice(state, PREF_SIDEBAR, 1, c.sidebar, app::Instant{});
        EXPECT_EQ(state.content_width, c.transcript) << c.cols << " " << c.sidebar;
        EXPECT_EQ(state.side_panel_widths[0], c.panel) << c.cols << " " << c.sidebar;
        // The prompt wraps at the same width as the transcript; a layout change has to move both.
        EXPECT_EQ(state.prompt_area.wrap_width, c.transcript);
        if (c.transcript != 120) {
            EXPECT_EQ(state.stream_wrap_width, c.transcript) << "the next lines take the new width";
        }
    }
}

// Outside the full screen there is no panel: the transcript keeps the terminal's width.
TEST(PreferenceChoices, NoSidePanelOutsideTheFullScreen)
{
    app::AppState state;
    state.term_cols = 140;
    // Set beforehand so that a wrong split would show: in full screen the same pick at 140 columns
    // gives 88.
    state.content_width = 140;
    state.side_panel_on = true;
    state.frame->fullscreen = false;
    accounts_preference_choice(state, PREF_SIDEBAR, 1, 3, app::Instant{});
    EXPECT_EQ(state.content_width, 140);
}

// The lanes and the time limit reach the session's runner at once: the next wave reads the lanes,
// the watchdog of the running subagents the limit; unset is the runner's own default.
TEST(PreferenceChoices, TheSubagentLanesAndTimeLimitReachTheRunner)
{
    app::AppState state;
    // Without arguments the runner starts with its defaults, 4 lanes and 3600 seconds, which the
    // unset cases below come back to.
    state.subagents->crew_registry = session::crew_new(std::nullopt, std::nullopt);
    // A reference to the live runner, so the checks read the values it would use itself and not a
    // copy of the settings.
    const session::Crew& crew = *state.subagents->crew_registry;
    struct Case {
        uint8_t code;
        uint8_t set;
        uint64_t value;
        uint32_t lanes;
        uint64_t seconds;
    };
    // The cases build on each other: each changes one number and expects the other to stay.
    // Minutes become seconds on the way, 2 to 120 and 120 to 7200, and unsetting the lanes leaves
    // the 7200 alone.
    for (const Case c : {Case{PREF_TASK_LANES, 1, 1, 1, 3600}, Case{PREF_TASK_MINUTES, 1, 2, 1, 120},
                         Case{PREF_TASK_LANES, 1, 8, 8, 120}, Case{PREF_TASK_MINUTES, 1, 120, 8, 7200},
                         Case{PREF_TASK_LANES, 0, 0, 4, 7200}, Case{PREF_TASK_MINUTES, 0, 0, 4, 3600}}) {
        accounts_preference_choice(state, c.code, c.set, c.value, app::Instant{});
        EXPECT_EQ(crew.lanes.load(), c.lanes) << int(c.code) << " " << c.value;
        EXPECT_EQ(crew.time_limit_secs.load(), c.seconds) << int(c.code) << " " << c.value;
    }
    // The subagent level: value n is level n - 1, 0 ("usual") unsets it.
    accounts_preference_choice(state, PREF_ULTRA_TASK_EFFORT, 1, 2, app::Instant{});
    EXPECT_EQ(session::crew_subagent_effort(crew), ai::EffortLevel::Low);
    accounts_preference_choice(state, PREF_ULTRA_TASK_EFFORT, 1, 0, app::Instant{});
    EXPECT_EQ(session::crew_subagent_effort(crew), std::nullopt);
    // Without a runner the settings still change.
    app::AppState bare;
    accounts_preference_choice(bare, PREF_TASK_LANES, 1, 2, app::Instant{});
    EXPECT_EQ(bare.settings.task_lanes, 2u);
}

// A pick of the fold point, the ceiling, the verification rules, the tools' limits or the
// fallback is what the next turn takes to the session, unsaved.
TEST(PreferenceChoices, TheTurnSettingsPicksGoWithTheNextTurnUnsaved)
{
    // The cases share one state, so each expected value also holds the earlier picks. The fields
    // are filled by position; a field added in the middle of the intake would shift every row
    // here.
    app::AppState state;
    struct Case {
        uint8_t code;
        uint64_t value;
        turn::TurnSettingsIntake expected;
    };
    // The 2 in the third and fourth fields stands until codes 41 and 42 are picked. From then on
    // the plain 1 and 0 of the later rows are the two Off values named above them.
    const Case cases[] = {
        {6, 50, {50, std::nullopt, 2, 2}},
        {6, 0, {0, std::nullopt, 2, 2}},
        {7, 100000, {0, 100000, 2, 2}},
        {41, 1, {0, 100000, uint8_t(state::VerifyEdits::Off), 2}},
        {42, 0, {0, 100000, uint8_t(state::VerifyEdits::Off), uint8_t(state::SettingToggle::Off)}},
        {8, 60000, {0, 100000, 1, 0, 60000}},
        {9, 5, {0, 100000, 1, 0, 60000, 20, 5}},
        {10, 1024, {0, 100000, 1, 0, 60000, 20, 5, 1024}},
        {39, 2000, {0, 100000, 1, 0, 60000, 20, 5, 1024, 2000}},
        {24, 1, {0, 100000, 1, 0, 60000, 20, 5, 1024, 2000, {"m1@a", "m2@b"}}},
    };
    // The last case picks the ring as fallback, and the ring takes its models from this rotation;
    // the earlier cases expect no models although the rotation is already filled.
    state.settings.rotation = {"m1@a", "m2@b"};
    for (const Case& c : cases) {
        accounts_preference_choice(state, c.code, 1, c.value, app::Instant{});
        EXPECT_EQ(app::turn_settings_intake(state.settings), c.expected) << int(c.code);
    }
}

// The runner's default time limit is the one the window counts as the default, so that a typed
// value equal to it (not written) leaves the runner where it was.
TEST(PreferenceChoices, TheWindowsDefaultTimeLimitIsTheRunners)
{
    // The window counts minutes and the runner seconds, hence the factor of 60. Changing one
    // default without the other breaks this test.
    EXPECT_EQ(session::crew_new(std::nullopt, std::nullopt)->time_limit_secs.load(),
              uint64_t(state::TASK_MINUTES_DEFAULT) * 60);
    EXPECT_EQ(session::crew_new(std::nullopt, std::nullopt)->lanes.load(), session::CREW_LANES_DEFAULT);
}

TEST(PreferenceChoices, ANewEffortDropsEveryPerModelLevelOfTheSession)
{
    // The model has a High level of its own in the session and, as a level and as a word, in the
    // settings. All three have to go, so that no older level for the model outlives the new pick.
    app::AppState state;
    state.current_model = "m";
    state.current_account = "openai";
    state.effort_level = ai::EffortLevel::Medium;
    state.models->model_efforts = {{"m", ai::EffortLevel::High}};
    state.settings.model_efforts = {{"m", ai::EffortLevel::High}};
    state.settings.model_effort_words = {{"m", "high"}};
    const KeyOutcome out = accounts_preference_choice(state, PREF_EFFORT, 1, 1, app::Instant{});
    EXPECT_TRUE(state.models->model_efforts.empty());
    EXPECT_TRUE(state.settings.model_efforts.empty());
    EXPECT_TRUE(state.settings.model_effort_words.empty());
    // Unlike the subagent row, this one is not shifted: 1 is Low.
    EXPECT_EQ(state.effort_level, ai::EffortLevel::Low);
    EXPECT_EQ(out.variant, OUTCOME_EFFORT_CHOSEN);
    EXPECT_EQ(out.numbers, (std::vector<int64_t>{0, 1}));
}

TEST(PreferenceChoices, TheIdleRestartIsArmedOnlyForAWaitingUpdateThatMayRestart)
{
    // A fixed instant is passed in, so the deadline can be compared exactly without reading a
    // clock.
    const app::Instant now{std::chrono::seconds(50)};
    struct Case {
        uint64_t updates;
        uint64_t restart;
        bool waiting;
        bool armed;
    };
    // Only the first case meets every condition. The others break one each: updates set to 3,
    // which is Off, a restart choice of 0 or 3, and no installed version waiting.
    for (const Case c : {Case{2, 1, true, true}, Case{3, 1, true, false}, Case{2, 0, true, false},
                         Case{2, 3, true, false}, Case{2, 1, false, false}}) {
        app::AppState state;
        if (c.waiting)
            state.update_banner.installed_version = "2.0";
        state.update_banner.restart_done_version = "1.0";
        // The update source is written straight into the settings, so the restart pick is the only
        // one that goes through the handler and can arm the timer.
        prefs_apply_choice(state.settings, PREF_UPDATES, 1, c.updates);
        accounts_preference_choice(state, PREF_RESTART_ON_UPDATE, 1, c.restart, now);
        EXPECT_EQ(state.update_banner.idle_restart_at.has_value(), c.armed) << c.updates << " " << c.restart;
        if (c.armed) {
            EXPECT_EQ(*state.update_banner.idle_restart_at, now + std::chrono::seconds(3));
        }
    }
}

TEST(PreferenceChoices, WebSettingsAskForARestart)
{
    app::AppState state;
    // Starts as true so that the check at the end sees the pick clear it.
    state.settings_edit_noted = true;
    EXPECT_EQ(accounts_preference_choice(state, PREF_FETCH_FALLBACK, 1, 1, app::Instant{}).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.accounts_window.status_line, "web settings changed \u2014 save, then restart this session");
    EXPECT_EQ(state.accounts_window.status_kind, 0);
    EXPECT_FALSE(state.settings_edit_noted);
}

TEST(PreferenceChoices, RussianOpensTheOpenKeysTableAgainInRussian)
{
    app::AppState state;
    keys_sheet_open(state);
    ASSERT_TRUE(state.sheet_view.open);
    ASSERT_FALSE(state.sheet_view.entries.empty());
    // A copy, because the pick fills the entries again and a reference into them would not survive
    // that.
    const std::string english = state.sheet_view.entries[0].text;
    accounts_preference_choice(state, PREF_LANGUAGE, 1, 1, app::Instant{});
    EXPECT_EQ(state::ui_language(), state::UiLanguage::Russian);
    EXPECT_TRUE(state.sheet_view.open);
    ASSERT_FALSE(state.sheet_view.entries.empty());
    EXPECT_NE(state.sheet_view.entries[0].text, english);
    // The language belongs to the whole process and not to the state, so it is put back for the
    // tests that follow.
    state::set_ui_language(state::UiLanguage::English);
}

// What was filled in the old language is filled again: the command menu on its next use (with
// the templates and skills it had) and the goal's status words at once.
TEST(PreferenceChoices, ALanguageChangeFillsTheMenuAndTheGoalWordsAgain)
{
    app::AppState state;
    // Makes the menu look already filled; otherwise the emptied lists below would prove nothing.
    state.command_menu->entries_filled = true;
    state.command_menu->entries.push_back({});
    state.command_menu->entry_folds.push_back({});
    // Only the names matter here: the template comes back as "greet", without its path.
    state.slash->prompt_templates = {{"greet", "/p/greet.md"}};
    state.slash->skills = {{"lint", std::nullopt}};
    agent::GoalView goal;
    state.goal_state.active = goal;
    // Fills the status words in English first, so there is something to compare after the change.
    app::goal_status_refresh(state);
    const std::string english = state.goal_view->status_short;
    ASSERT_FALSE(english.empty());
    accounts_preference_choice(state, PREF_LANGUAGE, 1, 1, app::Instant{});
    EXPECT_FALSE(state.command_menu->entries_filled);
    EXPECT_TRUE(state.command_menu->entries.empty());
    EXPECT_TRUE(state.command_menu->entry_folds.empty());
    // The templates and skills come back with the built-ins.
    EXPECT_EQ(state.command_menu->pending_templates, std::vector<std::string>{"greet"});
    // Stops the test on a wrong size, since the next check reads the first element.
    ASSERT_EQ(state.command_menu->pending_skills.size(), 1u);
    EXPECT_EQ(state.command_menu->pending_skills[0].name, "lint");
    EXPECT_NE(state.goal_view->status_short, english);
    state::set_ui_language(state::UiLanguage::English);
}

} // namespace
} // namespace quarnel::keys
