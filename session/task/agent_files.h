// session/task/agent_files.h: the subagent types a person writes as Markdown files in the agent
// directories, merged with the built-in ones; reads files, any thread.
#pragma once

#include "session/run/setup/agent_types.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::session {

// The most bytes of an agent file that are read; the rest is ignored.
inline constexpr size_t AGENT_FILE_READ_BYTES = 8192;

// One agent file's text as a type; `default_name` is the file name without its last extension.
// The front matter may set name, description, tools, model, effort and max_steps; the trimmed body
// is the system prompt. A name that ends up empty means the file gives no type.
AgentType agent_file_type(std::string_view text, std::string_view default_name);

// The built-in types, then each directory's agent files (*.md, read through links, not
// directories) in path order; a type whose name is already listed replaces that entry in its
// place. Directories and files that cannot be read add nothing. A file of the project's
// `.quarnel/agents` may not take a built-in name (nor "dream"): it is skipped, and a line saying
// so goes to `notes` when given.
std::vector<AgentType> agent_types_load(const std::vector<std::filesystem::path>& dirs,
                                        std::vector<std::string>* notes = nullptr);

} // namespace quarnel::session
