// The table-driven inflater where it differs most from reading a code a bit at a time: word
// copies of overlapping matches, the output limit in the middle of a match, codes at the end
// of the input shorter than the lookup width, sub-tables for long codes, and bailing out of
// the fast loop. A bit-at-a-time decoder written from the format's description is the
// reference for damaged streams: the same bytes, the same error, the same length consumed.
#include "ai/deflate.h"
#include "ai/inflate_codes.h"
#include "platform/error.h"
#include "tests/ai/codec_peer.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <tuple>

namespace quarnel::ai {
namespace {

using quarnel::ai::test::from_hex;
using test::python_lines;
using test::TestRandom;
using quarnel::ai::test::to_hex;

constexpr size_t TABLES_NO_LIMIT = std::numeric_limits<size_t>::max();

// Codes go most significant bit first into the low-bit-first stream.
void write_code(DeflateBitWriter& w, uint32_t code, unsigned length)
{
    uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i)
        reversed |= ((code >> i) & 1) << (length - 1 - i);
    deflate_write_bits(w, reversed, length);
}

// The canonical code of each symbol from its length (0 for no code).
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths)
{
    uint32_t counts[16] = {};
    for (uint8_t length : lengths)
        ++counts[length];
    counts[0] = 0;
    uint32_t next[16] = {};
    for (unsigned length = 1; length < 16; ++length)
        next[length] = (next[length - 1] + counts[length - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0)
            codes[s] = next[lengths[s]]++;
    return codes;
}

// A stream being written with the expected output and the output size after each symbol.
struct Stream {
    DeflateBitWriter w;
    std::string expected;
    std::vector<size_t> boundaries;
    std::vector<uint8_t> literal_lengths; // empty: fixed codes
    std::vector<uint8_t> distance_lengths;

    void literal(unsigned char c)
    {
        symbol(c);
        expected.push_back(static_cast<char>(c));
        boundaries.push_back(expected.size());
    }

    void match(size_t length, size_t distance)
    {
        match_bits(length, distance);
        // Byte by byte, as the format defines an overlapping copy.
        for (size_t i = 0; i < length; ++i)
            expected.push_back(expected[expected.size() - distance]);
        boundaries.push_back(expected.size());
    }

    // The bits of a match alone, for matches the decoder must refuse.
    void match_bits(size_t length, size_t distance)
    {
        size_t l = 28;
        while (DEFLATE_LENGTH_BASE[l] > length)
            --l;
        size_t d = 29;
        while (DEFLATE_DISTANCE_BASE[d] > distance)
            --d;
        symbol(static_cast<uint16_t>(257 + l));
        deflate_write_bits(w, static_cast<uint32_t>(length - DEFLATE_LENGTH_BASE[l]), DEFLATE_LENGTH_EXTRA[l]);
        if (distance_lengths.empty()) {
            write_code(w, static_cast<uint32_t>(d), 5);
        } else {
            ASSERT_NE(distance_lengths.at(d), 0);
            write_code(w, canonical_codes(distance_lengths)[d], distance_lengths[d]);
        }
        deflate_write_bits(w, static_cast<uint32_t>(distance - DEFLATE_DISTANCE_BASE[d]), DEFLATE_DISTANCE_EXTRA[d]);
    }

    void symbol(uint16_t s)
    {
        if (literal_lengths.empty()) {
            deflate_fixed_write_symbol(w, s);
            return;
        }
        ASSERT_NE(literal_lengths.at(s), 0);
        write_code(w, canonical_codes(literal_lengths)[s], literal_lengths[s]);
    }

    std::string finish()
    {
        symbol(256);
        deflate_write_flush(w);
        return w.output;
    }
};

Stream fixed_stream()
{
    Stream s;
    deflate_write_bits(s.w, 1, 1);
    deflate_write_bits(s.w, 1, 2);
    return s;
}

// A final dynamic block with the given code lengths; the code-length code gives each of the
// lengths 0 to 15 a four-bit code and has no repeat codes.
Stream dynamic_stream(std::vector<uint8_t> literal_lengths, std::vector<uint8_t> distance_lengths)
{
    Stream s;
    s.literal_lengths = literal_lengths;
    s.distance_lengths = distance_lengths;
    deflate_write_bits(s.w, 1, 1);
    deflate_write_bits(s.w, 2, 2);
    deflate_write_bits(s.w, static_cast<uint32_t>(literal_lengths.size() - 257), 5);
    deflate_write_bits(s.w, static_cast<uint32_t>(distance_lengths.size() - 1), 5);
    deflate_write_bits(s.w, 19 - 4, 4);
    static constexpr uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (uint8_t symbol : ORDER)
        deflate_write_bits(s.w, symbol < 16 ? 4 : 0, 3);
    for (uint8_t length : literal_lengths)
        write_code(s.w, length, 4);
    for (uint8_t length : distance_lengths)
        write_code(s.w, length, 4);
    return s;
}

// Literal/length lengths 1, 2, ..., 14, 15, 15: a complete code whose longest codes need
// sub-tables behind an 11-bit first level. With `complete` false 'n' is left out, so
// fifteen one bits start no code.
std::vector<uint8_t> long_code_lengths(bool complete)
{
    std::vector<uint8_t> lengths(286, 0);
    const uint16_t symbols[] = {'a', 'b', 256, 257, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n'};
    for (size_t i = 0; i < std::size(symbols); ++i)
        lengths[symbols[i]] = static_cast<uint8_t>(std::min<size_t>(i + 1, 15));
    if (!complete)
        lengths['n'] = 0;
    return lengths;
}

// Distance 1 and distance 4, one bit each.
std::vector<uint8_t> two_distance_lengths()
{
    std::vector<uint8_t> lengths(30, 0);
    lengths[0] = 1;
    lengths[3] = 1;
    return lengths;
}

// What Python's zlib inflates a raw stream to.
std::vector<std::string> zlib_inflated(const std::vector<std::string>& streams)
{
    std::string input;
    for (const auto& s : streams)
        input += to_hex(s) + "\n";
    auto lines = python_lines("import sys, zlib\n"
                              "for line in sys.stdin:\n"
                              "    d = zlib.decompressobj(-15)\n"
                              "    out = d.decompress(bytes.fromhex(line.strip()))\n"
                              "    print(out.hex() if d.eof and not d.unused_data else 'bad')\n",
                              input);
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(line == "bad" ? "bad" : from_hex(line));
    return out;
}

TEST(InflateTables, OverlappingAndNearCopiesOfEveryShortDistanceMatchByteByByteCopies)
{
    Stream s = fixed_stream();
    for (char c : std::string("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH"))
        s.literal(static_cast<unsigned char>(c));
    const size_t lengths[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  15,  16, 17,
                              23, 24, 31, 32, 33, 63, 64, 65, 100, 255, 257, 258};
    for (size_t distance = 1; distance <= 40; ++distance) {
        for (size_t length : lengths) {
            // A fresh byte first, so each copy repeats a pattern that differs from the last.
            s.literal(static_cast<unsigned char>('!' + (distance * 7 + length) % 90));
            s.match(length, distance);
        }
    }
    for (int i = 0; i < 64; ++i)
        s.literal(static_cast<unsigned char>('a' + i % 26));
    std::string stream = s.finish();

    std::string out = "kept before";
    auto consumed = inflate_raw(stream, out, s.expected.size());
    ASSERT_TRUE(consumed.has_value()) << inflate_error_text(consumed.error());
    EXPECT_EQ(*consumed, stream.size());
    ASSERT_EQ(out.size(), 11 + s.expected.size());
    EXPECT_EQ(out.substr(0, 11), "kept before");
    EXPECT_TRUE(out.substr(11) == s.expected);

    // The writer itself is checked against zlib.
    auto peer = zlib_inflated({stream});
    ASSERT_EQ(peer.size(), 1u);
    EXPECT_TRUE(peer[0] == s.expected);
}

// Literal codes where most share one length (the decoder then guesses where the next codes
// start) and where none has half: runs of 1 to 13 literals with one of another length at
// each place, or none, and a match or the next run after them, so every guess that holds or
// fails falls at every place within a refill.
TEST(InflateTables, RunsOfLiteralsBrokenByOtherLengthsAtEveryPlaceDecodeAsZlibDoes)
{
    auto lengths_of = [](std::initializer_list<std::tuple<unsigned, unsigned, uint8_t>> ranges) {
        std::vector<uint8_t> lengths(286, 0);
        for (auto [from, to, length] : ranges)
            for (unsigned symbol = from; symbol <= to; ++symbol)
                lengths[symbol] = length;
        return lengths;
    };
    struct CodeCase {
        const char* what;
        std::vector<uint8_t> literals; // empty: fixed codes
    };
    const CodeCase cases[] = {
        {"fixed codes, eight and nine bits", {}},
        {"mostly eight bits, some seven and nine", lengths_of({{0, 1, 7}, {2, 221, 8}, {222, 285, 9}})},
        {"mostly six bits, some five and nine", lengths_of({{0, 1, 5}, {48, 97, 6}, {98, 147, 9}, {256, 285, 9}})},
        {"seven and eight bits, neither half", lengths_of({{0, 59, 7}, {60, 119, 8}, {120, 241, 9}, {256, 285, 9}})},
        // Half the code space exactly: no literal of another length, runs end only at matches.
        {"every literal nine bits", lengths_of({{0, 255, 9}, {256, 256, 2}, {257, 272, 7}, {273, 280, 6}})},
    };
    // zlib takes only complete codes.
    std::vector<uint8_t> distances(30, 5);
    distances[0] = distances[1] = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> effective = c.literals;
        if (effective.empty())
            for (unsigned symbol = 0; symbol < 286; ++symbol)
                effective.push_back(symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8);
        // The literals of the most common length, and those of the others.
        unsigned share[16] = {};
        for (unsigned symbol = 0; symbol < 256; ++symbol)
            if (effective[symbol] != 0)
                share[effective[symbol]] += 1u << (15 - effective[symbol]);
        const auto common = static_cast<uint8_t>(std::max_element(std::begin(share), std::end(share)) - share);
        std::vector<unsigned char> usual, other;
        for (unsigned symbol = 0; symbol < 256; ++symbol)
            if (effective[symbol] != 0)
                (effective[symbol] == common ? usual : other).push_back(static_cast<unsigned char>(symbol));

        Stream s = c.literals.empty() ? fixed_stream() : dynamic_stream(c.literals, distances);
        TestRandom random(4 + c.literals.size());
        s.literal(usual[0]);
        for (size_t run = 1; run <= 13; ++run) {
            for (size_t odd_at = 0; odd_at <= run; ++odd_at) {
                for (size_t i = 0; i < run; ++i) {
                    const auto& from = i == odd_at && !other.empty() ? other : usual;
                    s.literal(from[random.below(from.size())]);
                }
                if (random.below(3) != 0)
                    s.match(3 + random.below(40), 1 + random.below(std::min<size_t>(s.expected.size(), 3000)));
            }
        }
        std::string stream = s.finish();

        std::string out;
        auto consumed = inflate_raw(stream, out, s.expected.size());
        ASSERT_TRUE(consumed.has_value()) << inflate_error_text(consumed.error());
        EXPECT_EQ(*consumed, stream.size());
        EXPECT_TRUE(out == s.expected);
        auto peer = zlib_inflated({stream});
        ASSERT_EQ(peer.size(), 1u);
        EXPECT_TRUE(peer[0] == s.expected);
    }
}

TEST(InflateTables, LimitInsideAMatchStopsBeforeTheSymbolThatCrossesIt)
{
    Stream s = fixed_stream();
    TestRandom random(258);
    for (int i = 0; i < 300; ++i)
        s.literal(static_cast<unsigned char>(random.below(256)));
    while (s.expected.size() < 4000) {
        if (random.below(3) == 0)
            s.literal(static_cast<unsigned char>(random.below(256)));
        else
            s.match(3 + random.below(256), 1 + random.below(std::min<size_t>(s.expected.size(), 300)));
    }
    std::string stream = s.finish();

    // A string with room to spare lets the decoder's buffer pass the limit.
    for (size_t reserved : {size_t(0), size_t(1) << 16}) {
        for (size_t limit = 0; limit <= s.expected.size(); ++limit) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << " reserved " << reserved);
            std::string out = "ab";
            out.reserve(reserved);
            auto result = inflate_raw(stream, out, limit);
            if (limit == s.expected.size()) {
                ASSERT_TRUE(result.has_value());
                EXPECT_TRUE(out == "ab" + s.expected);
                continue;
            }
            ASSERT_FALSE(result.has_value());
            ASSERT_EQ(result.error(), InflateError::TooLarge);
            // Every symbol that fits is written; the one that would pass the limit is not.
            size_t fits = 0;
            for (size_t boundary : s.boundaries)
                if (boundary <= limit)
                    fits = boundary;
            ASSERT_EQ(out.size(), 2 + fits);
            EXPECT_TRUE(out == "ab" + s.expected.substr(0, fits));
        }
    }
}

