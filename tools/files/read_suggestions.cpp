#include "tools/files/read_suggestions.h"

#include "tools/dispatch/tool_context.h"

namespace quarnel::tools {

// FIXME: lists the near misses of the missing name once the file-name utilities are merged.
std::vector<std::string> read_missing_suggestions(const ToolContext&, const std::filesystem::path&) { return {}; }

} // namespace quarnel::tools
