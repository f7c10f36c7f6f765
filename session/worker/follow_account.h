// session/worker/follow_account.h: the session's connection rebuilt for an account in place, the
// session following the account that became the main one outside it, and the worker's answer to
// credentials changed outside the session. The worker's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_state.h"
#include "session/app_event_sender.h"
#include "turn/run/limits_switch.h"
#include "turn/run/turn_context.h"

namespace quarnel::session {

// A new connection for PROVIDER[/ALIAS] and the agent's model in place of the old one; the error
// text when the address does not parse or no connection opens (the old connection then stays).
// With no connector the rebuild is "not available yet".
std::optional<std::string> connection_rebuild_for_account(const agent::AgentState& agent,
                                                          turn::TurnConnection& connection,
                                                          turn::SwitchConnector* connector, std::string_view address);

// The session goes on with `address`: the connection is rebuilt, and when the address is another
// account the agent takes it, its hooks are told and the person is told. A failure leaves the
// session without a provider (the failure its reason) and is told as a notice. True when a post
// failed (the UI is gone).
bool session_follow_main_account(agent::AgentState& agent, turn::TurnConnection& connection,
                                 turn::SwitchConnector* connector, std::string_view address, const AppEventSender& app);

// The credentials of the session's account changed outside it: the connection reads them again
// and the session goes on with what it finds (a key back, a new key, a new sign-in, another main
// account). `own_sign_in`: the session's own sign-in wrote them, and the UI says so itself; no
// "outside this session" notice follows. True when a post failed.
bool credentials_changed_job(agent::AgentState& agent, turn::TurnConnection& connection,
                             turn::SwitchConnector* connector, const AppEventSender& app, bool own_sign_in = false);

} // namespace quarnel::session
