// session/worker/side_question_job.cpp: answering a side question the session cannot take.
#include "session/worker/side_question_job.h"

#include <memory>

#include "agent/agent_session.h"
#include "agent/exchange/side_turn.h"
#include "agent/provider_connection.h"
#include "agent/permissions/denied_reads.h"
#include "agent/permissions/judged_paths.h"
#include "agent/permissions/rules/rules_file.h"
#include "agent/permissions/session.h"
#include "ai/side/side_question.h"
#include "ai/side/side_tools.h"
#include "state/lang/lang.h"
#include "tools/files/read_set.h"
#include "turn/tool_batch.h"

namespace quarnel::session {

namespace {

// The read-only tools of the session's offer, and a context of the session's own for their
// calls. Without the session's permission state nothing is offered: no call may run unguarded.
void side_tools_attach(SideSnapshot& snapshot, agent::AgentState& agent)
{
    const std::shared_ptr<tools::ToolContext> session_tools = turn::agent_tool_context(agent);
    if (!session_tools || !agent.turn_scratch || !agent.permit)
        return;
    for (const ai::OfferedToolRow& row : agent.turn_scratch->assembly.tools.offered_tools)
        if (ai::side_tool_allowed(row.name))
            snapshot.tools.push_back(row);
    if (snapshot.tools.empty())
        return;
    (void)agent::permit_rules_reload(*agent.permit);
    auto context = std::make_shared<tools::ToolContext>(*session_tools);
    // No batch judged these calls; the walks skip what the deny rules wall off.
    auto judged = std::make_shared<agent::JudgedPaths>();
    judged->set_denied_read(agent::permit_denied_read_test(*agent.permit));
    context->judged_paths = std::move(judged);
    // What the side question reads the working model never saw: it must not count as read.
    context->read_set = std::make_shared<tools::ReadSet>();
    snapshot.tool_context = std::move(context);
    snapshot.config_dir = agent.permit->config_dir;
}

} // namespace

void side_question_publish(SideSnapshotSlot& slot, agent::AgentState& agent,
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
    side_tools_attach(snapshot, agent);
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
