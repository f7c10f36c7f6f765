/*
 * Checks how the jobs and schedules windows open, take keys and close, with everything passing
 * through one shared application state. A window is opened by a slash command or by its open
 * function, keys then go in through the prompt's dispatcher, and the tests read the result back
 * from the state. Opening is the step that closes competing windows, clamps the cursor and fills
 * the schedule rows, so whatever a test prepares has to be in place before it. A second fixture
 * adds a service with three schedules, whose own list is checked alongside the rows the window
 * shows.
 */
#include "keys/background_window_keys.h"

#include <gtest/gtest.h>

#include "keys/key_outcomes.h"
#include "keys/prompt_keys.h"
#include "keys/slash_dispatch.h"
#include "tools/fronts/schedule_tools.h"
#include "app/background_windows_state.h"
#include "app/books_window_state.h"
#include "app/git_window_state.h"
#include "app/linear_board_state.h"
#include "app/memory_window_state.h"
#include "app/schedule_runner.h"
#include "app/skills_window_state.h"
#include "app/swarm_board_state.h"
#include "app/todo_window_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

KeyEvent plain(KeyTag tag) { return KeyEvent{KeyCode::plain(tag)}; }

struct BackgroundWindows : ::testing::Test {
    app::AppState state;
    // Keys enter by the prompt's dispatcher and not by a window's own handler, so each press also
    // tests that the open window is asked before the prompt.
    KeyOutcome press(KeyEvent key) { return prompt_key_dispatch(state, key, std::chrono::steady_clock::now()); }
};

TEST_F(BackgroundWindows, BareJobsAndScheduleOpenTheirWindowsOneAtATime)
{
    // The line count is kept to show that a bare command opens its window without also printing an
    // answer.
    const size_t lines = state.transcript.size();
    ASSERT_TRUE(slash_dispatch(state, "/jobs"));
    EXPECT_TRUE(state.jobs_window->open);
    EXPECT_EQ(state.transcript.size(), lines); // the window is the answer
    ASSERT_TRUE(slash_dispatch(state, "/schedule"));
    EXPECT_TRUE(state.schedule_window->open);
    EXPECT_FALSE(state.jobs_window->open);
    ASSERT_TRUE(slash_dispatch(state, "/jobs"));
    EXPECT_FALSE(state.schedule_window->open);
    // With words /jobs answers its help line and opens nothing.
    state.jobs_window->open = false;
    // The window was closed by hand just before, so it could be open afterwards only through this
    // command.
    ASSERT_TRUE(slash_dispatch(state, "/jobs all"));
    EXPECT_FALSE(state.jobs_window->open);
    // Schedules switched off: the bare word says so instead.
    state.settings.schedules = state::SettingToggle::Off;
    // The command still counts as handled while schedules are off: it returns true, and only the
    // window stays shut.
    ASSERT_TRUE(slash_dispatch(state, "/schedule"));
    EXPECT_FALSE(state.schedule_window->open);
}

// The schedules window opens in place of the sheet and of every window drawn ahead of it, the
// memory window's delete question with it; the swarm board, drawn after it, stays under it.
TEST_F(BackgroundWindows, TheScheduleWindowClosesTheWindowsThatWouldCoverIt)
{
    // The flags are set directly because opening a window by its command can close others, and
    // here all of them must be open at once.
    state.sheet_view.open = true;
    state.todo_window->open = true;
    state.jobs_window->open = true;
    state.linear_board->open = true;
    state.linear_board->detail = true;
    state.books_window->open = true;
    state.skills_window->open = true;
    state.git_window->mode = app::GitWindowMode::Status;
    state.memory_window->open = true;
    // The question and the form are stored apart from the open flag, so clearing that flag alone
    // would leave them waiting in a closed window.
    state.memory_window->question = app::MemoryDeleteQuestion{};
    state.memory_window->form = app::FactForm{};
    state.swarm_board->open = true;
    schedule_window_open(state);
    EXPECT_TRUE(state.schedule_window->open);
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_FALSE(state.todo_window->open);
    EXPECT_FALSE(state.jobs_window->open);
    EXPECT_FALSE(state.linear_board->open);
    EXPECT_FALSE(state.linear_board->detail) << "closing no sheet may bring the board back";
    EXPECT_FALSE(state.books_window->open);
    EXPECT_FALSE(state.skills_window->open);
    EXPECT_EQ(state.git_window->mode, app::GitWindowMode::Closed);
    EXPECT_FALSE(state.memory_window->open);
    EXPECT_FALSE(state.memory_window->question);
    EXPECT_FALSE(state.memory_window->form);
    EXPECT_TRUE(state.swarm_board->open);
    // The keys are the schedules window's: its Esc leaves the prompt.
    press(plain(KeyTag::Esc));
    EXPECT_FALSE(state.schedule_window->open);
    EXPECT_FALSE(state.memory_window->open);
}

