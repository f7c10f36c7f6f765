// platform/path_search.h: finding programs on a search path; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::platform {

// True for a regular file (links followed) that this process may execute.
bool is_executable_file(const std::string& path);

// The first "dir/name" over the colon-separated directories of path_value that is an
// executable file; empty and relative entries are skipped (never the current directory), and a name
// holding "/" is never searched.
std::optional<std::string> find_program_on_path(std::string_view name, std::string_view path_value);

} // namespace quarnel::platform
