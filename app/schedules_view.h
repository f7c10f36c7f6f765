// app/schedules_view.h: what the schedules window shows (one row per schedule, the newest first,
// with its status and detail line) rebuilt when the schedules change, the actions on one schedule
// (pause or resume, run now, delete, history) and the history sheet's text. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui_action.h"
#include "app/fwd.h"
#include "agent/journal/records/schedule_record.h"
#include "state/zone/zone.h"

namespace quarnel::app {

enum class ScheduleActionKind : uint8_t { None = 0, History = 1, PauseResume = 2, RunNow = 3, Delete = 4, Keys = 5 };

struct ScheduleAction {
    ScheduleActionKind kind = ScheduleActionKind::None;
    std::string id;
};

// The window's hint line.
inline constexpr std::string_view SCHEDULE_WINDOW_HINT =
    "↑↓ choose · Enter history · Space pause/resume · r run now · d delete · F1 keys · Esc close";

// Rebuilds the rows when forced or when the schedules changed since the last build, and keeps the
// selection on the list.
void schedules_view_refresh(AppState& state, int64_t now, bool force);

// What an action asks of its caller: a sheet to open, and a turn to start.
struct ScheduleActionResult {
    std::optional<std::string> sheet_title;
    std::string sheet_text;
    std::optional<TurnJob> turn;
};

// Runs one action; its answer goes to the transcript (`from_command`) or the flash line.
ScheduleActionResult schedule_action(AppState& state, const ScheduleAction& action, bool from_command, int64_t now);

// The history sheet of one schedule: its title and text.
std::pair<std::string, std::string> schedule_history_sheet(const agent::ScheduleEntry& schedule,
                                                           const state::Zone& zone, int64_t now);

} // namespace quarnel::app
