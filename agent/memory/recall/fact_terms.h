// agent/memory/recall/fact_terms.h: which live facts hold each term of a query, looked up once
// per store in its word index instead of once per fact: one row of field bits per fact that
// holds any term. The caller holds the stores' mutex; the rows are the recall's own.
#pragma once

#include "agent/memory/recall/fact_score.h"
#include "agent/memory/stores.h"

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace quarnel::agent {

inline constexpr uint32_t NOT_LIVE = std::numeric_limits<uint32_t>::max();

// Per live fact, the start of its row in `fields` (NOT_LIVE: it holds no term); a row has one
// byte of WORD_IN_* bits per term, in the terms' order of the prepared words.
// `counts` holds per word the number of live facts that hold it or one of its equivalents
// anywhere; `present`, per row, a bit for each of the first 64 words that the fact holds.
struct RecallFactTerms {
    std::vector<uint32_t> row;
    std::vector<uint8_t> fields;
    std::vector<uint64_t> counts;
    std::vector<uint64_t> present; // by row number (row start / terms)
};

// `live_at[scope][position]` is the live index of the store's fact at that position, or
// NOT_LIVE for a deleted one; the rows are indexed by it.
RecallFactTerms recall_fact_terms(MemoryStores& stores, const std::array<std::vector<uint32_t>, 2>& live_at,
                                  std::span<const std::string> words, const RecallWordFacts& prepared);

} // namespace quarnel::agent
