// tools/files/read_suggestions.h: the names that are there when `read` is given a missing file;
// any tool thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quarnel::tools {

struct ToolContext;

// At most five paths close to the missing one, relative to the working directory when below it
// (with "/"), nearest first.
std::vector<std::string> read_missing_suggestions(const ToolContext& context, const std::filesystem::path& missing);

} // namespace quarnel::tools
