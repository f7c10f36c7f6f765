/*
 * Checks the raw DEFLATE decoder, the Huffman table builder and the bit writer with streams
 * assembled bit by bit, so that each expected result can be worked out by hand. Helpers put
 * headers and symbols into a DeflateBitWriter, which holds back bits that do not yet fill a byte;
 * a stream is complete only after deflate_write_flush. The streams go to inflate_raw, which
 * appends to the caller's string and gives back the count of input bytes used or an InflateError.
 * Literal byte strings and code values tie writer and decoder to the format and not just to each
 * other.
 */
#include "ai/deflate.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace quarnel::ai {
namespace {

// Passed where the output limit is not under test, so TooLarge cannot hide the error a case
// expects.
constexpr size_t NO_LIMIT = std::numeric_limits<size_t>::max();

// Block header bits: final flag, then the two-bit type.
void write_header(DeflateBitWriter& w, bool final_block, unsigned type)
{
    deflate_write_bits(w, final_block ? 1 : 0, 1);
    deflate_write_bits(w, type, 2);
}

// A fixed-code distance symbol: five bits, most significant first.
void write_fixed_distance(DeflateBitWriter& w, unsigned symbol)
{
    // The bit writer sends the low bit first, but Huffman codes travel with their high bit first,
    // so the code is mirrored: symbol 1 (00001) becomes 10000, and symbol 30 (11110) becomes
    // 01111.
    unsigned reversed = 0;
    for (unsigned i = 0; i < 5; ++i)
        reversed |= ((symbol >> i) & 1) << (4 - i);
    deflate_write_bits(w, reversed, 5);
}

std::string fixed_block(const std::function<void(DeflateBitWriter&)>& body)
{
    // The body supplies only the symbols. Header bits 1, 1, 0 and the seven zero bits of symbol
    // 256 make ten bits around it, so an empty body gives the two bytes 03 00.
    DeflateBitWriter w;
    write_header(w, true, 1);
    body(w);
    deflate_fixed_write_symbol(w, 256);
    deflate_write_flush(w);
    return w.output;
}

struct FailureCase {
    const char* what;
    std::string input;
    InflateError expected;
};

TEST(Inflate, MalformedInputsStopWithTheirError)
{
    // A dynamic block header: final, type 2, then HLIT, HDIST, HCLEN.
    auto dynamic_header = [](unsigned hlit, unsigned hdist, unsigned hclen) {
        // The writer is returned unflushed, 17 bits in (3 + 5 + 5 + 4), so that callers can go on
        // at the exact bit. A flush here would put padding in the middle of the block header.
        DeflateBitWriter w;
        write_header(w, true, 2);
        deflate_write_bits(w, hlit, 5);
        deflate_write_bits(w, hdist, 5);
        deflate_write_bits(w, hclen, 4);
        return w;
    };
    // HLIT counts from 257 and HDIST from 1, so 30 asks for 287 length codes or 31 distance codes,
    // one more than the 286 and 30 the format allows.
    DeflateBitWriter hlit30 = dynamic_header(30, 0, 0);
    deflate_write_flush(hlit30);
    DeflateBitWriter hdist30 = dynamic_header(0, 30, 0);
    deflate_write_flush(hdist30);
    // Code-length code: lengths for 16, 17, 18, 0 are 1, 0, 0, 1; symbol 0 is code 0 and
    // symbol 16 code 1, so a leading 1 bit asks to repeat a length that does not exist.
    DeflateBitWriter repeat_first = dynamic_header(0, 0, 0);
    // HCLEN 0 stands for four code-length codes, so exactly four 3-bit lengths follow the header,
    // in the order 16, 17, 18, 0.
    for (unsigned length : {1, 0, 0, 1})
        deflate_write_bits(repeat_first, length, 3);
    deflate_write_bits(repeat_first, 1, 1);
    deflate_write_flush(repeat_first);
    // Every length zero, written as runs of symbol 18 (code 1 here): no end-of-block code.
    DeflateBitWriter no_end = dynamic_header(0, 0, 0);
    for (unsigned length : {0, 0, 1, 1})
        deflate_write_bits(no_end, length, 3);
    deflate_write_bits(no_end, 1, 1);
    // Symbol 18 carries its run length minus 11 in seven bits, so 127 means 138 zeros, the longest
    // run it can ask for.
    deflate_write_bits(no_end, 138 - 11, 7);
    deflate_write_bits(no_end, 1, 1);
    // 138 + 120 = 258 is exactly the 257 + 1 lengths announced, so the count is right and only the
    // absent code for symbol 256 can be refused.
    deflate_write_bits(no_end, 120 - 11, 7);
    deflate_write_flush(no_end);
    // Three code-length codes of length 1: over-subscribed.
    DeflateBitWriter oversubscribed = dynamic_header(0, 0, 0);
    for (unsigned length : {1, 1, 1, 0})
        deflate_write_bits(oversubscribed, length, 3);
    deflate_write_flush(oversubscribed);
    // A run of zeros (symbol 18, 138) that passes the 258 lengths of this block.
    DeflateBitWriter long_run = dynamic_header(0, 0, 0);
    for (unsigned length : {0, 0, 1, 1})
        deflate_write_bits(long_run, length, 3);
    // Two full runs make 276 zeros: the first ends at 138, and the second crosses 258.
    for (int i = 0; i < 2; ++i) {
        deflate_write_bits(long_run, 1, 1);
        deflate_write_bits(long_run, 138 - 11, 7);
    }
    deflate_write_flush(long_run);

    std::string reach_back = fixed_block([](DeflateBitWriter& w) {
        deflate_fixed_write_symbol(w, 'a');
        deflate_fixed_write_symbol(w, 257);
        write_fixed_distance(w, 1); // distance 2, one byte produced
    });
    // 286 and 287 have codes in the fixed table but stand for no length, so the decoder must
    // reject them after a successful lookup.
    std::string length_286 = fixed_block([](DeflateBitWriter& w) { deflate_fixed_write_symbol(w, 286); });
    std::string length_287 = fixed_block([](DeflateBitWriter& w) { deflate_fixed_write_symbol(w, 287); });
    // The fixed distance code has 30 codes; 11110 starts no code, and enough bits follow.
    std::string distance_30 = fixed_block([](DeflateBitWriter& w) {
        deflate_fixed_write_symbol(w, 'a');
        deflate_fixed_write_symbol(w, 257);
        write_fixed_distance(w, 30);
        deflate_write_bits(w, 0xffff, 16);
    });
    // The block is complete but not final. The six padding bits then read as another header, 000,
    // a non-final stored block whose length fields are not there, hence Truncated.
    DeflateBitWriter not_final;
    write_header(not_final, false, 1);
    deflate_fixed_write_symbol(not_final, 256);
    deflate_write_flush(not_final);

    // Inputs holding zero bytes are given an explicit size, because a plain literal would end at
    // the first zero. In the stored cases 05 00 is the length, low byte first, and fa ff its
    // correct complement.
    const FailureCase cases[] = {
        {"empty input", "", InflateError::Truncated},
        {"reserved block type 3", "\x07", InflateError::Block},
        {"stored complement wrong", std::string("\x01\x05\x00\x00\x00hello", 9), InflateError::Block},
        {"stored length past the input", std::string("\x01\x05\x00\xfa\xffhe", 7), InflateError::Truncated},
        {"stored length fields cut", std::string("\x01\x05\x00", 3), InflateError::Truncated},
        {"dynamic HLIT 30", hlit30.output, InflateError::Block},
        {"dynamic HDIST 30", hdist30.output, InflateError::Block},
        {"code lengths open with a repeat", repeat_first.output, InflateError::Block},
        {"no end-of-block code", no_end.output, InflateError::Block},
        {"over-subscribed code-length code", oversubscribed.output, InflateError::Code},
        {"zero run past the code count", long_run.output, InflateError::Block},
        {"distance past this call's output", reach_back, InflateError::Distance},
        {"length symbol 286", length_286, InflateError::Code},
        {"length symbol 287", length_287, InflateError::Code},
        {"fixed distance code 30", distance_30, InflateError::Code},
        {"no final block", not_final.output, InflateError::Truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        auto result = inflate_raw(c.input, out, NO_LIMIT);
        // Stops here if the call succeeded, since error() has no meaning for a result that holds a
        // value.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(inflate_error_text(result.error()), inflate_error_text(c.expected));
    }
}

TEST(Inflate, EmptyFixedBlockConsumesItsTenBits)
{
    std::string out = "kept";
    // Three header bits and seven code bits round up to two bytes; the eight letters after them
    // must not be counted.
    auto consumed = inflate_raw(std::string("\x03\x00trailing", 10), out, NO_LIMIT);
    ASSERT_TRUE(consumed.has_value());
    EXPECT_EQ(*consumed, 2u);
    EXPECT_EQ(out, "kept");
}

TEST(Inflate, OverlappingCopyRepeatsTheByteItJustWrote)
{
    // The source starts one byte behind the end of the output, so nearly all of the 258 copied
    // bytes are ones the same copy has just written. A block copy that read its source up front
    // would fail; 1 + 258 gives 259.
    std::string stream = fixed_block([](DeflateBitWriter& w) {
        deflate_fixed_write_symbol(w, 'x');
        deflate_fixed_write_symbol(w, 285); // length 258
        write_fixed_distance(w, 0);         // distance 1
    });
    std::string out;
    ASSERT_TRUE(inflate_raw(stream, out, NO_LIMIT).has_value());
    EXPECT_EQ(out, std::string(259, 'x'));
}

TEST(Inflate, BytesHeldBeforeTheCallAreNotAWindow)
{
    // Distance 1 would land on the 'c' already in the string, but this call has produced nothing
    // yet, so the distance is out of range and the string stays as it was.
    std::string stream = fixed_block([](DeflateBitWriter& w) {
        deflate_fixed_write_symbol(w, 257);
        write_fixed_distance(w, 0);
    });
    std::string out = "abc";
    auto result = inflate_raw(stream, out, NO_LIMIT);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), InflateError::Distance);
    EXPECT_EQ(out, "abc");
}

