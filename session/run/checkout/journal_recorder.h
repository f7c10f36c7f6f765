// session/run/checkout/journal_recorder.h: a run's session record over its journal: the turn
// events a one-shot run's listener hands on (usage, tool results, the conversation so far, child
// tasks' reads and fold statistics, failures) reach the live session's recorder, and the model
// of each turn stamps when the turn was asked. The run's thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"
#include "session/oneshot_hooks.h"

#include <memory>

namespace quarnel::session {

// The record of a run over `journal`, reading the turn's effort from `agent`; both must outlive it.
std::shared_ptr<OneshotSession> run_journal_recorder(agent::LiveSession& journal, const agent::AgentState& agent);

// The recorder's step for one event; exposed for the sinks of other front ends.
void journal_record_turn_event(agent::LiveSession& journal, const agent::TurnEvent& event);

} // namespace quarnel::session
