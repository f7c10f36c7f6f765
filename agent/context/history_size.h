// agent/context/history_size.h: the one size estimate of a conversation (bytes of text, attachments
// by their token estimate), the stripped and shortened copy a summary request receives, and the
// normalisers of earlier thinking; pure functions over histories, any thread.
#pragma once

#include "ai/content_block.h"
#include "ai/dialects/provider_request.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// A text block of nothing but white space: Anthropic and Gemini refuse one, and it tells the model
// nothing. Folding and thinning leave such blocks behind (an answer whose thinking went).
bool blank_text_block(const ai::ContentBlock& block);
// The blank text blocks among the blocks.
size_t blank_texts_in(std::span<const ai::ContentBlock> blocks);
// The bytes a block adds to a body as text (attachments are sized by their own writers).
size_t block_text_bytes(const ai::ContentBlock& block);
// What a message adds to the estimate a request body's room is taken from: its blocks' text
// bytes and a margin for each block and for the message.
uint64_t message_body_bytes(const ai::ChatMessage& message);
inline constexpr uint64_t MESSAGE_BODY_WORDS = 64;
inline constexpr uint64_t BLOCK_BODY_WORDS = 96;

// Removes every Thinking block, turns every server-text block into a Text block of its text (one
// with no text goes), and removes messages left without blocks.
void history_strip_thinking(std::vector<ai::ChatMessage>& history);

// Turns every Thinking block into a Text block of its text, drops the provider's own thinking
// blocks and removes messages left without blocks.
void history_thinking_to_text(std::vector<ai::ChatMessage>& history);

// A copy to be summarised: thinking stripped, attachment bytes dropped, and, while the estimate
// exceeds `budget`, long tool results cut to their first line in history order. The copy may
// still exceed the budget when every result was cut.
std::vector<ai::ChatMessage> summary_copy_of_history(std::span<const ai::ChatMessage> history, uint64_t budget);

// The `clear_tools` value a person who set nothing gets; a person who types it gets the same.
inline constexpr uint64_t FOLD_THRESHOLD_DEFAULT = 120000;

// The input tokens past which old tool results are cleared and old calls folded. An explicit
// setting other than the default is used as it is (0 disables folding); the default is chosen by
// `provider` (the account's part before "/") and capped at a share of a known context window.
uint64_t fold_threshold_tokens(uint64_t configured, bool window_known, uint64_t window, std::string_view provider);

// The server-side clearing figures of a side request, the same an Anthropic-native request writes.
struct SideFoldSettings {
    std::vector<std::string> excluded_tools; // empty, or the single name `task`
    uint64_t trigger_tokens = 0;
    uint64_t clear_at_least_tokens = 0;
    uint32_t keep_tool_uses = 3;
    bool operator==(const SideFoldSettings&) const = default;
};
// None for a threshold of 0; `task` is kept out of clearing when the agent offers it.
std::optional<SideFoldSettings> side_request_fold_settings(uint64_t threshold,
                                                           std::span<const ai::OfferedToolRow> offered_tools);

} // namespace quarnel::agent