TEST(Inflate, LimitAllowsExactlyItsSizeForEveryWayOfProducing)
{
    struct LimitCase {
        const char* what;
        std::string stream;
        std::string expected;
    };
    // Each stream yields five bytes by a different route, as each needs its own limit check. In
    // the last, one literal and a copy of length 4 make the five.
    const LimitCase cases[] = {
        {"stored", std::string("\x01\x05\x00\xfa\xffhello", 10), "hello"},
        {"literals", fixed_block([](DeflateBitWriter& w) {
             for (char c : std::string("hello"))
                 deflate_fixed_write_symbol(w, static_cast<uint8_t>(c));
         }),
         "hello"},
        {"copy", fixed_block([](DeflateBitWriter& w) {
             deflate_fixed_write_symbol(w, 'z');
             deflate_fixed_write_symbol(w, 258); // length 4
             write_fixed_distance(w, 0);
         }),
         "zzzzz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "prefix:";
        // The limit counts only bytes added by this call: 5 is enough although the string ends up
        // 12 long with its prefix.
        ASSERT_TRUE(inflate_raw(c.stream, out, c.expected.size()).has_value());
        EXPECT_EQ(out, "prefix:" + c.expected);

        out = "prefix:";
        auto over = inflate_raw(c.stream, out, c.expected.size() - 1);
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error(), InflateError::TooLarge);
        // A failed call may leave partial output behind, but no more than the limit: at most 7 + 4
        // = 11 bytes here.
        EXPECT_LE(out.size(), std::string("prefix:").size() + c.expected.size() - 1);
    }
}

