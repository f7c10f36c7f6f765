// agent/side/follow_ups.h: `/follow-ups`: a few next prompts for the person, asked of the
// session's model outside the conversation over a condensed transcript, and read out of its answer.
// Runs on the caller's thread; the stop flags may be raised from any thread.
#pragma once

#include "ai/content_block.h"
#include "ai/http/deadline.h"
#include "agent/agent_state.h"
#include "agent/session_provider.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view TEXT_FOLLOW_UPS_NOTHING_YET = "nothing in this session yet \xE2\x80\x94 ask something first";
inline constexpr std::string_view TEXT_FOLLOW_UPS_COUNT =
    "`/follow-ups` takes a count from 3 to 8 (for example `/follow-ups 5`)";
inline constexpr std::string_view TEXT_FOLLOW_UPS_CANCELLED = "cancelled";
inline constexpr std::string_view TEXT_FOLLOW_UPS_NONE = "the model did not return 3\xE2\x80\x93" "8 follow-up prompts";
inline constexpr std::string_view TEXT_FOLLOW_UPS_FEWER = "the model returned {} follow-ups, fewer than the requested {}";

inline constexpr std::string_view FOLLOW_UPS_SYSTEM_PROMPT =
    "Suggest concise next user prompts for this coding session. No tools are available; do not call tools. Reply "
    "with one line containing only <quarnel-follow-ups>[...]</quarnel-follow-ups>.";

// The transcript's bounds: the whole transcript, a text of one of the two newest messages, any
// other text or part.
inline constexpr uint64_t FOLLOW_UPS_TRANSCRIPT_BYTES = 24576;
inline constexpr size_t FOLLOW_UPS_RECENT_TEXT_BYTES = 4096;
inline constexpr size_t FOLLOW_UPS_PART_BYTES = 1024;

// The request's last user text: how many prompts to suggest (3 to 8 when no count is given) and the
// prompts already shown, which the new ones must differ from.
std::string follow_ups_request_text(std::optional<uint8_t> count, std::span<const std::string> shown);

// The history as Text-only messages, newest first until the transcript's bound (the two newest
// convertible messages always taken), back in order with neighbours of one role merged, opened by
// a user message when it would begin with the assistant.
std::vector<ai::ChatMessage> follow_ups_transcript(std::span<const ai::ChatMessage> history);

// The prompts of an answer: the tagged block, the whole answer, the span from the first "[" to the
// last "]", then each line; none when no way gives 3 to 8 prompts.
std::optional<std::vector<std::string>> follow_ups_answer_read(std::string_view answer);

// Asks the session's model (with its settings, another system prompt and no tools) for next
// prompts. Leaves the history untouched; every failure is one text in the person's language.
std::expected<std::vector<std::string>, std::string> follow_ups_generate(AgentState& agent,
                                                                         SideRequestProvider& provider,
                                                                         std::optional<uint8_t> count,
                                                                         std::span<const std::string> shown,
                                                                         const ai::http::SharedFlag& job_stop);

} // namespace quarnel::agent
