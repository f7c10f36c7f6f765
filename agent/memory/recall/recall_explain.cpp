/*
 * Answers why a text would or would not recall facts by running the real selection with empty
 * conversation lists and turning its traces into sorted rows. The text becomes words first, then
 * both scopes are reloaded and the selection runs under the stores' mutex. Rows are built and
 * sorted after the mutex is released, from the fact copies held in the traces.
 */
#include "agent/memory/recall/recall_explain.h"

#include <algorithm>

namespace quarnel::agent {

RecallExplanation memory_recall_explain(SessionMemory& memory, std::string_view text, uint64_t now)
{
    RecallExplanation explanation;
    explanation.byte_budget = memory.byte_budget;
    explanation.recall_count = memory.recall_count;
    // With either limit at zero the result has no words or rows and a threshold of 0; both limits
    // are already copied, so a caller can show which one is zero.
    if (memory.recall_count == 0 || memory.byte_budget == 0) {
        explanation.off = true;
        return explanation;
    }
    explanation.words = memory_recall_words(text);
    (void)memory_stores_reload(memory.stores, MemoryScope::Project);
    (void)memory_stores_reload(memory.stores, MemoryScope::Global);
    RecallSelection selection;
    {
        const std::lock_guard hold(memory.stores.mutex);
        memory_store_reload(memory.stores.at(MemoryScope::Project), MemoryScope::Project);
        memory_store_reload(memory.stores.at(MemoryScope::Global), MemoryScope::Global);
        // The same selection the recall of a message makes, on a conversation that was told nothing.
        std::vector<ShownFact> told, pointers;
        // The two lists are locals dropped after the block, so no conversation's lists change.
        selection = memory_recall_select(memory, explanation.words, {}, RecallLists{&told, {}, {}, &pointers}, now, true);
    }
    explanation.threshold = selection.threshold;
    std::vector<std::pair<RecallExplainRow, uint64_t>> rows;
    for (const RecallTrace& trace : selection.traces) {
        RecallExplainRow row;
        row.key = trace.fact.key;
        // Zero means the selection stored no length, so the line is rendered here to measure it.
        if (trace.line_length == 0) {
            std::string line;
            memory_fact_render_line(trace.fact, trace.verdict_source, now, line);
            row.line_length = line.size();
        } else {
            row.line_length = trace.line_length;
        }
        row.revision = trace.fact.revision;
        row.total = trace.score.total;
        row.key_part = trace.score.parts.key;
        row.source_part = trace.score.parts.source;
        row.text_part = trace.score.parts.text;
        row.anchor_bonus = trace.score.anchor_bonus;
        row.scope = trace.fact.scope;
        row.penalty = trace.score.penalty;
        row.source_gone = trace.verdict_source == MemorySourceState::Gone;
        row.pinned = trace.fact.pinned;
        // A vanished source overrides whatever verdict the selection gave.
        row.verdict = row.source_gone ? RecallVerdict::SourceGone : trace.verdict;
        // The row has no time field, so the time travels beside it for the sort.
        rows.emplace_back(std::move(row), trace.fact.at);
    }
    // A pinned fact with total 5 precedes an unpinned one with 90.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.first.pinned != b.first.pinned)
            return a.first.pinned;
        if (a.first.total != b.first.total)
            return a.first.total > b.first.total;
        if (a.first.scope != b.first.scope)
            return a.first.scope == MemoryScope::Project;
        if (a.second != b.second)
            return a.second > b.second;
        return a.first.key < b.first.key;
    });
    for (auto& [row, at] : rows)
        explanation.rows.push_back(std::move(row));
    return explanation;
}

} // namespace quarnel::agent
