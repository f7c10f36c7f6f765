// Duplicate and similar facts, findings and the scope word.
#include "agent/memory/fact_duplicates.h"
#include "tests/agent/memory/memory_recall_support.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using test::recall_fact;

// Makes texts with a known number of distinct words, so overlaps can be worked out by hand:
// words(0, 4) is "w100 w101 w102 w103 ". The space at the end lets a caller append one more word.
// The tests below use it to check which facts are paired, by their positions in the input.
std::string words(int first, int count)
{
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += "w" + std::to_string(100 + i) + " ";
    return text;
}

TEST(FactDuplicates, ExactDuplicatesKeepTheNewestOfTheirScope)
{
    const std::vector<MemoryFact> facts = {
        recall_fact("a.old", "Use  the release\nprofile", "person", MemoryScope::Project, 1, 10),
        recall_fact("a.new", "use the release profile", "person", MemoryScope::Project, 1, 20),
        recall_fact("a.global", "use the release profile", "person", MemoryScope::Global, 1, 5),
    };
    // Case and white space do not tell facts 0 and 1 apart. Fact 2 has the same words but another
    // scope, so it joins no pair.
    EXPECT_EQ(fact_duplicates(facts), (std::vector<DuplicatePair>{{0, 1}}));
    EXPECT_TRUE(fact_duplicates({}).empty());
}

TEST(FactDuplicates, SimilarPairsByWordOverlap)
{
    const std::vector<MemoryFact> five = {recall_fact("a.x", words(0, 4) + "w900", "p", MemoryScope::Project, 1, 1),
                                          recall_fact("a.y", words(0, 4) + "w901", "p", MemoryScope::Project, 1, 2)};
    EXPECT_TRUE(fact_similar_pairs(five).empty()); // 4 of 6: 66 percent
    const std::vector<MemoryFact> ten = {recall_fact("a.x", words(0, 9) + "w900", "p", MemoryScope::Project, 1, 1),
                                         recall_fact("a.y", words(0, 9) + "w901", "p", MemoryScope::Project, 1, 2),
                                         recall_fact("a.z", words(0, 9) + "w902", "p", MemoryScope::Project, 1, 3)};
    // Nine shared words of eleven give 81 percent. Facts 0 and 2 overlap just as much, yet no
    // third pair is reported for them.
    EXPECT_EQ(fact_similar_pairs(ten), (std::vector<SimilarPair>{{0, 1, 81}, {1, 2, 81}}));
}

TEST(FactDuplicates, FindingsAndScopeWords)
{
    const MemoryFact fact = recall_fact("build.musl", "t", "p", MemoryScope::Global, 4);
    // With true as the last argument the finding carries the key and revision 4, not just the
    // text.
    EXPECT_EQ(memory_finding_make(fact, "revised 9 times", true),
              (MemoryFinding{"build.musl (global): revised 9 times", std::pair<std::string, uint32_t>{"build.musl", 4},
                             MemoryScope::Global}));
    EXPECT_EQ(scope_word_parse(" global "), MemoryScope::Global);
    // Spaces around the word are ignored, but capitals are not accepted.
    EXPECT_EQ(scope_word_parse("Global"), std::nullopt);
}

} // namespace
} // namespace quarnel::agent
