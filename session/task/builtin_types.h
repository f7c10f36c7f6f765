// session/task/builtin_types.h: the six subagent types every session offers, the hidden dream
// type, and the catalog the run set-up reads them (with the agent files and the `task` tool's
// schema) through; any thread.
#pragma once

#include "session/run/setup/agent_types.h"

#include <memory>
#include <vector>

namespace quarnel::session {

std::vector<AgentType> builtin_agent_types();

// The hidden type of the auto-dream pass: never listed, found only by `--agent dream`.
AgentType dream_agent_type();

// The built-in types merged with the agent files of the given folders, the dream type and the
// task tool's schema.
std::shared_ptr<AgentTypeCatalog> builtin_agent_type_catalog();

} // namespace quarnel::session
