// agent/memory/recall/recall_explain.h: why a text would or would not recall each fact: the
// recall's own selection run on an empty conversation, one row per fact that scores or is pinned,
// with the parts of its score and the selection's verdict. Reads only; takes the stores' mutex.
#pragma once

#include "agent/memory/recall/recall.h"

namespace quarnel::agent {

struct RecallExplainRow {
    std::string key;
    size_t line_length = 0;
    uint32_t revision = 0;
    uint32_t total = 0;
    uint32_t key_part = 0;
    uint32_t source_part = 0;
    uint32_t text_part = 0;
    uint32_t anchor_bonus = 0;
    MemoryScope scope = MemoryScope::Project;
    bool penalty = false;
    bool source_gone = false;
    bool pinned = false;
    RecallVerdict verdict = RecallVerdict::BelowCutoff;
    bool operator==(const RecallExplainRow&) const = default;
};

struct RecallExplanation {
    std::vector<std::string> words;
    std::vector<RecallExplainRow> rows; // pinned first, then higher total, project first, newer, key
    uint64_t byte_budget = 0;
    uint64_t recall_count = 0;
    uint32_t threshold = 0;
    bool off = false;
};

RecallExplanation memory_recall_explain(SessionMemory& memory, std::string_view text, uint64_t now);

} // namespace quarnel::agent
