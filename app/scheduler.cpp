/*
 * Finds the schedules whose time has come, hands their runs over and works out when to look again.
 * scheduler_tick lets tick_one decide each due entry under the set's lock, then releases it and
 * passes the runs to schedule_fire, which shows reminders at once and queues other runs in the
 * runner's pending list. auto_schedule_turn then starts at most one, and scheduler_next_wake comes
 * last, working from the state those steps left. A tick that finds the current run past its
 * deadline only stops it. Runs carry the set's generation, so a run from another set matches no
 * schedule here.
 */
#include "app/scheduler.h"
#include "app/app_effect.h"

#include "app/schedule_wake.h"
#include "app/auto_turns.h"

#include <algorithm>
#include <limits>

#include "app/notices.h"
#include "app/schedule_notify.h"
#include "app/schedule_start.h"
#include "app/schedules_view.h"
#include "platform/file.h"
#include "state/lang/lang.h"
#include "text/dates.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "app/schedule_runner.h"
#include "tools/fronts/schedule_tools.h"
#include "agent/journal/records/schedule_record.h"
#include "agent/planning/schedule_set.h"
#include "agent/planning/schedule_when.h"
#include "state/zone/zone.h"

namespace quarnel::app {

namespace {

using agent::ScheduleEntry;
using agent::ScheduleMark;
using agent::ScheduleStatus;

// Compared with >=, so a prompt exactly 12 h (43200 seconds) late still runs and one 43201 seconds
// late does not.
constexpr int64_t MISSED_AFTER = 43201;                 // a one-time prompt more than 12 h late
constexpr int64_t CATCH_UP_DAY = 86401;
constexpr size_t RUNAWAY_RUNS = 60;

bool recurring(const ScheduleEntry& s)
{
    return std::holds_alternative<agent::ScheduleEvery>(s.rule) || std::holds_alternative<agent::ScheduleCron>(s.rule);
}

std::string dollars_whole(uint32_t cents) { return std::to_string(cents / 100); }

// What one due schedule comes to in the tick.
struct TickDecision {
    std::optional<FiredRun> run;
    std::optional<std::string> notice;
};

// The caller holds the set's lock and passes an armed entry whose next is set and not after now;
// next is read without a check. Each path moves next on, clears it or changes the status, so the
// same slot does not come up again in the following tick.
TickDecision tick_one(agent::ScheduleSet& set, ScheduleEntry& s, const state::Zone& zone, int64_t now)
{
    TickDecision out;
    int64_t slot = *s.next;
    const int64_t lateness = now - slot;
    const bool once = std::holds_alternative<agent::ScheduleAt>(s.rule);
    const agent::ScheduleLimits& limits = set.limits;
    ++set.change_counter;
    // A one-time prompt long overdue does not run; a reminder is shown however late.
    if (once && !s.remind && lateness >= MISSED_AFTER) {
        agent::schedule_history_push(s, slot, now, ScheduleMark::Missed, "late by more than 12h");
        s.status = ScheduleStatus::Done;
        s.why = "missed: the machine slept past it";
        s.next.reset();
        out.notice = state::translate_filled("{} missed: it was due {}, {} ago",
                                             {s.id, agent::schedule_format_when(slot, zone, now),
                                              agent::schedule_duration_text(lateness)});
        return out;
    }
    // Catch-up after a sleep: the stretch older than a day counts once, the rest slot by slot.
    uint32_t passed = 0;
    if (recurring(s)) {
        // Without a slot in the last day the run is for the slot that was due, nothing passed.
        bool walk = true;
        // Jumps to the first slot of the last 24 hours, so a long sleep is not walked through from
        // its start. An hourly schedule three days late begins there with passed at 1, and the
        // loop adds the rest. A weekly one may have no slot in that stretch: it keeps the slot
        // that was due.
        if (lateness >= CATCH_UP_DAY) {
            const std::optional<int64_t> recent = agent::schedule_slot_after(s.rule, now - 86400, zone);
            walk = recent && *recent <= now;
            if (walk) {
                slot = *recent;
                passed = 1;
            }
        }
        // Due at 10:00, hourly, now 12:30: the loop moves slot to 11:00 and then 12:00, so passed
        // is 2 and one run goes for 12:00.
        for (std::optional<int64_t> after = walk ? agent::schedule_slot_after(s.rule, slot, zone) : std::nullopt;
             after && *after <= now; after = agent::schedule_slot_after(s.rule, slot, zone)) {
            slot = *after;
            if (passed < std::numeric_limits<uint32_t>::max())
                ++passed;
        }
    }
    // A slot already taken runs nothing; the next slot moves past it.
    if (s.last_slot && *s.last_slot >= slot) {
        // After the wall clock was set back, the last slot can lie ahead of now; counting from the
        // later of the two keeps next from landing on a slot already taken.
        const int64_t t = std::max(*s.last_slot, now);
        s.next = std::holds_alternative<agent::SchedulePaced>(s.rule) ? std::nullopt
                                                                      : agent::schedule_slot_after(s.rule, t, zone);
        return out;
    }
    if (const auto* every = std::get_if<agent::ScheduleEvery>(&s.rule); every && s.last_slot) {
        const int64_t least = std::max<int64_t>(every->every, limits.min_interval);
        // Half the interval is the least distance between two slots: with 600 seconds, 299 apart
        // pauses the schedule (598 < 600) and 300 does not.
        if (2 * (slot - *s.last_slot) < least) {
            const std::string reason(state::translate_ui_text(
                "the scheduler fired too often — paused; this is a bug, please report"));
            s.status = ScheduleStatus::Paused;
            s.why = reason;
            out.notice = s.id + " " + reason;
            return out;
        }
    }
    // Reminders start no turn and so cost nothing: neither the day budgets nor the hourly cap
    // apply to them.
    if (!s.remind) {
        const int64_t day = text::floor_div(now + state::zone_offset(zone, now), agent::SCHEDULE_DAY);
        if (s.day != static_cast<uint64_t>(day)) {
            s.day = static_cast<uint64_t>(day);
            s.day_cents = 0;
        }
        if (set.day != day) {
            set.day = day;
            set.day_cents = 0;
        }
        std::optional<std::string> reason;
        if (limits.day_cents != 0 && s.day_cents >= limits.day_cents)
            reason = state::translate_filled("today's ${} for it is spent", {dollars_whole(limits.day_cents)});
        else if (limits.all_day_cents != 0 && set.day_cents >= limits.all_day_cents)
            reason = state::translate_filled("today's ${} for all schedules is spent",
                                             {dollars_whole(limits.all_day_cents)});
        // The slot is used up without a run: runs and last_fired stay as they are, and a recurring
        // schedule goes on with its next slot after now.
        if (reason) {
            agent::schedule_history_push(s, slot, now, ScheduleMark::Skipped, *reason);
            s.last_slot = slot;
            s.next = recurring(s) ? agent::schedule_slot_after(s.rule, now, zone) : std::nullopt;
            return out;
        }
        // scheduler_tick has already dropped the times an hour old or more, so the size is the
        // number of runs in the last hour; with 60 of them, the next run pauses its schedule
        // instead.
        if (set.fire_times.size() >= RUNAWAY_RUNS) {
            const std::string count = std::to_string(RUNAWAY_RUNS);
            s.status = ScheduleStatus::Paused;
            s.why = "more than " + count + " runs in an hour across the schedules";
            out.notice = state::translate_filled("{} paused: more than {} runs in an hour across the schedules",
                                                 {s.id, count});
            return out;
        }
        set.fire_times.push_back(now);
    }
    // Hand the run over.
    s.last_slot = slot;
    s.last_fired = now;
    // Raised before the run is handed over, because the announcement and the frame print it as
    // this run's number.
    ++s.runs;
    if (passed > 0)
        agent::schedule_history_push(s, slot, now, ScheduleMark::Missed,
                                     state::translate_filled("{} earlier slots passed by: the machine slept",
                                                             {std::to_string(passed)}));
    // The missed entry above goes in first, so this one is the newest. Said is final; Running is
    // settled later by schedule_turn_finished or by a skip mark.
    agent::schedule_history_push(s, slot, now, s.remind ? ScheduleMark::Said : ScheduleMark::Running, "");
    bool last = false;
    if (once) {
        s.status = ScheduleStatus::Done;
        s.why = s.remind ? "said" : "ran";
        s.next.reset();
        last = true;
    } else if (std::holds_alternative<agent::SchedulePaced>(s.rule)) {
        s.next.reset(); // the model's answer names the next wake
    } else {
        s.next = agent::schedule_slot_after(s.rule, now, zone);
        // A schedule ends when its next slot would lie past its expiry: with expires at 5000, a
        // next slot of 5400 makes this the last run, while one at 5000 would still go.
        if (!s.next || (s.expires && *s.expires < *s.next)) {
            s.status = ScheduleStatus::Expired;
            s.next.reset();
            last = true;
        }
    }
    // Late against the slot it runs for: after a catch-up, that is the latest one.
    const int64_t late_by = now - slot;
    // Up to 90 seconds counts as on time. The values are positional and must follow the field
    // order of FiredRun; the lone false is manual.
    out.run = FiredRun{late_by > 90, late_by, s.id, slot, passed, s.remind, last, false, set.generation};
    return out;
}

void changed_hook_call(AppState& state)
{
    if (state.scheduler)
        tools::schedules_changed_notify(*state.scheduler);
}

} // namespace

agent::ScheduleLimits schedule_limits_from_settings(const state::Settings& settings)
{
    agent::ScheduleLimits limits;
    limits.run_steps = settings.schedule_run_steps.value_or(limits.run_steps);
    limits.run_minutes = settings.schedule_run_minutes.value_or(limits.run_minutes);
    limits.run_cents = settings.schedule_run_dollars.value_or(limits.run_cents);
    limits.day_cents = settings.schedule_day_dollars.value_or(limits.day_cents);
    // A day limit above the total for all schedules raises that total too, else the total would
    // cut it short: 2000 against 1000 gives 2000. A setting of 500, or of 0, leaves the 1000.
    if (settings.schedule_day_dollars)
        limits.all_day_cents = std::max(*settings.schedule_day_dollars, limits.all_day_cents);
    limits.days = settings.schedule_days.value_or(limits.days);
    limits.min_interval = settings.schedule_min_interval.value_or(limits.min_interval);
    limits.turns_in_a_row = settings.schedule_turns.value_or(limits.turns_in_a_row);
    return limits;
}

std::shared_ptr<tools::ScheduleService> scheduler_make(const state::Settings& settings)
{
    if (settings.schedules == state::SettingToggle::Off)
        return nullptr;
    auto service = std::make_shared<tools::ScheduleService>();
    service->list.limits = schedule_limits_from_settings(settings);
    return service;
}

int64_t schedule_wall_now() { return std::max<int64_t>(platform::wall_clock_ns() / 1'000'000'000, 0); }

// A wake of 0 also gives a delay of 0, so the caller must tell "none" apart before it sleeps.
int64_t schedule_wake_delay_ns(int64_t wake, int64_t wall_ns)
{
    constexpr int64_t SECOND_NS = 1'000'000'000;
    // Counted in whole seconds and held to a day before it is scaled to nanoseconds.
    const int64_t wall_s = text::floor_div(wall_ns, SECOND_NS);
    const int64_t ahead = wake <= wall_s                        ? 0
                          : wake >= wall_s + agent::SCHEDULE_DAY ? agent::SCHEDULE_DAY
                                                                 : wake - wall_s;
    // Takes off the part of the current second already gone: wake 100 at 97.25 s gives 3 s less
    // 0.25 s, so 2.75 s. For a wake already past the difference can be negative, hence the floor
    // of 0.
    return std::max<int64_t>(ahead * SECOND_NS - (wall_ns - wall_s * SECOND_NS), 0);
}

// The code 19 means a scheduled run may start and 7 that runs are only noted; other codes are
// reasons to wait, which skip_reason_text puts into words.
uint8_t schedule_gate(const AppState& state)
{
    const Instant now = std::chrono::steady_clock::now();
    return auto_gate(state.auto_turns, uint8_t(AutoTurnKind::Schedule), auto_snapshot(state, now), now);
}

std::string skip_reason_text(uint8_t code)
{
    // A code is the position in this table, so its order must match the gate's codes. 17 and 18
    // lie beyond its end and are answered separately, and codes above them give no text.
    static constexpr auto TEXTS = text::pack_texts([] {
        return std::to_array<std::string_view>(
            {"a turn ended well", "a turn was cut at the output limit", "a turn was refused", "a turn ended empty",
             "a turn was interrupted", "a turn failed", "auto turns were off", "autonomy was observe: only noted",
             "the session was busy", "a question waited for you", "a call was still open", "the goal was driving",
             "the goal was paused", "the conversation had just been opened", "", "a turn had just been interrupted",
             "the answer was cut"});
    });
    if (code == 17)
        return state::translate_filled("{} {} in a row without you", {"8", state::translate_ui_text("turns")});
    if (code == 18)
        return std::string(state::translate_ui_text("you were typing"));
    if (code < std::size(TEXTS))
        return std::string(state::translate_ui_text(TEXTS[code]));
    return {};
}

// Null means that the schedule is gone or that the run belongs to another set, where the same id
// could name a different schedule. The caller holds the set's lock for as long as it uses the
// pointer.
agent::ScheduleEntry* schedule_of_run(agent::ScheduleSet& set, std::string_view id, uint64_t generation)
{
    return generation == set.generation ? agent::schedule_find(set, id) : nullptr;
}

// Changes the history without taking the set's lock itself, so the caller must hold it.
void schedule_pending_drop(AppState& state, std::string_view id, int64_t now, std::string_view why)
{
    std::erase_if(state.schedule_runner->pending, [&](const FiredRun& run) {
        if (run.id != id)
            return false;
        // A run that will never start must not stay "running" in the history.
        if (state.scheduler && run.generation == state.scheduler->list.generation)
            agent::schedule_mark_skipped(state.scheduler->list, run.id, run.slot, now, std::string(why));
        return true;
    });
}

void schedule_fire(AppState& state, FiredRun run, int64_t now)
{
    if (!state.scheduler)
        return;
    tools::ScheduleService& service = *state.scheduler;
    ScheduleRunner& runner = *state.schedule_runner;
    const state::Zone& zone = service.time_zone();
    if (run.remind) {
        std::string text;
        {
            const std::lock_guard guard(service.list.lock);
            if (const ScheduleEntry* s = schedule_of_run(service.list, run.id, run.generation))
                text = s->prompt;
        }
        std::string note;
        if (run.late)
            note = state::translate_filled(" (due {}, late by {})", {agent::schedule_format_when(run.slot, zone, now),
                                                                     agent::schedule_duration_text(run.lateness)});
        std::string safe;
        text::push_sanitized_text(text, safe);
        app_push_notice_plain(state, state::translate_filled("{} {} reminder: {}{}", {SCHEDULE_ONCE_GLYPH, run.id, safe, note}));
        const std::string said = state::translate_filled("reminder: {}", {safe});
        flash_for(state, said, std::chrono::steady_clock::now());
        std::erase_if(runner.notified, [&](const auto& pair) { return pair.first == run.id; });
        schedule_notify_terminal(state, run.id, said, now);
        return;
    }
    // A run whose schedule is still at work is skipped, not queued, so a schedule slower than its
    // interval does not pile up runs.
    if (runner.current && runner.current->id == run.id && runner.current->generation == run.generation) {
        const std::lock_guard guard(service.list.lock);
        agent::schedule_mark_skipped(service.list, run.id, run.slot, now, "the previous run was still going");
        return;
    }
    // Keeps at most one pending run for each schedule: the older one is marked skipped with the
    // reason it was still waiting, and the newer goes to the end of the list.
    for (auto it = runner.pending.begin(); it != runner.pending.end(); ++it) {
        if (it->id != run.id || it->generation != run.generation)
            continue;
        const uint32_t limit = service.list.limits.turns_in_a_row;
        std::string reason;
        if (limit != 0 && runner.in_a_row >= limit)
            reason = state::translate_filled("{} scheduled runs in a row without you", {std::to_string(limit)});
        else if (const uint8_t verdict = schedule_gate(state); verdict == 19)
            reason = std::string(state::translate_ui_text(runner.hold ? "you were typing" : "the session was busy"));
        else
            reason = skip_reason_text(verdict);
        // Read before the erase, which leaves the iterator invalid; the loop must end with the
        // break for the same reason.
        const int64_t old_slot = it->slot;
        runner.pending.erase(it);
        const std::lock_guard guard(service.list.lock);
        agent::schedule_mark_skipped(service.list, run.id, old_slot, now,
                                     state::translate_filled("{}: merged into a later run", {reason}));
        break;
    }
    runner.pending.push_back(std::move(run));
}

AppEffect scheduler_tick(AppState& state, int64_t now)
{
    if (!state.scheduler)
        return EffectNone{};
    tools::ScheduleService& service = *state.scheduler;
    ScheduleRunner& runner = *state.schedule_runner;
    // A run past its minutes is stopped once; nothing else happens in this tick.
    if (runner.current && !runner.current->stop_reason && runner.current->deadline <= now && state.turn_running == 1) {
        uint32_t minutes = 10;
        {
            const std::lock_guard guard(service.list.lock);
            minutes = service.list.limits.run_minutes;
        }
        // Setting the reason keeps the next tick from stopping the run again, and
        // schedule_turn_finished passes it on as the pause reason. Schedules due now wait for a
        // later tick.
        runner.current->stop_reason = state::translate_filled("a run is {} minutes at most", {std::to_string(minutes)});
        state.turn_running = 2;
        scheduler_next_wake(state, now);
        return EffectStopTurn{};
    }
    std::vector<std::string> notices;
    std::vector<FiredRun> fired;
    {
        // Released before the loops below, because schedule_fire takes the same lock.
        const std::lock_guard guard(service.list.lock);
        const state::Zone& zone = service.time_zone();
        std::erase_if(service.list.fire_times, [&](int64_t at) { return now - at >= 3600; });
        for (ScheduleEntry& s : service.list.schedules) {
            if (s.status != ScheduleStatus::Armed || !s.next || *s.next > now)
                continue;
            TickDecision decision = tick_one(service.list, s, zone, now);
            if (decision.notice)
                notices.push_back(std::move(*decision.notice));
            if (decision.run)
                fired.push_back(std::move(*decision.run));
        }
    }
    for (const std::string& notice : notices)
        app_push_notice_plain(state, state::fill_placeholders("{} {}", {SCHEDULE_LOOP_GLYPH, notice}));
    for (FiredRun& run : fired)
        schedule_fire(state, std::move(run), now);
    if (!notices.empty() || !fired.empty())
        changed_hook_call(state);
    std::optional<TurnJob> job = auto_schedule_turn(state, now);
    scheduler_next_wake(state, now);
    if (job)
        return EffectStartTurn{std::move(*job)};
    return EffectNone{};
}

// The conditions for a pending run repeat the checks of auto_schedule_turn and must change along
// with them, else the main loop would wake again and again for a run that cannot start.
void scheduler_next_wake(AppState& state, int64_t now)
{
    ScheduleRunner& runner = *state.schedule_runner;
    if (!state.scheduler) {
        runner.wake = 0;
        return;
    }
    schedules_view_refresh(state, now, false);
    std::optional<int64_t> earliest;
    const auto consider = [&](int64_t at) {
        if (!earliest || at < *earliest)
            earliest = at;
    };
    uint32_t limit = 0;
    std::optional<int64_t> next_slot;
    {
        const std::lock_guard guard(state.scheduler->list.lock);
        limit = state.scheduler->list.limits.turns_in_a_row;
        // A slot that came is due now: the loop recomputes the wake every round, and the tick
        // always moves a due slot on.
        for (const ScheduleEntry& s : state.scheduler->list.schedules)
            if (s.status == ScheduleStatus::Armed && s.next) {
                consider(std::max(*s.next, now));
                // Kept as the slot itself, not raised to now, so a recompute with the same slot
                // stores the same time and does not signal the watcher.
                if (!next_slot || *s.next < *next_slot)
                    next_slot = *s.next;
            }
    }
    // The watcher is told only of timed slots: each tick moves a due one on, so its wake cannot
    // come round again at once (a pending run's "now" would).
    if (runner.wake_at)
        schedule_wake_store(*runner.wake_at, next_slot.value_or(0));
    if (runner.hold && *runner.hold > now)
        consider(*runner.hold);
    if (runner.current && !runner.current->stop_reason) {
        if (runner.current->deadline > now)
            consider(runner.current->deadline);
        else if (state.turn_running == 1)
            consider(now); // the run overstayed: the tick stops it
    }
    // A pending run waits for the session: while it is free (and the typing hold, if any, is
    // over) it is due now; the end of the turn that keeps it busy recomputes the wake.
    if (!runner.pending.empty() && !runner.current && (!runner.hold || *runner.hold <= now) &&
        schedule_gate(state) == 19 && (limit == 0 || runner.in_a_row < limit))
        consider(now);
    runner.wake = earliest.value_or(0);
}

} // namespace quarnel::app
