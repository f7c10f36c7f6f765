// Python's zlib module is the reference DEFLATE peer: what it deflates raw we inflate, what
// our writer produces it inflates.
#include "ai/deflate.h"
#include "tests/ai/codec_peer.h"

#include <gtest/gtest.h>
#include <limits>
#include <sstream>

namespace quarnel::ai {
namespace {

// The raw DEFLATE data of `bytes` in one call.
std::string deflate_compress(std::string_view bytes)
{
    // finish() has to come before the output is taken, as it ends the stream. The compressor is
    // local, so its buffer can be moved out instead of copied.
    DeflateCompressor compressor;
    compressor.write(bytes);
    compressor.finish();
    return std::move(compressor.output());
}

using quarnel::ai::test::from_hex;
using test::python_lines;
using test::TestRandom;
using quarnel::ai::test::to_hex;

constexpr size_t ZLIB_NO_LIMIT = std::numeric_limits<size_t>::max();

struct ZlibSample {
    const char* name;
    std::string bytes;
};

std::vector<ZlibSample> zlib_samples()
{
    // One generator with a constant seed feeds the samples in turn, so adding or moving a draw
    // changes the bytes of those built after it.
    TestRandom random(0x5eed);
    static const char* WORDS[] = {"the", "stream", "of", "tokens", "returns", "a", "tool", "call", "with",
                                  "arguments", "and", "model", "answers", "quickly", "\n", "session"};
    std::string text;
    while (text.size() < 120000) {
        text += WORDS[random.below(std::size(WORDS))];
        text += ' ';
    }
    std::string mixed;
    // Word text, random bytes and runs of one byte follow each other in short pieces, so a single
    // stream of at least 2 MiB keeps changing between data that compresses well and data that does
    // not.
    while (mixed.size() < 2 * 1024 * 1024) {
        switch (random.below(3)) {
        // The start is at least 3000 bytes before the end of the text and the length at most 3000,
        // so the piece is never cut short.
        case 0: mixed += text.substr(random.below(text.size() - 3000), 1 + random.below(3000)); break;
        case 1: mixed += random.bytes(1 + random.below(500)); break;
        default: mixed += std::string(1 + random.below(2000), static_cast<char>(random.below(256))); break;
        }
    }
    std::string all_bytes;
    for (int i = 0; i < 256; ++i)
        all_bytes.push_back(static_cast<char>(i));
    return {
        {"empty", ""},
        {"one byte", "q"},
        {"text", text},
        {"random", random.bytes(70000)},
        {"repetitive", [] {
             // A nine-byte pattern with a three-byte repeat inside it, which offers matches at
             // short distances that overlap their own output.
             std::string s;
             while (s.size() < 100000)
                 s += "abcabcabd";
             return s;
         }()},
        {"zeros", std::string(300000, '\0')},
        {"every byte value", all_bytes},
        {"large mixed", mixed},
    };
}

// Every level 0 to 9, each strategy, the smallest window and memory level, and streams
// cut by sync and full flushes (empty stored blocks in the middle).
const char* const COMPRESS_SCRIPT = R"(
import sys, zlib
def whole(level, wbits=-15, mem=8, strategy=zlib.Z_DEFAULT_STRATEGY):
    def run(data):
        c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem, strategy)
        return c.compress(data) + c.flush()
    return run
def flushed(mode):
    def run(data):
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        out = b''
        for i in range(0, len(data), 7000):
            out += c.compress(data[i:i + 7000]) + c.flush(mode)
        return out + c.flush()
    return run
variants = [('level %d' % l, whole(l)) for l in range(10)]
variants += [('filtered', whole(6, strategy=zlib.Z_FILTERED)),
             ('huffman only', whole(6, strategy=zlib.Z_HUFFMAN_ONLY)),
             ('rle', whole(6, strategy=zlib.Z_RLE)),
             ('fixed', whole(6, strategy=zlib.Z_FIXED)),
             ('small window', whole(9, wbits=-9, mem=1)),
             ('sync flushes', flushed(zlib.Z_SYNC_FLUSH)),
             ('full flushes', flushed(zlib.Z_FULL_FLUSH))]
for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    for name, run in variants:
        print(name + ':' + run(data).hex())
    print('end')
)";

