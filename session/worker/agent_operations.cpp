// session/worker/agent_operations.cpp: the model key and the tools list.
#include "session/worker/agent_operations.h"

#include "agent/agent_session.h"

namespace quarnel::session {

std::string agent_model_key(const agent::AgentState& agent)
{
    return agent.account_text.empty() ? agent.model : agent.model + "@" + agent.account_text;
}

std::vector<std::pair<std::string, std::string>> agent_tool_pairs(agent::AgentState& agent)
{
    const agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(assembly.tools.offered_tools.size() + assembly.extra_tools.size());
    for (const ai::OfferedToolRow& row : assembly.tools.offered_tools)
        pairs.emplace_back(row.name, row.description);
    for (const ai::OfferedToolRow& row : assembly.extra_tools)
        pairs.emplace_back(row.name, row.description);
    return pairs;
}

} // namespace quarnel::session