TEST(HuffmanTable, OverSubscribedIsRefusedAndIncompleteAccepted)
{
    // Only two one-bit codes exist, so three cannot fit. The later set uses 1/2 + 1/4 of the code
    // space and leaves a quarter unused, which is accepted.
    const std::array<uint8_t, 3> over{1, 1, 1};
    auto refused = huffman_table_build(over);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), InflateError::Code);

    const std::array<uint8_t, 4> incomplete{0, 2, 0, 1};
    auto table = huffman_table_build(incomplete);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->counts[1], 1);
    EXPECT_EQ(table->counts[2], 1);
    // Ordered by length, then symbol.
    EXPECT_EQ(table->symbols[0], 3);
    EXPECT_EQ(table->symbols[1], 1);
}

// Tables where most symbols have a code are filled in four quarters side by side: every size
// (quarters of unequal length, a last one short or empty) keeps the canonical order.
TEST(HuffmanTable, DenseTablesOfEverySizeOrderSymbolsByLengthThenSymbol)
{
    for (size_t size : {1, 2, 3, 4, 5, 7, 19, 30, 63, 64, 65, 257, 286, 288}) {
        SCOPED_TRACE(testing::Message() << size << " symbols");
        // Runs of one length, some symbols without a code; at most 288 codes of 9 bits or
        // more fit the code space.
        std::vector<uint8_t> lengths(size);
        // Lengths climb from 9 to 15 in steps of three symbols and start over: 0 to 2 get 9, 3 to
        // 5 get 10, 10 gets none, and 22 is back at 9.
        for (size_t s = 0; s < size; ++s)
            lengths[s] = s % 11 == 10 ? 0 : static_cast<uint8_t>(9 + (s / 3) % 7);
        auto table = huffman_table_build(lengths);
        ASSERT_TRUE(table.has_value());
        std::vector<uint16_t> expected;
        // The expected order comes from one plain pass per length, starting at 1 because 0 marks a
        // symbol without a code. With 30 symbols, length 9 gives 0, 1, 2, 22, 23.
        for (uint8_t length = 1; length <= DEFLATE_MAX_CODE_BITS; ++length) {
            size_t count = 0;
            for (size_t s = 0; s < size; ++s)
                if (lengths[s] == length) {
                    expected.push_back(static_cast<uint16_t>(s));
                    ++count;
                }
            EXPECT_EQ(table->counts[length], count) << "length " << unsigned(length);
        }
        EXPECT_EQ(std::vector<uint16_t>(table->symbols.begin(), table->symbols.begin() + expected.size()), expected);
    }
}