TEST(InflateAgainstZlib, EverythingZlibDeflatesRawInflatesToTheSameBytes)
{
    auto data = zlib_samples();
    // One line of hex per sample. The empty sample becomes a blank line, which the script still
    // answers with a full set of variants.
    std::string input;
    for (const auto& sample : data)
        input += to_hex(sample.bytes) + "\n";
    auto lines = python_lines(COMPRESS_SCRIPT, input);

    // Runs on across the samples: the inner loop stops at the "end" mark of one sample, and the
    // step after it moves to the first line of the next.
    size_t line = 0;
    for (const auto& sample : data) {
        SCOPED_TRACE(sample.name);
        size_t variants = 0;
        for (; line < lines.size() && lines[line] != "end"; ++line, ++variants) {
            size_t colon = lines[line].find(':');
            SCOPED_TRACE(lines[line].substr(0, colon));
            std::string stream = from_hex(std::string_view(lines[line]).substr(colon + 1));
            std::string out;
            // The limit is exactly the sample's size, 0 for the empty one, so a decoder that
            // produces a byte too many or checks the limit a byte too early fails here.
            auto consumed = inflate_raw(stream, out, sample.bytes.size());
            ASSERT_TRUE(consumed.has_value()) << inflate_error_text(consumed.error());
            EXPECT_EQ(*consumed, stream.size());
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary
            // data.
            EXPECT_TRUE(out == sample.bytes);
        }
        // Ten levels and seven special settings. Without this count, a sample that got no lines
        // back would pass with nothing checked.
        EXPECT_EQ(variants, 17u);
        ++line;
    }
    EXPECT_EQ(line, lines.size());
}

// The last bytes of the output buffer, where a word copy would run past its end: the string
// reserved to every size from 300 bytes short of the output to 40 past it, with the limit at
// the output's size and with none, over streams of long matches, literals and fixed codes.
TEST(InflateAgainstZlib, EveryBufferRoomNearTheEndGivesTheSameBytes)
{
    // Short slices are enough, because what matters is the distance to the end of the buffer, and
    // each stream is inflated for 341 room sizes with two limits, 10,912 calls over the 16
    // streams.
    const std::vector<ZlibSample> all = zlib_samples();
    // Looks a sample up by name, so the order of the list may change; a renamed sample is reported
    // as a failure.
    auto sample = [&](std::string_view name) {
        for (const auto& s : all)
            if (name == s.name)
                return s.bytes;
        ADD_FAILURE() << name;
        return std::string();
    };
    const std::string text = sample("text").substr(0, 6000);
    const std::string data[] = {text, sample("random").substr(0, 3000),
                                sample("large mixed").substr(100000, 8000), sample("repetitive").substr(0, 5000)};
    std::string input;
    for (const auto& d : data)
        input += to_hex(d) + "\n";
    auto lines = python_lines("import sys, zlib\n"
                              "for line in sys.stdin:\n"
                              "    data = bytes.fromhex(line.strip())\n"
                              "    for level, strategy in ((1, 0), (6, 0), (9, 0), (6, zlib.Z_FIXED)):\n"
                              "        c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)\n"
                              "        print((c.compress(data) + c.flush()).hex())\n",
                              input);
    ASSERT_EQ(lines.size(), std::size(data) * 4);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& expected = data[i / 4];
        const std::string stream = from_hex(lines[i]);
        // Each expected text must be at least 300 bytes long, or the unsigned subtraction would
        // wrap round and the loop would not run. The shortest here is 3000, giving rooms from 2700
        // to 3040.
        for (size_t room = expected.size() - 300; room <= expected.size() + 40; ++room) {
            for (size_t limit : {expected.size(), ZLIB_NO_LIMIT}) {
                SCOPED_TRACE(testing::Message() << "stream " << i << " room " << room << " limit " << limit);
                std::string out;
                // Sets the capacity while the size stays 0, so the output either just fits or has
                // to grow within its last few hundred bytes. A fresh string each time keeps an
                // earlier, larger buffer from being reused.
                out.reserve(room);
                auto consumed = inflate_raw(stream, out, limit);
                ASSERT_TRUE(consumed.has_value()) << inflate_error_text(consumed.error());
                EXPECT_EQ(*consumed, stream.size());
                // Stops at the first mismatch, as one fault near the buffer's end could otherwise
                // fail thousands of combinations.
                ASSERT_TRUE(out == expected);
            }
        }
    }
}

