// session/run/connect/claude_bridge_service.h: the Claude Code bridge as the agent loop's
// connection sees it: a claude-code account's turns run through the person's own claude, one
// child per conversation, under the connection's watchdog; the turn's thread (the watchdog
// thread only ends children).
#pragma once

#include <memory>

#include "accounts/claude/backend.h"
#include "accounts/claude/claude_turn.h"
#include "agent/provider_connection.h"

namespace quarnel::session {

// The bridge for one connection; its children end with it.
std::shared_ptr<agent::ClaudeBridge> claude_bridge_make(const accounts::ClaudeCodeBackend& backend);

// The model catalog's reach into Claude Code: a fresh claude asked to initialize for an account,
// the account check of its answer and the program's version; installed at start-up.
void claude_catalog_bridge_install();

// The UI's turns look, at most once an hour, whether claude's daily update at rest is due.
void claude_rest_update_install();

} // namespace quarnel::session
