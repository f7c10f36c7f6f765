/*
 * Looks up a query's terms in the word index of each store and gathers the matches per live fact.
 * The result has a row of field bits for each fact that matched, a mask of matched words, and the
 * number of facts holding each word. `live_at` turns a fact's position in its store into one
 * numbering shared by both scopes.
 */
#include "agent/memory/recall/fact_terms.h"

#include "agent/memory/recall/recall_words.h"

#include <algorithm>

namespace quarnel::agent {

RecallFactTerms recall_fact_terms(MemoryStores& stores, const std::array<std::vector<uint32_t>, 2>& live_at,
                                  std::span<const std::string> words, const RecallWordFacts& prepared)
{
    size_t live = 0;
    for (const std::vector<uint32_t>& positions : live_at)
        live += size_t(std::count_if(positions.begin(), positions.end(), [](uint32_t at) { return at != NOT_LIVE; }));
    RecallFactTerms matches;
    // These arrays are indexed by the numbers in `live_at`, which must therefore run from 0 to
    // live - 1 without repeats across the scopes.
    matches.row.assign(live, NOT_LIVE);
    matches.counts.assign(words.size(), 0);
    std::vector<uint32_t> counted_for(live, NOT_LIVE); // the last word each fact was counted for
    const size_t terms = prepared.term_id.size();
    for (size_t scope = 0; scope < stores.stores.size(); ++scope) {
        const StoreWordIndex& index = memory_store_word_index(stores.stores[scope]);
        const std::vector<uint32_t>& positions = live_at[scope];
        for (size_t i = 0; i < words.size(); ++i) {
            const uint32_t first = prepared.term_start[i];
            for (uint32_t j = 0; first + j < prepared.term_start[i + 1]; ++j) {
                const std::string_view term = j == 0 ? std::string_view(words[i]) : prepared.equivalents[i][j - 1];
                store_word_matches(index, term, [&](std::span<const WordPosting> postings) {
                    for (const WordPosting& posting : postings) {
                        // Postings can name facts that are not live or lie past the table; they
                        // are skipped.
                        if (posting.fact >= positions.size() || positions[posting.fact] == NOT_LIVE)
                            continue;
                        const uint32_t fact = positions[posting.fact];
                        // Remembering the last word counts a fact once per word, even if the word
                        // and its equivalent both match.
                        if (counted_for[fact] != i) {
                            counted_for[fact] = uint32_t(i);
                            ++matches.counts[i];
                        }
                        uint32_t& row = matches.row[fact];
                        if (row == NOT_LIVE) {
                            // A row is made at the first match and kept as an offset, which stays
                            // valid when `fields` grows.
                            row = uint32_t(matches.fields.size());
                            matches.fields.resize(matches.fields.size() + terms, 0);
                            matches.present.push_back(0);
                        }
                        // Rows are `terms` long, so with 5 terms the row at offset 10 owns mask 2.
                        // Words past the 64th get no bit.
                        if (i < 64)
                            matches.present[row / terms] |= uint64_t(1) << i;
                        // Bits are merged, as one term may meet several postings for the same
                        // fact.
                        matches.fields[row + first + j] |= posting.fields;
                    }
                });
            }
        }
    }
    return matches;
}

} // namespace quarnel::agent