TEST(InflateAgainstZlib, EveryProperPrefixIsTruncatedAndTrailingBytesAreNotConsumed)
{
    // Two streams of the same data, one compressed and one stored. The second is cut out of the
    // zlib format by dropping its two header bytes and four checksum bytes, which leaves raw
    // DEFLATE.
    auto lines = python_lines(
        "import sys, zlib\n"
        "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
        "data = bytes(range(256)) * 3 + b'hello hello hello world' * 40\n"
        "print((c.compress(data) + c.flush()).hex())\n"
        "print(zlib.compress(data, 0)[2:-4].hex())\n",
        "");
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& hex : lines) {
        std::string stream = from_hex(hex);
        std::string whole;
        ASSERT_TRUE(inflate_raw(stream, whole, ZLIB_NO_LIMIT).has_value());
        // Starts with the empty prefix and ends one byte short. The last byte holds the end of the
        // final block, so even that cut must give Truncated and not success or another error.
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            std::string out;
            auto result = inflate_raw(std::string_view(stream).substr(0, cut), out, ZLIB_NO_LIMIT);
            ASSERT_FALSE(result.has_value()) << cut;
            EXPECT_EQ(result.error(), InflateError::Truncated) << cut;
        }
        std::string out;
        auto consumed = inflate_raw(stream + "\x00\xff trailing", out, ZLIB_NO_LIMIT);
        ASSERT_TRUE(consumed.has_value());
        EXPECT_EQ(*consumed, stream.size());
        EXPECT_EQ(out, whole);
    }
}

