/*
 * Checks XXH64 in one call and as a stream of start, update and digest, and then the fingerprint
 * built on it that ignores white space. The long input is shared, so the one-call and the streamed
 * digest are held to the same value.
 */
#include "state/hash/xxh64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::state {
namespace {

// Gives 4 * 256 + 3 = 1027 bytes: 32 full stripes of 32 bytes and a tail of three, with every byte
// value present.
std::string xxh64_long_input()
{
    std::string bytes;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b)
            bytes += char(b);
    return bytes + "xyz";
}

std::string xxh64_repeated_lines()
{
    std::string bytes;
    for (int i = 0; i < 10; ++i)
        bytes += "hello world\n";
    return bytes;
}

// Values of the reference implementation (libxxhash's XXH64).
TEST(Xxh64, PublishedVectors)
{
    EXPECT_EQ(xxh64_of(""), 0xEF46DB3751D8E999ULL);
    EXPECT_EQ(xxh64_of("a"), 0xD24EC4F1A98C6E5BULL);
    EXPECT_EQ(xxh64_of("abc"), 0x44BC2CF5AD770999ULL);
    EXPECT_EQ(xxh64_of("Nobody inspects the spammish repetition"), 0xFBCEA83C8A378BF1ULL);
    EXPECT_EQ(xxh64_of(xxh64_long_input()), 0xE146CB31B65BC21AULL);
    EXPECT_EQ(xxh64_of(xxh64_repeated_lines()), 0x87D8F5FA07DA892FULL);
    Xxh64State seeded = xxh64_start(1);
    xxh64_update(seeded, "abc");
    EXPECT_EQ(xxh64_digest(seeded), 0xBEA9CA8199328908ULL);
}

TEST(Xxh64, StreamingGivesTheSameDigestHoweverTheInputIsCut)
{
    const std::string bytes = xxh64_long_input();
    // Sizes on both sides of the 32-byte stripe, so that input is left over between updates in
    // different ways; 1000 cuts the text into 1000 and 27 bytes.
    for (size_t piece : {1u, 3u, 31u, 32u, 33u, 64u, 1000u}) {
        Xxh64State state = xxh64_start(0);
        for (size_t at = 0; at < bytes.size(); at += piece)
            xxh64_update(state, std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(xxh64_digest(state), 0xE146CB31B65BC21AULL) << piece;
    }
}

TEST(Xxh64, WhiteSpaceBlindFingerprintDropsOnlyTheFiveBytes)
{
    // Both sides come down to "fnmain(){x();}".
    EXPECT_EQ(ws_fingerprint("fn main() {\n    x();\n}\n"), ws_fingerprint("fn main(){\r\n\tx();\r\n\r\n}"));
    EXPECT_EQ(ws_fingerprint(" \t\n\r\f"), xxh64_of(""));
    EXPECT_EQ(ws_fingerprint("a b"), xxh64_of("ab"));
    // A vertical tab is kept.
    EXPECT_NE(ws_fingerprint("a\vb"), ws_fingerprint("ab"));
    std::string long_text;
    // 1500 bytes that shrink to 1200, so dropping and hashing are also tried on a text far longer
    // than one stripe.
    for (int i = 0; i < 300; ++i)
        long_text += "word ";
    std::string joined;
    for (int i = 0; i < 300; ++i)
        joined += "word";
    EXPECT_EQ(ws_fingerprint(long_text), xxh64_of(joined));
}

} // namespace
} // namespace quarnel::state
