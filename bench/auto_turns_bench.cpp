// The idle session's automatic work, measured where the main loop does it:
// - the round that decides whether something other than the person starts a turn, with 1,000
//   peer letters waiting and 200 ended jobs in the table (goal: at most 1 ms): the job table's
//   change taken into the jobs view, the standing goal's due check and the scheduled runs' gate
//   (`peer_turns = 0`: no letter starts a turn, so the letters only wait in the state); and the
//   decision over the sources after the goal with the idle memory pass's moment;
// - the status row's words under a running turn with the wait until its next redraw (goal: at
//   most 50 µs), and the whole footer line of such a session rebuilt;
// - the scheduler's tick over 50 schedules when none is due and when one is (goal: at most
//   200 µs).
#include "app/app_effect.h"
#include "app/app_state.h"
#include "app/auto_turns.h"
#include "app/frame_state.h"
#include "app/idle_dream.h"
#include "app/stream_state.h"
#include "bench/ui_fixtures.h"
#include "app/scheduler.h"
#include "app/status_line.h"
#include "screen/status_footer.h"
#include "state/settings/permission_mode.h"
#include "tools/jobs/job_table.h"
#include "tools/fronts/schedule_tools.h"
#include "tui/goal_turns.h"
#include "tui/jobs_poke.h"
#include "app/background_windows_state.h"
#include "app/schedule_runner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace quarnel;
using namespace std::chrono_literals;

constexpr int64_t BENCH_NOON = 1797681600; // Saturday 2026-12-19 12:00 UTC
const state::Zone BENCH_UTC{};

std::shared_ptr<tools::JobTable> ended_jobs(size_t count)
{
    auto table = std::make_shared<tools::JobTable>();
    const tools::JobClock::time_point start = tools::JobClock::now() - 10min;
    for (size_t i = 0; i < count; ++i) {
        tools::JobRecord record;
        record.id = uint32_t(i + 1);
        record.pid = uint32_t(10000 + i);
        record.command_line = "make -C build test_" + std::to_string(i) + " 2>&1 | tail -n 40";
        record.started_at = start + std::chrono::seconds(i);
        record.ended_at = record.started_at + 30s;
        record.end_heard_at = record.ended_at;
        record.exit_code = int32_t(i % 3 == 0 ? 1 : 0);
        record.output_total = 4096 + i;
        table->records.push_back(std::move(record));
    }
    table->next_id = uint32_t(count + 1);
    return table;
}

// 1,000 queued peer letters and a table of 200 ended jobs: the idle loop's usual worst case.
void letters_and_ended_jobs(app::AppState& state)
{
    for (int i = 0; i < 1000; ++i)
        state.peer_letters_queued.push_back("[letter from \xC2\xAB" "api-" + std::to_string(i % 7) +
                                            "\xC2\xBB] the migration of table " + std::to_string(i) +
                                            " is done; the tests pass on my side and the branch is pushed");
    for (int i = 0; i < 1000; ++i)
        state.peer_letters_waking.push_back({"m-" + std::to_string(i), 0, {}, {}});
    state.settings.peer_turns = 0;
    state.jobs_window->table = ended_jobs(200);
}

// One idle round of the main loop's checks, after a job ended (the table changed).
void BM_AutoTurnDecisionLettersAndEndedJobs(benchmark::State& bench)
{
    app::AppState state;
    letters_and_ended_jobs(state);
    tui::GoalTurnOwner owner;
    const app::Instant now = app::Instant::clock::now();
    for (auto _ : bench) {
        state.jobs_window->table->notified.store(true);
        const bool poked = tui::tui_jobs_poke(state);
        std::optional<app::TurnJob> goal = tui::goal_turn_due(owner, state, now);
        const uint8_t gate = app::schedule_gate(state);
        benchmark::DoNotOptimize(poked);
        benchmark::DoNotOptimize(goal);
        benchmark::DoNotOptimize(gate);
    }
    bench.counters["jobs"] = double(state.jobs_window->jobs.size());
}
BENCHMARK(BM_AutoTurnDecisionLettersAndEndedJobs)->Unit(benchmark::kMicrosecond);