// Damaged streams: whatever zlib still inflates completely we inflate to the same bytes
// with the same length consumed, and where zlib ran out of input without an error we
// report truncation. (The other way round does not hold: incomplete codes, which zlib
// refuses, are accepted here.)
TEST(InflateAgainstZlib, DamagedStreamsAgreeWithZlibWhereverZlibSucceeds)
{
    // Three levels of the same word text and one stream with fixed codes, so that the damage meets
    // both dynamic block headers and blocks without one.
    auto sources = python_lines(
        "import zlib\n"
        "text = b' '.join(b'word%d' % (i * i % 97) for i in range(3000))\n"
        "for level in (1, 6, 9):\n"
        "    c = zlib.compressobj(level, zlib.DEFLATED, -15)\n"
        "    print((c.compress(text) + c.flush()).hex())\n"
        "c = zlib.compressobj(6, zlib.DEFLATED, -15, 8, zlib.Z_FIXED)\n"
        "print((c.compress(text[:5000]) + c.flush()).hex())\n",
        "");
    ASSERT_EQ(sources.size(), 4u);
    TestRandom random(77);
    std::vector<std::string> damaged;
    for (const auto& hex : sources) {
        std::string stream = from_hex(hex);
        for (int i = 0; i < 600; ++i) {
            std::string copy = stream;
            // Odd rounds hit the first 64 bytes, where the block header and its code lengths lie;
            // even rounds hit anywhere. The minimum keeps the position inside a stream shorter
            // than 64 bytes.
            size_t at = random.below(std::min<size_t>(copy.size(), i % 2 ? 64 : copy.size()));
            // Flips one bit, replaces a byte, or cuts the stream off. A replacement can draw the
            // byte already there, leaving the stream intact, and a cut can leave nothing; the
            // comparison with zlib holds in both cases.
            switch (random.below(3)) {
            case 0: copy[at] = static_cast<char>(copy[at] ^ (1 << random.below(8))); break;
            case 1: copy[at] = static_cast<char>(random.below(256)); break;
            default: copy.resize(at); break;
            }
            damaged.push_back(copy);
        }
    }
    std::string input;
    for (const auto& d : damaged)
        input += to_hex(d) + "\n";
    // One verdict per stream: "error" if zlib refused it, "short" if the input ran out before the
    // final block ended, or "ok" with the count of bytes after the end and the output in hex.
    auto verdicts = python_lines(
        "import sys, zlib\n"
        "for line in sys.stdin:\n"
        "    d = zlib.decompressobj(-15)\n"
        "    try:\n"
        "        out = d.decompress(bytes.fromhex(line.strip()))\n"
        "    except zlib.error:\n"
        "        print('error'); continue\n"
        "    if d.eof: print('ok %d %s' % (len(d.unused_data), out.hex()))\n"
        "    else: print('short')\n",
        input);
    ASSERT_EQ(verdicts.size(), damaged.size());

    size_t agreed = 0;
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(to_hex(damaged[i]).substr(0, 80));
        std::string out;
        // 1 MiB bounds what a damaged stream may write, and is far above the 20,000 or so bytes of
        // the undamaged text.
        auto result = inflate_raw(damaged[i], out, 1 << 20);
        const std::string& verdict = verdicts[i];
        // An "error" verdict matches neither branch, so nothing is asserted about it and it does
        // not count as agreement.
        if (verdict == "short") {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), InflateError::Truncated);
            ++agreed;
        } else if (verdict.starts_with("ok ")) {
            // The search starts after "ok ", so it finds the space behind the number: "ok 3 6162"
            // gives space 4, unused 3, and the hex from position 5.
            size_t space = verdict.find(' ', 3);
            size_t unused = std::stoul(verdict.substr(3, space - 3));
            ASSERT_TRUE(result.has_value()) << inflate_error_text(result.error());
            // zlib reports what it left over and inflate_raw what it used, so the two must add up
            // to the stream's size.
            EXPECT_EQ(*result, damaged[i].size() - unused);
            EXPECT_EQ(to_hex(out), verdict.substr(space + 1));
            ++agreed;
        }
    }
    // The damage must leave some streams zlib can judge, or the comparison says nothing.
    EXPECT_GT(agreed, damaged.size() / 10);
}

// A hand-written stream together with the bytes it must inflate to, worked out while writing it
// and without any decoder.
struct WrittenBlock {
    std::string stream;
    std::string expected;
};

