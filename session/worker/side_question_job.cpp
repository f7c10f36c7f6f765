// session/worker/side_question_job.cpp: answering a side question the session cannot take.
#include "session/worker/side_question_job.h"

#include "agent/agent_session.h"
#include "agent/exchange/side_turn.h"
#include "agent/provider_connection.h"

namespace quarnel::session {

bool side_question_job(agent::AgentState& agent, const turn::TurnConnection& connection)
{
    const std::shared_ptr<ai::SideSlot> slot = agent::agent_turn_scratch(agent).side_slot;
    if (!slot)
        return false;
    {
        // The same wake also asks for the conversation (the side-question thread): with no
        // question waiting here there is nothing to answer.
        const std::lock_guard lock(slot->mutex);
        if (!slot->pending)
            return false;
    }
    if (!connection.connection) {
        ai::side_slot_answer(*slot, connection.error);
        return true;
    }
    return agent::side_question_run(slot.get(), agent::connection_wire_dialect(*connection.connection));
}

} // namespace quarnel::session
