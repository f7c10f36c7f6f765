// The rows of documents and chunks as the index build reads them from a library sqlite3 writes:
// deleted documents and dead chunks, heading paths and flags read leniently, source addresses,
// content hashes, and the postings of the three indexes.
#include "tools/books/book_build.h"

#include "tests/tools/books/book_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::tools::books {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(BooksBuildRows, JsonStringListsAreReadLeniently)
{
    const std::vector<std::pair<std::string, Strings>> cases{
        {R"(["Part I", "Chapter 2"])", {"Part I", "Chapter 2"}},
        {R"([1, "a"])", {"a"}},
        {R"(["a" "b"])", {"a", "b"}},
        {R"( ["a",])", {"a"}},
        {R"(["a", {"x": [1]}, "b"])", {"a", "b"}},
        {R"(["a", tru, "b"])", {"a"}},
        {R"(["a", "b)", {"a"}},
        {R"("x")", {}},
        {"", {}},
        {R"(["\u00e9\n"])", {"é\n"}},
    };
    for (const auto& [text, strings] : cases)
        EXPECT_EQ(json_string_list_read(text), strings) << text;
}

TEST(BooksBuildRows, PostingsAreDeltaCoded)
{
    TermPostings table;
    table.find_or_add("t") = {{3, 1, 0}, {5, 1, 0}, {200, 2, 0}};
    std::string section;
    term_index_write(section, table, false);
    // Flag 0, one term, "t", three postings, then (delta, count) pairs: 3 1, 2 1, 195 (C3 01) 2.
    EXPECT_EQ(section, std::string("\x00\x01\x01t\x03\x07\x03\x01\x02\x01\xc3\x01\x02", 13));
    size_t position = 0;
    const std::optional<BookTermIndex> index = term_index_read(section, position, {}, STEMS);
    ASSERT_TRUE(index);
    EXPECT_EQ(position, section.size());
    const TermEntry* entry = index->find("t");
    ASSERT_NE(entry, nullptr);
    const std::vector<BookPosting> postings = term_postings(*index, *entry);
    ASSERT_EQ(postings.size(), 3u);
    EXPECT_EQ(postings[2].chunk, 200u);
    EXPECT_EQ(postings[2].text_count, 2u);
    EXPECT_EQ(index->find("u"), nullptr);
}

TEST(BooksBuildRows, IndexSectionsReadInTurnWithTheirAverageLengths)
{
    TermPostings table;
    table.find_or_add("t") = {{0, 1, 0}};
    std::string bytes;
    term_index_write(bytes, table, true);
    const size_t first = bytes.size();
    term_index_write(bytes, table, false);
    std::vector<ChunkEntry> chunks(2);
    chunks[0].term_count = 5, chunks[0].ident_count = 0;
    chunks[1].term_count = 8, chunks[1].ident_count = 1;
    size_t position = 0;
    const std::optional<BookTermIndex> stems = term_index_read(bytes, position, chunks, STEMS);
    ASSERT_TRUE(stems);
    EXPECT_EQ(position, first);
    EXPECT_TRUE(stems->heading);
    EXPECT_DOUBLE_EQ(stems->average_length, 6.5);
    const std::optional<BookTermIndex> words = term_index_read(bytes, position, chunks, WORDS);
    ASSERT_TRUE(words);
    EXPECT_EQ(position, bytes.size());
    EXPECT_DOUBLE_EQ(words->average_length, 1.0); // a mean of 0.5 counts as 1
    size_t none = 0;
    EXPECT_DOUBLE_EQ(term_index_read(bytes, none, {}, IDENTS)->average_length, 1.0);
    // A section cut short is refused.
    size_t cut = 0;
    EXPECT_FALSE(term_index_read(std::string_view(bytes).substr(0, first - 1), cut, chunks, STEMS));
}

using BooksBuild = test::BooksDir;

