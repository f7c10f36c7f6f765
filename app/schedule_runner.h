// app/schedule_runner.h: the terminal UI's side of the session's schedules: the runs handed over
// and waiting to start, the scheduled run in progress, the typing hold, the terminal
// notifications and the next wake time the main loop sleeps towards. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::app {

struct ScheduleWakeAt; // app/schedule_wake.h

inline constexpr std::string_view SCHEDULE_LOOP_GLYPH = "\xE2\x86\xBB"; // ↻
inline constexpr std::string_view SCHEDULE_ONCE_GLYPH = "\xE2\x97\xB7"; // ◷

// One due run of a schedule, handed over by the tick and started when the session is free.
struct FiredRun {
    bool late = false;
    int64_t lateness = 0;
    std::string id;
    int64_t slot = 0;
    uint32_t passed = 0; // earlier slots passed by while the machine slept
    bool remind = false;
    bool last = false;   // the schedule ends with this run
    bool manual = false; // "run now"
    uint64_t generation = 0; // the schedule set's, when it was handed over
};

// The scheduled run in progress: its schedule, why it was stopped, its deadline (Unix seconds) and
// the session's counters when it began.
struct ScheduledRunNow {
    std::string id;
    std::optional<std::string> stop_reason;
    int64_t deadline = 0;
    uint64_t cost_start = 0; // the session's cost counter, 10^-12 dollars
    uint32_t counter = 0;
    uint64_t generation = 0; // the schedule set's, when it started
};

// One schedule's line in the side panel: its glyph, "{id} {prompt}" on one line, then its status
// part (" · paused", " · 18:00" or " · running", with the newest result's mark), which carries its
// own leading separator.
struct ScheduleSideLine {
    std::string id;
    std::string_view glyph;
    std::string text;
    std::string status;
    bool dimmed = false; // paused
};

enum class NotifyKind : uint8_t { Unknown = 0, BellOnly = 1, Osc777 = 2, Osc9 = 3, Osc99 = 4 };

struct ScheduleRunner {
    std::optional<int64_t> hold; // due runs wait until then while the person types
    std::vector<FiredRun> pending; // the first starts next
    std::optional<ScheduledRunNow> current;
    uint32_t in_a_row = 0;  // scheduled runs since the person last sent a prompt
    bool limit_said = false; // the in-a-row notice was shown
    // The next wake in Unix seconds, 0 for none; the main loop runs the tick when it comes.
    int64_t wake = 0;
    // The next due timed run, shared with the session's watcher, which posts the tick when it
    // comes; none without a watcher.
    std::shared_ptr<ScheduleWakeAt> wake_at;
    // Terminal notifications: the kind detected once, the last notification per schedule, and
    // the bytes the draw path writes with its next frame.
    NotifyKind notify_kind = NotifyKind::Unknown;
    bool tmux = false;
    std::vector<std::pair<std::string, int64_t>> notified;
    std::string notify_output;
    // The view of the window and the panel was built from this change counter.
    bool view_valid = false;
    uint64_t view_counter = 0;
    std::string next_line;    // "next 18:00", or empty
    std::string summary_line; // "↻ next 18:00", or "↻ s-1 running"
    // The armed and paused schedules, armed first, each group by its next slot.
    std::vector<ScheduleSideLine> side_lines;
};

} // namespace quarnel::app
