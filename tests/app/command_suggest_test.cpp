// The "did you mean" finder: prefixes first, then the nearest name or alias.
#include <gtest/gtest.h>

#include "app/command_suggest.h"

namespace quarnel::app {
namespace {

TEST(CommandSuggest, PrefixThenNearestNameOrAlias)
{
    struct Case {
        std::string_view typed;
        std::optional<std::string_view> suggested;
    };
    const Case cases[] = {
        {"NEW", "new"},      // case differs: a prefix in ASCII letters without case
        {"comp", "compact"}, // a prefix
        {"cler", "new"},     // one edit from the alias clear
        {"exti", "quit"},    // one transposition from the alias exit
        {"stahs", "stats"},  // stats and stash are both one edit away: the table's first wins
        {"ab", std::nullopt},
        {"hlep", "help"},
        {"permisions", "permissions"},
        {"abcdefghijklmnopq", std::nullopt}, // more than 16 bytes: no search at all
    };
    for (const Case& c : cases)
        EXPECT_EQ(command_suggest(c.typed), c.suggested) << c.typed;
}

TEST(CommandSuggest, OptimalStringAlignmentCountsAnAdjacentSwapOnce)
{
    EXPECT_EQ(osa_distance("exit", "exti"), 1u);
    EXPECT_EQ(osa_distance("ca", "abc"), 3u); // OSA, not the unrestricted distance (2)
    EXPECT_EQ(osa_distance("", "new"), 3u);
    EXPECT_EQ(osa_distance("Stats", "stats"), 0u);
}

} // namespace
} // namespace quarnel::app
