// BM25 scoring, the cut and the orders of hits, anchor terms and sections over hand-made term
// indexes; the two retrievers over books that sqlite3 writes.
#include "tools/books/book_build.h"
#include "tools/books/book_retrievers.h"
#include "tools/books/book_score.h"

#include "tests/tools/books/book_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace quarnel::tools::books {
namespace {

namespace fs = std::filesystem;
using Terms = std::vector<std::string>;

// A term index as the build writes it, read back: term -> postings.
BookTermIndex index_of(const std::map<std::string, std::vector<BookPosting>>& terms, bool heading, double average)
{
    TermPostings table;
    for (const auto& [term, postings] : terms)
        table.find_or_add(term) = postings;
    std::string section;
    term_index_write(section, table, heading);
    size_t position = 0;
    std::optional<BookTermIndex> index = term_index_read(section, position, {}, STEMS);
    EXPECT_TRUE(index);
    index->average_length = average;
    return std::move(*index);
}

std::vector<ChunkEntry> chunks_of(size_t count, uint32_t length)
{
    std::vector<ChunkEntry> chunks(count);
    for (ChunkEntry& chunk : chunks)
        chunk.term_count = chunk.ident_count = length;
    return chunks;
}

TEST(BooksScore, Bm25OfTextAndHeadingOccurrences)
{
    const std::vector<ChunkEntry> chunks = chunks_of(10, 10);
    std::vector<BookPosting> common;
    for (uint32_t c = 0; c < 6; ++c)
        common.push_back({c, 1, 0});
    const BookTermIndex index = index_of({{"rare", {{7, 2, 1}}}, {"common", common}, {"two", {{1, 1, 0}, {7, 1, 0}}}},
                                         true, 10.0);

    const ChunkScoreMap rare = score_terms(10, index, Terms{"rare"}, RequireAll::No, chunks, ChunkLength::Terms);
    ASSERT_EQ(rare.size(), 1u);
    // tf = 2 + 4 x 1; the chunk has the average length.
    const double idf = std::log((10 - 1 + 0.5) / 1.5);
    EXPECT_DOUBLE_EQ(rare.at(7), idf * 6 * 2.2 / (1.2 + 6));

    // In more than half of the chunks: the idf floor, so it barely moves a sum.
    const ChunkScoreMap floor = score_terms(10, index, Terms{"common"}, RequireAll::No, chunks, ChunkLength::Terms);
    ASSERT_EQ(floor.size(), 6u);
    EXPECT_DOUBLE_EQ(floor.at(0), 1e-6 * 2.2 / 2.2);

    EXPECT_TRUE(score_terms(10, index, Terms{}, RequireAll::Yes, chunks, ChunkLength::Terms).empty());
    // One absent term empties a require-all map however many chunks the others reach.
    EXPECT_TRUE(
        score_terms(10, index, Terms{"common", "absent"}, RequireAll::Yes, chunks, ChunkLength::Terms).empty());
    const ChunkScoreMap both = score_terms(10, index, Terms{"two", "rare"}, RequireAll::Yes, chunks, ChunkLength::Terms);
    EXPECT_EQ(both.size(), 1u);
    EXPECT_TRUE(both.contains(7));
    EXPECT_EQ(score_terms(10, index, Terms{"two", "rare"}, RequireAll::No, chunks, ChunkLength::Terms).size(), 2u);
    // A repeated term counts twice, in the sum and in the require-all count.
    const ChunkScoreMap twice = score_terms(10, index, Terms{"rare", "rare"}, RequireAll::Yes, chunks, ChunkLength::Terms);
    EXPECT_DOUBLE_EQ(twice.at(7), 2 * rare.at(7));
}

TEST(BooksScore, LongerChunksScoreLessAndTheLengthSelectorPicksTheCount)
{
    std::vector<ChunkEntry> chunks = chunks_of(4, 10);
    chunks[1].term_count = 40;
    chunks[2].ident_count = 40;
    const BookTermIndex index = index_of({{"t", {{1, 1, 0}, {2, 1, 0}}}}, false, 10.0);
    const ChunkScoreMap by_terms = score_terms(4, index, Terms{"t"}, RequireAll::No, chunks, ChunkLength::Terms);
    EXPECT_LT(by_terms.at(1), by_terms.at(2));
    const ChunkScoreMap by_idents = score_terms(4, index, Terms{"t"}, RequireAll::No, chunks, ChunkLength::Idents);
    EXPECT_GT(by_idents.at(1), by_idents.at(2));
}

TEST(BooksScore, PostingsPastTheChunkTableArePassedOver)
{
    const std::vector<ChunkEntry> chunks = chunks_of(2, 5);
    const BookTermIndex index = index_of({{"t", {{1, 1, 0}, {9, 1, 0}}}}, false, 5.0);
    const ChunkScoreMap scores = score_terms(2, index, Terms{"t"}, RequireAll::No, chunks, ChunkLength::Terms);
    EXPECT_EQ(scores.size(), 1u);
    EXPECT_TRUE(scores.contains(1));
}

TEST(BooksScore, TheCutAndTheOrdersOfHits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ChunkScoreMap scores{{9, 1.0}, {3, 2.0}, {5, 1.0}, {1, 1.0}, {4, nan}};
    EXPECT_TRUE(top_scored_chunks(scores, 0).empty());
    const std::vector<ScoredChunk> top = top_scored_chunks(scores, 4);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0].chunk, 4u); // a NaN with the sign clear ranks above every number
    EXPECT_EQ(top[1], (ScoredChunk{2.0, 3}));
    EXPECT_EQ(top[2], (ScoredChunk{1.0, 1}));
    EXPECT_EQ(top[3], (ScoredChunk{1.0, 5}));

    std::vector<HitEntry> hits{{1.0, 1, 0}, {1.0, 0, 7}, {2.0, 3, 3}, {1.0, 0, 2}};
    std::ranges::sort(hits, hit_order);
    const std::vector<std::pair<uint64_t, uint32_t>> expected{{3, 3}, {0, 2}, {0, 7}, {1, 0}};
    for (size_t i = 0; i < hits.size(); ++i)
        EXPECT_EQ(std::pair(hits[i].library, hits[i].chunk), expected[i]) << i;
}

