// platform/captured_run.h: runs a program to its end with standard input closed and its standard
// output and error captured; any thread.
#pragma once

#include "platform/child_process.h"
#include "platform/error.h"

#include <cstddef>
#include <span>
#include <string>

namespace quarnel::platform {

struct CapturedRun {
    ChildExit exit;
    std::string out;
    std::string err;
};

// Starts `program` (a path when it holds "/", else a name searched in the absolute PATH entries) with `args` after its
// name and exactly the environment `env`; standard input reads from /dev/null. Each stream keeps
// at most `max_bytes` (the rest is read and dropped, so the child never blocks on a full pipe).
// Fails when the program cannot be started.
Result<CapturedRun> run_child_captured(const std::string& program, std::span<const std::string> args,
                                       std::span<const std::string> env, size_t max_bytes);

} // namespace quarnel::platform
