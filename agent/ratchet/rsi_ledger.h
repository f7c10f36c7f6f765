// agent/ratchet/rsi_ledger.h: the ratchet's ledger in a project's session directory: one
// append-only JSON Lines file per run under `rsi/runs/`, and `rsi/active.json` naming the run that
// is running or paused. Records are only appended, never rewritten; a run is rebuilt by replaying
// its lines. Each record is one write on an appending descriptor; after a torn last line the next
// record starts a line of its own. Any thread.
#pragma once

#include "agent/ratchet/rsi_run.h"
#include "platform/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// Each path is under session_dir_for_project(base, project).
std::filesystem::path rsi_dir(const std::filesystem::path& base, const std::filesystem::path& project);
std::filesystem::path rsi_active_file_path(const std::filesystem::path& base, const std::filesystem::path& project);
std::filesystem::path rsi_runs_dir(const std::filesystem::path& base, const std::filesystem::path& project);
std::filesystem::path rsi_run_file_path(const std::filesystem::path& base, const std::filesystem::path& project,
                                        std::string_view id);

// Creates the `rsi` directory (and its parents) and replaces active.json with `{"id":ID}`.
// Errors: "rsi dir: {}", "rsi active: {}".
Result<void> rsi_active_file_write(const std::filesystem::path& base, const std::filesystem::path& project,
                                   std::string_view id);

// Appends the record and its line feed in one write, on a line of its own after a torn last line
// (a record without its line feed). Errors: "{path}: {}", "write: {}".
Result<void> rsi_ledger_append_line(const std::filesystem::path& path, std::string_view line);

// The ids of the runs that some project's active.json names and whose ledger says running or
// paused: their refs must outlive any pruning, whichever folder of the repository they run in.
std::vector<std::string> rsi_live_run_ids(const std::filesystem::path& base);

// The records as the ledger writes them, without the line feed.
std::string rsi_start_record(const RsiRun& run);
std::string rsi_step_record(const RsiStep& step);
std::string rsi_state_record(RsiRunState state, std::string_view reason, uint64_t active_elapsed_ms, uint64_t at_ms);
std::string rsi_undo_record(std::string_view snapshot, double metric, std::string_view label, uint64_t at_ms);

// Replays a ledger file. Errors (English only): "corrupt or empty RSI ledger", "bad step JSON",
// "bad step key", a key's own name for a value of the wrong type, "skip", "array", "item", "str".
Result<RsiRun> rsi_ledger_load(std::string_view bytes);

// The run with exactly that id, else the newest whose id starts with the text. Errors:
// "no RSI run matching `{}`" (translated), "{path}: {}".
Result<RsiRun> rsi_run_load(const std::filesystem::path& base, const std::filesystem::path& project,
                            std::string_view id_or_prefix);
// The run active.json names; none on any failure.
std::optional<RsiRun> rsi_active_run_load(const std::filesystem::path& base, const std::filesystem::path& project);
// The active run when it loads, else the newest run; none when that fails (older ones are not tried).
std::optional<RsiRun> rsi_latest_run_load(const std::filesystem::path& base, const std::filesystem::path& project);
// The ids of the ledger files, greatest (newest) first; empty when the directory cannot be read.
std::vector<std::string> rsi_run_ids_list(const std::filesystem::path& base, const std::filesystem::path& project);

// Moves the run's best point back to `snapshot` (and `metric` when finite), dropping the kept
// points after it (all of them for the base snapshot).
void rsi_run_apply_undo(RsiRun& run, std::string_view snapshot, double metric);

} // namespace quarnel::agent
