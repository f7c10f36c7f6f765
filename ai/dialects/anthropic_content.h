// ai/dialects/anthropic_content.h: the content blocks of one message in the Anthropic Messages dialect; pure writers, one thread per writer.
#pragma once

#include "ai/content_block.h"
#include "json/writer.h"

#include <span>
#include <string_view>

namespace quarnel::ai {

// Appends the content blocks of one message to an open array; always at least one
// block. With `cache`, one block carries a prompt-cache breakpoint.
void anthropic_messages_write(json::JsonWriter& w, std::span<const ContentBlock> blocks, std::string_view provider,
                              bool cache);

// Whether the block may carry a breakpoint when sent to `provider`.
bool content_block_takes_breakpoint(const ContentBlock& block, std::string_view provider);

// The id as a JSON string with every character outside A-Z a-z 0-9 - _ replaced by one
// "_"; an empty id becomes "_".
void tool_id_write_sanitized(json::JsonWriter& w, std::string_view id);

} // namespace quarnel::ai