TEST(BooksScore, AnchorTermsAreTheRareOnes)
{
    std::map<std::string, std::vector<BookPosting>> terms;
    auto in_chunks = [](uint32_t count) {
        std::vector<BookPosting> postings;
        for (uint32_t c = 0; c < count; ++c)
            postings.push_back({c, 1, 0});
        return postings;
    };
    const std::vector<std::pair<std::string, uint32_t>> spread{{"a", 30}, {"b", 5}, {"c", 5}, {"d", 1}, {"e", 20},
                                                               {"f", 21}, {"g", 2}, {"h", 3}, {"i", 4}, {"j", 6},
                                                               {"k", 7}};
    for (const auto& [term, count] : spread)
        terms[term] = in_chunks(count);
    const BookTermIndex index = index_of(terms, false, 1.0);
    const Terms all{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "absent"};

    // 1000 chunks: at most 20 chunks make an anchor, eight at most, rarest first, ties in list order.
    EXPECT_EQ(select_anchor_terms(index, 1000, all), (Terms{"d", "g", "h", "i", "b", "c", "j", "k"}));
    // Below 50 chunks the threshold is 0: the two rarest found.
    EXPECT_EQ(select_anchor_terms(index, 40, all), (Terms{"d", "g"}));
    // One anchor alone is no set: the two rarest.
    EXPECT_EQ(select_anchor_terms(index, 1000, Terms{"a", "d", "f"}), (Terms{"d", "f"}));
    EXPECT_EQ(select_anchor_terms(index, 1000, Terms{"a"}), (Terms{"a"}));
    EXPECT_EQ(select_anchor_terms(index, 1000, Terms{"absent"}), Terms{});
}

TEST(BooksScore, RepeatedTermsAndSections)
{
    Terms terms{"b", "a", "b", "c", "a"};
    dedupe_terms(terms);
    EXPECT_EQ(terms, (Terms{"b", "a", "c"}));

    std::vector<ChunkEntry> chunks(6);
    const std::vector<std::tuple<std::string, std::string, int64_t>> rows{
        {"b1", "s1", 2}, {"b1", "s1", -1}, {"b2", "s1", 0}, {"b1", "s1", 2}, {"b1", "s2", 0}, {"b1", "s1", 0}};
    for (size_t i = 0; i < rows.size(); ++i)
        std::tie(chunks[i].build_id, chunks[i].section_id, chunks[i].ordinal) = rows[i];
    EXPECT_EQ(section_chunks(chunks, 0), (std::vector<uint32_t>{1, 5, 0, 3}));
    EXPECT_EQ(section_chunks(chunks, 4), (std::vector<uint32_t>{4}));
    EXPECT_EQ(section_chunks(chunks, 2), (std::vector<uint32_t>{2}));
}

TEST(BooksRetrievers, SearchTextIsNormalised)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"  Hello \t\n  World\u3000", "hello world"},
        {"a\u2013b\u00ADc\u2212d", "a-b-c-d"},
        {"Ёлка ёж", "елка еж"},
        {"\u0130x", "i\u0307x"},
        {"", ""},
        {" \u00A0 ", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalize_search_text(in), out) << in;
    EXPECT_EQ(normalize_search_text(std::string(150, 'a') + "   " + std::string(150, 'b')),
              std::string(150, 'a') + " " + std::string(49, 'b'));
}

