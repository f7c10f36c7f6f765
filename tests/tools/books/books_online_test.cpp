// The online library's answers as the client reads them: the lenient JSON, error texts, read and
// search answers, and the cached library list in its writer's column order.
#include "tools/books/book_online.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::tools::books {
namespace {

TEST(BooksOnline, LenientJson)
{
    const auto value = online_json_parse(R"( {"a":[1, "x", , true, false, null,], "a":"second", "b":{"c":"d"}} trailing)");
    ASSERT_TRUE(value);
    // The key `a` occurs twice, and member() must give the first, the list, not the later string.
    const OnlineList* list = std::get_if<OnlineList>(&value->member("a")->value);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 5u); // the stray and trailing commas make no item
    EXPECT_EQ(*(*list)[1].text(), "x");
    EXPECT_TRUE(std::holds_alternative<bool>((*list)[2].value));
    EXPECT_EQ(*value->member("b")->member("c")->text(), "d");
    std::string deep;
    for (int i = 0; i < 17; ++i)
        deep += "[";
    // Nesting stops at 16 levels: 17 brackets are refused although they are balanced.
    EXPECT_FALSE(online_json_parse(deep + std::string(17, ']')));
    EXPECT_TRUE(online_json_parse(std::string(16, '[') + std::string(16, ']')));
}

TEST(BooksOnline, ErrorTexts)
{
    EXPECT_EQ(pendrax_error_text(R"({"error":{"message":"bad id","hint":"use book_search"}})"), "bad id (use book_search)");
    EXPECT_EQ(pendrax_error_text("  plain failure  "), "plain failure");
    EXPECT_EQ(pendrax_error_text(std::string(400, 'x')), std::string(300, 'x'));
    // A message that is not a string is not used, so the whole answer serves as the text.
    EXPECT_EQ(pendrax_error_text(R"({"message":5})"), R"({"message":5})");
}

TEST(BooksOnline, ReadAnswers)
{
    // The header is what stands between the dot and the continuation mark, and the token ends at
    // the first closing bracket. The body starts after the blank line.
    const OnlineRead read = pendrax_read_answer("S12 source_id=abc · Intro [continuation=xyz]]\n\nbody text");
    EXPECT_EQ(read.header, "Intro");
    EXPECT_EQ(read.token, "xyz");
    EXPECT_EQ(read.body, "body text");
    // A first line without the source mark is no header and stays in the body.
    const OnlineRead plain = pendrax_read_answer("no header\nrest");
    EXPECT_EQ(plain.header, "");
    EXPECT_EQ(plain.body, "no header\nrest");
    EXPECT_FALSE(plain.token);
}

TEST(BooksOnline, SearchAnswers)
{
    // A line starting with a numbered source mark opens a hit. Text before the first one is
    // dropped, and the Sources block is split from the last hit's lines.
    const OnlineSearch search = pendrax_search_answer("intro line\nS1 source_id=a1 · Label one\nline a\nS2 source_id=b2\nline b\n\nSources:\n- x\n");
    ASSERT_EQ(search.hits.size(), 2u);
    EXPECT_EQ(search.hits[0], (OnlineHit{"a1", "Label one\n", "line a\n"}));
    EXPECT_EQ(search.hits[1], (OnlineHit{"b2\n", "", "line b"}));
    EXPECT_EQ(search.sources, "Sources:\n- x");
    EXPECT_EQ(pendrax_search_answer("S1 source_id=z\n").sources, "");
}

TEST(BooksOnline, CachedLibraryListInTheWritersOrder)
{
    quarnel::test::TempDir tmp;
    const auto path = tmp.path() / "web-libraries.tsv";
    // The fields are id, slug, group and name. The name comes last and may hold tabs, so the third
    // line keeps `with tab`. The second line has too few fields and the fourth an empty id, so
    // both are skipped.
    std::ofstream(path) << "lib1\tslug1\tgroup1\tName One\nbad\tonly\ttwo\nlib2\ts2\tg2\tname\twith tab\n\tno\tid\there\n";
    const auto libraries = web_libraries_read(path, std::chrono::hours(1));
    ASSERT_TRUE(libraries);
    EXPECT_EQ(*libraries, (std::vector<OnlineLibrary>{{"lib1", "Name One", "slug1", "group1"},
                                                      {"lib2", "name\twith tab", "s2", "g2"}}));
    EXPECT_FALSE(web_libraries_read(tmp.path() / "missing.tsv", std::chrono::hours(1)));
    // `items` refers into `listed`, which must outlive it.
    const OnlineJson listed = *online_json_parse(R"([{"name":"x"},{"library_id":"l1","name":""},{"library_id":"l2","slug":"s"}])");
    const OnlineList& items = std::get<OnlineList>(listed.value);
    auto next = pendrax_next_library(items, 0);
    ASSERT_TRUE(next);
    // The entry without an id is passed over, and an empty name is replaced by the id.
    EXPECT_EQ(next->first, (OnlineLibrary{"l1", "l1", "", ""}));
    // The second member is the index to go on from, so passing it back steps through the list
    // until nothing is left.
    next = pendrax_next_library(items, next->second);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->first.slug, "s");
    EXPECT_FALSE(pendrax_next_library(items, next->second));
}

} // namespace
} // namespace quarnel::tools::books
