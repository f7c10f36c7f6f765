// session/worker/session_duties.cpp: replacing the duties record, the status record's role, the
// request body buffer it takes back and the duties-changed mark of a running turn.
#include "session/worker/session_duties.h"

#include "agent/agent_session.h"
#include "agent/request_prepare.h"
#include "agent/request_buffer.h"
#include "state/peers/pane_status.h"

#include <utility>

namespace quarnel::session {

namespace {

void duties_changed_mark_update(agent::AgentTurnScratch& scratch, const std::optional<std::string>& duties)
{
    // Between turns nothing was built with the duties yet, so there is nothing to mark.
    if (!scratch.clock.step_started)
        return;
    if (duties != scratch.turn_duties) {
        scratch.change_flags |= agent::SESSION_CHANGED_DUTIES;
        scratch.duties_changed_mark = true;
    } else if (scratch.duties_changed_mark) {
        scratch.change_flags &= ~agent::SESSION_CHANGED_DUTIES;
        scratch.duties_changed_mark = false;
    }
}

} // namespace

bool session_set_duties(agent::AgentState& agent, const std::optional<std::string>& duties)
{
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    std::optional<agent::DutiesRecord>& record = scratch.assembly.duties;
    if (record ? duties && record->text == *duties : !duties)
        return false;
    if (duties)
        record = agent::DutiesRecord{*duties, {}};
    else
        record.reset();
    // The front end's reporter shows the duties as the session's role.
    if (agent.shared_status)
        state::shared_status_set_role(*agent.shared_status, duties);
    agent::request_buffer_reclaim(scratch);
    duties_changed_mark_update(scratch, duties);
    return true;
}

} // namespace quarnel::session
