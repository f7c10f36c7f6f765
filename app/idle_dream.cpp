// app/idle_dream.cpp: the idle memory pass's deadline, its quiet check and its step.
#include "app/idle_dream.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "app/at_rest.h"
#include "app/books_window_state.h"
#include "app/linear_board_state.h"
#include "app/memory_window_state.h"
#include "app/skills_window_state.h"
#include "app/stream_state.h"
#include "app/todo_window_state.h"
#include "app/auto_turns.h"
#include "app/schedule_runner.h"
#include "state/env_source.h"

namespace quarnel::app {

namespace {

constexpr std::chrono::minutes IDLE_DEFAULT{10};
// A second pass in one idle period waits this long after the first one started.
constexpr std::chrono::hours SECOND_PASS_AFTER{1};

state::Autonomy autonomy_of(const state::Settings& settings)
{
    return settings.autonomy == state::Autonomy::Unset ? state::Autonomy::Auto : settings.autonomy;
}

// The idle wait: `memory_dream_idle` minutes. QUARNEL_DREAM_IDLE_MS (above 0, at most a day) puts
// that many milliseconds in its place, so that the program's own tests need not sit out minutes.
std::chrono::milliseconds idle_wait(const state::Settings& settings)
{
    // Read once: the deadline is asked for on every round of the UI's loop.
    static const std::optional<std::chrono::milliseconds> shortened = state::env_test_wait("QUARNEL_DREAM_IDLE_MS");
    if (shortened)
        return *shortened;
    return settings.memory_dream_idle ? std::chrono::minutes(*settings.memory_dream_idle) : IDLE_DEFAULT;
}

} // namespace

std::optional<Instant> dream_idle_since(const AppState& state)
{
    std::optional<Instant> since = state.last_input_at;
    if (const std::optional<StreamInstant>& started = state.stream->turn_started_at; started && (!since || *started > *since))
        since = *started;
    return since;
}

std::optional<Instant> dream_idle_deadline(const AppState& state)
{
    const std::optional<Instant> since = dream_idle_since(state);
    if (state.settings.memory_dream == state::MemoryDream::Off || state.dream_running || !state.dream_memory_on || !since)
        return std::nullopt;
    const Instant deadline = *since + idle_wait(state.settings);
    const bool this_period = state.dream_marker == since;
    switch (autonomy_of(state.settings)) {
    case state::Autonomy::Off:
        return std::nullopt;
    case state::Autonomy::Observe:
        return this_period ? std::nullopt : std::optional(deadline);
    default:
        if (this_period && state.dream_started_at)
            return std::max(deadline, *state.dream_started_at + SECOND_PASS_AFTER);
        return deadline;
    }
}

bool dream_may_start(const AppState& state, Instant now)
{
    if (!prompt_at_rest_empty(state) || state.cycle_state.phase != 0)
        return false;
    const AutoSnapshot snapshot = auto_snapshot(state, now);
    if (snapshot.busy || snapshot.question || snapshot.call_open || snapshot.typing || snapshot.goal_driving)
        return false;
    const ScheduleRunner& runner = *state.schedule_runner;
    if (runner.current || !runner.pending.empty() || runner.hold)
        return false;
    // The windows the at-rest check leaves out that hold the person too.
    return !state.memory_window->open && !state.books_window->open && !state.skills_window->open &&
           !state.todo_window->open && !state.linear_board->open;
}

IdleDreamStep idle_dream_step(AppState& state, Instant now)
{
    const std::optional<Instant> deadline = dream_idle_deadline(state);
    const std::optional<Instant> since = dream_idle_since(state);
    if (!deadline || now < *deadline || !since || !dream_may_start(state, now))
        return IdleDreamStep::Nothing;
    state.dream_marker = since;
    switch (autonomy_of(state.settings)) {
    case state::Autonomy::Off:
        return IdleDreamStep::Nothing;
    case state::Autonomy::Observe:
        auto_note_would_run(state, uint8_t(AutoTurnKind::Dream), "idle \xE2\x80\x94 memory consolidation", "/memory dream");
        return IdleDreamStep::Noted;
    default:
        state.dream_started_at = now;
        state.dream_running = true;
        return IdleDreamStep::Start;
    }
}

} // namespace quarnel::app
