// agent/tool_filter.h: the offered tools cut to the names a session allows, and the session
// journal kept in step with what a resumed session must find again (environment block, rule files,
// sealed edges, the outline of optional tool families). Used on the agent's thread.
#pragma once

#include "ai/dialects/provider_request.h"
#include "agent/journal/session_journal.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct AgentState;

// Keeps the offered rows (and the session's extra rows) whose names are allowed; the ssh rows stay
// with `bash`. The switches of the tools that went are turned off.
void agent_apply_tool_filter(AgentState& agent, std::span<const std::string> allowed);

// The family words of the offered rows, in offered order: gh, ssh, json_query, linear, lean.
std::vector<std::string> outline_words_of(std::span<const ai::OfferedToolRow> offered);

// What the session last wrote to its journal, so that a sync writes only what changed.
struct JournalSyncState {
    std::optional<std::string> env;
    std::optional<std::string> env_written;
    std::optional<std::vector<RuleFileRow>> rule_files;
    std::vector<uint64_t> sealed;
    std::optional<JournalOutline> outline_written;
    // A changed copy whose record has not been written yet (a failed write is tried again).
    bool rules_unwritten = false;
    bool sealed_unwritten = false;
};

// Writes the agent's environment block, rule files, sealed edges and outline when they changed since
// the last sync; the first journal failure is answered (the copies stay updated for the next try).
Result<void> session_sync_agent_state(AgentState& agent, JournalSyncState& session, SessionJournal* journal,
                                      std::span<const uint64_t> sealed_edges);

// On resume: the outline's families are grown again by the next tool-table build.
void agent_restore_outline(AgentState& agent, const std::optional<JournalOutline>& outline);

} // namespace quarnel::agent
