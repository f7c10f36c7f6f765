// tools/books/book_score.h: the scoring core of the local book search: BM25 of a term list over one
// term index of an opened library, the cut to the best chunks, the rare anchor terms of a relaxed
// pass, repeated terms dropped, the orders of hits, and the chunks of one section. Pure functions
// that only read the library; any thread.
#pragma once

#include "tools/books/book_index.h"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarnel::tools::books {

// One hit of a retriever.
struct ScoredChunk {
    double score = 0;
    uint32_t chunk = 0;
    bool operator==(const ScoredChunk&) const = default;
};

// One hit of the local search over several libraries.
struct HitEntry {
    double score = 0;
    uint64_t library = 0; // the library's place in the list being searched
    uint32_t chunk = 0;
};

using ChunkScoreMap = std::unordered_map<uint32_t, double>;

// Which per-chunk length is the document length of BM25.
enum class ChunkLength { Terms, Idents };

enum class RequireAll { No, Yes };

// BM25 (k1 1.2, b 0.75) of the terms over the index; a heading occurrence weighs four text ones.
// With RequireAll::Yes only the chunks every term of the list reaches are kept, and one term the
// index lacks empties the result. Postings that name no chunk of the table are passed over.
ChunkScoreMap score_terms(size_t chunk_count, const BookTermIndex& index, std::span<const std::string> terms,
                          RequireAll require_all, std::span<const ChunkEntry> chunks, ChunkLength length);

// At most k hits in score_order.
std::vector<ScoredChunk> top_scored_chunks(const ChunkScoreMap& scores, size_t k);

// The rare terms of the list (in at most 2% of the chunks), rarest first and at most eight; when
// fewer than two are that rare, the two rarest found.
std::vector<std::string> select_anchor_terms(const BookTermIndex& index, size_t chunk_count,
                                             std::span<const std::string> terms);

// Drops every term equal to an earlier one, keeping the order.
void dedupe_terms(std::vector<std::string>& terms);

// The chunks of the given chunk's build and section, by ascending ordinal (ties in table order).
// `chunk` must be below the table's size.
std::vector<uint32_t> section_chunks(std::span<const ChunkEntry> chunks, uint32_t chunk);

// Greater score first (IEEE total order), then the smaller chunk.
bool score_order(const ScoredChunk& a, const ScoredChunk& b);
// Greater score first (IEEE total order), then the smaller library, then the smaller chunk.
bool hit_order(const HitEntry& a, const HitEntry& b);

} // namespace quarnel::tools::books