TEST(InflateTables, CodesLeftAtTheEndShorterThanTheLookupWidthStillDecode)
{
    // Fixed codes (a nine-bit first level) and the long code (eleven bits, then sub-tables):
    // every tail of short and long codes ends the input at a different bit.
    const std::string tails[] = {"",   "a",  "b",  "ab", "ba", "aaa", "m",
                                 "n",  "mn", "nm", "ma", "an", "lmn", "abcdefghijklmn"};
    std::vector<std::string> streams;
    std::vector<std::string> expected;
    for (int code = 0; code < 2; ++code) {
        for (const auto& tail : tails) {
            for (size_t lead = 0; lead < 8; ++lead) {
                Stream s = code == 0 ? fixed_stream() : dynamic_stream(long_code_lengths(true), two_distance_lengths());
                for (size_t i = 0; i < lead; ++i)
                    s.literal('a');
                if (lead >= 4)
                    s.match(3, 4);
                for (char c : tail)
                    s.literal(static_cast<unsigned char>(c));
                streams.push_back(s.finish());
                expected.push_back(s.expected);
            }
        }
    }
    auto peer = zlib_inflated(streams);
    ASSERT_EQ(peer.size(), streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(to_hex(streams[i]));
        EXPECT_TRUE(peer[i] == expected[i]);
        std::string out;
        auto consumed = inflate_raw(streams[i], out, TABLES_NO_LIMIT);
        ASSERT_TRUE(consumed.has_value()) << inflate_error_text(consumed.error());
        EXPECT_EQ(*consumed, streams[i].size());
        EXPECT_TRUE(out == expected[i]);
        for (size_t cut = 0; cut < streams[i].size(); ++cut) {
            auto result = inflate_raw(std::string_view(streams[i]).substr(0, cut), out, TABLES_NO_LIMIT);
            ASSERT_FALSE(result.has_value()) << cut;
            EXPECT_EQ(result.error(), InflateError::Truncated) << cut;
        }
    }
}

