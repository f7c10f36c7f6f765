// ai/side/side_tools.h: the checks on the tools a side question's model asks for: only the
// read-only tools run, and only on paths inside the working directory; pure functions apart
// from reading the file system, any thread.
#pragma once

#include "text/packed_texts.h"
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {

// The tools a side question may run, in the order its refusal names them.
inline constexpr auto SIDE_TOOL_NAMES = text::pack_texts([] {
    return std::array<std::string_view, 9>{
        "read", "grep", "find", "symbol", "outline", "git", "memory_search", "session_search", "inject",
    };
});

bool side_tool_allowed(std::string_view name);

// "`{}` does not run in a side question (read-only only: read, grep, ...); answer directly
// without it".
std::string side_tool_refusal(std::string_view name);

// "`{}` is not inside the working directory: a side question reads only there".
std::string side_path_outside(std::string_view path);

// True when the path joined to the working directory and the working directory both resolve
// (symbolic links followed) and the first is the second or lies under it; false otherwise, also
// when either cannot be resolved.
bool path_is_inside(std::string_view path, const std::filesystem::path& working_dir);

// The paths of a "read" call's "path" argument: one per line, a carriage return before the line
// feed dropped, lines trimmed, blank lines skipped. A line that names no existing file (joined
// to the working directory) and ends in ":N" or ":N-M" is given without that line reference.
std::vector<std::string> side_read_paths(std::string_view argument, const std::filesystem::path& working_dir);

// The paths of a call that must lie inside the working directory, in the order they are tested.
std::vector<std::string> side_tool_paths(std::string_view name, std::string_view arguments,
                                         const std::filesystem::path& working_dir);

// The refusal of a call to an allowed tool, or none when every path it names lies inside.
std::optional<std::string> side_paths_check(std::string_view name, std::string_view arguments,
                                            const std::filesystem::path& working_dir);

} // namespace quarnel::ai
