// accounts/claude/claude_turn.h: one exchange of the agent loop on a claude-code connection:
// the sign-in cache, the session it runs on (kept or started anew with the conversation handed
// over), whether the conversation continues on the running claude, the reading of the answer,
// one retry on a fresh process after the home's sign-in changed, and the failures' words. The
// watchdog around it belongs to the caller; the connection is used by one thread at a time.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "accounts/claude/claude_answer.h"

namespace quarnel::accounts {

struct ClaudeConnection {
    ClaudeConnectionSettings settings;
    std::unique_ptr<ClaudeSession> current;
    // Started after a successful answer, so that the next respawn does not wait for claude.
    std::unique_ptr<ClaudeSession> standby;
    uint32_t exchanges_counted = 0;
    bool conversation_active = false;
    bool handed_over = false;
    bool some_succeeded = false;
    bool updates_off = false;
    std::deque<std::string> notices;
};

// What the exchange asks of its caller's watch: where activity and the process go, whether the
// person cancelled or the exchange must stop, and whether the watchdog ended the child.
struct ClaudeExchangeControl {
    ClaudeWatch* watch = nullptr;
    std::function<bool()> cancelled;
    std::function<bool()> stop;
    std::function<bool()> fired;
};

ClaudeResult<void> claude_turn_execute(ClaudeConnection& connection, std::string_view body,
                                       const ClaudeEventSink& sink, const ClaudeExchangeControl& control);
ClaudeResult<void> claude_exchange_run(ClaudeConnection& connection, std::string_view body,
                                       const ClaudeEventSink& sink, const ClaudeExchangeControl& control);

// The upkeep before a turn: with no session running yet, and neither a cached sign-in failure nor
// a token refresh under way in the home, the home's token is refreshed when it is about to expire
// and a claude is started for the turn to use. Nothing is reported: the turn meets any failure.
void claude_code_refresh_credentials(ClaudeConnection& connection);

// Closes every session of the connection.
void claude_connection_close(ClaudeConnection& connection);

} // namespace quarnel::accounts
