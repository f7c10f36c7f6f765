// accounts/claude/claude_answer.h: claude's answer read line by line into Anthropic-dialect
// stream events for the turn's sink (the bridge's tool-name prefix removed, output after
// thinking marked as not metered), with the end of the answer, claude's control requests, the
// version it announces and the failure a result line reports; the session's thread.
#pragma once

#include <functional>
#include <string_view>

#include "accounts/claude/claude_conversation.h"

namespace quarnel::accounts {

using ClaudeEventSink = std::function<void(std::string_view event)>;

inline constexpr std::string_view CLAUDE_MIN_VERSION = "2.1.277";

// Reads until the answer ends. `stopped` says whether the person cancelled or the exchange was
// told to stop: then claude is interrupted and the reading ends with success.
ClaudeResult<void> claude_answer_read(ClaudeSession& session, const ClaudeEventSink& sink,
                                      const std::function<bool()>& stopped);

// A rate-limit event's `rate_limit_info`, read for the session's model and account, replaces
// the session's rate-limit reading.
void claude_rate_limits_note(ClaudeSession& session, std::string_view raw);

// The event with the bridge's tool prefix removed and the usage of a thinking message marked.
// Returns the event's type.
std::string_view claude_event_rewrite(ClaudeSession& session, std::string_view event, std::string& out);

// The failure a result line reports, classified by claude's error, the status and the text.
ClaudeError claude_result_failure(std::string_view result, const std::optional<ClaudeAssistantError>& assistant,
                                  std::optional<uint16_t> status);

} // namespace quarnel::accounts
