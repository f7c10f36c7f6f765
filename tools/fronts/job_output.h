// tools/fronts/job_output.h: what a background job printed as the model reads it (header line,
// condensed build progress, unread-byte notes), the shaping of every job tool's result (failure
// guess, digest, size cap with a spill file), and the small texts that name a job or a command in
// one line. English only; any thread (the job table's lock is taken only inside its operations).
#pragma once

#include "tools/dispatch/tool_outcome.h"
#include "tools/jobs/job_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

// A command's first line clipped to 60 characters, with "…" when cut or when more lines follow.
std::string command_summary_line(std::string_view command);
// A command's first word after trimming, clipped to 60 characters, with "…" when cut or when more
// words follow: how a job is named in the notes of jobs that ended or still run.
std::string command_first_word(std::string_view command);
// Appends "running · {s} s", "stopped", "ended, exit code unknown", "ended by a signal" or
// "ended, exit {code}".
void job_state_text(const JobSnapshot& snapshot, JobClock::time_point now, std::string& text);
// "job {id} ({summary}) · {state}".
std::string job_header_text(const JobSnapshot& snapshot, JobClock::time_point now);
std::string job_not_found_text(JobTable& table, uint64_t id);
// The same for an id as the model wrote it (a negative one names no job either).
std::string job_not_found_text(JobTable& table, std::string_view id);

bool is_build_progress_line(std::string_view line);
bool is_important_output_line(std::string_view line);

// The job's new output under its header, without waiting. Id 0 picks a job. An error text for an
// unknown id. A budget of 0 reads without a cap.
Result<std::string> job_output_read(JobTable& table, uint64_t id, uint64_t budget);

// The outcome of a job tool: the text (or the error text), capped to the budget; `slept_ms` is the
// wall time of the call's wait.
ToolOutcome job_tool_result(Result<std::string> text, uint64_t slept_ms, uint64_t budget);

// The text with long runs of build-progress and passing-test lines folded; nothing when no run was
// long enough to fold.
std::optional<std::string> condense_repetitive_lines(std::string_view text);

// The text cut to `limit` bytes (0: no cap): a head and a tail around a truncation note, in the
// shares 1 : `tail_weight`, the whole text written to a spill file named after the label.
std::string output_cap_head_tail(std::string_view text, uint64_t limit, std::string_view label,
                                 uint64_t tail_weight);

// The text of a job's detached processes ended with it: "" for 0, " and 1 detached process",
// " and {n} detached processes".
std::string detached_processes_text(uint64_t count);

} // namespace quarnel::tools
