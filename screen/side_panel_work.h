// screen/side_panel_work.h: the side panel's sections about work in progress: the standing goal,
// the todo list, the running tool calls or the queue, background jobs and the schedule. UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "screen/side_panel.h"

namespace quarnel::screen {

// Goal, Todo, Running or Queue, Jobs and Schedule, each when it has something to show.
void side_work_sections_draw(SidePanelWriter& w, const app::SidePanelSnapshot& s);

// 1h05m, 3m07s, 42s.
void format_duration_ms(uint64_t ms, std::string& out);

// "exit -1", "killed", "ended", "stopped", or a running job's time in one unit ("running" with no
// clock).
void push_job_status(const app::PanelJob& job, app::PanelInstant now, std::string& out);
uint64_t job_status_width(const app::PanelJob& job, app::PanelInstant now);

void side_todo_row(SidePanelWriter& w, uint16_t index, const app::PanelTodoStep& step, app::PanelInstant now);

} // namespace quarnel::screen
