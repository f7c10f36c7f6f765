#include "state/hash/fnv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace quarnel::state {
namespace {

// Published FNV-1a 64 test vectors.
TEST(Fnv1a64, MatchesPublishedVectors)
{
    struct Case {
        std::string_view text;
        uint64_t hash;
    };
    const Case cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"b", 0xaf63df4c8601f1a5ULL},
        {"foobar", 0x85944171f73967e8ULL},
        {"abc", 0xe71fa2190541574bULL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fnv1a_64(c.text), c.hash) << '"' << c.text << '"';
}

TEST(Fnv1a64, HashesEveryByteIncludingNulAndHighBytes)
{
    using namespace std::literals;
    EXPECT_NE(fnv1a_64("a\0b"sv), fnv1a_64("ab"sv));
    EXPECT_NE(fnv1a_64("\xff"sv), fnv1a_64("\x7f"sv));
    EXPECT_EQ(fnv1a_64_extend(fnv1a_64("foo"), "bar"), fnv1a_64("foobar"));
}

} // namespace
} // namespace quarnel::state