TEST(DeflateFixedWriter, SymbolsTakeTheirFixedCodeLengthsMostSignificantBitFirst)
{
    struct SymbolCase {
        uint16_t symbol;
        unsigned bits;
        uint32_t code;
    };
    // Both ends of each of the four symbol ranges that share a code length, where a wrong boundary
    // or starting code would show.
    const SymbolCase cases[] = {
        {0, 8, 0x30}, {143, 8, 0xbf}, {144, 9, 0x190}, {255, 9, 0x1ff},
        {256, 7, 0x00}, {279, 7, 0x17}, {280, 8, 0xc0}, {287, 8, 0xc7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        DeflateBitWriter w;
        deflate_fixed_write_symbol(w, c.symbol);
        EXPECT_EQ(w.output.size() * 8 + w.bit_count, c.bits);
        // Bits still pending in the writer come after the finished bytes, so they are shifted
        // above them. The loop below then takes the first bit sent as the highest: symbol 0 goes
        // out as 0, 0, 1, 1, 0, 0, 0, 0 and reads back as 0x30.
        uint64_t stream = w.bits << (w.output.size() * 8);
        for (size_t i = 0; i < w.output.size(); ++i)
            stream |= uint64_t(static_cast<unsigned char>(w.output[i])) << (8 * i);
        uint32_t read_back = 0;
        for (unsigned i = 0; i < c.bits; ++i)
            read_back = read_back << 1 | ((stream >> i) & 1);
        EXPECT_EQ(read_back, c.code);
    }
}

TEST(DeflateFixedWriter, FlushPadsWithZerosToAWholeByte)
{
    DeflateBitWriter w;
    deflate_write_bits(w, 0b101, 3);
    EXPECT_TRUE(w.output.empty());
    deflate_write_flush(w);
    EXPECT_EQ(w.output, "\x05");
    EXPECT_EQ(w.bit_count, 0u);
    // With no bits pending a flush adds nothing, so flushing twice does not append a zero byte.
    deflate_write_flush(w);
    EXPECT_EQ(w.output, "\x05");
}

} // namespace
} // namespace quarnel::ai
