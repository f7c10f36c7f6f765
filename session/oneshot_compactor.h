// session/oneshot_compactor.h: the one-shot run's history compaction over the agent layer's
// `history_compact`: the session's configured compactor (`CompactionSession::compactor`) or the one
// installed in the agent when there is one, else the session's model. The run's thread only.
#pragma once

#include <memory>

#include "session/oneshot_hooks.h"
#include "agent/compact/history_compact.h"

namespace quarnel::session {

// What a session lends its compactions; the journal and the goal are the session's and must
// outlive the compactor (none: nothing is journalled, no goal is recorded).
struct OneshotCompactionParts {
    std::shared_ptr<agent::SideRequestProvider> primary; // the session's model
    agent::CompactionSession session;
    agent::SessionJournal* journal = nullptr;
    const agent::JournalGoal* goal = nullptr;
};

class SessionHistoryCompactor final : public HistoryCompactor {
public:
    explicit SessionHistoryCompactor(OneshotCompactionParts parts);

    // Success carries the messages of the new history, whether the summary that won was written
    // over a trimmed copy of the history, and what failed after the history was replaced.
    agent::FoldResult compact(agent::AgentState& agent, std::string_view instruction, uint64_t keep_cap,
                              const std::function<void(const agent::TurnEvent&)>& usage) override;

private:
    OneshotCompactionParts m_parts;
};

} // namespace quarnel::session
