// transcript/job_lines.h: how background jobs show in the transcript: the output preview under a
// finished tool call (job notices led by the job's number), and the poll feed of a job the model
// keeps polling with no progress. UI thread only (the text functions are pure).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"

namespace quarnel::transcript {

// The dim, indented preview of a tool's output, cut to `width`, ending with "… N more lines · Ctrl+O"
// when it shows fewer than `total_lines`. Nothing for an empty output or for read, edit, todo,
// question and write.
std::vector<std::string> tool_output_preview(std::string_view tool, std::string_view output, uint64_t total_lines,
                                             const app::Theme& theme, uint64_t width);

// "job N · " (Russian "задача N · ").
std::string job_ref_prefix(bool russian, std::string_view number);

// When a `job_output` result body shows no progress for `job` (nothing new, a waiting note, a
// periodic check line, the job waiting in line), the part of it to show (notes included); nothing
// for any other body.
std::optional<std::string> job_poll_rest(std::string_view text, uint32_t job);

// Whether the text is exactly one of the two periodic check lines.
bool job_check_line_matches(std::string_view text);

// "job N · waiting · polls: K · Ctrl+O" (Russian "Задача №N · ожидание · опросов: K · Ctrl+O").
std::string job_poll_feed_text(bool russian, uint32_t job, uint32_t polls);

// One more recognised poll of `job` with the shown part `rest`: the feed counts it, and a new
// non-empty rest is shown once under a "Notice · job N" line.
void job_poll_feed_update(app::AppState& state, uint32_t job, std::string_view rest);

// The feed of `job` ends: its last text stays in the transcript as an ordinary line.
void job_poll_feed_drop(app::AppState& state, uint32_t job);

} // namespace quarnel::transcript
