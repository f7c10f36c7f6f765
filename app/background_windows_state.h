// app/background_windows_state.h: what the background jobs and schedule windows keep in the app
// state: their rows, the selection and scroll, the rows the drawing could show, and the armed
// delete of the schedule window. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/side_panel_state.h"

namespace quarnel::app {

struct JobsWindowRow {
    uint32_t number = 0;
    std::string command;
    std::string label; // empty: none
    uint32_t status = 0; // as the side panel's job rows: 0 running, 1 exited, 2 killed, 3 ended, 4 stopped
    int32_t exit_code = 0;
    PanelInstant started;
};

struct JobsWindowState {
    bool open = false;
    std::vector<JobsWindowRow> jobs;
    size_t selected = 0;
    size_t first_visible = 0;
    size_t visible_rows = 0; // written by the drawing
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
