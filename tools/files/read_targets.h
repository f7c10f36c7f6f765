// tools/files/read_targets.h: the forms of a `read` path argument (a path, a path with a window,
// several windows of one path, several lines of targets), read with the one line-range parser
// the permission gate uses; pure apart from the existence check of `path_with_range`.
#pragma once

#include "agent/tool_call_args.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::tools {

struct ReadTarget {
    std::string path;
    std::optional<agent::LineRange> window;
    bool operator==(const ReadTarget&) const = default;
};

// The targets of the multi-target forms: one line with at least two comma-separated windows, or
// two or more non-empty lines; none for a single path or a single window.
std::optional<std::vector<ReadTarget>> read_targets_parse(std::string_view path_text);

// The single form "PATH:WINDOW": the window and the path before the colon; none when the text
// holds a line feed, the part after the last colon is no window, or the whole text names
// something that exists (a file whose name ends in a colon and digits).
std::optional<std::pair<agent::LineRange, std::string>> path_with_range(const std::filesystem::path& working_dir,
                                                                        std::string_view path_text);

// An absolute path as given, a relative one joined to the working directory.
std::filesystem::path resolve_tool_path(const std::filesystem::path& working_dir, std::string_view path_text);

} // namespace quarnel::tools
