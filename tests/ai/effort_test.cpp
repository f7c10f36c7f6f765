/*
 * Checks the effort helpers against small literal lists built by list_of, which pushes levels in
 * the order given, so its arguments must ascend to equal what the parsers return.
 */
#include "ai/effort.h"

#include <gtest/gtest.h>
#include <vector>

namespace quarnel::ai {
namespace {

using enum EffortLevel;

EffortList list_of(std::initializer_list<EffortLevel> levels)
{
    EffortList list;
    for (auto level : levels)
        list.push(level);
    return list;
}

TEST(Effort, WordsAreExactAndCaseSensitive)
{
    EXPECT_EQ(effort_parse_word("xhigh"), Xhigh);
    EXPECT_EQ(effort_parse_word("off"), Off);
    for (const char* word : {"XHIGH", "x-high", "minimal", "none", "", " high"})
        EXPECT_EQ(effort_parse_word(word), std::nullopt) << word;
}

TEST(Effort, ProviderListsBecomeAscendingLists)
{
    const std::vector<std::string_view> a{"none", "low", "high"}, b{"minimal", "low"}, c{"off"}, d{};
    // Here "none" means Off, though effort_parse_word refuses it; the unknown word "minimal" is
    // dropped, and an empty list becomes Off alone.
    EXPECT_EQ(effort_set_parse(a), list_of({Off, Low, High}));
    EXPECT_EQ(effort_set_parse(b), list_of({Low}));
    EXPECT_EQ(effort_set_parse(c), list_of({Off}));
    EXPECT_EQ(effort_set_parse(d), list_of({Off}));
}

TEST(Effort, SetBytes)
{
    // 0x00 gives no list, whereas 0x80 alone, or with 0x40, which adds no level, gives Off. Beside
    // real levels 0x80 adds no Off, and effort_list_mask leaves that bit out.
    EXPECT_EQ(effort_set_to_list(0x80), list_of({Off}));
    EXPECT_EQ(effort_set_to_list(0x00), std::nullopt);
    EXPECT_EQ(effort_set_to_list(0xC0), list_of({Off}));
    EXPECT_EQ(effort_set_to_list(0x80 | 0x02 | 0x08), list_of({Low, High}));
    EXPECT_EQ(effort_list_mask(list_of({Low, High})), 0x0A);
}

TEST(Effort, NearestAndNext)
{
    struct Case {
        EffortLevel wanted;
        EffortList list;
        EffortLevel want;
    };
    // Nearest counts steps between levels: from High, Xhigh is one step and Low two. On a tie, as
    // for Xhigh between High and Max, the lower wins.
    const Case cases[] = {
        {Max, list_of({Low, Medium}), Medium},    {Off, list_of({Low, High}), Low},
        {High, list_of({Low, Xhigh}), Xhigh},     {High, list_of({Low, Medium, Max}), Medium},
        {Xhigh, list_of({High, Max}), High},      {Medium, EffortList{}, Off},
    };
    for (const auto& c : cases)
        EXPECT_EQ(effort_list_nearest(c.wanted, c.list), c.want) << int(c.wanted);
    // Next wraps from the last level to the first, and a level missing from the list also gives
    // the first, so Medium leads to Low and not High.
    EXPECT_EQ(effort_list_next(Max, list_of({Low, Medium, Max})), Low);
    EXPECT_EQ(effort_list_next(Medium, list_of({Low, High})), Low);
    EXPECT_EQ(effort_list_next(Low, list_of({Low, High})), High);
}

} // namespace
} // namespace quarnel::ai