TEST(InflateTables, BitsThatStartNoCodeAreCodeWithFifteenBitsLeftAndTruncatedWithFewer)
{
    // Canonical codes leave their gap at the all-ones end. Three codes, each with the input
    // ending inside or just past bits that start no code; one-bit literals in front make the
    // last bit written the input's last, so no padding follows.
    //  - literals 'a' 0, end 10, nothing at 11: "11" and zeros;
    //  - distances: only distance 1, code 0, after length code 11: "1" and zeros;
    //  - the long code without 'n': ones only, through the sub-tables.
    std::vector<uint8_t> short_literals(257, 0);
    short_literals['a'] = 1;
    short_literals[256] = 2;
    std::vector<uint8_t> match_literals = short_literals;
    match_literals.push_back(2); // 257, length 3
    const std::vector<uint8_t> one_distance = {1};
    struct GapCase {
        const char* what;
        std::vector<uint8_t> literals;
        std::vector<uint8_t> distances;
        std::string gap; // the bits that start no code
        unsigned char filler;
    };
    const GapCase gaps[] = {
        {"literal gap", short_literals, one_distance, "11", '0'},
        {"distance gap", match_literals, one_distance, "1", '0'},
        {"long literal gap", long_code_lengths(false), two_distance_lengths(), "1", '1'},
    };
    for (const auto& gap : gaps) {
        for (size_t total = gap.gap.size(); total <= 24; ++total) {
            SCOPED_TRACE(testing::Message() << gap.what << ", " << total << " bits left");
            Stream s = dynamic_stream(gap.literals, gap.distances);
            s.literal('a');
            bool distance = gap.what == std::string("distance gap");
            size_t tail = total + (distance ? 2 : 0);
            while ((s.w.bit_count + tail) % 8 != 0)
                s.literal('a');
            if (distance)
                s.symbol(257);
            for (size_t i = 0; i < total; ++i)
                deflate_write_bits(s.w, (i < gap.gap.size() ? gap.gap[i] : gap.filler) == '1' ? 1 : 0, 1);
            ASSERT_EQ(s.w.bit_count, 0u);
            std::string out;
            auto result = inflate_raw(s.w.output, out, TABLES_NO_LIMIT);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), total < 15 ? InflateError::Truncated : InflateError::Code);
            EXPECT_TRUE(out == s.expected);
        }
    }
}

