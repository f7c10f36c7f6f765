// transcript/job_output_sheet.h: one background job's output in the sheet (kind "job"): opening it
// on a job, following the job's new output as it arrives, and how raw output becomes sheet lines.
// UI thread; the job table's lock is held only while the new bytes are copied.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/background_windows_state.h"
#include "app/sheet_state.h"

namespace quarnel::transcript {

// Past this many lines the window is opened afresh rather than grown.
inline constexpr size_t JOB_OUTPUT_MAX_LINES = 20'000;
inline constexpr uint8_t JOB_OUTPUT_SKIPPED_STYLE = 6;

// Opens the window on the job and fills it at once; nothing for a job the view has no row for.
// The jobs window closes; the follow record remembers whether it was open.
void job_output_open(app::JobView& view, uint32_t job, app::SheetState& sheet);

// Adds the followed job's output written since the last call; the follow record goes when the
// job sheet is no longer open.
void job_output_follow(app::JobView& view, app::SheetState& sheet);

// Keeps the sheet's first `lines` lines.
void sheet_truncate_lines(app::SheetState& sheet, size_t lines);

// Adds the output's lines: invalid UTF-8 shown as U+FFFD, escapes removed, each line as a terminal
// shows it after its carriage returns.
void sheet_append_output(app::SheetState& sheet, std::string_view bytes);

} // namespace quarnel::transcript
