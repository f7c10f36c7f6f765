/*
 * Checks how a name is followed through a table of alias pairs, comparing the last name reached
 * with the expected one.
 */
#include "tools/dispatch/alias_resolve.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::tools {
namespace {

struct AliasCase {
    std::vector<AliasPair> table;
    std::string_view name;
    std::string_view expected;
};

TEST(AliasResolve, FollowsChainsOfAtMostFourValues)
{
    // Five chained pairs starting at `a` stop at `e`, the fourth value, before `f`. Of two pairs
    // for one name, the first wins.
    const std::vector<AliasCase> cases = {
        {{{"x", "y"}}, "a", "a"},
        {{{"a", "b"}, {"b", "c"}}, "a", "c"},
        {{{"a", "b"}, {"b", "a"}}, "a", "a"},
        {{{"a", "a"}}, "a", "a"},
        {{{"a", "x"}, {"a", "y"}}, "a", "x"},
        {{{"a", "b"}, {"b", "c"}, {"c", "d"}, {"d", "e"}, {"e", "f"}}, "a", "e"},
        {{{"a", "b"}, {"b", "b"}}, "a", "b"},
        {{}, "", ""},
    };
    for (const AliasCase& c : cases)
        EXPECT_EQ(alias_resolve(c.name, c.table), c.expected) << c.name << " with " << c.table.size() << " pairs";
}

} // namespace
} // namespace quarnel::tools
