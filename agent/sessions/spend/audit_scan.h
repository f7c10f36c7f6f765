// agent/sessions/spend/audit_scan.h: the retrospective audit of recent session journals: which
// journals and windows a session counts in, the per-session accumulation of cache, context and
// tool figures, and the finished summary with its signals and the previous window for
// comparison. Reads journals only; the caller's thread.
#pragma once

#include "agent/sessions/spend/spend_replay.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

// Every field zero or empty until `rsi_audit_defaults` fills it.
struct AuditScanOptions {
    uint64_t window_kind = 0; // 1: a duration window; other: all time
    uint64_t window_secs = 0;
    std::string window_label;
    uint64_t max_sessions = 0;
    uint64_t prompt_budget = 0;
    bool all_projects = false;
};

// What an audit starts from before its options: the last 7 days, at most 40 sessions, a prompt
// budget of 20,480 bytes, this project only.
void rsi_audit_defaults(AuditScanOptions& options);

struct AuditPrevWindow {
    uint64_t sessions = 0;
    uint64_t turns = 0;
    uint64_t requests = 0;
    double cache_hit_pct = 0;
    uint64_t unexplained_misses = 0;
    uint64_t prefix_drops = 0;
    uint64_t oversized_results = 0;
    uint64_t tool_errors = 0;
};

struct AuditReadRow {
    std::string path;
    uint64_t count = 0;
    uint64_t bytes = 0;
};
struct AuditToolErrorRow {
    std::string tool;
    std::string text;
    uint64_t count = 0;
};
struct AuditModelRow {
    std::string model;
    uint64_t sessions = 0;
    uint64_t requests = 0;
    uint64_t input = 0;
    uint64_t output = 0;
    uint64_t cache_read = 0;
    double cache_hit_pct = 0;
};
struct AuditSessionRow {
    std::string id;
    std::string project;
    uint64_t misses = 0;
    uint64_t prefix_drops = 0;
    uint64_t oversized = 0;
    uint64_t errors = 0;
    std::string model; // the model behind most of the session's misses
};
enum class AuditCategory : uint8_t { Context = 0, Code = 1 };
enum class AuditSeverity : uint8_t { High = 0, Med = 1, Low = 2 };
struct AuditSignal {
    std::string text;
    AuditCategory category = AuditCategory::Context;
    AuditSeverity severity = AuditSeverity::Med;
};

struct AuditSummary {
    bool has_prev = false;
    AuditPrevWindow prev;
    std::string scanned_dir;
    std::string window_label;
    std::vector<AuditReadRow> repeated_reads;
    std::vector<AuditToolErrorRow> tool_errors;
    std::vector<AuditModelRow> by_model;
    std::vector<AuditSessionRow> anomaly_sessions;
    std::vector<AuditSignal> signals;
    uint64_t projects = 0, sessions = 0, skipped = 0, turns = 0, requests = 0, counted = 0, input = 0, output = 0,
             cache_read = 0, cache_write = 0;
    double cache_hit_pct = 0;
    uint64_t first = 0, cold = 0, clear = 0, fold = 0, switch_ = 0, normal = 0;
    uint64_t unexplained_misses = 0, prefix_drops = 0, folds = 0, clearings = 0, memory_recalls = 0, memory_dupes = 0,
             memory_revised = 0, oversized_results = 0, oversized_bytes = 0, lean_checks = 0, lean_ok = 0,
             lean_sorry = 0, lean_axiom = 0, lean_fail = 0, todo_calls = 0, todo_bytes = 0, todo_solo_steps = 0,
             todo_state_only = 0, todo_steps_sent = 0, todo_textless_steps = 0, todo_reused_numbers = 0;
    bool all_projects = false;
};

// Which requests of a session a window counts: 0 at or after `since`, 1 in [since, until), 2 all.
struct AuditWindow {
    uint8_t kind = 2;
    uint64_t until = 0;
    uint64_t since = 0;
};

// One window's summary with the raw maps the finish turns into its lists.
struct AuditAccumulator {
    AuditSummary summary;
    std::map<std::string, std::pair<uint64_t, uint64_t>> reads;            // path -> (count, bytes)
    std::map<std::string, std::map<std::string, uint64_t>> errors;         // tool -> text -> count
    std::map<std::string, AuditModelRow> models;
};

// A request that broke the cache without a journaled cause.
struct UnexplainedMiss {
    std::optional<uint64_t> seconds;
    uint64_t request = 0; // 1-based
    uint64_t user_turns = 0;
    uint64_t in = 0, cr = 0, cw = 0;
    uint16_t causes = 0;
    bool prefix_drop = false;
    bool sys_hash_shifted = false;
    bool prefix_not_ok = false;
};
std::vector<UnexplainedMiss> spend_unexplained_misses(const std::vector<SpendRequest>& requests);

// Build-progress output that says nothing about an error: the trimmed line starts with
// "xtask: warm:", "Compiling ", "Running ", "Checking ", "Finished ", "Blocking waiting", "===" or "---".
bool audit_output_noise_line(std::string_view line);

// An error result reduced to its one signature line: for "bash", the first line that names the
// failure ("error:", "error[", "fatal:", "Traceback ", "FAILED", "panicked at", "Error:",
// "Exception:", "command not found", "Permission denied", "No such file"), else the first line
// that is not noise, else the first that is not blank; for other tools the first line that is not
// blank. Trimmed and cut to 100 bytes at a character boundary with "…"; empty when all is blank.
std::string audit_tool_error_signature(std::string_view tool, std::string_view error_text);

// Counts one error result of the tool under its signature (an empty one counts under "").
void audit_tool_error_record(std::string_view tool, std::string_view error_text,
                             std::map<std::string, std::map<std::string, uint64_t>>& tool_errors);

// The model with the highest count (a tie goes to the name first in byte order); nothing when empty.
std::optional<std::string> audit_pick_top_model(const std::map<std::string, uint64_t>& counts);

void audit_accumulate_session(const std::vector<BranchUsageRow>& rows, const SessionSpend& spend,
                              const std::string& name, const std::string& project, const AuditWindow& window,
                              AuditAccumulator& acc);
void audit_finish(AuditAccumulator& acc);

AuditSummary audit_scan_journals(const std::filesystem::path& scanned_dir,
                                 const std::vector<std::filesystem::path>& journals, uint64_t now_ms,
                                 const AuditScanOptions& options);
AuditSummary audit_scan_all_projects(const std::filesystem::path& state_dir, uint64_t now_ms,
                                     const AuditScanOptions& options);

// A journal's last write in milliseconds since the Unix epoch; 0 when unknown or earlier.
uint64_t audit_mtime_ms(const std::filesystem::path& path);

} // namespace quarnel::agent
