// session/oneshot_compaction.h: what a one-shot run sets up around its history beyond the build-time
// fold: the context gate that asks for a compaction, the compactor over the session's own model
// with the session's journal and project snapshot, the folds and outline a resumed session gets
// back, and the journal kept in step with the agent after the turn. The run's thread only.
#pragma once

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"
#include "agent/journal/session_journal.h"
#include "agent/connection_result.h"
#include "agent/tool_filter.h"
#include "session/oneshot_hooks.h"
#include "session/run/connect/role_connection.h"
#include "state/settings/settings.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::session {

// The journal side of a run: the compaction's view of the session's journal (none without a
// journal) and what the run last wrote of the agent's state. The view refers to the session,
// which must outlive it.
struct OneshotJournalWiring {
    std::shared_ptr<agent::SessionJournal> journal;
    agent::JournalSyncState sync;
};

OneshotJournalWiring oneshot_journal_wiring(agent::LiveSession* session);

// The run's compactor: the session's model over `connection` (which must outlive it), the journal
// view, and the project snapshot of `project_dir` for the rebuilt history. The settings'
// `compactor`, when set, is asked first, connected through `roles` as the run's other role models
// are (none: the session's model alone summarises).
std::shared_ptr<HistoryCompactor> oneshot_compactor_build(agent::AgentState& agent, const state::Settings& settings,
                                                          agent::ProviderConnection& connection,
                                                          agent::SessionJournal* journal,
                                                          const std::filesystem::path& project_dir, TextConnect roles);

// The sealed edges a journal branch recorded last (empty when none, or when the value does not
// read as a list of non-negative integers).
std::vector<uint64_t> recorded_sealed_edges(const agent::ReplayedState& recorded);

// On resume: the recorded folds are replayed onto the restored history (so the next request
// carries the same folded prefix), the recorded outline's tool families come back, and the
// recorded environment block is sent again when the branch's newest record (`last_record_ms`) is
// at most an hour old; `sync` starts from what the journal holds.
void oneshot_resume_restore(agent::AgentState& agent, const agent::LiveSession& session, uint64_t now_ms,
                            uint64_t last_record_ms, agent::JournalSyncState& sync);

// After the turn: the agent's environment block, rule files, fold edges and outline are written
// where they changed; the first journal failure's line, or none.
std::optional<std::string> oneshot_journal_sync(agent::AgentState& agent, OneshotJournalWiring& wiring);

} // namespace quarnel::session
