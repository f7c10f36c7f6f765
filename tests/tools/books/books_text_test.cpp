// Text analysis: tokens, stop words, the stemmer's published cases and the identifier patterns.
#include "tools/books/book_tools.h"
#include "tools/books/book_retrievers.h"
#include "tools/books/text_analysis.h"

#include <gtest/gtest.h>

namespace quarnel::tools::books {
namespace {

using Tokens = std::vector<std::string>;

TEST(BooksText, TokensAreLowerCasedWordRuns)
{
    // One vector takes the words of all four calls, since book_text_words appends. Ё is
    // lower-cased and folded to е, while the ï of naïve stays; an underscore or a digit continues
    // a word, and an apostrophe splits it.
    Tokens tokens;
    book_text_words("Ёлка", tokens);
    book_text_words("Hello, World_2!", tokens);
    book_text_words("naïve", tokens);
    book_text_words("it's", tokens);
    EXPECT_EQ(tokens, (Tokens{"елка", "hello", "world_2", "naïve", "it", "s"}));
    Tokens dropped, kept;
    // Both calls stem "running" and "dogs"; the StopWords flag decides only whether "the" stays.
    book_text_terms("the running dogs", StopWords::Drop, dropped);
    book_text_terms("the running dogs", StopWords::Keep, kept);
    EXPECT_EQ(dropped, (Tokens{"run", "dog"}));
    EXPECT_EQ(kept, (Tokens{"the", "run", "dog"}));
    Tokens short_words;
    book_text_terms("is go café", StopWords::Drop, short_words);
    EXPECT_EQ(short_words, (Tokens{"go", "café"}));
}

TEST(BooksText, StemsOfThePublishedCases)
{
    // A doubled letter tells hopping from hoping: the first loses it and gives hop, the second
    // gets its e back. Words such as skies, dying and innings are the algorithm's listed
    // exceptions.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"caresses", "caress"}, {"ponies", "poni"},       {"ties", "tie"},         {"cats", "cat"},
        {"gas", "gas"},         {"agreed", "agre"},       {"hopping", "hop"},      {"hoping", "hope"},
        {"adding", "add"},      {"cry", "cri"},           {"by", "by"},            {"relational", "relat"},
        {"generously", "generous"}, {"generate", "generat"}, {"international", "internat"}, {"evening", "evening"},
        {"innings", "inning"},  {"skies", "sky"},         {"dying", "die"},        {"running", "run"},
        {"happiness", "happi"}, {"controlling", "control"}, {"hopeful", "hope"},   {"sensational", "sensat"},
    };
    for (const auto& [word, stem] : cases)
        EXPECT_EQ(text_stem(word), stem) << word;
}

TEST(BooksText, IdentifierPatternsPickNamesWithDigitsOrShape)
{
    EXPECT_EQ(identifier_patterns().size(), 7u);
    // XML is picked for its capitals and comes back lower-cased; parse has nothing that marks it
    // as a name.
    EXPECT_EQ(query_identifiers("XML parse"), (Tokens{"xml"}));
    EXPECT_EQ(query_identifiers("plain words only"), Tokens{});
}

} // namespace
} // namespace quarnel::tools::books
