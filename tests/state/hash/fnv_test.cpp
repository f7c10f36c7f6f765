/*
 * Checks 64-bit FNV-1a against fixed vectors, on bytes that are easily mishandled, and against a
 * plain byte loop for lengths 0 to 40. The extending call must carry on from a finished hash, so
 * that hashing a head and extending it by the tail equals hashing the whole.
 */
#include "state/hash/fnv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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
    // The `sv` suffix keeps all three bytes; a plain literal turned into a view would end at the
    // NUL.
    EXPECT_NE(fnv1a_64("a\0b"sv), fnv1a_64("ab"sv));
    EXPECT_NE(fnv1a_64("\xff"sv), fnv1a_64("\x7f"sv));
    EXPECT_EQ(fnv1a_64_extend(fnv1a_64("foo"), "bar"), fnv1a_64("foobar"));
}

// Long texts are hashed several bytes a step: every length around the step's size, and a split
// anywhere, give the byte-at-a-time recurrence.
TEST(Fnv1a64, EveryLengthAndSplitGiveTheByteRecurrence)
{
    std::string text;
    // The values pass 127 from i = 4 on (4 * 37 + 11 = 159), so sign-extended bytes would give a
    // wrong hash.
    for (int i = 0; i < 40; ++i)
        text.push_back(static_cast<char>(i * 37 + 11));
    for (size_t length = 0; length <= text.size(); ++length) {
        const std::string_view bytes = std::string_view(text).substr(0, length);
        uint64_t want = 0xcbf29ce484222325ULL;
        for (const unsigned char byte : bytes)
            want = (want ^ byte) * 0x100000001b3ULL;
        EXPECT_EQ(fnv1a_64(bytes), want) << length;
        for (size_t split = 0; split <= length; ++split)
            EXPECT_EQ(fnv1a_64_extend(fnv1a_64(bytes.substr(0, split)), bytes.substr(split)), want) << length << "/" << split;
    }
}

} // namespace
} // namespace quarnel::state