// Long enough that the fast loop meets the fault with input and output room to spare.
std::string long_stream_with(const std::function<void(Stream&)>& fault, std::string& before)
{
    Stream s = fixed_stream();
    for (int i = 0; i < 600; ++i)
        s.literal(static_cast<unsigned char>('a' + i % 23));
    s.match(258, 23);
    before = s.expected;
    fault(s);
    for (int i = 0; i < 100; ++i)
        s.literal('z');
    return s.finish();
}

TEST(InflateTables, FaultsInTheMiddleOfALongStreamKeepTheBytesBeforeThem)
{
    struct FaultCase {
        const char* what;
        std::function<void(Stream&)> fault;
        InflateError expected;
    };
    const FaultCase cases[] = {
        {"distance one past the output", [](Stream& s) { s.match_bits(10, s.expected.size() + 1); },
         InflateError::Distance},
        {"distance of 32,768 early on", [](Stream& s) { s.match_bits(3, 32768); }, InflateError::Distance},
        {"length symbol 286", [](Stream& s) { deflate_fixed_write_symbol(s.w, 286); }, InflateError::Code},
        {"distance code 31",
         [](Stream& s) {
             deflate_fixed_write_symbol(s.w, 260);
             write_code(s.w, 31, 5);
         },
         InflateError::Code},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string before;
        std::string stream = long_stream_with(c.fault, before);
        std::string out = "mine:";
        auto result = inflate_raw(stream, out, TABLES_NO_LIMIT);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_TRUE(out == "mine:" + before);
    }
}

// One compressed block through its end-of-block code, with lookups built from the caller's tables.
std::expected<void, InflateError> inflate_block_codes(InflateBitReader& r, InflateOutput& out,
                                                      const HuffmanTable& literals, const HuffmanTable& distances)
{
    InflateLookup literal_lookup;
    InflateLookup distance_lookup;
    inflate_lookup_build(literal_lookup, literals, InflateCodeKind::Literals);
    inflate_lookup_build(distance_lookup, distances, InflateCodeKind::Distances);
    return inflate_codes(r, out, literal_lookup, distance_lookup);
}

TEST(InflateTables, OneBlockDecodesWithTheCallersTables)
{
    // Block bodies without headers: fixed codes, and the long code with two distances.
    std::array<uint8_t, 288> fixed_literals{};
    for (size_t i = 0; i < 288; ++i)
        fixed_literals[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::array<uint8_t, 30> fixed_distances{};
    fixed_distances.fill(5);
    struct BlockCase {
        const char* what;
        std::vector<uint8_t> literals;
        std::vector<uint8_t> distances;
        std::string text;
    };
    const BlockCase cases[] = {
        {"fixed", {fixed_literals.begin(), fixed_literals.end()}, {fixed_distances.begin(), fixed_distances.end()},
         "block codes with the caller's tables "},
        {"long code", long_code_lengths(true), two_distance_lengths(), "abcdefghijklmn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        if (std::string_view(c.what) != "fixed") {
            s.literal_lengths = c.literals;
            s.distance_lengths = c.distances;
        }
        for (int round = 0; round < 40; ++round) {
            for (char ch : c.text)
                s.literal(static_cast<unsigned char>(ch));
            s.match(3, 4);
        }
        std::string stream = s.finish() + "after";
        auto literals = huffman_table_build(c.literals);
        auto distances = huffman_table_build(c.distances);
        ASSERT_TRUE(literals.has_value() && distances.has_value());

        std::string bytes = "kept";
        InflateBitReader reader{.input = stream};
        InflateOutput out{bytes, bytes.size(), s.expected.size()};
        auto result = inflate_block_codes(reader, out, *literals, *distances);
        ASSERT_TRUE(result.has_value()) << inflate_error_text(result.error());
        EXPECT_TRUE(bytes == "kept" + s.expected);
        EXPECT_EQ(reader.consumed(), stream.size() - 5);

        bytes = "kept";
        InflateBitReader again{.input = stream};
        InflateOutput short_of_one{bytes, bytes.size(), s.expected.size() - 1};
        result = inflate_block_codes(again, short_of_one, *literals, *distances);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), InflateError::TooLarge);
    }
}

// The decoder as the format describes it: one bit at a time from canonical counts.
struct Reference {
    std::string_view input;
    size_t bit = 0;
    std::string& out;
    size_t start;
    size_t limit;

