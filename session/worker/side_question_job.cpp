// session/worker/side_question_job.cpp: answering a side question the session cannot take.
#include "session/worker/side_question_job.h"

#include "agent/agent_session.h"
#include "agent/exchange/side_turn.h"
#include "agent/provider_connection.h"
#include "ai/side/side_question.h"
#include "state/lang/lang.h"

namespace quarnel::session {

void side_question_publish(SideSnapshotSlot& slot, const agent::AgentState& agent,
                           const turn::TurnConnection& connection)
{
    if (!connection.connection) {
        side_snapshot_deliver(slot, connection.error);
        return;
    }
    if (!agent::dialect_takes_side_question(agent::connection_wire_dialect(*connection.connection))) {
        side_snapshot_deliver(
            slot, std::string(state::translate_message(state::lang_translates_now(), ai::TEXT_SIDE_NO_WIRE)));
        return;
    }
    SideSnapshot snapshot = side_snapshot_of(agent);
    snapshot.dialect = agent::connection_wire_dialect(*connection.connection);
    side_snapshot_deliver(slot, std::move(snapshot));
}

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
