// session/run/checkout/journal_recorder.h: a run's session record over its journal: the turn
// events a one-shot run's listener hands on (usage, tool results, the conversation so far, child
// tasks' reads, proof-checker verdicts) reach the live session's recorder, and the model
// of each turn stamps when the turn was asked. The run's thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"
#include "agent/journal/signature.h"
#include "session/oneshot_hooks.h"

#include <memory>
#include <optional>
#include <string>

namespace quarnel::session {

// The record of a run over `journal`, reading the turn's effort from `agent`; both must outlive it.
std::shared_ptr<OneshotSession> run_journal_recorder(agent::LiveSession& journal, const agent::AgentState& agent);

// The recorder's step for one event; exposed for the sinks of other front ends.
void journal_record_turn_event(agent::LiveSession& journal, const agent::TurnEvent& event);

// What a one-shot turn leaves after its turn end: a `failed` record with the failure's text, then
// the turn's `signed` record when the turn used tokens. The first error is answered; the rest is
// not tried.
Result<void> journal_record_turn_outcome(agent::LiveSession& journal, const std::optional<std::string>& failure,
                                         const std::optional<agent::TurnSignature>& signature);

} // namespace quarnel::session
