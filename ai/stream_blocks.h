// ai/stream_blocks.h: turns the blocks of a finished streamed answer into the assistant message's
// content blocks; plain functions, used on the thread that owns the stream state.
#pragma once

#include "ai/content_block.h"
#include "ai/turn_stream.h"

#include <functional>
#include <optional>
#include <string>

namespace quarnel::ai {

// Edits an answer text in place; it may only remove one contiguous stretch of it (the turn
// takes its follow-ups block out this way).
using AnswerFilter = std::function<void(std::string&)>;

// One block as content, or nothing for a block that holds nothing to keep (an empty text, a tool
// call without a name, a block type the decoder did not know). Blocks the provider ran itself,
// and texts with citations, stay in the provider's own JSON so they can be sent back unchanged.
std::optional<ContentBlock> stream_block_to_content(const StreamBlock& block, const AnswerFilter* filter = nullptr);

// A Raw block, or a Text block with citations, as a provider item with its display text; the
// filter's cut is carried into the item's JSON as well. Nothing when the JSON cannot be made.
std::optional<ContentBlock> provider_item_content(const StreamBlock& block, const AnswerFilter* filter = nullptr);

// The whole answer as the assistant message, leaving the state empty for the next exchange of
// the turn (usage and stop reason included: read them first). The cleared-context counts and
// the turn's switches keep their values.
ChatMessage turn_stream_into_blocks(TurnStreamState& state);

} // namespace quarnel::ai
