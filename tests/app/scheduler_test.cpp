// The scheduler of timed runs: the tick's guards, handing runs over and starting them, the end of
// a scheduled turn, the schedules view and actions, and the terminal notifications.
#include "app/scheduler.h"

#include <gtest/gtest.h>

#include "app/app_effect.h"
#include "app/schedule_notify.h"
#include "app/schedule_ops.h"
#include "app/schedule_start.h"
#include "app/schedules_view.h"
#include "app/background_windows_state.h"
#include "app/schedule_runner.h"
#include "app/stream_state.h"
#include "tools/fronts/schedule_tools.h"
#include "agent/planning/schedule_cron.h"

#include <limits>
#include <tuple>
#include <algorithm>

namespace quarnel::app {
namespace {

using agent::ScheduleEntry;
using agent::ScheduleMark;
using agent::ScheduleStatus;

const state::Zone TICK_UTC{};
constexpr int64_t TICK_NOON = 1797681600; // Saturday 2026-12-19 12:00 UTC

struct Scheduler : ::testing::Test {
    AppState state;
    std::shared_ptr<tools::ScheduleService> service = std::make_shared<tools::ScheduleService>();
    void SetUp() override
    {
        service->zone = &TICK_UTC;
        state.scheduler = service;
    }
    ScheduleEntry& add(agent::When when, std::string prompt = "check the build", bool remind = false,
                       int64_t now = TICK_NOON)
    {
        agent::NewSchedule request;
        request.said = "x";
        request.prompt = std::move(prompt);
        request.when = std::move(when);
        request.remind = remind;
        EXPECT_TRUE(agent::schedule_validate(service->list, request, now, TICK_UTC));
        return service->list.schedules.back();
    }
    std::string last_line() const
    {
        std::string line = state.transcript.empty() ? std::string() : state.transcript.back();
        for (size_t at; (at = line.find('\x1b')) != std::string::npos;)
            line.erase(at, line.find('m', at) + 1 - at);
        return line;
    }
};

TEST_F(Scheduler, CatchUpAfterASleepRunsOnceForTheLatestSlot)
{
    state.turn_running = 1; // the run is handed over and waits
    ScheduleEntry& every = add(agent::ScheduleEvery{600, TICK_NOON}, "p", false, TICK_NOON - 1);
    ASSERT_EQ(every.next, TICK_NOON);
    const int64_t later = TICK_NOON + 3 * 3600 + 300; // 15:05
    EXPECT_TRUE(std::holds_alternative<EffectNone>(scheduler_tick(state, later)));
    ASSERT_EQ(state.schedule_runner->pending.size(), 1u);
    const FiredRun& run = state.schedule_runner->pending[0];
    EXPECT_EQ(run.slot, TICK_NOON + 3 * 3600); // the 15:00 slot
    EXPECT_EQ(run.passed, 18u);
    EXPECT_TRUE(run.late);
    EXPECT_EQ(run.lateness, 300); // late against the slot it runs for
    ASSERT_EQ(every.history.size(), 2u);
    EXPECT_EQ(every.history[0].mark, ScheduleMark::Missed);
    EXPECT_EQ(every.history[0].line, "18 earlier slots passed by: the machine slept");
    EXPECT_EQ(every.history[1].mark, ScheduleMark::Running);
    EXPECT_EQ(every.next, TICK_NOON + 3 * 3600 + 600);
    EXPECT_EQ(every.runs, 1u);
    // Two days asleep: the stretch older than a day counts once.
    state.schedule_runner->pending.clear();
    every.next = TICK_NOON + 3 * 3600 + 600;
    const int64_t two_days = TICK_NOON + 2 * 86400;
    scheduler_tick(state, two_days);
    ASSERT_EQ(state.schedule_runner->pending.size(), 1u);
    EXPECT_EQ(state.schedule_runner->pending[0].slot, two_days);
    EXPECT_EQ(state.schedule_runner->pending[0].passed, 144u); // 1 for the old stretch, 143 slots

    // Four days asleep on a 36-hour interval: no slot came in the last day, so the run is for the
    // slot that was due and no slot counts as passed by.
    state.schedule_runner->pending.clear();
    ScheduleEntry& sparse = add(agent::ScheduleEvery{36 * 3600, TICK_NOON}, "q", false, TICK_NOON - 1);
    ASSERT_EQ(sparse.next, TICK_NOON);
    const int64_t four_days = TICK_NOON + 4 * 86400;
    scheduler_tick(state, four_days);
    const auto sparse_run = std::ranges::find(state.schedule_runner->pending, sparse.id, &FiredRun::id);
    ASSERT_NE(sparse_run, state.schedule_runner->pending.end());
    EXPECT_EQ(sparse_run->slot, TICK_NOON);
    EXPECT_EQ(sparse_run->passed, 0u);
    EXPECT_EQ(sparse_run->lateness, 4 * 86400);
    ASSERT_EQ(sparse.history.size(), 1u) << sparse.history[0].line;
    EXPECT_EQ(sparse.history[0].mark, ScheduleMark::Running);
    EXPECT_EQ(sparse.next, TICK_NOON + 3 * 36 * 3600);
}

TEST_F(Scheduler, OverdueOnceMissesButARemindersShowsLate)
{
    add(agent::ScheduleAt{TICK_NOON + 60});
    ScheduleEntry& reminder = add(agent::ScheduleAt{TICK_NOON + 60}, "stretch", true);
    scheduler_tick(state, TICK_NOON + 60 + 43201);
    const ScheduleEntry& prompt = service->list.schedules[0];
    EXPECT_EQ(prompt.status, ScheduleStatus::Done);
    EXPECT_EQ(prompt.why, "missed: the machine slept past it");
    EXPECT_EQ(prompt.history.back().mark, ScheduleMark::Missed);
    EXPECT_EQ(reminder.status, ScheduleStatus::Done);
    EXPECT_EQ(reminder.why, "said");
    EXPECT_EQ(last_line(), "◷ s-2 reminder: stretch (due 19.12 12:01, late by 12h)");
    // The missed notice came before the reminder.
    const std::string before = state.transcript[state.transcript.size() - 2];
    EXPECT_NE(before.find("s-1 missed: it was due 19.12 12:01, 12h ago"), std::string::npos) << before;
    EXPECT_TRUE(state.schedule_runner->pending.empty());
    // The reminder rang the terminal: the bell at the end of whatever sequence.
    ASSERT_FALSE(state.schedule_runner->notify_output.empty());
    EXPECT_EQ(state.schedule_runner->notify_output.back(), '\a');
}

TEST_F(Scheduler, SpendBurstAndRunawayGuards)
{
    state.turn_running = 1;
    ScheduleEntry& spent = add(agent::ScheduleEvery{600, TICK_NOON - 600}, "p");
    spent.day = static_cast<uint64_t>(TICK_NOON / 86400);
    spent.day_cents = 500;
    spent.next = TICK_NOON;
    ScheduleEntry& reminder = add(agent::ScheduleAt{TICK_NOON + 1}, "r", true);
    scheduler_tick(state, TICK_NOON + 1);
    const ScheduleEntry& s1 = service->list.schedules[0];
    EXPECT_EQ(s1.status, ScheduleStatus::Armed);
    EXPECT_EQ(s1.history.back().mark, ScheduleMark::Skipped);
    EXPECT_EQ(s1.history.back().line, "today's $5 for it is spent");
    EXPECT_EQ(s1.next, TICK_NOON + 600);
    EXPECT_EQ(reminder.status, ScheduleStatus::Done); // reminders never refuse
    EXPECT_TRUE(state.schedule_runner->pending.empty());

    // Sixty runs in the last hour pause the next one.
    ScheduleEntry& busy = add(agent::ScheduleAt{TICK_NOON + 100}, "p");
    service->list.fire_times.assign(60, TICK_NOON);
    scheduler_tick(state, TICK_NOON + 100);
    EXPECT_EQ(busy.status, ScheduleStatus::Paused);
    EXPECT_EQ(busy.why, "more than 60 runs in an hour across the schedules");
    EXPECT_EQ(last_line(), "↻ s-3 paused: more than 60 runs in an hour across the schedules");
    // A slot too soon after the last one is a fault of the scheduler.
    service->list.fire_times.clear();
    ScheduleEntry& burst = add(agent::ScheduleEvery{600, TICK_NOON}, "p", false, TICK_NOON - 1);
    burst.last_slot = TICK_NOON - 100;
    scheduler_tick(state, TICK_NOON);
    EXPECT_EQ(burst.status, ScheduleStatus::Paused);
    EXPECT_EQ(burst.why, "the scheduler fired too often — paused; this is a bug, please report");
}

// The main loop sleeps towards the wake for at most a day, counted from the wall clock's
// nanoseconds: a wake centuries ahead or at the end of 64 bits neither overflows nor wraps.
TEST(SchedulerWake, TheDelayToAWakeLandsOnItsSecondAndIsHeldToADay)
{
    constexpr int64_t NS = 1'000'000'000;
    const int64_t wall = TICK_NOON * NS + 250'000'000;
    const int64_t day = 86400 * NS;
    const struct {
        int64_t wake;
        int64_t wall_ns;
        int64_t delay_ns;
    } cases[] = {
        {TICK_NOON + 10, wall, 9 * NS + 750'000'000},
        {TICK_NOON + 1, wall, 750'000'000},
        {TICK_NOON, wall, 0},
        {TICK_NOON - 5, wall, 0},
        {TICK_NOON + 86400, wall, day - 250'000'000},
        {TICK_NOON + 100000 * int64_t{86400}, wall, day - 250'000'000},
        {agent::SCHEDULE_INSTANT_LIMIT, wall, day - 250'000'000},
        {std::numeric_limits<int64_t>::max(), wall, day - 250'000'000},
        {std::numeric_limits<int64_t>::max(), 0, day},
    };
    for (const auto& c : cases)
        EXPECT_EQ(schedule_wake_delay_ns(c.wake, c.wall_ns), c.delay_ns) << c.wake;
}

TEST_F(Scheduler, PendingRunsMergeAndStartWhenTheSessionIsFree)
{
    state.turn_running = 1;
    ScheduleEntry& every = add(agent::ScheduleEvery{600, TICK_NOON}, "p", false, TICK_NOON - 1);
    scheduler_tick(state, TICK_NOON);
    scheduler_tick(state, TICK_NOON + 600);
    ASSERT_EQ(state.schedule_runner->pending.size(), 1u);
    EXPECT_EQ(state.schedule_runner->pending[0].slot, TICK_NOON + 600);
    EXPECT_EQ(every.history[0].mark, ScheduleMark::Skipped);
    EXPECT_EQ(every.history[0].line, "the session was busy: merged into a later run");
    // While busy the wake is the next slot; once free the pending run is due at once.
    scheduler_next_wake(state, TICK_NOON + 700);
    EXPECT_EQ(state.schedule_runner->wake, TICK_NOON + 1200);
    state.turn_running = 0;
    scheduler_next_wake(state, TICK_NOON + 700);
    EXPECT_EQ(state.schedule_runner->wake, TICK_NOON + 700);
    AppEffect effect = scheduler_tick(state, TICK_NOON + 700);
    ASSERT_TRUE(std::holds_alternative<EffectStartTurn>(effect));
    EXPECT_TRUE(std::get<EffectStartTurn>(effect).job.preface.starts_with("[quarnel schedule s-1 · x · run 2 · due 12:10"));
    EXPECT_EQ(state.turn_running, 1);
    ASSERT_TRUE(state.schedule_runner->current);
    EXPECT_EQ(state.schedule_runner->current->deadline, TICK_NOON + 700 + 600);
    // A slot due while its previous run still goes is skipped.
    scheduler_tick(state, TICK_NOON + 1200);
    EXPECT_EQ(every.history.back().line, "the previous run was still going");
    EXPECT_EQ(every.history.back().mark, ScheduleMark::Skipped);
    // The run overstays its minutes: stopped once.
    EXPECT_TRUE(std::holds_alternative<EffectStopTurn>(scheduler_tick(state, TICK_NOON + 1300)));
    EXPECT_EQ(state.schedule_runner->current->stop_reason, "a run is 10 minutes at most");
    state.turn_running = 1;
    EXPECT_FALSE(std::holds_alternative<EffectStopTurn>(scheduler_tick(state, TICK_NOON + 1310)));
    // Its end pauses the schedule with that reason.
    state.turn_running = 2;
    schedule_turn_finished(state, std::nullopt, TICK_NOON + 1320);
    EXPECT_FALSE(state.schedule_runner->current);
    EXPECT_EQ(every.status, ScheduleStatus::Paused);
    EXPECT_EQ(every.why, "a run is 10 minutes at most");
    EXPECT_EQ(last_line(), "↻ s-1 paused: a run is 10 minutes at most");
}

TEST_F(Scheduler, ADueSlotWakesNowAndBothDueRunsStart)
{
    // A paced loop that ran this very second, was stopped and is resumed: its fresh slot comes
    // after the one it took, else the tick would count it taken and the loop would wait for ever.
    add(agent::SchedulePaced{}, "paced check");
    add(agent::ScheduleAt{TICK_NOON + 5}, "once check");
    ScheduleEntry& paced = service->list.schedules[0];
    paced.status = ScheduleStatus::Paused;
    paced.next.reset();
    paced.last_slot = TICK_NOON + 5;
    schedule_action(state, ScheduleAction{ScheduleActionKind::PauseResume, "s-1"}, true, TICK_NOON + 5);
    EXPECT_EQ(last_line(), "↻ s-1 armed");
    EXPECT_EQ(paced.next, TICK_NOON + 6);
    EXPECT_EQ(state.schedule_runner->wake, TICK_NOON + 5); // the one-time prompt is due now
    // Nobody ticked in time: the wake stays now, never 0, however late the loop looks again.
    scheduler_next_wake(state, TICK_NOON + 8);
    EXPECT_EQ(state.schedule_runner->wake, TICK_NOON + 8);
    AppEffect first = scheduler_tick(state, TICK_NOON + 8);
    ASSERT_TRUE(std::holds_alternative<EffectStartTurn>(first));
    EXPECT_TRUE(std::get<EffectStartTurn>(first).job.preface.starts_with("[quarnel schedule s-1 · x · run 1"))
        << std::get<EffectStartTurn>(first).job.preface;
    ASSERT_EQ(state.schedule_runner->pending.size(), 1u);
    // The run overstays: its stop returns early, and the other due run still wakes at once.
    EXPECT_TRUE(std::holds_alternative<EffectStopTurn>(scheduler_tick(state, TICK_NOON + 8 + 600)));
    schedule_turn_finished(state, std::nullopt, TICK_NOON + 610);
    state.turn_running = 0;
    scheduler_next_wake(state, TICK_NOON + 611);
    EXPECT_EQ(state.schedule_runner->wake, TICK_NOON + 611);
    AppEffect second = scheduler_tick(state, TICK_NOON + 611);
    ASSERT_TRUE(std::holds_alternative<EffectStartTurn>(second));
    EXPECT_TRUE(std::get<EffectStartTurn>(second).job.preface.starts_with("[quarnel schedule s-2"));
}

// Another session's schedules replace these (a new or a resumed conversation), and their ids start
// again: a run handed over or started before the switch never starts, nor records its end in, the
// new schedule that took its id.
TEST_F(Scheduler, RunsOfTheSessionBeforeASwitchLeaveTheNewSchedulesAlone)
{
    state.turn_running = 1; // busy: the due runs wait in pending
    add(agent::ScheduleAt{TICK_NOON + 5}, "old prompt");
    add(agent::ScheduleEvery{600, TICK_NOON}, "old loop");
    scheduler_tick(state, TICK_NOON + 600);
    ASSERT_EQ(state.schedule_runner->pending.size(), 2u);
    state.turn_running = 0;
    AppEffect first = scheduler_tick(state, TICK_NOON + 601);
    ASSERT_TRUE(std::holds_alternative<EffectStartTurn>(first));
    ASSERT_TRUE(state.schedule_runner->current);
    EXPECT_EQ(state.schedule_runner->current->id, "s-1");
    ASSERT_EQ(state.schedule_runner->pending.size(), 1u);
    EXPECT_EQ(state.schedule_runner->pending[0].id, "s-2");
    {
        const std::lock_guard guard(service->list.lock);
        agent::schedule_resume_notes(service->list, {}, TICK_NOON + 602);
    }
    add(agent::ScheduleAt{TICK_NOON + 7200}, "new prompt", false, TICK_NOON + 603);
    add(agent::ScheduleEvery{3600, TICK_NOON + 603}, "new loop", false, TICK_NOON + 603);
    ScheduleEntry& fresh_once = service->list.schedules[0];
    ScheduleEntry& fresh_loop = service->list.schedules[1];
    ASSERT_EQ(fresh_once.id, "s-1");
    ASSERT_EQ(fresh_loop.id, "s-2");
    // The old run ends: nothing is recorded in the new s-1.
    state.turn_running = 2;
    schedule_turn_finished(state, std::nullopt, TICK_NOON + 604);
    EXPECT_FALSE(state.schedule_runner->current);
    EXPECT_TRUE(fresh_once.history.empty());
    EXPECT_EQ(fresh_once.status, ScheduleStatus::Armed);
    // The old pending run goes without starting the new s-2 an hour early.
    state.turn_running = 0;
    const AppEffect next = scheduler_tick(state, TICK_NOON + 605);
    EXPECT_FALSE(std::holds_alternative<EffectStartTurn>(next));
    EXPECT_TRUE(state.schedule_runner->pending.empty());
    EXPECT_TRUE(fresh_loop.history.empty());
    EXPECT_EQ(fresh_loop.runs, 0u);
    // The new schedules' own runs go on as ever.
    const AppEffect own = scheduler_tick(state, TICK_NOON + 603 + 3600);
    ASSERT_TRUE(std::holds_alternative<EffectStartTurn>(own));
    EXPECT_TRUE(std::get<EffectStartTurn>(own).job.preface.starts_with("[quarnel schedule s-2 · x · run 1"));
}

TEST_F(Scheduler, ReplacedOrDroppedPendingRunsAreMarkedSkipped)
{
    state.turn_running = 1; // busy: a due run waits in pending
    ScheduleEntry& every = add(agent::ScheduleEvery{600, TICK_NOON}, "p", false, TICK_NOON - 1);
    scheduler_tick(state, TICK_NOON);
    ASSERT_EQ(state.schedule_runner->pending.size(), 1u);
    ASSERT_EQ(every.history.back().mark, ScheduleMark::Running);
    // Run now in the very second of the pending slot: the old entry is skipped, the new one runs.
    schedule_action(state, ScheduleAction{ScheduleActionKind::RunNow, "s-1"}, true, TICK_NOON);
    ASSERT_EQ(every.history.size(), 2u);
    EXPECT_EQ(every.history[0].mark, ScheduleMark::Skipped);
    EXPECT_EQ(every.history[0].line, "replaced by run now");
    EXPECT_EQ(every.history[1].mark, ScheduleMark::Running);
    ASSERT_EQ(state.schedule_runner->pending.size(), 1u);
    EXPECT_TRUE(state.schedule_runner->pending[0].manual);
    // /loop stop drops the pending run: its entry no longer shows as running.
    (void)loop_stop_command(state, "", TICK_NOON + 1);
    EXPECT_TRUE(state.schedule_runner->pending.empty());
    EXPECT_EQ(every.history[1].mark, ScheduleMark::Skipped);
    EXPECT_EQ(every.history[1].line, "stopped by /loop stop");
    EXPECT_EQ(every.status, ScheduleStatus::Paused);
}

TEST_F(Scheduler, RunsInARowWaitForThePersonAndObserveOnlyNotes)
{
    service->list.limits.turns_in_a_row = 1;
    add(agent::ScheduleAt{TICK_NOON + 10});
    add(agent::ScheduleAt{TICK_NOON + 10});
    ASSERT_TRUE(std::holds_alternative<EffectStartTurn>(scheduler_tick(state, TICK_NOON + 10)));
    state.stream->answer_has_text = true;
    state.stream->last_answer = "all green\nmore";
    state.turn_running = 1;
    schedule_turn_finished(state, std::nullopt, TICK_NOON + 20);
    EXPECT_EQ(service->list.schedules[0].history.back().mark, ScheduleMark::Ok);
    EXPECT_EQ(service->list.schedules[0].history.back().line, "all green");
    state.turn_running = 0;
    EXPECT_TRUE(std::holds_alternative<EffectNone>(scheduler_tick(state, TICK_NOON + 30)));
    EXPECT_NE(last_line().find("1 scheduled runs in a row without you"), std::string::npos) << last_line();
    scheduler_next_wake(state, TICK_NOON + 30);
    EXPECT_EQ(state.schedule_runner->wake, 0); // nothing to wake for until the person types
    schedule_person_prompted(state);
    EXPECT_TRUE(std::holds_alternative<EffectStartTurn>(scheduler_tick(state, TICK_NOON + 40)));

    AppState observing;
    observing.scheduler = std::make_shared<tools::ScheduleService>();
    observing.scheduler->zone = &TICK_UTC;
    observing.settings.autonomy = state::Autonomy::Observe;
    agent::NewSchedule request;
    request.said = "in 1m";
    request.prompt = "p";
    request.when = agent::ScheduleAt{TICK_NOON + 60};
    ASSERT_TRUE(agent::schedule_validate(observing.scheduler->list, request, TICK_NOON, TICK_UTC));
    EXPECT_TRUE(std::holds_alternative<EffectNone>(scheduler_tick(observing, TICK_NOON + 60)));
    EXPECT_TRUE(observing.schedule_runner->pending.empty());
    EXPECT_EQ(observing.scheduler->list.schedules[0].history.back().mark, ScheduleMark::Skipped);
    EXPECT_EQ(observing.scheduler->list.schedules[0].history.back().line, "observe");
    // The note is the would-run note of every source, kept in the would-run log too.
    ASSERT_EQ(observing.would_run.size(), 1u);
    EXPECT_EQ(observing.would_run[0].kind, "schedule");
    EXPECT_EQ(observing.would_run[0].detail, "p");
    EXPECT_NE(observing.transcript.back().find("\xE2\x86\xBB would run: schedule s-1 \xC2\xB7 p (autonomy = observe)"),
              std::string::npos)
        << observing.transcript.back();
}

TEST_F(Scheduler, FramesOfRuns)
{
    ScheduleEntry& loop = add(agent::SchedulePaced{});
    loop.runs = 1;
    FiredRun run{true, 400, loop.id, TICK_NOON, 3, false, false, false};
    const std::string first = schedule_run_frame(loop, run, TICK_UTC, TICK_NOON + 400);
    EXPECT_EQ(first.substr(0, first.find('\n')), "[quarnel schedule s-1 · x · run 1 · due 12:00, ran 12:06]");
    EXPECT_NE(first.find("\n[late by 6m: the machine slept or the session was busy; 3 earlier runs were passed by]\n"),
              std::string::npos);
    EXPECT_NE(first.find("This is a self-paced loop."), std::string::npos);
    EXPECT_NE(first.find("[saved by the person at 12:00]"), std::string::npos);
    EXPECT_EQ(first.find("[the last run:"), std::string::npos);
    loop.runs = 3;
    agent::schedule_history_push(loop, 0, 0, ScheduleMark::Failed, "it broke\nbadly");
    agent::schedule_history_push(loop, 0, 0, ScheduleMark::Running, "");
    loop.origin = agent::ScheduleOrigin::Model;
    run = {false, 0, loop.id, TICK_NOON, 0, false, true, true};
    const std::string later = schedule_run_frame(loop, run, TICK_UTC, TICK_NOON);
    EXPECT_EQ(later.substr(0, later.find('\n')), "[quarnel schedule s-1 · x · run 3, ran 12:00]");
    EXPECT_NE(later.find("[the last run: × it broke]\n"), std::string::npos);
    EXPECT_NE(later.find("[this is its last run: the schedule ends with it]\n"), std::string::npos);
    EXPECT_NE(later.find("End with `WAKE: <1m-1h> — why` or `WAKE: stop — why`.\n"), std::string::npos);
    EXPECT_NE(later.find("[saved by the model with cron_create at 12:00: it carries none"), std::string::npos);
}

TEST_F(Scheduler, ViewRowsActionsAndHistory)
{
    schedules_view_refresh(state, TICK_NOON, true);
    EXPECT_TRUE(state.schedule_window->entries.empty());
    EXPECT_EQ(state.schedule_runner->next_line, "");
    add(agent::ScheduleAt{TICK_NOON + 3600}, "stretch", true);
    add(agent::ScheduleEvery{600, TICK_NOON});
    schedules_view_refresh(state, TICK_NOON, false);
    ASSERT_EQ(state.schedule_window->entries.size(), 2u);
    EXPECT_EQ(state.schedule_window->entries[0].id, "s-2"); // the newest first
    EXPECT_EQ(state.schedule_window->entries[1].prompt, "remind stretch");
    EXPECT_EQ(state.schedule_runner->next_line, "next 12:10");

    const auto act = [&](ScheduleActionKind kind, std::string id) {
        return schedule_action(state, ScheduleAction{kind, std::move(id)}, true, TICK_NOON);
    };
    act(ScheduleActionKind::PauseResume, "s-2");
    EXPECT_EQ(last_line(), "↻ s-2 paused");
    schedules_view_refresh(state, TICK_NOON, false);
    EXPECT_TRUE(state.schedule_window->entries[0].paused);
    EXPECT_NE(state.schedule_window->entries[0].history.find("paused: paused by you"), std::string::npos);
    act(ScheduleActionKind::PauseResume, "s-9");
    EXPECT_EQ(last_line(), "↻ there is no schedule s-9");
    // Run now on a reminder shows it at once; its history has the entry run now added.
    act(ScheduleActionKind::RunNow, "s-1");
    EXPECT_EQ(last_line(), "◷ s-1 reminder: stretch");
    EXPECT_EQ(service->list.schedules[0].history.size(), 1u);
    // Resuming a done one-time schedule whose time is past says so and leaves it done.
    service->list.schedules[0].status = ScheduleStatus::Done;
    schedule_action(state, ScheduleAction{ScheduleActionKind::PauseResume, "s-1"}, true, TICK_NOON + 7200);
    EXPECT_EQ(last_line(), "↻ s-1's time has passed");
    EXPECT_EQ(service->list.schedules[0].status, ScheduleStatus::Done);

    ScheduleEntry& every = service->list.schedules[1];
    every.history.push_back({TICK_NOON, TICK_NOON, ScheduleMark::Ok, "fine", 0, 0});
    every.history.push_back({TICK_NOON + 600, TICK_NOON + 600, ScheduleMark::Failed, "broke", 125, 2});
    every.runs = 2;
    every.cents = 125;
    ScheduleActionResult history = act(ScheduleActionKind::History, "s-2");
    ASSERT_TRUE(history.sheet_title);
    EXPECT_EQ(*history.sheet_title, "schedule · s-2");
    EXPECT_EQ(history.sheet_text, "s-2 · every · x\ncheck the build\n\n12:10 × broke · $1.25 · 2 tokens\n12:00 √ fine\n\n"
                                  "2 runs · $1.25 · 0 tokens\n");
    EXPECT_EQ(schedule_history_sheet(service->list.schedules[0], TICK_UTC, TICK_NOON).second.find("no runs yet"),
              std::string::npos); // it has run-now's entry
    act(ScheduleActionKind::Delete, "s-2");
    EXPECT_EQ(last_line(), "↻ s-2 deleted");
    EXPECT_EQ(service->list.schedules.size(), 1u);
}

// In Russian the counts of runs and tokens take the form their number asks for: the singular for
// 1 and 21, the few form for 2 to 4 and 22, the many form otherwise.
TEST_F(Scheduler, RussianCountsInTheHistoryAgreeWithTheirNumbers)
{
    ScheduleEntry& every = add(agent::ScheduleEvery{600, TICK_NOON});
    const struct {
        uint32_t runs;
        uint64_t tokens;
        std::string_view totals;
    } cases[] = {
        {1, 21, "1 запуск · $0.00 · 21 токен"},
        {3, 22, "3 запуска · $0.00 · 22 токена"},
        {5, 12, "5 запусков · $0.00 · 12 токенов"},
        {24, 104, "24 запуска · $0.00 · 104 токена"},
    };
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runs);
        every.runs = c.runs;
        every.tokens = c.tokens;
        const std::string text = schedule_history_sheet(every, TICK_UTC, TICK_NOON).second;
        EXPECT_TRUE(text.ends_with("\n" + std::string(c.totals) + "\n")) << text;
    }
    ++service->list.change_counter;
    schedules_view_refresh(state, TICK_NOON, false);
    ASSERT_EQ(state.schedule_window->entries.size(), 1u);
    EXPECT_NE(state.schedule_window->entries[0].history.find(" · 24 запуска"), std::string::npos)
        << state.schedule_window->entries[0].history;
    state::set_ui_language(before);
}