TEST_F(BooksBuild, TheRowsOfABook)
{
    library("rows", R"SQL(
INSERT INTO meta VALUES ('name', 'Rows');
INSERT INTO documents VALUES (1, 'd1', 'One', '{"title": {"x": 1}, "source_url": "u"}', 0);
INSERT INTO documents VALUES (2, 'd2', 'Two', '{"source_url": 5, "source_url": "later"}', NULL);
INSERT INTO documents VALUES (3, 'd3', 'Gone', '{}', 1);
INSERT INTO documents VALUES (4, 'd4', 'Array', '[]', 0.5);
INSERT INTO chunks VALUES (1, 'c1', 1, 'b', 's', 0, 'text', '["article", "pinned"]', 'Parsing', '["Part I", "Chapter 2"]',
  'parsing tokens parsing', 0, 10, 'tok_1 Tok_2', x'0102', 1);
INSERT INTO chunks VALUES (2, 'c2', 2, 'b', 's', 1, 'text', '["Article"]', '', '[1, "a"]', 'two', 0, 1, '', x'0102030405060708090a', NULL);
INSERT INTO chunks VALUES (3, 'c3', 3, 'b', 's', 2, 'text', '[]', '', '[]', 'of a deleted document', 0, 1, '', 1, 1);
INSERT INTO chunks VALUES (4, 'c4', 1, 'b', 's', 3, 'text', '[]', '', '"x"', 'dead', 0, 1, '', 1, 0);
INSERT INTO chunks VALUES (5, 'c5', 4, 'b', 's', 2.7, 'text', '[]', '', '["a" "b"]', 'half', 'x', 1.9, '', 2.5, 0.5);
)SQL");
    const fs::path index = config / "rows.book";
    Result<LibraryFingerprint> built = book_index_build(config / "shelf" / "rows", index);
    ASSERT_TRUE(built) << test::error_of(built);
    const auto book = book_index_load(index, *built).value();
    ASSERT_NE(book, nullptr);
    // A real `deleted` of 0.5 is false; the document with deleted 1 and its chunk are dropped.
    ASSERT_EQ(book->documents.size(), 3u);
    EXPECT_EQ(book->documents[0].source_url, "u");
    EXPECT_EQ(book->documents[1].source_url, ""); // only the first source_url counts
    EXPECT_EQ(book->documents[2].source_url, "");
    // Chunks: c1, c2 (alive NULL); c5's alive 0.5 is false, c4's 0 too.
    ASSERT_EQ(book->chunks.size(), 2u);
    const ChunkEntry& first = book->chunks[0];
    EXPECT_EQ(first.heading_path, "Part I \u203a Chapter 2");
    EXPECT_TRUE(first.article);
    EXPECT_EQ(first.content_hash, 258u);
    // Stems of the text and the heading; plain words and the idents.
    EXPECT_EQ(first.term_count, 4u);
    EXPECT_EQ(first.ident_count, 5u);
    const ChunkEntry& second = book->chunks[1];
    EXPECT_EQ(second.heading_path, "a");
    EXPECT_FALSE(second.article);
    EXPECT_EQ(second.content_hash, 0x0102030405060708u);
    EXPECT_EQ(second.document, 1u);

    const BookTermIndex& stems = book->indexes[STEMS];
    const TermEntry* parse = stems.find("pars");
    ASSERT_NE(parse, nullptr);
    const std::vector<BookPosting> postings = term_postings(stems, *parse);
    ASSERT_EQ(postings.size(), 1u);
    EXPECT_EQ(postings[0].chunk, 0u);
    EXPECT_EQ(postings[0].text_count, 2u);
    EXPECT_EQ(postings[0].heading_count, 1u);
    // Idents keep their case.
    EXPECT_NE(book->indexes[IDENTS].find("Tok_2"), nullptr);
    EXPECT_EQ(book->indexes[IDENTS].find("tok_2"), nullptr);
}

} // namespace
} // namespace quarnel::tools::books
