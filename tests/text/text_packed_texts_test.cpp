/*
 * Checks texts that are packed at compile time and read back as string views. The constants are
 * built once and used both by static assertions and by the tests, which hand their iterators to
 * standard algorithms. The pool test works one level lower, adding texts and viewing them through
 * references.
 */
#include "text/packed_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace quarnel::text {
namespace {

using namespace std::string_view_literals;

constexpr auto WORDS = pack_texts([] { return std::array{""sv, "alpha"sv, "b"sv, ""sv, "ёлка"sv}; });
// Must stay in ascending order, since binary_search and lower_bound below rely on it.
constexpr auto SORTED = pack_texts([] { return std::array{"and"sv, "but"sv, "or"sv, "the"sv}; });
constexpr auto NONE = pack_texts([] { return std::array<std::string_view, 0>{}; });

static_assert(WORDS.size() == 5);
static_assert(WORDS[1] == "alpha" && WORDS[4] == "ёлка");
static_assert(std::is_sorted(SORTED.begin(), SORTED.end()));
static_assert(NONE.begin() == NONE.end());

TEST(PackedTexts, ReadsBackEveryTextInOrderEmptyOnesIncluded)
{
    const std::vector<std::string_view> read(WORDS.begin(), WORDS.end());
    EXPECT_EQ(read, (std::vector<std::string_view>{"", "alpha", "b", "", "ёлка"}));
}

TEST(PackedTexts, WorksWithTheSearchesOfTheStandardLibrary)
{
    EXPECT_TRUE(std::binary_search(SORTED.begin(), SORTED.end(), "or"sv));
    EXPECT_FALSE(std::binary_search(SORTED.begin(), SORTED.end(), "nor"sv));
    EXPECT_EQ(std::find(WORDS.begin(), WORDS.end(), "b"sv) - WORDS.begin(), 2);
    EXPECT_EQ(std::ranges::find(WORDS, "c"sv), WORDS.end());
    // No text equals "c", so the first one not less than it is found, past "and" and "but".
    EXPECT_EQ(*std::lower_bound(SORTED.begin(), SORTED.end(), "c"sv), "or");
}

TEST(TextPool, ViewsGiveBackWhatWasAdded)
{
    // The references travel with the pool in one struct and are read through the returned pool.
    // The two texts take 3 + 5 bytes and fill it exactly, with no room needed for terminators.
    constexpr auto pool = [] {
        struct Out {
            TextPool<8> pool;
            TextRef a, b;
        } out;
        out.a = out.pool.add("abc");
        out.b = out.pool.add("defgh");
        return out;
    }();
    EXPECT_EQ(pool.pool.view(pool.a), "abc");
    EXPECT_EQ(pool.pool.view(pool.b), "defgh");
    EXPECT_EQ(pool.pool.used, 8u);
}

} // namespace
} // namespace quarnel::text
