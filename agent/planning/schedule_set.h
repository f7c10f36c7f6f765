// agent/planning/schedule_set.h: a session's schedules (at most 50) behind one mutex: the checks
// of a new schedule with its first run, pausing by id, the run history, the resume of a stored
// session with its report line, the display words, and what a finished run makes of its
// schedule. Every operation runs with `lock` held by the caller and never blocks.
#pragma once

#include "agent/journal/records/schedule_record.h"
#include "agent/planning/schedule_when.h"
#include "platform/error.h"
#include "state/zone/zone.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr size_t SCHEDULES_MAX = 50;
inline constexpr size_t SCHEDULE_PROMPT_MAX = 4096;

// The limits the owner copies from the settings; an unset key keeps its default.
struct ScheduleLimits {
    uint32_t run_steps = 30;
    uint32_t run_minutes = 10;
    uint32_t run_cents = 50;        // a run above this pauses its schedule; 0: no limit
    uint32_t day_cents = 500;       // one schedule in one local day
    uint32_t all_day_cents = 1000;  // all schedules in one local day
    uint32_t days = 7;              // lifetime of a recurring schedule; 0 counts as 1
    uint32_t min_interval = 60;     // the shortest Every interval, seconds
    uint32_t turns_in_a_row = 8;    // scheduled runs without the person; 0: no limit
    uint32_t loop_min_wake = 60;    // the shortest wake of a self-paced loop, at most 3600
};

struct ScheduleSet {
    std::mutex lock;
    std::vector<ScheduleEntry> schedules; // in creation order
    uint64_t change_counter = 0;          // raised by every change, so that owners store and redraw
    uint32_t last_id = 0;
    bool resumed = false;
    // Raised when another session's records replace these: ids start again with each session, so
    // a run handed over before names a schedule of this generation only.
    uint64_t generation = 0;
    ScheduleLimits limits;
    std::vector<int64_t> fire_times; // runs handed over in the last hour, oldest first
    int64_t day = 0;                 // local day of `day_cents`
    uint64_t day_cents = 0;          // spent by all schedules on that day
    bool person_scheduled = false;   // a schedule command was typed: the model's cron tools are offered
};

// What `schedule_validate` examines.
struct NewSchedule {
    std::string said;
    std::string prompt;
    When when = ScheduleAt{};
    bool remind = false;
    bool by_model = false;
    bool first_now = false; // an Every schedule runs at once rather than one interval later
};

ScheduleEntry* schedule_find(ScheduleSet& set, std::string_view id);
// Removes the schedule; false when there is none.
bool schedule_remove(ScheduleSet& set, std::string_view id);

// Checks the request, computes its first run and appends it armed: its id "s-N". The error text
// leaves the set unchanged.
Result<std::string> schedule_validate(ScheduleSet& set, const NewSchedule& request, int64_t now,
                                      const state::Zone& zone);
// Pauses an armed schedule; "there is no schedule …" or "… is … already" otherwise.
Result<void> schedule_pause(ScheduleSet& set, std::string_view id, std::string_view why);

void schedule_history_push(ScheduleEntry& record, int64_t slot, int64_t fired, ScheduleMark mark, std::string line);
// The running entry of that slot becomes skipped with the note, or a skipped entry is added.
void schedule_mark_skipped(ScheduleSet& set, std::string_view id, int64_t slot, int64_t fired, std::string note);

// Takes the records a resumed session's journal held: recurring ones and passed prompts pause,
// runs that were going are marked stopped, ids go on after the largest.
void schedule_resume_notes(ScheduleSet& set, std::vector<ScheduleEntry> records, int64_t now);
// The one line on what a resume brought back, asked once; none when nothing is to say.
std::optional<std::string> schedules_resume_report(ScheduleSet& set, const state::Zone& zone, int64_t now);

// "armed", "paused", "done", "expired" and "remind", "once", "every", "cron", "loop", in the UI
// language.
std::string schedule_status_name(ScheduleStatus status);
std::string schedule_kind_name(const When& when, bool remind);
// The glyph of a run's mark as the lists show it: "⋯", "√", "×", "!", "√", "skipped", "missed".
std::string schedule_mark_shown(ScheduleMark mark);
// "there is no schedule {id}: /schedule lists them", in the UI language.
std::string schedule_no_such_message(std::string_view id);
// Whole dollars, ".", two-digit cents: 73 gives "$0.73".
std::string schedule_dollars_text(uint64_t cents);

// One finished scheduled run, as the turn's end reports it.
struct RunOutcome {
    std::optional<std::string> pause_reason;
    bool stopped = false;
    bool failed = false;
    std::optional<std::string> error;
    std::optional<int64_t> limit_reset;
    std::string answer;
    uint64_t cents = 0;
};

// What the run makes of its schedule: retry sooner, pause, take a paced loop's WAKE line, end or
// expire. The notice for the transcript, in the UI language; none when nothing is to say.
std::optional<std::string> schedule_after_run(ScheduleEntry& record, const RunOutcome& outcome,
                                              const ScheduleLimits& limits, int64_t now);

} // namespace quarnel::agent