// The side panel lists the armed and then the paused schedules, each by its next slot, as the id
// and the prompt followed by the status part with its own separator; done and expired ones leave it.
TEST_F(Scheduler, SideLinesListArmedThenPausedAndLeaveOutTheEnded)
{
    add(agent::ScheduleAt{TICK_NOON + 60}, "stretch", true);      // s-1, done below
    add(agent::ScheduleAt{TICK_NOON + 7200}, "warm up");           // s-2, 14:00
    add(agent::ScheduleEvery{600, TICK_NOON}, "check\nthe build"); // s-3, 12:10
    add(agent::ScheduleEvery{900, TICK_NOON}, "tidy");             // s-4, paused below
    add(agent::ScheduleAt{TICK_NOON + 120}, "gone");               // s-5, expired below
    std::vector<ScheduleEntry>& all = service->list.schedules;
    all[0].status = ScheduleStatus::Done;
    all[0].history.push_back({TICK_NOON + 60, TICK_NOON + 60, ScheduleMark::Said, "", 0, 0});
    all[2].history.push_back({TICK_NOON, TICK_NOON, ScheduleMark::Ok, "fine", 125, 0});
    all[3].status = ScheduleStatus::Paused;
    all[4].status = ScheduleStatus::Expired;
    ++service->list.change_counter;
    schedules_view_refresh(state, TICK_NOON, false);
    ASSERT_EQ(state.schedule_window->entries.size(), 5u) << "the window keeps every schedule";
    EXPECT_EQ(state.schedule_window->entries[2].prompt, "check the build") << "a line feed parts words";
    const std::vector<ScheduleSideLine>& lines = state.schedule_runner->side_lines;
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<std::tuple<std::string, std::string, std::string, bool>> want = {
        {"s-3", "s-3 check the build", " · 12:10 · √ $1.25", false},
        {"s-2", "s-2 warm up", " · 14:00", false},
        {"s-4", "s-4 tidy", " · paused", true},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(lines[i].id, std::get<0>(want[i])) << i;
        EXPECT_EQ(lines[i].text, std::get<1>(want[i])) << i;
        EXPECT_EQ(lines[i].status, std::get<2>(want[i])) << i;
        EXPECT_EQ(lines[i].dimmed, std::get<3>(want[i])) << i;
    }
    EXPECT_EQ(lines[0].glyph, SCHEDULE_LOOP_GLYPH);
    EXPECT_EQ(lines[1].glyph, SCHEDULE_ONCE_GLYPH);
    // An armed schedule without a next slot (a paced loop's run going) says it runs.
    all[1].next.reset();
    all[1].history.push_back({TICK_NOON, TICK_NOON, ScheduleMark::Running, "", 0, 0});
    ++service->list.change_counter;
    schedules_view_refresh(state, TICK_NOON, false);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].id, "s-2");
    EXPECT_EQ(lines[1].status, " · running");
}

