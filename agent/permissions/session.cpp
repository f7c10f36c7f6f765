#include "agent/permissions/session.h"

namespace quarnel::agent {

void permit_notice_once(PermitSession& session, std::string_view text)
{
    if (session.noticed.contains(text))
        return;
    session.noticed.emplace(text);
    session.notices.emplace_back(text);
}

void permit_session_reset(PermitSession& session)
{
    session.decisions.clear();
    session.allowed_kinds.clear();
    session.declined.clear();
    session.consecutive_refusals = 0;
    session.refusal_total = 0;
    session.ask_from_here_on = false;
}

} // namespace quarnel::agent
