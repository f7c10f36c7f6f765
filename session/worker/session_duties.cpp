// session/worker/session_duties.cpp: replacing the duties record.
#include "session/worker/session_duties.h"
#include "agent/agent_session.h"

#include "agent/request_prepare.h"

namespace quarnel::session {

bool session_set_duties(agent::AgentState& agent, const std::optional<std::string>& duties)
{
    std::optional<agent::DutiesRecord>& record = agent::agent_turn_scratch(agent).assembly.duties;
    if (record ? duties && record->text == *duties : !duties)
        return false;
    if (duties)
        record = agent::DutiesRecord{*duties, {}};
    else
        record.reset();
    return true;
}

} // namespace quarnel::session
