// session/oneshot_compactor.cpp: a one-shot run's compaction through the agent layer.
#include "session/oneshot_compactor.h"
#include "agent/turn_event.h"

namespace quarnel::session {

SessionHistoryCompactor::SessionHistoryCompactor(OneshotCompactionParts parts) : m_parts(std::move(parts))
{
    if (!m_parts.primary)
        fatal("a session's compactor needs the session's model");
}

agent::FoldResult SessionHistoryCompactor::compact(agent::AgentState& agent, std::string_view instruction,
                                                   uint64_t keep_cap,
                                                   const std::function<void(const agent::TurnEvent&)>& usage)
{
    bool trimmed = false;
    agent::TurnListenerFn listener([&](const agent::TurnEvent& event) {
        trimmed = agent::compact_attempt_trimmed(event, trimmed);
        usage(event);
    });
    std::expected<agent::CompactionOutcome, std::string> outcome =
        agent::history_compact(agent, m_parts.session, *m_parts.primary, instruction, keep_cap, m_parts.journal,
                              m_parts.goal, listener);
    if (!outcome)
        return std::unexpected(std::move(outcome.error()));
    return agent::FoldSuccess{outcome->history.size(), trimmed};
}

} // namespace quarnel::session