TEST_F(BackgroundWindows, EscClosesEachWindowAndTheWindowTakesTheKeysWhileOpen)
{
    jobs_window_open(state);
    // An x means nothing to the jobs window, but it must be swallowed all the same. If it were
    // passed on, it would be typed into the prompt hidden behind the window.
    EXPECT_NE(press(KeyEvent{KeyCode::character(U'x')}).variant, OUTCOME_NOT_HANDLED);
    EXPECT_TRUE(state.input.text.empty());
    press(plain(KeyTag::Esc));
    EXPECT_FALSE(state.jobs_window->open);

    schedule_window_open(state);
    // Closing has to disarm as well, so that a delete confirmed halfway does not outlive the
    // window.
    state.schedule_window->delete_armed = true;
    press(plain(KeyTag::Esc));
    EXPECT_FALSE(state.schedule_window->open);
    EXPECT_FALSE(state.schedule_window->delete_armed);
}

TEST_F(BackgroundWindows, MovingKeepsTheSelectionInsideTheVisibleRows)
{
    for (int i = 0; i < 12; ++i)
        state.jobs_window->jobs.emplace_back();
    // With 12 jobs and 4 visible rows, the cursor at 40 is clamped to 11, and the first visible
    // row becomes 11 - 4 + 1 = 8, which puts the last job on the bottom line.
    state.jobs_window->visible_rows = 4;
    state.jobs_window->selected = 40; // clamped on opening
    jobs_window_open(state);
    EXPECT_EQ(state.jobs_window->selected, 11u);
    EXPECT_EQ(state.jobs_window->first_visible, 8u);
    press(plain(KeyTag::Home));
    EXPECT_EQ(state.jobs_window->selected, 0u);
    EXPECT_EQ(state.jobs_window->first_visible, 0u);
    // A page is the 4 visible rows: the cursor goes from 0 to 4, then Down takes it to 5. The view
    // scrolls just far enough to show it, so rows 2 to 5 are visible.
    press(plain(KeyTag::PageDown));
    press(plain(KeyTag::Down));
    EXPECT_EQ(state.jobs_window->selected, 5u);
    EXPECT_EQ(state.jobs_window->first_visible, 2u);
    press(plain(KeyTag::End));
    EXPECT_EQ(state.jobs_window->selected, 11u);
    EXPECT_EQ(state.jobs_window->first_visible, 8u);
    // The cursor moves to 10, which is still within rows 8 to 11, so the view stays where it is.
    press(plain(KeyTag::Up));
    EXPECT_EQ(state.jobs_window->first_visible, 8u);
}

// The schedules window over three schedules, read in UTC; the session is busy, so that runs asked
// for wait rather than start.
struct ScheduleWindowKeys : BackgroundWindows {
    const state::Zone utc{};
    std::shared_ptr<tools::ScheduleService> service = std::make_shared<tools::ScheduleService>();
    void SetUp() override
    {
        // The service holds only a pointer to the zone. That is why the zone is a member of the
        // fixture; a local of this function would be gone by the time a test runs.
        service->zone = &utc;
        state.scheduler = service;
        state.turn_running = 1;
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        for (int i = 0; i < 3; ++i) {
            agent::NewSchedule request;
            request.said = "in 1h";
            request.prompt = "prompt " + std::to_string(i + 1);
            request.when = agent::ScheduleAt{now + 3600};
            // The call does more than check: a valid request is also added to the list, which is
            // how the three schedules get there. They receive the ids s-1 to s-3 in this order.
            ASSERT_TRUE(agent::schedule_validate(service->list, request, now, utc));
        }
        // Opened last, so that its rows already include all three schedules.
        schedule_window_open(state);
    }
    // Looks in the service's list and not in the window's rows, so a test sees whether the
    // schedule itself changed. It gives null for an id that is gone, and is called anew after each
    // change instead of keeping the pointer.
    const agent::ScheduleEntry* find(std::string_view id) { return agent::schedule_find(service->list, id); }
    KeyOutcome letter(char32_t c) { return press(KeyEvent{KeyCode::character(c)}); }
};

