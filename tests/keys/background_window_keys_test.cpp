#include "keys/background_window_keys.h"

#include <gtest/gtest.h>

#include "keys/key_outcomes.h"
#include "keys/prompt_keys.h"
#include "keys/slash_dispatch.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

KeyEvent plain(KeyTag tag) { return KeyEvent{KeyCode::plain(tag)}; }

struct BackgroundWindows : ::testing::Test {
    app::AppState state;
    KeyOutcome press(KeyEvent key) { return prompt_key_dispatch(state, key, std::chrono::steady_clock::now()); }
};

TEST_F(BackgroundWindows, BareJobsAndScheduleOpenTheirWindowsOneAtATime)
{
    const size_t lines = state.transcript.size();
    ASSERT_TRUE(slash_dispatch(state, "/jobs"));
    EXPECT_TRUE(state.jobs_window.open);
    EXPECT_EQ(state.transcript.size(), lines); // the window is the answer
    ASSERT_TRUE(slash_dispatch(state, "/schedule"));
    EXPECT_TRUE(state.schedule_window.open);
    EXPECT_FALSE(state.jobs_window.open);
    ASSERT_TRUE(slash_dispatch(state, "/jobs"));
    EXPECT_FALSE(state.schedule_window.open);
    // With words /jobs answers its help line and opens nothing.
    state.jobs_window.open = false;
    ASSERT_TRUE(slash_dispatch(state, "/jobs all"));
    EXPECT_FALSE(state.jobs_window.open);
    // Schedules switched off: the bare word says so instead.
    state.settings.schedules = state::SettingToggle::Off;
    ASSERT_TRUE(slash_dispatch(state, "/schedule"));
    EXPECT_FALSE(state.schedule_window.open);
}

TEST_F(BackgroundWindows, EscClosesEachWindowAndTheWindowTakesTheKeysWhileOpen)
{
    jobs_window_open(state);
    EXPECT_NE(press(KeyEvent{KeyCode::character(U'x')}).variant, OUTCOME_NOT_HANDLED);
    EXPECT_TRUE(state.input.text.empty());
    press(plain(KeyTag::Esc));
    EXPECT_FALSE(state.jobs_window.open);

    schedule_window_open(state);
    state.schedule_window.delete_armed = true;
    press(plain(KeyTag::Esc));
    EXPECT_FALSE(state.schedule_window.open);
    EXPECT_FALSE(state.schedule_window.delete_armed);
}

TEST_F(BackgroundWindows, MovingKeepsTheSelectionInsideTheVisibleRows)
{
    for (int i = 0; i < 12; ++i)
        state.jobs_window.jobs.emplace_back();
    state.jobs_window.visible_rows = 4;
    state.jobs_window.selected = 40; // clamped on opening
    jobs_window_open(state);
    EXPECT_EQ(state.jobs_window.selected, 11u);
    EXPECT_EQ(state.jobs_window.first_visible, 8u);
    press(plain(KeyTag::Home));
    EXPECT_EQ(state.jobs_window.selected, 0u);
    EXPECT_EQ(state.jobs_window.first_visible, 0u);
    press(plain(KeyTag::PageDown));
    press(plain(KeyTag::Down));
    EXPECT_EQ(state.jobs_window.selected, 5u);
    EXPECT_EQ(state.jobs_window.first_visible, 2u);
    press(plain(KeyTag::End));
    EXPECT_EQ(state.jobs_window.selected, 11u);
    EXPECT_EQ(state.jobs_window.first_visible, 8u);
    press(plain(KeyTag::Up));
    EXPECT_EQ(state.jobs_window.first_visible, 8u);
}

} // namespace
} // namespace quarnel::keys