// The decision itself over the same state: the swarm's posts, the 200 ended jobs (all told, so
// the whole table is looked through), the subagents and the todo list, then the idle memory
// pass's moment.
void BM_AutoTurnDecideOverLettersAndEndedJobs(benchmark::State& bench)
{
    app::AppState state;
    letters_and_ended_jobs(state);
    state.dream_memory_on = true;
    const app::Instant now = app::Instant::clock::now();
    state.last_input_at = now - 1min;
    for (auto _ : bench) {
        std::optional<app::TurnJob> turn = app::auto_turn_decide(state, now);
        std::optional<app::Instant> dream = app::dream_idle_deadline(state);
        benchmark::DoNotOptimize(turn);
        benchmark::DoNotOptimize(dream);
    }
}
BENCHMARK(BM_AutoTurnDecideOverLettersAndEndedJobs)->Unit(benchmark::kMicrosecond);

std::unique_ptr<app::AppState> busy_state(app::Instant now)
{
    std::unique_ptr<app::AppState> state = bench::status_line_state();
    state->turn_running = 1;
    state->busy_since = now - 95s;
    state->frame->now = now;
    state->stream->turn_started_at = now - 95s;
    state->stream->last_event_at = now - 2s;
    for (int i = 0; i < 4; ++i)
        state->live.tool_rows.emplace_back();
    return state;
}

// The row under a running turn: its words and times, and when the next frame is owed.
void BM_StatusRowAndRedrawWait(benchmark::State& bench)
{
    const app::Instant now = app::Instant::clock::now();
    std::unique_ptr<app::AppState> state = busy_state(now);
    for (auto _ : bench) {
        const app::StatusLine line = app::status_line_words(*state);
        const std::optional<std::chrono::nanoseconds> wait = app::status_redraw_wait(*state, now);
        benchmark::DoNotOptimize(line);
        benchmark::DoNotOptimize(wait);
    }
}
BENCHMARK(BM_StatusRowAndRedrawWait);

// The footer line of that session written again from nothing, as after every change it shows.
void BM_StatusFooterOfABusySessionRebuilt(benchmark::State& bench)
{
    const app::Instant now = app::Instant::clock::now();
    std::unique_ptr<app::AppState> state = busy_state(now);
    std::string line;
    for (auto _ : bench) {
        state->status.cache.valid = false;
        line.clear();
        screen::status_footer_draw(*state, line);
        benchmark::DoNotOptimize(line.data());
    }
}
BENCHMARK(BM_StatusFooterOfABusySessionRebuilt);

struct FiftySchedules {
    app::AppState state;
    std::shared_ptr<tools::ScheduleService> service = std::make_shared<tools::ScheduleService>();

    FiftySchedules()
    {
        service->zone = &BENCH_UTC;
        state.scheduler = service;
        state.turn_running = 1; // a due run is handed over and waits
        for (int i = 0; i < 50; ++i) {
            agent::NewSchedule request;
            request.said = "s";
            request.prompt = "look at the build of part " + std::to_string(i);
            request.remind = i % 5 == 4;
            if (i % 2 == 0)
                request.when = agent::ScheduleEvery{600 + 60 * i, BENCH_NOON + 60 + i};
            else
                request.when = agent::ScheduleAt{BENCH_NOON + 3600 + 60 * i};
            (void)agent::schedule_validate(service->list, request, BENCH_NOON, BENCH_UTC);
        }
    }
};

void BM_SchedulerTickFiftyNoneDue(benchmark::State& bench)
{
    FiftySchedules fifty;
    bench.counters["schedules"] = double(fifty.service->list.schedules.size());
    for (auto _ : bench) {
        app::AppEffect effect = app::scheduler_tick(fifty.state, BENCH_NOON + 30);
        benchmark::DoNotOptimize(effect);
    }
}
BENCHMARK(BM_SchedulerTickFiftyNoneDue)->Unit(benchmark::kMicrosecond);

// One of the fifty comes due: it is handed over while the session works. Each tick gets a fresh
// set (made outside the timing), so no burst or runaway guard of earlier ticks comes into it.
void BM_SchedulerTickFiftyOneDue(benchmark::State& bench)
{
    size_t handed_over = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        auto fifty = std::make_unique<FiftySchedules>();
        bench.ResumeTiming();
        app::AppEffect effect = app::scheduler_tick(fifty->state, BENCH_NOON + 60);
        benchmark::DoNotOptimize(effect);
        bench.PauseTiming();
        handed_over += fifty->state.schedule_runner->pending.size();
        fifty.reset();
        bench.ResumeTiming();
    }
    bench.counters["handed_over"] = benchmark::Counter(double(handed_over), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SchedulerTickFiftyOneDue)->Unit(benchmark::kMicrosecond);

} // namespace
