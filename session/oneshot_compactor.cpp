// session/oneshot_compactor.cpp: a one-shot run's compaction through the agent layer.
#include "session/oneshot_compactor.h"
#include "agent/turn_event.h"

namespace quarnel::session {

// Adapts the agent layer's history compaction to the run's compactor interface. The constructor
// takes over the lent parts and stops the program when no primary provider is among them, which is
// what lets the compact call dereference it unchecked.
SessionHistoryCompactor::SessionHistoryCompactor(OneshotCompactionParts parts) : m_parts(std::move(parts))
{
    if (!m_parts.primary)
        fatal("a session's compactor needs the session's model");
}

agent::FoldResult SessionHistoryCompactor::compact(agent::AgentState& agent, std::string_view instruction,
                                                   uint64_t keep_cap,
                                                   const std::function<void(const agent::TurnEvent&)>& usage)
{
    agent::TurnListenerFn listener(usage);
    // Journal and goal go along as raw pointers and may be null; only the primary provider is
    // owned here.
    return agent::history_compact_fold(agent, m_parts.session, *m_parts.primary, instruction, keep_cap,
                                       m_parts.journal, m_parts.goal, listener);
}

} // namespace quarnel::session
