// session/worker/effort_probe_post.h: after a job that may change what the next exchange sends
// (a turn, a model or effort change), the worker resolves the model's controls against what it
// learned of the model and tells the UI the effort names the model takes. The worker's thread.
#pragma once

#include <optional>

#include "accounts/capability/resolver/controls.h"
#include "agent/agent_state.h"
#include "session/app_event_sender.h"
#include "turn/run/turn_context.h"

namespace quarnel::session {

// The effort control the resolution found: one word the model fixes, the names it takes (those
// not refused yet first), none at all, or nothing known.
EffortProbeRecord effort_probe_record(const accounts::ResolvedCapabilities& resolved);

// What the next exchange of the agent's model would take, as the UI's effort probe: resolved
// against the record an exchange bound, else the one the connection offers for the model now
// (the agent's binding is left to the exchange). None when there is no connection or neither
// knows a record.
std::optional<AppEventModelEffortsLoaded> effort_probe_event(const agent::AgentState& agent,
                                                             turn::TurnConnection& connection);

// Posts the probe when there is one; true when the post failed (the UI side is gone).
bool effort_probe_post(const agent::AgentState& agent, turn::TurnConnection& connection,
                       const AppEventSender& app);

} // namespace quarnel::session
