/*
 * Queues one-time notices, picks the usable temporary directory and clears a session's remembered
 * answers, all on records that the caller owns.
 */
#include "agent/permissions/session.h"

#include "agent/permissions/paths.h"

namespace quarnel::agent {

void permit_notice_once(PermitSession& session, std::string_view text)
{
    if (session.noticed.contains(text))
        return;
    // The text stays in this set after the notice has been moved out, which is what stops it from
    // being queued again.
    session.noticed.emplace(text);
    session.notices.emplace_back(text);
}

std::optional<std::filesystem::path> permit_temp_dir_for(const std::filesystem::path& system_temp,
                                                         const std::optional<std::filesystem::path>& home,
                                                         const std::optional<std::filesystem::path>& config_dir)
{
    const std::filesystem::path temp = path_clean_lexically(system_temp);
    if (path_component_texts(temp).size() < 2)
        return std::nullopt;
    for (const auto& inside : {home, config_dir})
        if (inside && path_starts_with(path_clean_lexically(*inside), temp))
            return std::nullopt;
    return temp;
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
