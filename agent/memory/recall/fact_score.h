// agent/memory/recall/fact_score.h: the score of one fact for a query word list, the recall score
// built on it (word weights from fact counts, the bonus for an anchored file the conversation works
// on, the penalty for a changed source), the fact line shown to the model and the person, ages,
// and the listing of facts under a key prefix. Pure over the facts given; any thread (callers
// hold the stores' mutex while they read the stores' facts).
#pragma once

#include "agent/memory/anchors/anchor_check.h"
#include "agent/memory/fact.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct FactScore {
    uint32_t key = 0;
    uint32_t source = 0;
    uint32_t text = 0;
    uint32_t total() const;
    bool operator==(const FactScore&) const = default;
};

// The scorer's length of a fact: the distinct words of its text.
uint64_t memory_fact_length(const MemoryFact& fact);

// A word that says little on its own: listed, or a Russian word all of whose equivalents are.
bool recall_word_is_weak(std::string_view word);

// `weights` may be shorter than `words`: the others weigh 100.
FactScore memory_fact_score(const MemoryFact& fact, std::span<const std::string> words,
                            std::span<const uint32_t> weights, uint64_t average_length);

// What a query's words give whatever the fact: each word's English equivalents and whether it is
// weak, worked out once for a recall over many facts.
// A word's terms are the word itself and then its equivalents; `term_start[i]` is where word i's
// terms begin in a row of terms (`term_start.back()` is the row's length), and `term_id` numbers
// each term by its text, so that one text reached by two words is one term.
struct RecallWordFacts {
    std::vector<std::vector<std::string_view>> equivalents;
    std::vector<uint8_t> weak;
    std::vector<uint32_t> term_start;
    std::vector<uint32_t> term_id;
    bool identifiers = false; // a word long enough and with an underscore to name an identifier
};
RecallWordFacts recall_word_facts(std::span<const std::string> words);
FactScore memory_fact_score(const MemoryFact& fact, std::span<const std::string> words,
                            std::span<const uint32_t> weights, uint64_t average_length, const RecallWordFacts& prepared);
// The same with the fact's matches known already (from the store's word index): per term, the
// WORD_IN_* bits of the fact's word sets that `word_index_match` it.
struct FactTermFields {
    std::span<const uint8_t> fields;
    // With at most 64 words: bit i set when the fact holds a term of word i somewhere.
    std::optional<uint64_t> present;
};
FactScore memory_fact_score(const MemoryFact& fact, std::span<const std::string> words,
                            std::span<const uint32_t> weights, uint64_t average_length, const RecallWordFacts& prepared,
                            const FactTermFields& term_fields);

bool memory_fact_mentions_identifier(const MemoryFact& fact, std::string_view token);

// "45s", "12m", "5h", "3d": the whole seconds, minutes, hours or days from `then` to `now`; a
// `then` after `now` is 0s.
std::string age_short_text(uint64_t now, uint64_t then);
// The same followed by " ago".
std::string memory_age_text(uint64_t now, uint64_t then);

// Appends "- key [scope · pinned · rev N · age · source S(, source changed — verify)]: text\n".
void memory_fact_render_line(const MemoryFact& fact, MemorySourceState verdict, uint64_t now, std::string& out);
// The same with the verdict asked of the fact's files now.
void memory_fact_line_now(const MemoryFact& fact, const std::filesystem::path& root, std::string& out);

// The live facts whose key begins with the prefix, pinned first, project before global, by key;
// at most 30 lines and a remainder line.
std::string memory_list_prefix(std::span<const MemoryFact> facts, std::string_view prefix,
                               const std::filesystem::path& root);

// The live facts that score above 0, project first, in stored order: (total, index).
std::vector<std::pair<uint32_t, size_t>> memory_facts_scored(std::span<const MemoryFact> facts,
                                                             std::span<const std::string> words,
                                                             std::span<const uint32_t> weights,
                                                             uint64_t average_length);

// The weight of a word held by `count` of `live` facts: 100 under 8 facts, else the rarer the
// heavier, within 30..145.
uint32_t recall_word_weight(uint64_t live, uint64_t count);

// Normalised anchor path -> how often the live facts' sources name it.
using AnchorPathCounts = std::map<std::string, uint64_t>;
AnchorPathCounts memory_anchor_fact_counts(std::span<const MemoryFact> facts);

struct RecallScore {
    FactScore parts;
    uint32_t anchor_bonus = 0;
    uint32_t total = 0;
    bool penalty = false;
    bool operator==(const RecallScore&) const = default;
};

struct RecallScoreInputs {
    std::span<const std::string> words;
    std::span<const uint64_t> counts;
    uint64_t live = 0;
    uint64_t average_length = 30;
    std::span<const std::string> context_paths;
    const AnchorPathCounts* path_counts = nullptr;
    uint32_t threshold = 20;
    // Worked out once per recall when given: the words' facts and their weights.
    const RecallWordFacts* prepared = nullptr;
    std::span<const uint32_t> weights;
};
// The fact's recall score from its word score (`memory_fact_recall_parts`) worked out already.
RecallScore memory_fact_recall_score_from(const std::filesystem::path& root, const MemoryFact& fact,
                                          const RecallScoreInputs& inputs, MemorySourceState verdict, FactScore parts);
// The word score a recall score starts from. `term_fields`, when given, are the fact's matches as
// `memory_fact_score` takes them (the inputs must then carry the prepared word facts).
FactScore memory_fact_recall_parts(const MemoryFact& fact, const RecallScoreInputs& inputs,
                                   std::optional<FactTermFields> term_fields = std::nullopt);

} // namespace quarnel::agent
