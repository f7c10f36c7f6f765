/*
 * Destroys the agent's old partner connector before storing the new one, zeroes the question count
 * and sets the tools' partner flag, false for null, ahead of the `ask_partner` definition.
 */
#include "agent/pair_connector.h"

#include "agent/agent_session.h"
#include "agent/tool_table.h"

namespace quarnel::agent {

void pair_connector_install(AgentState& agent, std::unique_ptr<PairConnector> connector)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    scratch.pair_connector.reset();
    scratch.pair_connector = std::move(connector);
    scratch.ask_partner_questions = 0;
    scratch.assembly.tools.pair_partner = scratch.pair_connector != nullptr;
    tool_def_ask_partner(scratch.assembly.tools);
}

} // namespace quarnel::agent
