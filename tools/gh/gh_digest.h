// tools/gh/gh_digest.h: the read-only GitHub digest behind the `gh` tool: runs the `gh` program
// with fixed read-only command lines and turns its JSON into a few lines of text (CI runs, the
// condensed log of a failed run, a pull request's summary). Blocks the calling thread for at
// most the time limit; any thread.
#pragma once

#include "json/reader.h"
#include "platform/error.h"
#include "tools/fronts/git_tool.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// The operation numbers of `GhRequest::op`.
inline constexpr uint8_t GH_OP_CI_STATUS = 0;
inline constexpr uint8_t GH_OP_CI_FAILED = 1;
inline constexpr uint8_t GH_OP_PR_SUMMARY = 2;
inline constexpr uint8_t GH_OP_INVALID = 3;

inline constexpr uint64_t GH_TIME_LIMIT_MS = 30'000;

// `ci_status`, `ci_failed` or `pr_summary` after trimming, compared exactly; else GH_OP_INVALID.
uint8_t gh_op_parse(std::string_view op);

// Runs one operation in `dir`; the digest is cut to `ceiling` bytes (0: no cap). Errors carry one
// line of text (bad arguments, gh not startable); gh's own failures come back as its output.
Result<ProgramOutput> gh_tool_run(const std::filesystem::path& dir, const GhRequest& request, uint64_t ceiling,
                                  const CancelFlag& cancel);
// The same with the time budget of `ci_failed` given (for tests; the tool's is 30 seconds).
Result<ProgramOutput> gh_tool_run_within(const std::filesystem::path& dir, const GhRequest& request, uint64_t ceiling,
                                         const CancelFlag& cancel, uint64_t budget_ms);

// The trimmed `owner/name`, none when not given, or the refusal.
Result<std::optional<std::string>> gh_check_repo(std::optional<std::string_view> repo);
// gh's run listing arguments for `length` runs, the repository checked before the branch.
Result<std::vector<std::string>> gh_run_list_args(const GhRequest& request, uint64_t length);
// Runs gh once with the arguments, output capped at `capture_cap` bytes per stream.
Result<ProgramOutput> gh_run_command(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                     uint64_t capture_cap, uint64_t time_limit_ms, const CancelFlag& cancel);
// The program's path in an absolute entry of PATH; none when it is not there.
std::optional<std::string> command_for_program(std::string_view name);

// A text between double quotes with `"`, `\`, tab, CR, LF and other control characters escaped.
std::string gh_quoted(std::string_view text);

// One workflow run of gh's run listing; a missing key leaves its text empty.
struct GhRun {
    std::string database_id, workflow_name, head_branch, status, conclusion, url;
    bool operator==(const GhRun&) const = default;
};

// The checks of a pull request.
struct CheckTally {
    uint64_t passed = 0;
    uint64_t failed = 0;
    uint64_t pending = 0;
    std::vector<std::string> failing_names; // at most 12
    bool operator==(const CheckTally&) const = default;
};

// Value readers: a string's text; `null` as empty (for gh_read_text) and any other value as its
// raw JSON text.
json::JsonResult<std::string> gh_read_text(json::JsonReader& reader);
json::JsonResult<std::string> gh_read_id_text(json::JsonReader& reader);
json::JsonResult<GhRun> gh_read_run(json::JsonReader& reader);
// Reads the `statusCheckRollup` array into the tally; stops at the first element that is no object.
json::JsonResult<void> gh_read_check_rollup(json::JsonReader& reader, CheckTally& tally);
// Reads a `reviews` or `comments` array, adding notes (at most 10 of 140 characters).
json::JsonResult<void> gh_read_review_notes(json::JsonReader& reader, std::vector<std::string>& notes);

// The digests of gh's captured answers (before the cut to the ceiling).
std::string gh_ci_status_text(std::string_view captured);
std::string gh_pr_summary_text(std::string_view captured);
// The id of the newest run that failed, timed out, was cancelled or failed to start.
std::optional<std::string> gh_first_failed_run(std::string_view captured);

} // namespace quarnel::tools
