// session/task/builtin_types.h: the six subagent types every session offers, and the catalog
// the run set-up reads them (and the `task` tool's schema) through; pure, any thread.
#pragma once

#include "session/run/setup/agent_types.h"

#include <memory>
#include <vector>

namespace quarnel::session {

std::vector<AgentType> builtin_agent_types();

// The built-in types and the task tool's schema; agent definition files are not read yet.
std::shared_ptr<AgentTypeCatalog> builtin_agent_type_catalog();

} // namespace quarnel::session
