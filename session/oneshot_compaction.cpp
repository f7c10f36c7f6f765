// session/oneshot_compaction.cpp: a one-shot run's compaction, fold replay and journal sync.
#include "session/oneshot_compaction.h"

#include "agent/run/opening_notes.h"

#include "agent/exchange_helpers.h"

#include "accounts/catalog/models_toml.h"
#include "agent/agent_session.h"
#include "agent/journal/live_session.h"
#include "agent/context/project_inject.h"
#include "agent/fold_replay.h"
#include "agent/journal/live_session_journal.h"
#include "agent/journal/records/sealed_record.h"
#include "agent/model_resolve.h"
#include "agent/session_provider.h"
#include "session/oneshot_compactor.h"
#include "session/run/connect/role_compactor.h"
#include "session/worker/session_duties.h"
#include "session/worker/session_replace.h"

namespace quarnel::session {

namespace {

constexpr uint64_t INJECT_TOKENS_DEFAULT = 120000;

// Owns the side provider over the run's connection beside the compactor that uses it.
class OneshotRunCompactor final : public HistoryCompactor {
public:
    OneshotRunCompactor(std::shared_ptr<agent::SideRequestProvider> primary, OneshotCompactionParts parts)
        : m_primary(std::move(primary)), m_inner(std::move(parts))
    {
    }
    agent::FoldResult compact(agent::AgentState& agent, std::string_view instruction, uint64_t keep_cap,
                              const std::function<void(const agent::TurnEvent&)>& usage) override
    {
        return m_inner.compact(agent, instruction, keep_cap, usage);
    }

private:
    std::shared_ptr<agent::SideRequestProvider> m_primary;
    SessionHistoryCompactor m_inner;
};

} // namespace

OneshotJournalWiring oneshot_journal_wiring(agent::LiveSession* session)
{
    OneshotJournalWiring wiring;
    if (session)
        wiring.journal = agent::live_session_journal(*session);
    return wiring;
}

std::shared_ptr<HistoryCompactor> oneshot_compactor_build(agent::AgentState& agent, const state::Settings& settings,
                                                          agent::ProviderConnection& connection,
                                                          agent::SessionJournal* journal,
                                                          const std::filesystem::path& project_dir,
                                                          TextConnect roles)
{
    auto primary = std::make_shared<agent::ConnectionSideProvider>(connection);
    OneshotCompactionParts parts;
    parts.primary = primary;
    parts.journal = journal;
    if (settings.compactor && !settings.compactor->empty() && roles)
        parts.session.compactor = role_compactor(*settings.compactor, std::move(roles));
    if (settings.compact_keep)
        parts.session.keep_percent = *settings.compact_keep;
    const std::optional<uint64_t> window =
        agent.services_context_window != 0 ? std::optional<uint64_t>(agent.services_context_window) : std::nullopt;
    parts.session.project_inject =
        agent::project_inject_builder(project_dir, settings.inject_tokens.value_or(INJECT_TOKENS_DEFAULT), window);
    return std::make_shared<OneshotRunCompactor>(std::move(primary), std::move(parts));
}

std::vector<uint64_t> recorded_sealed_edges(const agent::ReplayedState& recorded)
{
    const auto found = recorded.state_values.find(agent::SessionRecordKind::Sealed);
    if (found == recorded.state_values.end())
        return {};
    return agent::sealed_edges_of(found->second);
}

void oneshot_resume_restore(agent::AgentState& agent, const agent::LiveSession& session, uint64_t now_ms,
                            uint64_t last_record_ms, agent::JournalSyncState& sync)
{
    // The outline goes in first: with one restored, the adoption leaves the tool families to it.
    if (session.recorded.outline) {
        agent::JournalOutline outline;
        outline.tools = session.recorded.outline->tools;
        outline.index_tools = session.recorded.outline->index_tools ? 1 : 0;
        agent::agent_restore_outline(agent, outline);
        sync.outline_written = outline;
    }
    // The resumed history is adopted as a fresh start on it; the recorded folds are replayed on it.
    // Its messages are moved out, not copied: a long session holds tens of thousands.
    agent::agent_adopt_history(agent, std::exchange(agent.history.edit_all(), {}),
                               session.loaded_facts ? &*session.loaded_facts : nullptr);
    // The session's duties go on with it.
    session_set_duties(agent, session.persona);
    // An agy-cli conversation goes on in agy itself, not from a replay of the history.
    agent::agent_agy_resume_restore(agent, session.recorded_agy_cli);
    // A run that stopped between a tool call and the model's next word is picked up with a warning.
    agent::opening_cut_off_mark(agent);
    const std::vector<uint64_t> edges = recorded_sealed_edges(session.recorded);
    // The last request's time and input are not journaled: the cache timing starts as a fresh
    // agent's does.
    agent::fold_replay(agent, edges, 0, 0, now_ms);
    const agent::RequestFoldBook& fold = agent::agent_turn_scratch(agent).assembly.fold;
    sync.sealed.assign(fold.marks.begin(), fold.marks.end());
    // The provider may still hold the prompt with the block the session last sent.
    resumed_env_block(agent, session.recorded.tail, last_record_ms, now_ms);
    sync.env_written = session.recorded.tail;
}

std::optional<std::string> oneshot_journal_sync(agent::AgentState& agent, OneshotJournalWiring& wiring)
{
    if (!wiring.journal)
        return std::nullopt;
    const agent::RequestFoldBook& fold = agent::agent_turn_scratch(agent).assembly.fold;
    const std::vector<uint64_t> edges(fold.marks.begin(), fold.marks.end());
    if (Result<void> synced = agent::session_sync_agent_state(agent, wiring.sync, wiring.journal.get(), edges); !synced)
        return "the session's state was not recorded: " + synced.error().message();
    return std::nullopt;
}

} // namespace quarnel::session