    std::optional<uint32_t> bits(unsigned count)
    {
        if (input.size() * 8 - bit < count)
            return std::nullopt;
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++bit)
            value |= uint32_t((static_cast<unsigned char>(input[bit / 8]) >> (bit % 8)) & 1) << i;
        return value;
    }

    std::expected<unsigned, InflateError> symbol(const HuffmanTable& t)
    {
        int code = 0, first = 0, index = 0;
        for (unsigned length = 1; length <= 15; ++length) {
            auto b = bits(1);
            if (!b)
                return std::unexpected(InflateError::Truncated);
            code |= static_cast<int>(*b);
            int count = t.counts[length];
            if (code - first < count)
                return t.symbols[static_cast<size_t>(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return std::unexpected(InflateError::Code);
    }

    std::expected<uint32_t, InflateError> need(unsigned count)
    {
        auto b = bits(count);
        if (!b)
            return std::unexpected(InflateError::Truncated);
        return *b;
    }

    std::expected<void, InflateError> codes(const HuffmanTable& lit, const HuffmanTable& dist)
    {
        for (;;) {
            unsigned s = QUARNEL_TRY(symbol(lit));
            size_t produced = out.size() - start;
            if (s < 256) {
                if (produced + 1 > limit)
                    return std::unexpected(InflateError::TooLarge);
                out.push_back(static_cast<char>(s));
                continue;
            }
            if (s == 256)
                return {};
            if (s > 285)
                return std::unexpected(InflateError::Code);
            size_t length = DEFLATE_LENGTH_BASE[s - 257] + QUARNEL_TRY(need(DEFLATE_LENGTH_EXTRA[s - 257]));
            unsigned d = QUARNEL_TRY(symbol(dist));
            if (d > 29)
                return std::unexpected(InflateError::Distance);
            size_t distance = DEFLATE_DISTANCE_BASE[d] + QUARNEL_TRY(need(DEFLATE_DISTANCE_EXTRA[d]));
            if (distance > produced)
                return std::unexpected(InflateError::Distance);
            if (produced + length > limit)
                return std::unexpected(InflateError::TooLarge);
            for (size_t i = 0; i < length; ++i)
                out.push_back(out[out.size() - distance]);
        }
    }

    std::expected<void, InflateError> dynamic()
    {
        uint32_t hlit = QUARNEL_TRY(need(5)), hdist = QUARNEL_TRY(need(5)), hclen = QUARNEL_TRY(need(4));
        if (hlit > 29 || hdist > 29)
            return std::unexpected(InflateError::Block);
        static constexpr uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::array<uint8_t, 19> cl{};
        for (size_t i = 0; i < hclen + 4; ++i)
            cl[ORDER[i]] = static_cast<uint8_t>(QUARNEL_TRY(need(3)));
        HuffmanTable cl_table = QUARNEL_TRY(huffman_table_build(cl));
        size_t total = hlit + 257 + hdist + 1;
        std::vector<uint8_t> lengths;
        while (lengths.size() < total) {
            unsigned s = QUARNEL_TRY(symbol(cl_table));
            if (s < 16) {
                lengths.push_back(static_cast<uint8_t>(s));
                continue;
            }
            if (s == 16 && lengths.empty())
                return std::unexpected(InflateError::Block);
            uint8_t repeated = s == 16 ? lengths.back() : 0;
            uint32_t run = s == 16   ? 3 + QUARNEL_TRY(need(2))
                           : s == 17 ? 3 + QUARNEL_TRY(need(3))
                                     : 11 + QUARNEL_TRY(need(7));
            if (lengths.size() + run > total)
                return std::unexpected(InflateError::Block);
            lengths.insert(lengths.end(), run, repeated);
        }
        if (lengths[256] == 0)
            return std::unexpected(InflateError::Block);
        HuffmanTable lit = QUARNEL_TRY(huffman_table_build(std::span(lengths.data(), hlit + 257)));
        HuffmanTable dist = QUARNEL_TRY(huffman_table_build(std::span(lengths.data() + hlit + 257, hdist + 1)));
        return codes(lit, dist);
    }

    std::expected<size_t, InflateError> run()
    {
        for (;;) {
            uint32_t header = QUARNEL_TRY(need(3));
            switch (header >> 1) {
            case 0: {
                bit = (bit + 7) / 8 * 8;
                uint32_t length = QUARNEL_TRY(need(16)), complement = QUARNEL_TRY(need(16));
                if (length != (~complement & 0xffff))
                    return std::unexpected(InflateError::Block);
                if (input.size() - bit / 8 < length)
                    return std::unexpected(InflateError::Truncated);
                if (out.size() - start + length > limit)
                    return std::unexpected(InflateError::TooLarge);
                out.append(input.substr(bit / 8, length));
                bit += size_t(length) * 8;
                break;
            }
            case 1: {
                std::array<uint8_t, 288> l{};
                for (size_t s = 0; s < 288; ++s)
                    l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
                std::array<uint8_t, 30> d{};
                d.fill(5);
                QUARNEL_TRY(codes(*huffman_table_build(l), *huffman_table_build(d)));
                break;
            }
            case 2: QUARNEL_TRY(dynamic()); break;
            default: return std::unexpected(InflateError::Block);
            }
            if (header & 1)
                return (bit + 7) / 8;
        }
    }
};

TEST(InflateTables, DamagedStreamsGiveWhatTheBitAtATimeDecoderGives)
{
    auto sources = python_lines(
        "import zlib, random\n"
        "random.seed(5)\n"
        "text = b' '.join(b'token%d' % (i * i % 211) for i in range(4000))\n"
        "mixed = b''.join(text[i:i + 300] + bytes(random.getrandbits(8) for _ in range(120))\n"
        "                 for i in range(0, 12000, 300))\n"
        "def raw(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):\n"
        "    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)\n"
        "    return c.compress(data) + c.flush()\n"
        "for data in (text, mixed):\n"
        "    for level in (1, 6, 9):\n"
        "        print(raw(data, level).hex())\n"
        "    print(raw(data, 6, zlib.Z_FIXED).hex())\n"
        "    print(raw(data, 6, zlib.Z_HUFFMAN_ONLY).hex())\n",
        "");
    ASSERT_EQ(sources.size(), 10u);
    std::vector<std::string> streams;
    for (const auto& hex : sources)
        streams.push_back(from_hex(hex));
    // Hand-written blocks with incomplete and fifteen-bit codes.
    for (bool complete : {true, false}) {
        Stream s = dynamic_stream(long_code_lengths(complete), two_distance_lengths());
        for (int i = 0; i < 400; ++i) {
            s.literal(static_cast<unsigned char>("abcdefghijklm"[i % 13]));
            if (i % 5 == 4)
                s.match(3, i % 2 ? 1 : 4);
        }
        streams.push_back(s.finish());
    }

    TestRandom random(1951);
    size_t compared = 0;
    size_t succeeded = 0;
    for (const auto& stream : streams) {
        for (int i = 0; i < 300; ++i) {
            std::string copy = stream;
            // Early damage hits the tables, later damage the codes.
            size_t at = random.below(i % 3 == 0 ? std::min<size_t>(copy.size(), 80) : copy.size());
            switch (random.below(4)) {
            case 0: copy[at] = static_cast<char>(copy[at] ^ (1 << random.below(8))); break;
            case 1: copy[at] = static_cast<char>(random.below(256)); break;
            case 2: copy.resize(at); break;
            default: break; // undamaged, under a limit below
            }
            size_t limit = i % 4 == 3 ? random.below(40000) : TABLES_NO_LIMIT;
            SCOPED_TRACE(testing::Message() << "stream " << &stream - streams.data() << " try " << i);
            std::string ours = "x";
            std::string theirs = "x";
            auto result = inflate_raw(copy, ours, limit);
            Reference reference{copy, 0, theirs, 1, limit};
            auto expected = reference.run();
            ASSERT_EQ(result.has_value(), expected.has_value());
            if (result) {
                EXPECT_EQ(*result, *expected);
                ++succeeded;
            } else {
                EXPECT_EQ(inflate_error_text(result.error()), inflate_error_text(expected.error()));
            }
            EXPECT_TRUE(ours == theirs);
            ++compared;
        }
    }
    EXPECT_EQ(compared, streams.size() * 300);
    // Both outcomes must be common, or the comparison says little.
    EXPECT_GT(succeeded, compared / 20);
    EXPECT_LT(succeeded, compared - compared / 20);
}

// A code-length symbol of a dynamic block's header with its extra value.
struct LengthToken {
    uint8_t symbol;
    uint8_t extra = 0;
};

// The lengths as code-length symbols, greedily: zeros in runs of 17 and 18, a length repeated
// with 16 in pieces of `repeat_pieces` (taken in turn), so a run crosses from the literal
// and length code into the distance code wherever the lengths let it.
std::vector<LengthToken> length_tokens(const std::vector<uint8_t>& lengths, const std::vector<unsigned>& repeat_pieces)
{
    std::vector<LengthToken> tokens;
    size_t piece = 0;
    for (size_t i = 0; i < lengths.size();) {
        size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == lengths[i])
            ++run;
        if (lengths[i] == 0 && run >= 3) {
            size_t take = std::min<size_t>(run, 138);
            tokens.push_back(take <= 10 ? LengthToken{17, static_cast<uint8_t>(take - 3)}
                                        : LengthToken{18, static_cast<uint8_t>(take - 11)});
            i += take;
            continue;
        }
        tokens.push_back({lengths[i]});
        ++i;
        for (size_t left = run - 1; left >= 3;) {
            size_t take = std::min<size_t>(left, repeat_pieces[piece++ % repeat_pieces.size()]);
            tokens.push_back({16, static_cast<uint8_t>(take - 3)});
            i += take;
            left -= take;
        }
    }
    return tokens;
}

// A final dynamic block with these codes, their lengths written as `tokens`; the code-length
// code gives 0 to 12 four bits and 13 to 18 five (complete, as zlib wants).
Stream repeat_coded_stream(std::vector<uint8_t> literal_lengths, std::vector<uint8_t> distance_lengths,
                           const std::vector<LengthToken>& tokens)
{
    Stream s;
    s.literal_lengths = std::move(literal_lengths);
    s.distance_lengths = std::move(distance_lengths);
    deflate_write_bits(s.w, 1, 1);
    deflate_write_bits(s.w, 2, 2);
    deflate_write_bits(s.w, static_cast<uint32_t>(s.literal_lengths.size() - 257), 5);
    deflate_write_bits(s.w, static_cast<uint32_t>(s.distance_lengths.size() - 1), 5);
    deflate_write_bits(s.w, 19 - 4, 4);
    std::vector<uint8_t> code_length_lengths(19);
    for (unsigned symbol = 0; symbol < 19; ++symbol)
        code_length_lengths[symbol] = symbol <= 12 ? 4 : 5;
    static constexpr uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (uint8_t symbol : ORDER)
        deflate_write_bits(s.w, code_length_lengths[symbol], 3);
    const auto codes = canonical_codes(code_length_lengths);
    static constexpr unsigned EXTRA[3] = {2, 3, 7};
    for (auto [symbol, extra] : tokens) {
        write_code(s.w, codes[symbol], code_length_lengths[symbol]);
        if (symbol >= 16)
            deflate_write_bits(s.w, extra, EXTRA[symbol - 16]);
    }
    return s;
}

// A dynamic block's code lengths are counted as they are read, the literal and length code's
// apart from the distance code's, and a code where most symbols have none is placed from those
// counts: runs of zeros and of one length that cross from one code into the other at each
// place, under a sparse and a dense literal code, decode as zlib and the bit-at-a-time decoder
// do, and so do the same streams cut short in their header and near their end.
TEST(InflateTables, CodeLengthRunsAcrossTheTwoCodesAreCountedForEach)
{
    // Symbols 0-271 of the literal and length code, both complete: 'a'-'p' and 256-271 with
    // five bits (most symbols without a code), or every literal with nine and 256-271 with five.
    std::vector<uint8_t> sparse(272, 0), dense(272, 9);
    for (unsigned symbol = 'a'; symbol <= 'p'; ++symbol)
        sparse[symbol] = 5;
    for (unsigned symbol = 256; symbol < 272; ++symbol)
        sparse[symbol] = dense[symbol] = 5;
    struct DistanceCase {
        const char* what;
        std::vector<uint8_t> head; // the distance code's first lengths; 4s, then zeros, follow
        size_t fours;
    };
    const DistanceCase distance_cases[] = {
        {"no zeros first", {}, 16},
        {"one zero first", {0}, 16},
        {"two zeros first", {0, 0}, 16},
        {"three zeros first", {0, 0, 0}, 16},
        {"two fives first, after the literal code's fives", {5, 5}, 15},
    };
    std::vector<std::string> streams;
    std::vector<std::string> expected;
    std::vector<size_t> header_bits;
    TestRandom random(272);
    for (const auto* literals : {&sparse, &dense}) {
        for (const auto& d : distance_cases) {
            // The zeros after symbol 271 (0 to 14 of them) join a run of the distance code's
            // leading zeros; its leading fives join the run of the literal code's last ones.
            // Every count of zeros where one zero comes first, a few elsewhere.
            std::vector<size_t> trailing_counts = {0};
            if (d.head.empty() || d.head[0] == 0)
                trailing_counts = {0, 1, 2, 7, 14};
            if (d.head.size() == 1)
                for (size_t trailing = 3; trailing <= 13; ++trailing)
                    trailing_counts.push_back(trailing);
            for (size_t trailing : trailing_counts) {
                for (const std::vector<unsigned>& pieces : {std::vector<unsigned>{6}, {3}, {4, 5}, {5, 3, 6}}) {
                    SCOPED_TRACE(testing::Message() << (literals == &sparse ? "sparse, " : "dense, ") << d.what
                                                    << ", " << trailing << " zeros at the end");
                    std::vector<uint8_t> literal_lengths = *literals;
                    literal_lengths.resize(272 + trailing, 0);
                    std::vector<uint8_t> distance_lengths = d.head;
                    distance_lengths.resize(d.head.size() + d.fours, 4);
                    distance_lengths.resize(30, 0);
                    std::vector<uint8_t> all = literal_lengths;
                    all.insert(all.end(), distance_lengths.begin(), distance_lengths.end());
                    Stream s = repeat_coded_stream(literal_lengths, distance_lengths, length_tokens(all, pieces));
                    header_bits.push_back(s.w.output.size() * 8 + s.w.bit_count);

                    std::vector<unsigned char> coded;
                    for (unsigned symbol = 0; symbol < 256; ++symbol)
                        if (literal_lengths[symbol] != 0)
                            coded.push_back(static_cast<unsigned char>(symbol));
                    std::vector<size_t> distance_symbols;
                    for (size_t symbol = 0; symbol < 30; ++symbol)
                        if (distance_lengths[symbol] != 0)
                            distance_symbols.push_back(symbol);
                    for (int i = 0; i < 240; ++i) {
                        const size_t d_symbol = distance_symbols[random.below(distance_symbols.size())];
                        const size_t base = DEFLATE_DISTANCE_BASE[d_symbol];
                        if (random.below(3) == 0 || base > s.expected.size()) {
                            s.literal(coded[random.below(coded.size())]);
                            continue;
                        }
                        // Lengths 3 to 30 (symbols 257-271), distances within the output.
                        const size_t span = std::min<size_t>(size_t(1) << DEFLATE_DISTANCE_EXTRA[d_symbol],
                                                             s.expected.size() - base + 1);
                        s.match(3 + random.below(28), base + random.below(span));
                    }
                    streams.push_back(s.finish());
                    expected.push_back(s.expected);
                }
            }
        }
    }
    auto peer = zlib_inflated(streams);
    ASSERT_EQ(peer.size(), streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "stream " << i);
        ASSERT_TRUE(peer[i] == expected[i]);
        std::string out;
        auto consumed = inflate_raw(streams[i], out, TABLES_NO_LIMIT);
        ASSERT_TRUE(consumed.has_value()) << inflate_error_text(consumed.error());
        EXPECT_EQ(*consumed, streams[i].size());
        EXPECT_TRUE(out == expected[i]);
        // Cut inside the header and its first symbols, and within the last sixteen bytes.
        std::vector<size_t> cuts;
        for (size_t cut = 0; cut <= header_bits[i] / 8 + 2; ++cut)
            cuts.push_back(cut);
        for (size_t cut = streams[i].size() > 16 ? streams[i].size() - 16 : 0; cut < streams[i].size(); ++cut)
            cuts.push_back(cut);
        for (size_t cut : cuts) {
            const std::string copy = streams[i].substr(0, cut);
            std::string ours, theirs;
            auto result = inflate_raw(copy, ours, TABLES_NO_LIMIT);
            Reference reference{copy, 0, theirs, 0, TABLES_NO_LIMIT};
            auto reference_result = reference.run();
            ASSERT_EQ(result.has_value(), reference_result.has_value()) << cut;
            if (!result) {
                EXPECT_EQ(inflate_error_text(result.error()), inflate_error_text(reference_result.error())) << cut;
            }
            EXPECT_TRUE(ours == theirs) << cut;
        }
    }
}

