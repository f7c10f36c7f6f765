/*
 * Ranks facts by how much they need a look and takes the top of the list, and reads keys back from
 * audit findings so that callers can match findings to that choice. Ranking adds up weights for
 * source state, pairing and churn, then breaks ties by age and key.
 */
#include "agent/memory/dream_batch.h"

#include "agent/memory/anchors/anchor_check.h"
#include "agent/memory/fact_duplicates.h"
#include "agent/memory/recall/fact_class.h"

#include <algorithm>
#include <numeric>

namespace quarnel::agent {

// The pointers refer into the caller's facts, which must outlive the batch and not be moved.
std::vector<const MemoryFact*> dream_batch_choose(std::span<const MemoryFact> facts, const std::filesystem::path& root,
                                                  size_t cap)
{
    std::vector<const MemoryFact*> batch;
    if (facts.size() <= cap) {
        for (const MemoryFact& fact : facts)
            batch.push_back(&fact);
        return batch;
    }
    // Both sides of a pair are marked, so that the model can be shown the two facts it would
    // merge.
    std::vector<bool> paired(facts.size(), false);
    for (const DuplicatePair& pair : fact_duplicates(facts))
        paired[pair.duplicate] = paired[pair.kept] = true;
    for (const SimilarPair& pair : fact_similar_pairs(facts))
        paired[pair.older] = paired[pair.newer] = true;

    MemoryFileCache cache;
    std::vector<uint16_t> priority(facts.size(), 0);
    std::vector<uint64_t> last_look(facts.size(), 0);
    for (size_t i = 0; i < facts.size(); ++i) {
        const MemoryFact& fact = facts[i];
        const MemorySourceState state = memory_anchors_check(fact, root, cache);
        // Weights add up: a changed source on a paired, churned fact gives 300 + 200 + 100 = 600
        // and goes ahead of a fact whose only trouble is a gone source, at 400.
        uint16_t p = state == MemorySourceState::Gone ? 400 : state == MemorySourceState::Changed ? 300 : 0;
        if (paired[i])
            p += 200;
        if (fact.revision > 7 || memory_fact_key_class(fact) == MemoryFactClass::Snapshot ||
            memory_key_is_dated(fact.key))
            p += 100;
        priority[i] = p;
        last_look[i] = fact.va.value_or(fact.at);
    }
    std::vector<size_t> order(facts.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Sorts indices, not facts, so the caller's order is untouched. The smallest last_look wins a
    // tie, then the key.
    std::ranges::stable_sort(order, [&](size_t a, size_t b) {
        if (priority[a] != priority[b])
            return priority[a] > priority[b];
        if (last_look[a] != last_look[b])
            return last_look[a] < last_look[b];
        return facts[a].key < facts[b].key;
    });
    // Stays in range because the early return has handled every case with no more facts than the
    // cap.
    for (size_t i = 0; i < cap; ++i)
        batch.push_back(&facts[order[i]]);
    return batch;
}

std::optional<std::string> audit_finding_key(std::string_view line)
{
    // The first opening bracket after a space decides. "build.test (project): changed" gives
    // build.test, while "two words (project): x" gives none because a key holds no space.
    const size_t open = line.find(" (");
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::string_view after = line.substr(open + 2);
    if (!after.starts_with("project):") && !after.starts_with("global):"))
        return std::nullopt;
    const std::string_view key = line.substr(0, open);
    if (key.find(' ') != std::string_view::npos)
        return std::nullopt;
    return std::string(key);
}

} // namespace quarnel::agent
