// The idle memory pass: its moment by setting, autonomy and idle period, the quiet it waits for,
// and the step that starts one pass (or leaves one note) for each idle period.
#include <gtest/gtest.h>

#include "app/idle_dream.h"
#include "app/app_state.h"
#include "app/memory_window_state.h"
#include "app/schedule_runner.h"
#include "app/stream_state.h"

#include <algorithm>

namespace quarnel::app {
namespace {

using namespace std::chrono_literals;

// A session whose person last typed at `typed`, with the project's memory on.
AppState idle_state(Instant typed)
{
    AppState state;
    // Needed for a deadline to exist at all: the table below has a row where this flag is off and
    // no pass is due.
    state.dream_memory_on = true;
    state.last_input_at = typed;
    return state;
}

// The wait counts from the later of the last key and the last turn start, ten minutes unless the
// setting says otherwise. Any condition that rules a pass out gives no deadline instead of a
// distant one.
TEST(IdleDream, TheDeadlineFollowsTheSettingAutonomyAndTheIdlePeriod)
{
    const Instant typed = Instant::clock::now();
    struct Case {
        std::string_view name;
        // A plain function pointer is enough because the lambdas capture nothing; the typing time
        // reaches them as an argument.
        void (*shape)(AppState&, Instant);
        std::optional<std::chrono::minutes> after; // none: no deadline
    };
    // A turn started 5 minutes after the last key gives 5 + 10 = 15. In the last row the marker
    // equals the typing time, so this idle period has had its pass, begun at minute 10; the next
    // is due at 10 + 60 = 70. Under Observe the same equality means no deadline, and a marker one
    // minute older belongs to an earlier period and does not block.
    const Case cases[] = {
        {"unset: ten minutes after the last key", [](AppState&, Instant) {}, 10min},
        {"memory_dream_idle sets the wait", [](AppState& s, Instant) { s.settings.memory_dream_idle = 3; }, 3min},
        {"a later turn start counts from it",
         [](AppState& s, Instant t) { s.stream->turn_started_at = t + 5min; }, 15min},
        {"memory_dream = off", [](AppState& s, Instant) { s.settings.memory_dream = state::MemoryDream::Off; },
         std::nullopt},
        {"autonomy = off", [](AppState& s, Instant) { s.settings.autonomy = state::Autonomy::Off; }, std::nullopt},
        {"the project keeps no memory", [](AppState& s, Instant) { s.dream_memory_on = false; }, std::nullopt},
        {"a pass is running", [](AppState& s, Instant) { s.dream_running = true; }, std::nullopt},
        {"nothing typed and no turn yet", [](AppState& s, Instant) { s.last_input_at.reset(); }, std::nullopt},
        {"observe: this period was noted already",
         [](AppState& s, Instant t) { s.settings.autonomy = state::Autonomy::Observe; s.dream_marker = t; },
         std::nullopt},
        {"observe: a new period is noted again",
         [](AppState& s, Instant t) { s.settings.autonomy = state::Autonomy::Observe; s.dream_marker = t - 1min; }, 10min},
        {"auto: a second pass of the period waits an hour after the first",
         [](AppState& s, Instant t) { s.dream_marker = t; s.dream_started_at = t + 10min; }, 70min},
    };
    for (const Case& c : cases) {
        AppState state = idle_state(typed);
        c.shape(state, typed);
        const std::optional<Instant> deadline = dream_idle_deadline(state);
        // The empty case is compared too, so a row without a deadline fails if one is returned.
        const std::optional<Instant> expected =
            c.after ? std::optional<Instant>(typed + *c.after) : std::optional<Instant>();
        EXPECT_EQ(deadline, expected) << c.name;
    }
}

TEST(IdleDream, APassWaitsUntilNothingRunsWaitsOrIsTyped)
{
    const Instant now = Instant::clock::now();
    struct Case {
        std::string_view name;
        void (*shape)(AppState&);
        bool may;
    };
    // Each row after the first changes one thing in a state that is otherwise at rest, so a
    // refusal can be put down to that one thing.
    const Case cases[] = {
        {"at rest", [](AppState&) {}, true},
        {"a turn runs", [](AppState& s) { s.turn_running = 1; }, false},
        {"words in the input", [](AppState& s) { s.input.text = "half a thought"; }, false},
        {"a message is queued", [](AppState& s) { s.queued_messages.push_back({}); }, false},
        {"the memory window is open", [](AppState& s) { s.memory_window->open = true; }, false},
        {"a scheduled run waits", [](AppState& s) { s.schedule_runner->pending.push_back({}); }, false},
        {"an ultra cycle is on", [](AppState& s) { s.cycle_state.phase = 1; }, false},
    };
    for (const Case& c : cases) {
        // An hour without a key is well past the default ten minutes, so the time passed is not
        // what holds a pass back here.
        AppState state = idle_state(now - 1h);
        c.shape(state);
        EXPECT_EQ(dream_may_start(state, now), c.may) << c.name;
    }
}

TEST(IdleDream, OnePassOrOneNoteForEachIdlePeriod)
{
    // The steps are given their times as arguments, so an hour and a half of idling is played
    // through without waiting.
    const Instant typed = Instant::clock::now();
    {
        AppState state = idle_state(typed);
        EXPECT_EQ(idle_dream_step(state, typed + 9min), IdleDreamStep::Nothing);
        // The deadline itself counts as reached: nothing at minute 9, a start at exactly minute
        // 10.
        EXPECT_EQ(idle_dream_step(state, typed + 10min), IdleDreamStep::Start);
        EXPECT_TRUE(state.dream_running);
        EXPECT_EQ(state.dream_started_at, typed + 10min);
        // The marker records the last key, not the start of the pass. It names the idle period,
        // which is how later steps tell a second pass of the same period from the first of a new
        // one.
        EXPECT_EQ(state.dream_marker, typed);
        // The pass reports back; the same idle period starts no second pass within the hour.
        state.dream_running = false;
        // Minute 30 is past the ten-minute wait but short of an hour after the start at minute 10,
        // so the second start comes at minute 70.
        EXPECT_EQ(idle_dream_step(state, typed + 30min), IdleDreamStep::Nothing);
        EXPECT_EQ(idle_dream_step(state, typed + 70min), IdleDreamStep::Start);
        // A key starts the wait over.
        state.dream_running = false;
        // A new key opens a new period and the hour no longer applies: the pass is due at 80 + 10
        // = 90, although the previous one began just 20 minutes earlier.
        state.last_input_at = typed + 80min;
        EXPECT_EQ(idle_dream_step(state, typed + 89min), IdleDreamStep::Nothing);
        EXPECT_EQ(idle_dream_step(state, typed + 90min), IdleDreamStep::Start);
    }
    {
        AppState state = idle_state(typed);
        state.settings.autonomy = state::Autonomy::Observe;
        state.settings.memory_dream_idle = 1;
        // Under Observe the step leaves a note in place of a pass. It still marks the period, so
        // the step one minute later adds nothing.
        EXPECT_EQ(idle_dream_step(state, typed + 1min), IdleDreamStep::Noted);
        EXPECT_EQ(idle_dream_step(state, typed + 2min), IdleDreamStep::Nothing);
        // No pass began, so the running flag must stay clear; left set, it would block later
        // deadlines.
        EXPECT_FALSE(state.dream_running);
        EXPECT_EQ(std::ranges::count_if(state.transcript,
                                        [](const std::string& line) {
                                            return line.find("would run: idle \xE2\x80\x94 memory consolidation") !=
                                                   std::string::npos;
                                        }),
                  1);
        // The size is asserted first because the next lines index the entry.
        ASSERT_EQ(state.would_run.size(), 1u);
        EXPECT_EQ(state.would_run[0].kind, "dream");
        EXPECT_EQ(state.would_run[0].detail, "/memory dream");
    }
    {
        AppState state = idle_state(typed);
        state.input.text = "typing";
        EXPECT_EQ(idle_dream_step(state, typed + 1h), IdleDreamStep::Nothing);
        // A step held back by text in the input leaves no marker, so the idle period is not used
        // up by the refusal.
        EXPECT_FALSE(state.dream_marker);
    }
}

} // namespace
} // namespace quarnel::app
