// session/worker/transcript_tail.h: how much of a long history the UI is handed when the
// conversation is replaced (resume, rewind): at most 128 messages and about 256 KiB of visible
// text, starting at a person's message when the tail holds one; and the token figures of a
// finished turn for the context gauge. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "ai/content_block.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

inline constexpr size_t TAIL_MESSAGES_MAX = 128;
inline constexpr size_t TAIL_BYTES_LIMIT = 0x3FFFF;

// The index of the first message to show (0: the whole history).
size_t history_tail_start(const std::vector<ai::ChatMessage>& messages);

// What the UI is handed at a turn's end: the figures its turn-end event carries, the turn's word
// and flags, the sender it is posted through and the turn's text.
struct TurnResultSummary : TurnResultFigures {
    uint64_t turn_word = 0;
    std::optional<AppEventSender> app;
    uint8_t flags = 0;
    std::optional<std::string> text;
};

// The bytes a block is counted with for the turn's estimate (an image by its pixels, a document
// by its pages, when known).
uint64_t block_estimated_bytes(const ai::ContentBlock& block);

// The turn's figures: the context items' estimate and that of the messages it added (`output`,
// none when the turn gave none), the first of them not counted. The output is taken over.
TurnResultSummary turn_result_summary(const agent::AgentState& agent, uint64_t turn_word, AppEventSender app,
                                      std::optional<std::vector<ai::ChatMessage>> output, bool stopped,
                                      uint8_t flags = 0, std::optional<std::string> text = std::nullopt);

} // namespace quarnel::session
