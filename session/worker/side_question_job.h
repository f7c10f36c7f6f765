// session/worker/side_question_job.h: the worker's part in a side question (/btw): it publishes
// the session's context into the side thread's snapshot slot, or the reason the session cannot
// take a side question (no provider, or a wire without a side path); and it answers a question
// waiting in the agent's own side slot that way. The worker's thread; each slot is locked.
#pragma once

#include "agent/agent_state.h"
#include "session/worker/side_question_thread.h"
#include "turn/run/turn_context.h"

namespace quarnel::session {

// Delivers into the slot the session's snapshot, or the refusal in its place: the connection's
// own text without a provider, "this provider's wire takes no side question" (translated) when
// the connection's dialect carries none. Every delivery raises the slot's count and drops what
// was delivered before. The snapshot carries the read-only tools the session offers, with a
// context for their calls that the session's deny rules on reading guard.
void side_question_publish(SideSnapshotSlot& slot, agent::AgentState& agent,
                           const turn::TurnConnection& connection);

// True when the waiting side question was answered here; false when there is no slot or the
// question goes on over the session's connection on its own thread.
bool side_question_job(agent::AgentState& agent, const turn::TurnConnection& connection);

} // namespace quarnel::session
