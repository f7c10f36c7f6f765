// cli/plugin.h: `plugin`, running the companion program quarnel-plugc; main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::cli {

inline constexpr std::string_view PLUGIN_PROGRAM = "quarnel-plugc";

// The companion to start: the file of that name beside the running executable when there is
// one (a directory of that name does not count), else the bare name for the search path.
std::string plugin_program_path(const std::optional<std::filesystem::path>& own_executable);

// The exit code the process ends with for a child's end: its code clamped into 0..255, or
// 128 + the signal for a child that a signal ended (a crash is never success).
uint8_t plugin_exit_code(std::optional<int> exit_code, std::optional<int> signal);

// Starts the companion with `args` and the inherited standard streams, its environment
// scrubbed of provider keys, and waits for it. 2 with a message when it will not start.
uint8_t plugin_run(const std::vector<std::string>& args);

} // namespace quarnel::cli
