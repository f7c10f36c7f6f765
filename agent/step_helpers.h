// agent/step_helpers.h: what the agent loop, the compaction and the session worker use around a
// step: installing a new history so that it is well formed for every provider and its per-history
// bookkeeping starts afresh, the person's text of a message, error results for calls that never
// ran, and three texts for the person. Used on the thread that owns the agent state.
#pragma once

#include "agent/history_facts.h"
#include "ai/content_block.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct AgentState;

inline constexpr std::string_view TEXT_CALL_NOT_RUN_INTERRUPTED = "the call was not run: the turn was interrupted";
inline constexpr std::string_view TEXT_WENT_SILENT =
    "{} went silent twice in a row on a request of ~{}k tokens: press Esc and send the message again, fold the "
    "history with /compact, or set a chain of models (`fallback` in settings.toml)";
inline constexpr std::string_view TEXT_WENT_SILENT_RUN =
    "{} went silent twice in a row on a request of ~{}k tokens: run the prompt again (`-c` goes on with the "
    "session), or set a chain of models (`fallback` in settings.toml)";
inline constexpr std::string_view TEXT_SKILL_MISSING = "there is no skill `{}`; `/skills` — the list";

// Tool calls without an id get "call_M_K" (and the results of the next message without one get
// the same ids, in order); arguments that are not one JSON object become "{}".
void history_repair_tool_calls(std::vector<ai::ChatMessage>& history);

// Installs a new history: a new history generation (saturating), the calls repaired, the person
// messages folded away counted, the fold, cache and per-history state of the old history dropped,
// and the memory asked to recall for the new one (its recalls join the history).
void agent_replace_history(AgentState& agent, std::vector<ai::ChatMessage> history);
// The same for a history with the counts kept for it (a resumed history's; ignored unless they
// count as many messages): what they answer is not read from its messages.
void agent_replace_history(AgentState& agent, std::vector<ai::ChatMessage> history, const HistoryCounts* counts);
// Whether `history_repair_tool_calls` would change a call of the message.
bool message_calls_need_repair(const ai::ChatMessage& message);

// The person's text of a user message without tool results: its last non-empty text that is no
// harness note and no todo block.
std::optional<std::string> person_text_of_message(const ai::ChatMessage& message);

// The text joins the last message when it is the person's, else a new person message of its own.
void history_append_user_text(AgentState& agent, std::string_view text);

// Queues a text for the conversation's next step; a text that is empty once trimmed is dropped.
void agent_queue_note(AgentState& agent, std::string_view text);

// The installed text hook's answer (a replacement or a failure text); without a hook, the text.
std::expected<std::string, std::string> agent_text_hook_apply(
    const std::function<std::expected<std::string, std::string>(std::string_view)>& hook, std::string_view text);

// An error result "the call was not run: the turn was interrupted" for each id.
std::vector<ai::ToolResultBlock> interrupted_tool_results(std::span<const std::string> ids);

// The two-stalls notice: the model and the last request's size in thousands of tokens, rounded up.
std::string silent_twice_notice(const AgentState& agent);
std::string skill_missing_notice(std::string_view name);

} // namespace quarnel::agent
