/*
 * Finds facts that repeat each other inside one scope, and holds the small helpers that turn a
 * fact into an audit finding, sort facts by key, place the memory file and read a scope word. Both
 * searches first compute a folded form of each text and answer with indexes into the caller's
 * span, so the pairs mean nothing once that list is reordered. Neither looks at `deleted`; a
 * caller that wants live facts filters first.
 */
#include "agent/memory/fact_duplicates.h"

#include "agent/memory/recall/fact_class.h"
#include "agent/memory/words.h"
#include "text/white_space.h"

#include <map>

namespace quarnel::agent {

std::vector<DuplicatePair> fact_duplicates(std::span<const MemoryFact> facts)
{
    std::map<std::pair<uint8_t, std::string>, size_t> kept;
    std::vector<std::string> forms;
    forms.reserve(facts.size());
    for (size_t i = 0; i < facts.size(); ++i) {
        forms.push_back(text_collapse_whitespace(facts[i].text));
        const auto [slot, fresh] = kept.try_emplace({uint8_t(facts[i].scope), forms.back()}, i);
        // The strict comparison keeps the earlier entry on a tie: times 5, 9, 9 leave index 1 as
        // keeper, giving the pairs {0, 1} and {2, 1}.
        if (!fresh && facts[i].at > facts[slot->second].at)
            slot->second = i;
    }
    std::vector<DuplicatePair> pairs;
    // A second pass is needed because a group's keeper can still change until the last fact is
    // seen.
    for (size_t i = 0; i < facts.size(); ++i) {
        const size_t keeper = kept.at({uint8_t(facts[i].scope), forms[i]});
        if (keeper != i)
            pairs.push_back({i, keeper});
    }
    return pairs;
}

std::vector<SimilarPair> fact_similar_pairs(std::span<const MemoryFact> facts)
{
    std::vector<std::string> forms;
    std::vector<std::vector<std::string>> sets;
    for (const MemoryFact& fact : facts) {
        forms.push_back(text_collapse_whitespace(fact.text));
        sets.push_back(word_list_sorted(fact.text));
    }
    std::vector<SimilarPair> pairs;
    std::vector<bool> reported(facts.size(), false);
    for (size_t i = 0; i < facts.size(); ++i)
        for (size_t j = i + 1; j < facts.size(); ++j) {
            // Equal forms are left to `fact_duplicates`. The size test also keeps the divisor
            // below at 5 or more.
            if (facts[i].scope != facts[j].scope || sets[i].size() <= 4 || sets[j].size() <= 4 || forms[i] == forms[j])
                continue;
            size_t shared = 0;
            // Both lists are sorted, so one merge walk counts the common words.
            for (size_t a = 0, b = 0; a < sets[i].size() && b < sets[j].size();) {
                if (sets[i][a] == sets[j][b]) {
                    ++shared;
                    ++a;
                    ++b;
                } else if (sets[i][a] < sets[j][b]) {
                    ++a;
                } else {
                    ++b;
                }
            }
            // Shared words over the union, rounded down: 8 and 9 words sharing 7 give 700 / 10 =
            // 70, which passes.
            const size_t percent = 100 * shared / (sets[i].size() + sets[j].size() - shared);
            if (percent < 70)
                continue;
            // At equal times the later one in the list counts as older.
            const bool first_older = facts[i].at < facts[j].at;
            const size_t older = first_older ? i : j;
            const size_t newer = first_older ? j : i;
            // The first match in list order wins, even if a later one overlaps more.
            if (reported[older])
                continue;
            reported[older] = true;
            pairs.push_back({older, newer, uint8_t(percent)});
        }
    return pairs;
}

MemoryFinding memory_finding_make(const MemoryFact& fact, std::string note, bool with_key)
{
    MemoryFinding finding;
    finding.line = fact.key + " (" + (fact.scope == MemoryScope::Global ? "global" : "project") + "): " + note;
    if (with_key)
        finding.key_revision = std::pair{fact.key, fact.revision};
    finding.scope = fact.scope;
    return finding;
}

bool fact_key_order(const MemoryFact& a, const MemoryFact& b) { return a.key < b.key; }

std::filesystem::path memory_file_in(const std::filesystem::path& dir) { return dir / "memory.jsonl"; }

std::optional<MemoryScope> scope_word_parse(std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    if (text == "global")
        return MemoryScope::Global;
    if (text == "project")
        return MemoryScope::Project;
    return std::nullopt;
}

} // namespace quarnel::agent