TEST(ScheduleNotify, SequencesTmuxCredentialsAndTheRepeatGuard)
{
    const struct {
        NotifyKind kind;
        bool tmux;
        std::string_view text;
        std::string_view bytes;
    } cases[] = {
        {NotifyKind::BellOnly, false, "x", "\a"},
        {NotifyKind::Osc777, false, "hi", "\x1b]777;notify;quarnel;hi\x1b\\\a"},
        {NotifyKind::Osc99, false, "hi", "\x1b]99;;quarnel: hi\x1b\\\a"},
        {NotifyKind::Osc9, true, "hi", "\x1bPtmux;\x1b\x1b]9;quarnel: hi\x1b\x1b\\\x1b\\\a"},
        {NotifyKind::Osc9, false, "a;b\n c\x1b]0;x", "\x1b]9;quarnel: a b c ]0 x\x1b\\\a"},
        // Bytes that are no UTF-8 (a lone 8-bit string terminator, an 8-bit CSI, a cut sequence)
        // reach the terminal as U+FFFD.
        {NotifyKind::Osc9, false, "done\x9c\x1b]0;pwned\x07 \x9b" "31m red \xe2\x80",
         "\x1b]9;quarnel: done\xEF\xBF\xBD ]0 pwned \xEF\xBF\xBD" "31m red \xEF\xBF\xBD\x1b\\\a"},
        {NotifyKind::Osc777, true, "s-1\x9c",
         "\x1bPtmux;\x1b\x1b]777;notify;quarnel;s-1\xEF\xBF\xBD\x1b\x1b\\\x1b\\\a"},
        {NotifyKind::Osc9, false, "key sk-ant-api03-aaaaaaaaaaaaaaaaaaaaaaaa",
         "\x1b]9;quarnel: a schedule's line (hidden: it looks like a credential)\x1b\\\a"},
    };
    for (const auto& c : cases) {
        std::string out;
        notify_sequence_build(c.kind, c.tmux, c.text, out);
        EXPECT_EQ(out, c.bytes) << c.text;
    }
    std::string cut;
    notify_sequence_build(NotifyKind::Osc9, false, std::string(121, 'a'), cut);
    EXPECT_EQ(cut, "\x1b]9;quarnel: " + std::string(120, 'a') + "…\x1b\\\a");
    std::string whole;
    notify_sequence_build(NotifyKind::Osc9, false, std::string(120, 'a'), whole);
    EXPECT_EQ(whole, "\x1b]9;quarnel: " + std::string(120, 'a') + "\x1b\\\a");

    const auto kind = [](state::InjectedEnv::Vars vars) {
        bool tmux = false;
        const NotifyKind k = notify_kind_detect(state::InjectedEnv(std::move(vars)), tmux);
        return std::pair{k, tmux};
    };
    EXPECT_EQ(kind({{"WT_SESSION", "1"}, {"KITTY_WINDOW_ID", "2"}}).first, NotifyKind::Osc777);
    EXPECT_EQ(kind({{"TERM", "xterm-kitty"}}).first, NotifyKind::Osc99);
    EXPECT_EQ(kind({{"TERM_PROGRAM", "WezTerm"}, {"TMUX", "/tmp/t"}}), std::pair(NotifyKind::Osc9, true));
    EXPECT_EQ(kind({{"TERM", "foot-extra"}}).first, NotifyKind::Osc777);
    EXPECT_EQ(kind({{"TERM", "xterm-256color"}, {"TMUX", ""}}), std::pair(NotifyKind::BellOnly, false));

    AppState state;
    const state::InjectedEnv kitty(state::InjectedEnv::Vars{{"KITTY_WINDOW_ID", "1"}});
    schedule_notify_terminal(state, "s-1", "done", 1000, kitty);
    schedule_notify_terminal(state, "s-1", "again", 1299, kitty);
    EXPECT_EQ(state.schedule_runner->notify_output, "\x1b]99;;quarnel: done\x1b\\\a");
    schedule_notify_terminal(state, "s-1", "later", 1600, state::InjectedEnv(state::InjectedEnv::Vars{{"TERM_PROGRAM", "WezTerm"}}));
    EXPECT_EQ(state.schedule_runner->notify_output, "\x1b]99;;quarnel: done\x1b\\\a\x1b]99;;quarnel: later\x1b\\\a");
    state.schedule_runner->notify_output.clear();
    state.settings.schedule_notify = state::ScheduleNotify::Bell;
    schedule_notify_terminal(state, "s-2", "x", 1600, kitty);
    EXPECT_EQ(state.schedule_runner->notify_output, "\a");
    state.settings.schedule_notify = state::ScheduleNotify::Off;
    schedule_notify_terminal(state, "s-3", "x", 1600, kitty);
    EXPECT_EQ(state.schedule_runner->notify_output, "\a");
}

} // namespace
} // namespace quarnel::app
