// platform/child_process.h: starting a program that shares the caller's standard streams and
// waiting for its end; any thread.
#pragma once

#include "platform/error.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::platform {

// How a child ended: its exit code, or the signal that ended it.
struct ChildExit {
    std::optional<int> code;
    std::optional<int> signal;
    bool operator==(const ChildExit&) const = default;
};

// The process's environment as "NAME=VALUE" entries.
std::vector<std::string> process_environment();

// Starts `program` (a path when it holds "/", else a name searched in the absolute PATH entries) with `args` after
// its name and exactly the environment `env`, standard input, output and error inherited and
// the default signal state, and waits for it to end.
Result<ChildExit> run_child_inheriting_streams(const std::string& program, std::span<const std::string> args,
                                               std::span<const std::string> env);

} // namespace quarnel::platform