// A stream written only with the fixed-code writer and the bit writer: a non-final fixed
// block with every literal and far more, a stored block, then a final fixed block with every
// length symbol against every distance symbol, extra bits varying.
WrittenBlock write_with_every_symbol()
{
    // Entry l belongs to symbol 257 + l and gives its smallest length; the extra bits are added to
    // that. Entry 8 (symbol 265) has base 11 and one extra bit, so it covers 11 and 12.
    static constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    // Laid out like the length tables. The last entry reaches 24577 + 8191 = 32768, the farthest
    // distance the format has.
    static constexpr uint16_t DISTANCE_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static constexpr uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    TestRandom random(1951);
    DeflateBitWriter w;
    std::string expected;

    deflate_write_bits(w, 0, 1);
    deflate_write_bits(w, 1, 2);
    // The first 256 rounds write each byte value once. The total has to exceed 32768, since the
    // last block may reach back that far from its very first match.
    for (int i = 0; i < 40000; ++i) {
        uint16_t byte = i < 256 ? static_cast<uint16_t>(i) : static_cast<uint16_t>(random.below(256));
        deflate_fixed_write_symbol(w, byte);
        expected.push_back(static_cast<char>(byte));
    }
    deflate_fixed_write_symbol(w, 256);

    deflate_write_bits(w, 0, 1);
    deflate_write_bits(w, 0, 2);
    // A stored block's length fields start on a byte boundary, so the rest of the header's byte is
    // filled with zeros first.
    deflate_write_flush(w);
    std::string stored = "stored between fixed blocks";
    deflate_write_bits(w, static_cast<uint32_t>(stored.size()), 16);
    // The decoder checks the length against its complement: 27 is 0x001b, so the sixteen bits sent
    // here are 0xffe4.
    deflate_write_bits(w, static_cast<uint32_t>(~stored.size()), 16);
    for (char c : stored)
        deflate_write_bits(w, static_cast<unsigned char>(c), 8);
    expected += stored;

    // The stored bytes ended on a byte boundary, so this header follows at once and needs no
    // padding before it.
    deflate_write_bits(w, 1, 1);
    deflate_write_bits(w, 1, 2);
    for (unsigned l = 0; l < 29; ++l) {
        for (unsigned d = 0; d < 30; ++d) {
            // Symbols without extra bits take 0 and draw no random number; otherwise the value
            // spans the full range, such as 0 to 31 for five bits.
            uint32_t length_extra = LENGTH_EXTRA[l] ? static_cast<uint32_t>(random.below(1u << LENGTH_EXTRA[l])) : 0;
            uint32_t distance_extra = DISTANCE_EXTRA[d] ? static_cast<uint32_t>(random.below(1u << DISTANCE_EXTRA[d])) : 0;
            // The order is fixed by the format: length code, its extra bits, distance code, its
            // extra bits. The extra bits go out low bit first and are not mirrored, unlike the
            // distance code.
            deflate_fixed_write_symbol(w, static_cast<uint16_t>(257 + l));
            deflate_write_bits(w, length_extra, LENGTH_EXTRA[l]);
            unsigned reversed = 0;
            for (unsigned i = 0; i < 5; ++i)
                reversed |= ((d >> i) & 1) << (4 - i);
            deflate_write_bits(w, reversed, 5);
            deflate_write_bits(w, distance_extra, DISTANCE_EXTRA[d]);
            size_t length = LENGTH_BASE[l] + length_extra;
            size_t distance = DISTANCE_BASE[d] + distance_extra;
            // Byte by byte on purpose: the string grows with each push, so the source index moves
            // along with it, and a distance shorter than the length repeats bytes written in this
            // same loop.
            for (size_t i = 0; i < length; ++i)
                expected.push_back(expected[expected.size() - distance]);
        }
    }
    deflate_fixed_write_symbol(w, 256);
    deflate_write_flush(w);
    return {w.output, expected};
}

TEST(DeflateFixedWriterAgainstZlib, ZlibInflatesAStreamOfEverySymbolTheWriterCanWrite)
{
    WrittenBlock written = write_with_every_symbol();
    auto lines = python_lines(
        "import sys, zlib\n"
        "d = zlib.decompressobj(-15)\n"
        "out = d.decompress(bytes.fromhex(sys.stdin.read().strip()))\n"
        "print(d.eof, len(d.unused_data))\n"
        "print(out.hex())\n",
        to_hex(written.stream));
    ASSERT_EQ(lines.size(), 2u);
    // zlib reached the end of the final block and had no input left, so the writer added no stray
    // byte after it.
    EXPECT_EQ(lines[0], "True 0");
    EXPECT_TRUE(lines[1] == to_hex(written.expected));

    std::string ours;
    // The same stream through our own decoder, which checks its length and distance tables against
    // the ones written out above.
    auto consumed = inflate_raw(written.stream, ours, ZLIB_NO_LIMIT);
    ASSERT_TRUE(consumed.has_value()) << inflate_error_text(consumed.error());
    EXPECT_EQ(*consumed, written.stream.size());
    EXPECT_TRUE(ours == written.expected);
}

