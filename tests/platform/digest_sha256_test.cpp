// SHA-256 against the FIPS 180-4 examples and a digest computed by Python's hashlib.
#include "platform/digest.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const quarnel::platform::Sha256& digest)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : digest) {
        // High half first, so 0xba gives "ba"; 32 bytes make 64 lowercase digits, the form hashlib
        // prints.
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

TEST(DigestSha256, KnownAnswers)
{
    struct Case {
        std::string input;
        std::string digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(quarnel::platform::sha256(c.input)), c.digest) << c.input;
}

TEST(DigestSha256, MatchesPythonOnBinaryInputAcrossBlockBoundaries)
{
    std::string input;
    // Since 7 is odd, the product modulo 256 runs through all byte values, beginning with zero.
    // Code that stopped at a zero byte or mishandled bytes above 127 would give another digest.
    for (int i = 0; i < 1000; ++i)
        input += static_cast<char>(i * 7 % 256);
    const auto python = quarnel::test::run_python(
        "import sys,hashlib\nd=sys.stdin.buffer.read()\nfor n in (55,56,64,1000): print(hashlib.sha256(d[:n]).hexdigest())\n",
        input);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    const auto lines = quarnel::test::output_lines(python.out);
    ASSERT_EQ(lines.size(), 4u);
    // Same order as the loop in the Python script. Padding takes at least 9 bytes, so 55 is the
    // longest input that fits one 64-byte block, 56 spills into a second, 64 fills a block exactly
    // and 1000 spans many.
    const size_t sizes[] = {55, 56, 64, 1000};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(hex(quarnel::platform::sha256(std::string_view(input).substr(0, sizes[k]))), lines[k]) << sizes[k];
}

} // namespace
