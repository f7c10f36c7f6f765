// The gzip writer against Python's gzip and zlib modules, which must inflate every member we
// write back to the input (they check the window, the CRC-32 and the length), and against our
// own raw inflater.
#include "ai/gzip.h"

#include "ai/deflate.h"
#include "tests/ai/codec_peer.h"

#include <gtest/gtest.h>

namespace quarnel::ai {
namespace {

using test::python_lines;
using test::TestRandom;
using quarnel::ai::test::to_hex;

struct Sample {
    const char* name;
    std::string bytes;
};

// Adds whole copies until the size is reached, then cuts the last one. The part must not be empty,
// or the loop would not end.
std::string repeat(std::string_view part, size_t size)
{
    std::string out;
    while (out.size() < size)
        out += part;
    out.resize(size);
    return out;
}

std::vector<Sample> samples()
{
    // The random samples draw from this one generator in turn, so a new draw in the middle changes
    // the samples after it.
    TestRandom random(0x91f);
    std::string json;
    // The numbers vary from line to line, 0, 919, 838 and so on, so the repeated text is broken up
    // by differing digits.
    for (int i = 0; json.size() < 200000; ++i)
        json += R"({"role":"user","parts":[{"text":"line )" + std::to_string(i * 7919 % 1000) + R"( of the file"}]},)";
    const std::string block = random.bytes(40000);
    std::string mixed;
    while (mixed.size() < 600000) {
        switch (random.below(3)) {
        // The start stays 5000 below the end so that the longest piece still fits. The three cases
        // add at least one byte each time, so the loop comes to an end.
        case 0: mixed += json.substr(random.below(json.size() - 5000), 1 + random.below(5000)); break;
        case 1: mixed += random.bytes(1 + random.below(700)); break;
        default: mixed += std::string(1 + random.below(3000), static_cast<char>(random.below(256))); break;
        }
    }
    std::string all_bytes;
    for (int i = 0; i < 256; ++i)
        all_bytes.push_back(static_cast<char>(i));
    return {
        {"empty", ""},
        {"one byte", "q"},
        {"two bytes", "qq"},
        {"three equal bytes", "qqq"},
        {"a run that ends two bytes early", "abcabcabcab"},
        {"every byte value twice", all_bytes + all_bytes},
        {"json text", json},
        {"random", random.bytes(70000)},
        {"zeros, matches of 258", std::string(300000, '\0')},
        {"short period", repeat("abcabcabd", 100000)},
        // The repeat lies exactly at the window's edge, then just past it.
        {"repeat 32768 back", block.substr(0, 32768) + block.substr(0, 5000)},
        {"repeat 32769 back", block.substr(0, 32769) + block.substr(0, 5000)},
        {"repeat 40000 back", block + block},
        {"large mixed", mixed},
    };
}

TEST(GzipWriter, PythonInflatesEveryMemberToTheInputAndSoDoWe)
{
    const auto data = samples();
    std::string input;
    std::vector<std::string> members;
    // Input and member go out as hex, two to a line. For the empty sample the line begins with the
    // space, which is why the script splits on ' ' and not on any white space.
    for (const auto& sample : data) {
        members.push_back(gzip_compress(sample.bytes));
        input += to_hex(sample.bytes) + " " + to_hex(members.back()) + "\n";
    }
    // Each member through both modules; "ok" only when both give back the input exactly.
    const auto verdicts = python_lines(R"(
import sys, gzip, zlib
for line in sys.stdin:
    want, member = (bytes.fromhex(x) for x in line.split(' '))
    try:
        a = gzip.decompress(member)
        d = zlib.decompressobj(31)
        b = d.decompress(member) + d.flush()
        complete = d.eof and not d.unused_data
    except Exception as e:
        print('error: %s' % e); continue
    print('ok' if a == want and b == want and complete else 'different')
)",
                                       input);
    // The script prints one verdict for each line, failures included, so the counts must match
    // before the lists are read side by side.
    ASSERT_EQ(verdicts.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE(data[i].name);
        EXPECT_EQ(verdicts[i], "ok");

        const std::string& member = members[i];
        // Without this bound the subtraction below could wrap around for a short member.
        ASSERT_GE(member.size(), GZIP_HEADER_BYTES + GZIP_TRAILER_BYTES);
        // The header's time field is zero and no flags are set, so these ten bytes are the same
        // for all samples.
        EXPECT_EQ(to_hex(member.substr(0, GZIP_HEADER_BYTES)), "1f8b08000000000000ff");
        const std::string_view block =
            std::string_view(member).substr(GZIP_HEADER_BYTES, member.size() - GZIP_HEADER_BYTES - GZIP_TRAILER_BYTES);
        // One final block with fixed codes: the first three bits are 1, then 01.
        EXPECT_EQ(static_cast<uint8_t>(block[0]) & 0x7, 0x3);
        std::string out;
        const auto consumed = inflate_raw(block, out, data[i].bytes.size());
        ASSERT_TRUE(consumed.has_value()) << inflate_error_text(consumed.error());
        // The inflater must use the block right up to the trailer, with no stray bytes between.
        EXPECT_EQ(*consumed, block.size());
        // EXPECT_TRUE keeps a mismatch from printing hundreds of thousands of bytes.
        EXPECT_TRUE(out == data[i].bytes);
    }
}

TEST(GzipWriter, RepeatedTextShrinksAndTheTrailerHoldsCrcAndLength)
{
    const std::string text = repeat("{\"text\":\"the same paragraph of a long conversation\"},", 100000);
    const std::string member = gzip_compress(text);
    EXPECT_LT(member.size(), text.size() / 10);
    const auto lines = python_lines("import sys, zlib\n"
                                    "data = sys.stdin.buffer.read()\n"
                                    "print('%08x %08x' % (zlib.crc32(data), len(data) & 0xffffffff))\n",
                                    text);
    ASSERT_EQ(lines.size(), 1u);
    const std::string trailer = member.substr(member.size() - GZIP_TRAILER_BYTES);
    // Reads four bytes stored lowest first by starting at the highest: a0 86 01 00 gives 000186a0,
    // the text's 100000 bytes. The CRC-32 is at 0 and the length at 4.
    auto le32 = [&](size_t at) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | static_cast<uint8_t>(trailer[at + static_cast<size_t>(k)]);
        return v;
    };
    char expected[32];
    std::snprintf(expected, sizeof expected, "%08x %08x", le32(0), le32(4));
    EXPECT_EQ(lines[0], expected);
}

TEST(GzipCrc32, KnownValuesAndPiecewiseUpdates)
{
    EXPECT_EQ(crc32(""), 0u);
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    const std::string text = "split anywhere, the checksum is the same";
    // The cuts at 0 and at the full size leave one half empty. A finished checksum is passed as
    // the start for the next piece, with no other state between them.
    for (size_t cut = 0; cut <= text.size(); ++cut)
        EXPECT_EQ(crc32_update(crc32(text.substr(0, cut)), text.substr(cut)), crc32(text)) << cut;
}

} // namespace
} // namespace quarnel::ai
