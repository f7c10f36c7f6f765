// app/background_windows_state.h: what the background jobs and schedule windows keep in the app
// state: the jobs view (rows, checks, the followed output), the selection and scroll, the rows the
// drawing could show, and the armed delete of the schedule window. UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/side_panel_state.h"
#include "tools/jobs/job_table.h"

namespace quarnel::app {

// One background job as the UI shows it, newest first in the view.
struct JobRow {
    uint32_t number = 0;     // the job's id in the session's job table
    std::string command;     // the command's first line, terminal-safe
    std::string label;       // the job's name; empty: none
    std::string tail;        // the job's recent output, terminal-safe
    uint32_t status = 0;     // as the side panel's job rows: 0 running, 1 exited, 2 killed, 3 ended, 4 stopped
    int32_t exit_code = 0;   // meaningful for status 1
    PanelInstant started;
    std::optional<std::chrono::steady_clock::time_point> told; // the model heard of its end
    uint64_t output_version = 0;
    uint64_t tail_version = UINT64_MAX; // the first sync fetches the tail
    bool ended_untold = false;
};

// When a running job is looked at again (the idle step's five-minute check).
struct JobCheck {
    uint32_t job = 0;
    std::chrono::steady_clock::time_point next;
};

// The job whose output window is open and how far the window has read its output.
struct JobFollow {
    uint32_t job = 0;
    uint64_t offset = 0;        // bytes of the job's output read so far
    size_t lines_at_append = 0; // the window's complete lines at the last append
    std::string partial;        // the last line, not ended yet
    bool from_jobs_window = false;
};

// The UI's copy of the session's background jobs: the jobs window's rows, selection and scroll,
// the five-minute checks, and the followed job's output. UI thread; the table is shared.
struct JobView {
    bool open = false;
    std::vector<JobRow> jobs;
    size_t running = 0;
    std::vector<JobCheck> checks;
    size_t selected = 0;
    size_t first_visible = 0;
    size_t visible_rows = 0; // written by the drawing
    std::string scratch;
    std::shared_ptr<tools::JobTable> table; // none: no job table in this session
    std::optional<JobFollow> follow;
};

struct ScheduleWindowRow {
    std::string id;
    std::string kind;
    std::string when;
    std::string prompt;
    std::string history;
    bool paused = false;
    bool armed = false;
    std::optional<int64_t> next_fire; // Unix seconds, when known
};

struct ScheduleWindowState {
    bool open = false;
    std::vector<ScheduleWindowRow> entries;
    size_t selected = 0;
    size_t first_visible = 0;
    size_t visible_rows = 0; // written by the drawing
    bool delete_armed = false;
    size_t delete_row = 0; // the row the delete was armed on
};

} // namespace quarnel::app
