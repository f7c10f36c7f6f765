// SHA-256 against the FIPS 180-4 examples and Python's hashlib; HMAC-SHA-256 against RFC 4231
// and `openssl dgst -hmac`.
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
        // The upper four bits come first, so byte 0x0b becomes "0b" and leading zeros are kept;
        // the expected strings depend on that.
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
    // The pattern holds zero bytes and bytes above 127, the first byte being zero, so the input
    // must be handled by length and not as a C string.
    for (int i = 0; i < 1000; ++i)
        input += static_cast<char>(i * 7 % 256);
    const auto python = quarnel::test::run_python(
        "import sys,hashlib\nd=sys.stdin.buffer.read()\nfor n in (55,56,64,1000): print(hashlib.sha256(d[:n]).hexdigest())\n",
        input);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    const auto lines = quarnel::test::output_lines(python.out);
    ASSERT_EQ(lines.size(), 4u);
    // The sizes must match the Python loop in order, as lines are compared by index. With 9 bytes
    // of padding at the least, 55 still fits one 64-byte block while 56 needs two.
    const size_t sizes[] = {55, 56, 64, 1000};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(hex(quarnel::platform::sha256(std::string_view(input).substr(0, sizes[k]))), lines[k]) << sizes[k];
}

// A digest fed in pieces of any size is the digest of the whole.
TEST(DigestSha256, PiecesGiveTheDigestOfTheWhole)
{
    std::string input;
    // The pattern repeats every 251 bytes, which does not line up with 64-byte blocks, so a block
    // dropped, repeated or swapped changes the digest.
    for (int i = 0; i < 200000; ++i)
        input += static_cast<char>(i * 13 % 251);
    // One byte at a time, one short of a block, exactly a block, and many blocks at once. With 63
    // the pieces drift against the block edges, so the stream has to carry a partly filled block
    // between updates.
    for (const size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65536)}) {
        quarnel::platform::Sha256Stream stream;
        // `substr` cuts the last piece to what is left: with 65536 there are three full pieces and
        // one of 3392 bytes.
        for (size_t at = 0; at < input.size(); at += piece)
            stream.update(std::string_view(input).substr(at, piece));
        EXPECT_EQ(hex(stream.finish()), hex(quarnel::platform::sha256(input))) << piece;
    }
    // Finishing without an update must give the digest of the empty input, the same value as the
    // first known answer.
    quarnel::platform::Sha256Stream empty;
    EXPECT_EQ(hex(empty.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(DigestHmac, Rfc4231Cases)
{
    struct Case {
        std::string key;
        std::string message;
        std::string mac;
    };
    // The first three keys are shorter than the 64-byte block, which HMAC fills up with zeros.
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        // A key longer than the block is hashed first.
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(quarnel::platform::hmac_sha256(c.key, c.message)), c.mac) << c.message;
}

TEST(DigestHmac, MatchesOpensslDgst)
{
    struct Case {
        std::string key;
        std::string message;
    };
    std::string long_message;
    for (int i = 0; i < 1000; ++i)
        long_message += static_cast<char>(i * 13 % 256);
    // The last two keys sit on either side of the limit: 64 bytes fill the block and are used as
    // they are, 65 are hashed first. The first case covers an empty message.
    const Case cases[] = {
        {"secret", ""},
        {"an access key secret", "ACS3-HMAC-SHA256\n0123abcd"},
        {std::string(64, 'k'), long_message},
        {std::string(65, 'k'), long_message},
    };
    for (const Case& c : cases) {
        // The key travels as a program argument, so it may not contain a zero byte; the message
        // goes through standard input and may hold anything. If openssl hangs, `timeout` ends it
        // after 30 seconds with a nonzero code, and the assertion below reports it.
        const auto run = quarnel::test::run_program(
            "/usr/bin/timeout", {.args = {"30", "/usr/bin/openssl", "dgst", "-sha256", "-hmac", c.key}, .stdin_text = c.message});
        ASSERT_EQ(run.exit_code, 0) << "openssl dgst: " << run.err;
        // Cuts the line ending. With empty output the search gives npos, and adding 1 wraps it to
        // 0, so the result is an empty string.
        const std::string out = run.out.substr(0, run.out.find_last_not_of("\r\n") + 1);
        // openssl prints a label before the digest, so only the text after the last space is
        // compared. Without a space, npos + 1 is 0 and the whole output is taken.
        EXPECT_EQ(hex(quarnel::platform::hmac_sha256(c.key, c.message)), out.substr(out.rfind(' ') + 1)) << c.key.size();
    }
}

} // namespace