// A repeat with nothing before it, and runs that pass the end of the lengths, are refused as
// the bit-at-a-time decoder refuses them, where the header has input to spare and where it
// ends with the lengths.
TEST(InflateTables, CodeLengthRepeatsWithNothingToRepeatOrPastTheEndAreBlockErrors)
{
    std::vector<uint8_t> literal_lengths(257, 0);
    literal_lengths['a'] = 1;
    literal_lengths[256] = 1;
    const std::vector<uint8_t> one_distance = {1};
    struct BadCase {
        const char* what;
        std::vector<LengthToken> tokens;
    };
    const BadCase cases[] = {
        {"a repeat first", {{16, 0}}},
        {"zeros past the end", {{18, 127}, {18, 127}, {18, 127}}},
        {"a repeat past the end", {{18, 86}, {1}, {18, 127}, {18, 9}, {1}, {16, 3}}},
        {"zeros one past the end", {{18, 86}, {1}, {18, 127}, {18, 9}, {17, 0}}},
    };
    for (const auto& c : cases) {
        for (bool spare : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (spare ? ", input to spare" : ", input ends there"));
            Stream s = repeat_coded_stream(literal_lengths, one_distance, c.tokens);
            deflate_write_flush(s.w);
            std::string stream = s.w.output + (spare ? std::string(32, '\x55') : std::string());
            std::string ours, theirs;
            auto result = inflate_raw(stream, ours, TABLES_NO_LIMIT);
            Reference reference{stream, 0, theirs, 0, TABLES_NO_LIMIT};
            auto reference_result = reference.run();
            ASSERT_FALSE(result.has_value());
            ASSERT_FALSE(reference_result.has_value());
            EXPECT_EQ(inflate_error_text(result.error()), inflate_error_text(reference_result.error()));
            EXPECT_EQ(result.error(), InflateError::Block);
        }
    }
}

