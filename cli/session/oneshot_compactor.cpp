// cli/session/oneshot_compactor.cpp: a one-shot run's compaction through the agent layer.
#include "cli/session/oneshot_compactor.h"

namespace quarnel::cli {

SessionHistoryCompactor::SessionHistoryCompactor(OneshotCompactionParts parts) : m_parts(std::move(parts))
{
    if (!m_parts.primary)
        fatal("a session's compactor needs the session's model");
}

core::FoldResult SessionHistoryCompactor::compact(core::AgentState& agent, std::string_view instruction,
                                                   uint64_t keep_cap,
                                                   const std::function<void(const core::TurnEvent&)>& usage)
{
    // Every summary request announces its attempt first; the attempt that succeeded is the last
    // one announced, and its flag says whether it ran over a trimmed copy.
    bool trimmed = false;
    core::TurnListenerFn listener([&](const core::TurnEvent& event) {
        if (event.kind == core::TurnEventKind::CompactAttempt)
            if (const auto* attempt = std::get_if<core::CompactAttemptPayload>(&event.payload))
                trimmed = attempt->attempt;
        usage(event);
    });
    std::expected<core::CompactionOutcome, std::string> outcome =
        core::history_compact(agent, m_parts.session, *m_parts.primary, instruction, keep_cap, m_parts.journal,
                              m_parts.goal, listener);
    if (!outcome)
        return std::unexpected(std::move(outcome.error()));
    return core::FoldSuccess{outcome->history.size(), trimmed};
}

} // namespace quarnel::cli
