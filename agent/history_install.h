// agent/history_install.h: the conversation id of a session, replacing its whole history,
// and recording the rules it was given; used on the thread that holds the agent state.
#pragma once

#include "ai/content_block.h"
#include "agent/agent_state.h"
#include "agent/journal/session_journal.h"

#include <vector>

namespace quarnel::agent {

// The session's instructions (its system prompt) and offered tools.
RulesSnapshot rules_snapshot_of(AgentState& agent);

// Records the rules snapshot in the journal; the journal's failure is passed on.
Result<void> rules_snapshot_record(AgentState& agent, SessionJournal& journal);

} // namespace quarnel::agent
