// agent/history_composition.h: what fills the model's context, measured per kind of content
// and turned into token counts for the context gauge; pure functions, any thread.
#pragma once

#include "ai/content_block.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel::agent {

struct CompositionRow {
    std::string label;
    uint64_t count = 0;  // items
    uint64_t bytes = 0;
    uint64_t tokens = 0; // attachment estimates only
    bool operator==(const CompositionRow&) const = default;
};

// The rows "summary", "your messages", "answers", "thinking", "tool calls", "tool results" and
// "attachments", in that order, without those whose bytes and tokens are both 0. With
// `first_is_summary` the first message's text counts as the compaction summary.
std::vector<CompositionRow> session_stats_summary(const std::vector<ai::ChatMessage>& history, bool first_is_summary);

// One token count per row: estimated from the bytes, or, with `share_measured` and a measured
// prompt size above 0, that size shared out over the rows.
std::vector<uint64_t> context_tokens_apportion(const std::vector<CompositionRow>& rows, bool share_measured,
                                               uint64_t measured);

} // namespace quarnel::agent