// Runs of literals of the common length are decoded five at a time, each round's first code
// looked up before the input is loaded when its bits are held: the input may end, or the
// limit fall, anywhere in such a run. Every cut and every limit near the end agrees with the
// bit-at-a-time decoder: the same bytes, error and length consumed.
TEST(InflateTables, GuessedLiteralRunsCutOrLimitedAnywhereNearTheEndAgreeWithTheBitAtATimeDecoder)
{
    auto lengths_of = [](std::initializer_list<std::tuple<unsigned, unsigned, uint8_t>> ranges) {
        std::vector<uint8_t> lengths(286, 0);
        for (auto [from, to, length] : ranges)
            for (unsigned symbol = from; symbol <= to; ++symbol)
                lengths[symbol] = length;
        return lengths;
    };
    const std::vector<uint8_t> codes[] = {
        lengths_of({{0, 1, 7}, {2, 221, 8}, {222, 285, 9}}),
        lengths_of({{0, 255, 9}, {256, 256, 2}, {257, 272, 7}, {273, 280, 6}}),
        {}, // fixed codes
    };
    std::vector<uint8_t> distances(30, 5);
    distances[0] = distances[1] = 4;
    for (const auto& literal_lengths : codes) {
        SCOPED_TRACE(testing::Message() << "code " << &literal_lengths - codes);
        Stream s = literal_lengths.empty() ? fixed_stream() : dynamic_stream(literal_lengths, distances);
        std::vector<unsigned char> usual;
        for (unsigned symbol = 0; symbol < 256; ++symbol) {
            const unsigned length = literal_lengths.empty() ? (symbol < 144 ? 8 : 9) : literal_lengths[symbol];
            if (length == (literal_lengths.empty() || literal_lengths[0] == 7 ? 8u : 9u))
                usual.push_back(static_cast<unsigned char>(symbol));
        }
        TestRandom random(77 + literal_lengths.size());
        for (size_t i = 0; i < 300; ++i) {
            s.literal(usual[random.below(usual.size())]);
            if (i % 97 == 96)
                s.literal(255); // of another length
            if (i % 131 == 130)
                s.match(3 + random.below(20), 1 + random.below(s.expected.size()));
        }
        const std::string stream = s.finish();
        const std::string expected = s.expected;
        auto agree = [&](std::string_view input, size_t limit) {
            std::string ours = "x";
            std::string theirs = "x";
            auto result = inflate_raw(input, ours, limit);
            Reference reference{input, 0, theirs, 1, limit};
            auto reference_result = reference.run();
            ASSERT_EQ(result.has_value(), reference_result.has_value());
            if (result)
                EXPECT_EQ(*result, *reference_result);
            else
                EXPECT_EQ(inflate_error_text(result.error()), inflate_error_text(reference_result.error()));
            EXPECT_TRUE(ours == theirs);
        };
        for (size_t cut = stream.size() > 120 ? stream.size() - 120 : 0; cut <= stream.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut);
            agree(std::string_view(stream).substr(0, cut), TABLES_NO_LIMIT);
        }
        for (size_t limit = expected.size() - 120; limit <= expected.size(); ++limit) {
            SCOPED_TRACE(testing::Message() << "limit " << limit);
            agree(stream, limit);
        }
    }
}

} // namespace
} // namespace quarnel::ai