// Our compressor against zlib: zlib inflates every sample back (one whole stream, nothing after
// it), our inflater agrees, input fed in uneven pieces gives the same bytes back, and the output
// is near zlib's own at its default level: repeats are found and bytes without them are coded
// by their frequencies, not at eight bits or more each.
TEST(DeflateCompressorAgainstZlib, ZlibInflatesEverySampleAndTheSizesStayNearItsOwn)
{
    const std::vector<ZlibSample> data = zlib_samples();
    TestRandom random(0xfeed);
    // Bytes of a few bits of entropy each, as a photograph's filtered rows are.
    std::string skewed;
    // The sum of two draws from 0 to 7 gives fifteen values, 7 the most frequent (8 of 64) and 0
    // and 14 the rarest (1 of 64). The gain has to come mainly from shorter codes for frequent
    // bytes.
    while (skewed.size() < 200000)
        skewed.push_back(char(random.below(8) + random.below(8)));
    std::vector<ZlibSample> samples = data;
    samples.push_back({"skewed", skewed});
    std::string input;
    std::vector<std::string> streams;
    for (const ZlibSample& sample : samples) {
        std::string stream = deflate_compress(sample.bytes);
        // The same input in pieces of 1 to 70,000 bytes.
        DeflateCompressor pieces;
        // The empty sample never enters the loop, so its compressor gets finish() without a single
        // write and must still give a valid stream.
        for (size_t at = 0; at < sample.bytes.size();) {
            const size_t n = std::min<size_t>(sample.bytes.size() - at, 1 + random.below(70000));
            pieces.write(std::string_view(sample.bytes).substr(at, n));
            at += n;
        }
        pieces.finish();
        // The hex is taken before the stream is moved into the list, where it waits for the check
        // with our own decoder.
        input += to_hex(stream) + " " + to_hex(pieces.output()) + " " + to_hex(sample.bytes) + "\n";
        streams.push_back(std::move(stream));
    }
    // Splitting on a single space keeps the third field of the empty sample, which a plain split()
    // would drop. Each verdict holds two booleans and the size zlib reaches on the same data at
    // level 6.
    const std::vector<std::string> verdicts = python_lines(
        "import sys, zlib\n"
        "for line in sys.stdin:\n"
        "    ours, pieces, data = (bytes.fromhex(x) for x in line.split(' '))\n"
        "    ok = []\n"
        "    for s in (ours, pieces):\n"
        "        d = zlib.decompressobj(-15)\n"
        "        ok.append(d.decompress(s) == data and d.eof and not d.unused_data)\n"
        "    c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
        "    print(ok[0], ok[1], len(c.compress(data) + c.flush()))\n",
        input);
    ASSERT_EQ(verdicts.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(samples[i].name);
        std::istringstream verdict(verdicts[i]);
        std::string whole, pieced;
        // The yardstick for the size check: if zlib needs 10,000 bytes, ours may take 12,160, and
        // the 2 bytes it needs for empty input allow 162.
        size_t zlib_size = 0;
        verdict >> whole >> pieced >> zlib_size;
        EXPECT_EQ(whole, "True");
        EXPECT_EQ(pieced, "True");
        std::string back;
        auto consumed = inflate_raw(streams[i], back, ZLIB_NO_LIMIT);
        ASSERT_TRUE(consumed.has_value()) << inflate_error_text(consumed.error());
        EXPECT_EQ(*consumed, streams[i].size());
        EXPECT_TRUE(back == samples[i].bytes);
        // Within a fifth of zlib's size (and a block header or two on the smallest).
        EXPECT_LE(streams[i].size(), zlib_size + zlib_size / 5 + 160) << "zlib: " << zlib_size;
    }
}

} // namespace
} // namespace quarnel::ai
