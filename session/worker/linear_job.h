// session/worker/linear_job.h: a `/linear` request handed to the session's Linear client; the
// reply comes back as a notice from the request's own thread, so the worker never waits for
// Linear. The worker's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_state.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

// False when nothing was posted (the request runs and posts later). `attached` is the issue the
// session took, which the issue verbs take when the words name none.
bool linear_request_job(agent::AgentState& agent, const AppEventSender& app, std::string_view words,
                        std::optional<std::string> attached);
// A Linear auto update the UI's consent sends (`text` as tools/linear/auto_worker writes it),
// handed to the session's Linear auto worker; its report comes back as an AppEventLinearAutoUpdate.
bool linear_auto_job(agent::AgentState& agent, const AppEventSender& app, uint64_t serial, std::string_view text);

} // namespace quarnel::session
