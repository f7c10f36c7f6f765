// session/worker/turn_event_sink.h: the turn event sink: each agent event of a turn
// running on the worker becomes one `TurnStream` app event (kind 2) for the UI thread, copied,
// in the order the agent loop reported them, without batching. Pure mapping plus one post; the
// turn's thread.
#pragma once

#include <optional>

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"
#include "agent/turn_records.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

// The `TurnStream` copy of one agent event, numbered as the transcript numbers its `TurnEvent`;
// none for the events that never reach the UI's stream (the history, cache bookkeeping and the
// compaction's own events).
std::optional<TurnStreamUpdate> turn_stream_update_from(const agent::TurnEvent& event);

// What the agent's last request carried, read at the end of its step; none before the first.
std::optional<TurnStreamRequestSent> turn_request_sent(const agent::AgentState& agent);

// Posts the copy of the event, when it has one; true when the post failed because the UI side
// is gone (the `app_event_post`), false otherwise. With the agent, the end of a step of its own
// request carries what that request sent.
bool turn_event_sink_post(const AppEventSender& sender, const agent::TurnEvent& event,
                          const agent::AgentState* agent = nullptr);

// The session's side of the event, before the UI gets it: the journal brought up to date where
// the event calls for it (shown answer text, tool results' stamp and cost, retries, the
// conversation so far, proof verdicts). Journal errors are dropped: the stream goes on.
void turn_event_sink_record(agent::LiveSession& journal, const agent::AgentState& agent, const agent::TurnEvent& event);

} // namespace quarnel::session
