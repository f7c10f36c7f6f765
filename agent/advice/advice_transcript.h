// agent/advice/advice_transcript.h: the conversation as plain text for a model that reads it
// without tools (the advisor, the role draft): labelled messages, tool calls in one line each,
// only the tail of failed tool output with secret-looking lines redacted, the newest part that
// fits a byte budget; pure, any thread.
#pragma once

#include "ai/content_block.h"

#include <cstdint>
#include <span>
#include <string>

namespace quarnel::agent {

inline constexpr uint64_t ADVISOR_TRANSCRIPT_BUDGET = 49152;
inline constexpr uint64_t ROLE_DRAFT_TRANSCRIPT_BUDGET = 20480;
inline constexpr std::string_view ADVICE_OMITTED_HEADER = "[… the start of the conversation is omitted]";

// Never longer than `budget` (from 52 bytes up); empty when no message renders anything.
std::string advice_transcript(std::span<const ai::ChatMessage> history, uint64_t budget);

} // namespace quarnel::agent
