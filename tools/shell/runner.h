// tools/shell/runner.h: supervises a started command to its end (time limit, cancellation,
// hand-off into the session's job table) and returns what it printed; runs on the caller's
// thread, with one reader thread per output stream.
#pragma once

#include "platform/child_spawn.h"
#include "platform/error.h"
#include "tools/jobs/job_table.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quarnel::tools {

struct RunLimits {
    // Whole seconds and nanoseconds (below 1e9). A deadline that overflows means no deadline:
    // pass the largest seconds value for none.
    uint64_t time_limit_secs = UINT64_MAX;
    uint32_t time_limit_nanos = 0;
    uint64_t capture_cap = 0; // bytes per stream's text, each window holding half; 0: no cap
};

enum class HandoffMode : uint8_t {
    OnRequest = 0,       // hand off on request and leave left-behind processes as a job; the limit kills
    OnRequestOrLimit = 1, // as OnRequest, and the limit hands off instead of killing
    Never = 2,           // no hand-off and no look for left-behind processes
};

struct HandoffConfig {
    std::shared_ptr<JobTable> table;
    std::function<bool()> poll; // true: move to the background now
    HandoffMode mode = HandoffMode::Never;
    std::string command; // stored in the job record
};

// The result of one foreground command.
struct CommandOutcome {
    std::string stdout_text;
    std::string stderr_text;
    std::optional<std::string> run_name;
    std::optional<int32_t> exit_code; // only when the child ended by itself
    std::optional<int> signal;        // the signal that ended it, when one did
    uint64_t detached_count = 0;
    std::optional<std::pair<uint32_t, uint32_t>> job; // (job id, root pid)
    bool timed_out = false;
    bool interrupted = false;
    bool truncated = false;
    bool moved_to_background = false;
};

// Supervises the child (started by platform::spawn_child_piped, so it leads its own process
// group; it is recorded in the process-tree table here if the caller has not) to its end.
// Consumes the child. Fails only when its stderr pipe is missing or waiting for it fails.
Result<CommandOutcome> child_run_captured(platform::ChildProcess child, const RunLimits& limits,
                                          const std::function<bool()>& cancelled,
                                          std::optional<HandoffConfig> handoff,
                                          const std::function<bool()>& paused = {},
                                          std::optional<std::string> run_name = std::nullopt);

// Registers a foreground command (or what it left behind) as a job with the next id.
JobSink foreground_job_register(const std::shared_ptr<JobTable>& table, std::string command, uint32_t pid,
                                std::optional<std::string> run_name);

} // namespace quarnel::tools
