/*
 * Gathers the system prompt and the offered tools' names from the agent's state into a snapshot
 * and hands it to the session journal to write.
 */
#include "agent/history_install.h"

#include "agent/agent_session.h"
#include "platform/file.h"

#include <atomic>
#include <chrono>

namespace quarnel::agent {

RulesSnapshot rules_snapshot_of(AgentState& agent)
{
    RulesSnapshot snapshot;
    snapshot.instructions = agent.model_record.system_prompt;
    // Row order is kept.
    for (const ai::OfferedToolRow& row : agent_turn_scratch(agent).assembly.tools.offered_tools)
        snapshot.tools.push_back(row.name);
    return snapshot;
}

Result<void> rules_snapshot_record(AgentState& agent, SessionJournal& journal)
{
    return journal.write_rules_snapshot(rules_snapshot_of(agent));
}

} // namespace quarnel::agent