TEST_F(ScheduleWindowKeys, DeleteTakesTwoPressesOnOneRow)
{
    ASSERT_EQ(state.schedule_window->entries.size(), 3u);
    EXPECT_EQ(state.schedule_window->entries[0].id, "s-3"); // the newest first
    letter(U'd');
    EXPECT_TRUE(state.schedule_window->delete_armed);
    press(plain(KeyTag::Down)); // any other key disarms
    EXPECT_FALSE(state.schedule_window->delete_armed);
    // The cursor now stands on row 1, which is s-2. The first press belonged to row 0 and was
    // dropped by moving, so this one arms again and deletes nothing yet.
    letter(U'd');
    EXPECT_TRUE(state.schedule_window->delete_armed);
    EXPECT_EQ(state.schedule_window->delete_row, 1u);
    EXPECT_NE(find("s-3"), nullptr);
    // Delete and d are the same action, so one can confirm what the other armed. Only s-2 may go.
    press(plain(KeyTag::Delete));
    EXPECT_EQ(find("s-2"), nullptr);
    EXPECT_FALSE(state.schedule_window->delete_armed);
    EXPECT_EQ(state.flash_text, "s-2 deleted");
    EXPECT_EQ(state.schedule_window->entries.size(), 2u); // the view followed the change
}

TEST_F(ScheduleWindowKeys, SpaceRunAndEnterActOnTheCursorsSchedule)
{
    // Space switches back and forth: the first press pauses an armed schedule, the second arms it
    // again.
    letter(U' ');
    EXPECT_EQ(find("s-3")->status, agent::ScheduleStatus::Paused);
    EXPECT_EQ(state.flash_text, "s-3 paused");
    letter(U' ');
    EXPECT_EQ(find("s-3")->status, agent::ScheduleStatus::Armed);
    letter(U'd'); // the actions below leave an armed delete as it is
    letter(U'r');
    EXPECT_EQ(state.flash_text, "s-3 runs next");
    // The session is busy, so the run asked for is queued, and it is marked as manual to tell it
    // from one that came due.
    ASSERT_EQ(state.schedule_runner->pending.size(), 1u);
    EXPECT_TRUE(state.schedule_runner->pending[0].manual);
    EXPECT_TRUE(state.schedule_window->delete_armed);
    press(plain(KeyTag::Enter));
    EXPECT_FALSE(state.schedule_window->open); // the history replaces the window
    EXPECT_TRUE(state.sheet_view.open);
    // The keys line.
    schedule_window_open(state);
    // Opening the window closed the sheet that Enter had brought up, so an open sheet here can
    // come only from F1.
    press(KeyEvent{KeyCode::function(1)});
    EXPECT_TRUE(state.sheet_view.open);
}

TEST_F(ScheduleWindowKeys, AnEmptyListMovesNothingAndEscCloses)
{
    service->list.schedules.clear();
    // The list was emptied directly, so the counter is raised by hand to mark the change; the
    // window is then opened again to take in the empty list.
    ++service->list.change_counter;
    schedule_window_open(state);
    // With no rows, a last index of size minus one would wrap to a huge unsigned number. The
    // cursor has to stay at 0, and Enter and Delete must cope with having no schedule under it.
    for (KeyTag tag : {KeyTag::Down, KeyTag::End, KeyTag::Enter, KeyTag::Delete})
        press(plain(tag));
    letter(U'r');
    EXPECT_EQ(state.schedule_window->selected, 0u);
    EXPECT_FALSE(state.schedule_window->delete_armed);
    EXPECT_TRUE(state.schedule_runner->pending.empty());
    press(plain(KeyTag::Esc));
    EXPECT_FALSE(state.schedule_window->open);
}

} // namespace
} // namespace quarnel::keys
