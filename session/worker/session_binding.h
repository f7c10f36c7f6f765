// session/worker/session_binding.h: what follows the session when the worker enters another one
// (a new conversation, a resumed one): the session's host, the id child processes are given, the
// swarm hub's runs, which live beside the journal, and the status record the front end's reporter
// reads. The worker's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"

namespace quarnel::session {

// How the worker came to the session it binds.
enum class SessionEntry : uint8_t { New = 1, Resume = 2 };

// What other sessions know this one by: the name of the journal's folder, a hyphen and the id
// (the id alone when the folder has no name).
std::string session_presence_key(const std::filesystem::path& journal, std::string_view id);

// Nothing without a journal, nor when its id is the previous one. Otherwise the host hears that
// the previous session was left and the new one entered, children started from now on get the
// new id, the swarm hub (when there is one) drops the old session's run and takes up the newest
// run kept beside the new journal, and the status record (when there is one) follows the new
// session.
void session_binding(agent::AgentState& agent, const agent::LiveSession* journal,
                     const std::optional<std::string>& previous_id, SessionEntry entry);

} // namespace quarnel::session
