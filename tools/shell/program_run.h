// tools/shell/program_run.h: runs one program (not a shell line) through the runner and gives
// back its output with the error output after it: what the git and gh fronts read; any thread.
#pragma once

#include "platform/child_spawn.h"
#include "platform/error.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace quarnel::tools {

struct ProgramOutput {
    std::string text; // standard output, then standard error on a line of its own
    int32_t exit_status = 0; // -1 when the program did not end by itself
    bool clipped = false;
    bool timed_out = false;
    bool cancelled = false;
};

// Which step of a run failed: starting the program, or supervising it.
enum class ProgramRunStep : uint8_t { Start, Supervise };
struct ProgramRunFailure {
    ProgramRunStep step = ProgramRunStep::Start;
    Error error;
};

// Starts the request in its own process group (recorded in the process-tree table, so a cancel
// or the time limit ends its whole tree) and supervises it with child_run_captured: each stream
// capped at `capture_cap` bytes (0: no cap), ended after `time_limit_ms` or when `cancelled`
// answers true. No hand-off to the background.
std::expected<ProgramOutput, ProgramRunFailure> program_run_merged(const platform::SpawnRequest& request,
                                                                   uint64_t capture_cap, uint64_t time_limit_ms,
                                                                   const std::function<bool()>& cancelled);

} // namespace quarnel::tools
