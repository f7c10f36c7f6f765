// tools/fronts/schedule_tools.h: the session's schedules as the model's schedule tools (`remind`,
// `cron_create`, `cron_list`, `cron_delete`) reach them: argument reading, the list lines and the
// result texts over the planning aids' `ScheduleSet`, which the terminal UI's scheduler shares.
// Any tool thread; the set's lock is held only around each operation.
#pragma once

#include "agent/planning/schedule_set.h"
#include "json/tool_args.h"
#include "state/zone/zone.h"
#include "tools/dispatch/tool_outcome.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace quarnel::tools {

// The session's schedules, their zone and the listener of their changes.
class ScheduleService {
public:
    agent::ScheduleSet list;
    bool autonomy_observe = false;
    // The session's listener, called after every add or removal (under `hook_lock`), never with
    // the set's lock held.
    std::mutex hook_lock;
    std::function<void()> changed_hook;
    // The zone local times are read in: the process's, unless set (tests give their own).
    const state::Zone* zone = nullptr;

    const state::Zone& time_zone() const { return zone ? *zone : state::zone_resolve(); }
};

// The tool of that name with its arguments; `now` in seconds since 1970.
ToolOutcome schedule_tool_run(ScheduleService& service, std::string_view name, const json::ToolArgs& args,
                              int64_t now);

std::string schedule_create_run(ScheduleService& service, std::string_view when, std::string_view prompt,
                                int64_t now, bool& is_error);
std::string schedule_list_run(ScheduleService& service, int64_t now);
std::string schedule_delete_run(ScheduleService& service, std::string_view id, bool& is_error);
void schedules_changed_notify(ScheduleService& service);

} // namespace quarnel::tools
