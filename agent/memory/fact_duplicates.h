// agent/memory/fact_duplicates.h: facts that say the same twice: exact duplicates after folding
// white space and case, and similar pairs by word overlap; the audit's finding record; the order
// of facts by key; and two small helpers of the memory command. Pure, any thread.
#pragma once

#include "agent/memory/fact.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct DuplicatePair {
    size_t duplicate = 0;
    size_t kept = 0;
    bool operator==(const DuplicatePair&) const = default;
};
struct SimilarPair {
    size_t older = 0;
    size_t newer = 0;
    uint8_t percent = 0;
    bool operator==(const SimilarPair&) const = default;
};

// Per (scope, folded text) group, every fact but the newest (the first of equal times).
std::vector<DuplicatePair> fact_duplicates(std::span<const MemoryFact> facts);
// Pairs of one scope, each of more than 4 words, sharing at least 70 percent; each older fact once.
std::vector<SimilarPair> fact_similar_pairs(std::span<const MemoryFact> facts);

struct MemoryFinding {
    std::string line;
    std::optional<std::pair<std::string, uint32_t>> key_revision; // present when acting on it is allowed
    MemoryScope scope = MemoryScope::Project;
    bool operator==(const MemoryFinding&) const = default;
};
MemoryFinding memory_finding_make(const MemoryFact& fact, std::string note, bool with_key);

bool fact_key_order(const MemoryFact& a, const MemoryFact& b);

std::filesystem::path memory_file_in(const std::filesystem::path& dir);
std::optional<MemoryScope> scope_word_parse(std::string_view text);

} // namespace quarnel::agent
