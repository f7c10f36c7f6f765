// agent/compaction_summary.h: the summary request of a history compaction (the history
// sent to the compactor with the instruction as the last user text) and the check of the summary's
// shape; runs on the session's thread, the stop flag may be raised from any thread.
#pragma once

#include "ai/content_block.h"
#include "agent/agent_state.h"
#include "agent/planning/side_request.h"
#include "agent/session_provider.h"
#include "agent/turn_records.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr std::string_view TEXT_COMPACT_STOPPED = "it was stopped";
inline constexpr std::string_view COMPACT_COMPLETE_MARKER = "<!-- compact:complete -->";
inline constexpr size_t COMPACT_SUMMARY_MAX_BYTES = 32768;

// "Recorded tool call NAME (ID): ARGUMENTS" and "Recorded tool result (ID, error=true|false):
// CONTENT", with the arguments or content given (callers may shorten them first).
std::string recorded_tool_call_text(const ai::ToolUseBlock& call, std::string_view arguments);
std::string recorded_tool_result_text(const ai::ToolResultBlock& result, std::string_view content);

// Asks the model `model` on `account` through `provider` for a summary of `history`, with
// `instruction` appended as the last user text. Reports kind 29 (holding `attempt`) before it
// starts and kind 32 (the request's report) when the answer is in. For a model or account other
// than the session's own, the history goes without thinking and with its tool calls and results
// as plain text. `stream`, when given, sees the answer as it comes. Answers the checked summary
// or a failure text.
std::expected<std::string, std::string> compaction_summary_request(AgentState& agent, SideRequestProvider& provider,
                                                                   std::string_view model, std::string_view account,
                                                                   std::span<const ai::ChatMessage> history,
                                                                   std::string_view instruction, bool attempt,
                                                                   TurnListener& listener,
                                                                   const SideStream* stream = nullptr);

// What a side request made in place of the session's own next request carries (its tools, the
// clearing figures, the thinking of other providers in `history`, the verbosity word, the persona
// prompt), so that the history's calls stay valid and the conversation's prompt cache serves it.
SideRequestExtras session_side_extras(AgentState& agent, SideRequestProvider& provider,
                                      std::span<const ai::ChatMessage> history, const TurnModel& settings);

// Accepts a summary of the sections "## Goal", "## Constraints", "## Decisions" (optionally
// followed by "## Rejected Approaches"), "## Files and Checks", "## Unresolved Issues" and
// "## Next Steps", none empty, nothing before the first, the completion marker on its own last
// line, at most 32 KiB after trimming. Answers the summary without its marker line, or one of the
// fixed failure texts.
std::expected<std::string, std::string> compaction_summary_validate(std::string_view text);

} // namespace quarnel::agent
