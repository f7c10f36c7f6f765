// platform/captured_run_in.h: runs a program to its end in a chosen directory, with optional bytes
// fed to its standard input and an optional time limit, capturing its output; any thread.
#pragma once

#include "platform/captured_run.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::platform {

struct CapturedRequest {
    std::string program;           // a path when it holds "/", else looked up in the absolute PATH entries
    std::vector<std::string> args; // after the program's name
    std::vector<std::string> env;  // exactly the child's environment
    std::string working_dir;       // empty: the caller's
    std::optional<std::string> input; // none: standard input reads /dev/null
    size_t max_bytes = 16 * 1024 * 1024; // kept of each stream; the rest is read and dropped
    std::optional<uint32_t> timeout_ms;  // past it the child's process group is killed
    bool own_group = true;               // false: stays in the caller's group (a time-out then kills only it)
    std::function<bool()> cancelled;     // looked at every 50 ms: true ends the run as a time-out does
};

struct CapturedRunIn {
    CapturedRun run;
    bool timed_out = false;
    bool cancelled = false;
};

// Starts the child (in a process group of its own unless asked otherwise), writes `input` while its output is read (so a
// child that writes before it reads never blocks), and waits for its end. Fails when the program
// cannot be started (a missing working directory included).
Result<CapturedRunIn> run_child_captured_in(const CapturedRequest& request);

} // namespace quarnel::platform