TEST(BooksRetrievers, IdentifiersOfAQuery)
{
    const std::vector<std::pair<std::string, Terms>> cases{
        {"sha256 and r2", {"r2", "sha256"}},
        {"the API", {"api"}},
        {"version 1.2.3", {"1.2.3"}},
        {"hello", {}},
        {"utf8 parse_args foo.bar v2 XmlParser", {"foo.bar", "parse_args", "xmlparser", "v2", "utf8"}},
        {"hash_map and hash_map.rs", {"hash_map.rs", "hash_map"}},
        // The patterns see the raw query: an en dash joins nothing.
        {"alpha\u2013beta", {}},
        {"alpha-beta", {"alpha-beta"}},
        {"42 7", {}},
    };
    for (const auto& [query, ids] : cases)
        EXPECT_EQ(query_identifiers(query), ids) << query;
}

// Books with one document and the given chunks (text, idents).
class BookRetrievers : public test::BooksDir {
protected:
    std::shared_ptr<const OpenedLibrary> book(const std::vector<std::pair<std::string, std::string>>& chunks)
    {
        std::string rows = "INSERT INTO meta VALUES ('slug', 'b'), ('name', 'B');\n"
                           "INSERT INTO documents VALUES (1, 'd1', 'Doc', '{}', 0);\n";
        for (size_t i = 0; i < chunks.size(); ++i)
            rows += "INSERT INTO chunks VALUES (" + std::to_string(i + 1) + ", 'c" + std::to_string(i) +
                    "', 1, 'b1', 's" + std::to_string(i) + "', 0, 'text', '[]', '', '[]', '" + chunks[i].first +
                    "', 0, 1, '" + chunks[i].second + "', NULL, 1);\n";
        library("b", rows);
        const fs::path index = config / "b.book";
        Result<LibraryFingerprint> built = book_index_build(config / "shelf" / "b", index);
        EXPECT_TRUE(built) << test::error_of(built);
        Result<std::shared_ptr<const OpenedLibrary>> loaded = book_index_load(index, std::nullopt);
        EXPECT_TRUE(loaded && *loaded);
        return *loaded;
    }
    static std::vector<uint32_t> chunks_of(const std::vector<ScoredChunk>& hits)
    {
        std::vector<uint32_t> out;
        for (const ScoredChunk& hit : hits)
            out.push_back(hit.chunk);
        return out;
    }
};

TEST_F(BookRetrievers, TextRetrieverPutsAllTermHitsFirstThenRelaxedOnes)
{
    const auto library = book({{"red apples fall", ""},
                               {"green apples", ""},
                               {"red cars", ""},
                               {"red apples and red cherries", ""},
                               {"nothing here", ""}});
    EXPECT_TRUE(text_retriever(*library, "", 10).empty());
    EXPECT_TRUE(text_retriever(*library, "  the  ", 10).empty());
    // One term not in the index: no relaxed pass for a single term.
    EXPECT_TRUE(text_retriever(*library, "bananas", 10).empty());

    const std::vector<ScoredChunk> hits = text_retriever(*library, "red apples", 10);
    ASSERT_EQ(hits.size(), 4u);
    const std::vector<uint32_t> order = chunks_of(hits);
    EXPECT_EQ((std::set<uint32_t>{order[0], order[1]}), (std::set<uint32_t>{0, 3}));
    EXPECT_EQ((std::set<uint32_t>{order[2], order[3]}), (std::set<uint32_t>{1, 2}));
    EXPECT_GT(hits[1].score, 0);
    EXPECT_LT(hits[2].score, -900000);
    EXPECT_LT(hits[3].score, -900000);
    // The limit holds the relaxed hits too; with enough all-term hits there is none.
    EXPECT_EQ(text_retriever(*library, "red apples", 3).size(), 3u);
    EXPECT_EQ(chunks_of(text_retriever(*library, "red apples", 2)), (std::vector<uint32_t>{order[0], order[1]}));

    // No chunk holds every word: relaxed hits alone, a million below their scores.
    const std::vector<ScoredChunk> relaxed = text_retriever(*library, "green cars", 10);
    ASSERT_EQ(relaxed.size(), 2u);
    EXPECT_LT(relaxed[0].score, -900000);
}

TEST_F(BookRetrievers, IdentifierRetrieverPrefersTheLongestIdentifiers)
{
    const auto library = book({{"the map", "hash_map"},
                               {"the file", "hash_map.rs hash_map"},
                               {"other words", "alpha_one"},
                               {"more words", "beta_two alpha_one"}});
    EXPECT_TRUE(identifier_retriever(*library, "", 10).empty());
    // hash_map.rs holds hash_map: the chunks with the longer one come first.
    const std::vector<ScoredChunk> hits = identifier_retriever(*library, "hash_map hash_map.rs", 10);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].chunk, 1u);
    // Neither contains the other: the score order stands.
    const std::vector<ScoredChunk> plain = identifier_retriever(*library, "alpha_one beta_two", 10);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].chunk, 3u);
    // Plain words match the words index when every word is in a chunk.
    EXPECT_EQ(chunks_of(identifier_retriever(*library, "Other WORDS", 10)), (std::vector<uint32_t>{2}));
}

} // namespace
} // namespace quarnel::tools::books
