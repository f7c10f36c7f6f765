// accounts/claude/refresh.h: keeping the Claude Code sign-in of a run fresh; any thread.
#pragma once

#include "platform/error.h"

namespace quarnel::accounts {

// A run's resolved Claude Code connection; defined with the Claude Code bridge.
struct ClaudeCodeConnection;

// Reloads the Claude Code credentials when they have expired or another process holds the
// refresh lock, restarting the claude child with the fresh token. Not available until the
// bridge is built.
Result<void> claude_code_refresh_credentials(ClaudeCodeConnection& connection);

} // namespace quarnel::accounts
