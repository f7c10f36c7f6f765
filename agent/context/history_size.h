// agent/context/history_size.h: the one size estimate of a conversation (bytes of text, attachments
// by their token estimate), the stripped and shortened copy a summary request receives, and the
// normalisers of earlier thinking; pure functions over histories, any thread.
#pragma once

#include "ai/content_block.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quarnel::agent {

// Text and thinking by their length, a tool call by name plus arguments, a tool result by its
// content; an image or document by its token estimate times 4 while its bytes are held, else by
// its name length plus 64.
uint64_t block_size_estimate(const ai::ContentBlock& block);
uint64_t message_size_estimate(const ai::ChatMessage& message);
// The sum over every block, saturating.
uint64_t history_size_estimate(std::span<const ai::ChatMessage> history);
// The same in tokens: the sum divided by 4.
uint64_t history_token_estimate(std::span<const ai::ChatMessage> history);

// Removes every Thinking block and every provider block kept as sent (the second thinking form),
// and removes messages left without blocks.
void history_strip_thinking(std::vector<ai::ChatMessage>& history);

// Turns every Thinking block into a Text block of its text, drops the provider's own thinking
// blocks and removes messages left without blocks.
void history_thinking_to_text(std::vector<ai::ChatMessage>& history);

// A copy to be summarised: thinking stripped, attachment bytes dropped, and, while the estimate
// exceeds `budget`, long tool results cut to their first line in history order. The copy may
// still exceed the budget when every result was cut.
std::vector<ai::ChatMessage> summary_copy_of_history(std::span<const ai::ChatMessage> history, uint64_t budget);

} // namespace quarnel::agent
