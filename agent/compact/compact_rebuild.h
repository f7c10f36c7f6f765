// agent/compact/compact_rebuild.h: how a compacted history is laid out: the share of the newest
// messages kept word for word, where the cut may fall, and the summary and project context block
// placed before the kept part; pure functions (the project builder runs on the caller's thread).
#pragma once

#include "ai/content_block.h"
#include "agent/context/project_inject.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// min(keep budget, total × percent / 100), the product taken without overflow.
uint64_t compact_keep_limit(uint64_t keep_budget, uint64_t total, uint8_t percent);

// A user message may not begin the kept part when it carries a tool result (its call would be
// summarised away) or when all its blocks are folded-calls notes.
bool compact_message_can_start_kept(const ai::ChatMessage& message);

// The first message kept word for word: the walk from the newest message adds sizes while they fit
// `limit`; the oldest message always goes into the summary. The history's size when nothing is kept.
size_t compact_cut_index(std::span<const ai::ChatMessage> history, uint64_t limit);

struct CompactedHistory {
    std::vector<ai::ChatMessage> history;
    size_t replaced = 0; // old messages the summary stands for
};

// The summary as the first user message, the project context block second when it was only in
// the replaced part (rebuilt for its scope, else its old text), then messages `cut` to the end with
// their thinking made plain text.
CompactedHistory compacted_history_build(std::span<const ai::ChatMessage> history, size_t cut,
                                         std::string_view summary, const ProjectInjectBuilder& project_inject);

} // namespace quarnel::agent
